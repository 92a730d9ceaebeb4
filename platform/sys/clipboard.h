// The clipboard and the movable global memory it is handed, as the Win32
// clipboard calls behave: one clipboard for the process, opened by one
// owner window at a time (a window of the ui layer, or null for the
// calling thread), holding one block of global memory per format.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/hresult.h"

namespace sys {

using HGLOBAL = void*;
using HANDLE = void*;

constexpr unsigned GMEM_FIXED = 0x0000;
constexpr unsigned GMEM_MOVEABLE = 0x0002;
constexpr unsigned GMEM_ZEROINIT = 0x0040;

constexpr unsigned CF_TEXT = 1;
constexpr unsigned CF_UNICODETEXT = 13;

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// Null (ERROR_NOT_ENOUGH_MEMORY) when the memory cannot be had or the
// request is above the limit set for tests.
HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes);
// The block's address; null for a handle that is not a live block.
void* GlobalLock(HGLOBAL memory);
// TRUE while the block is still locked after this call.
BOOL GlobalUnlock(HGLOBAL memory);
// Null on success, the handle when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL memory);
std::size_t GlobalSize(HGLOBAL memory);
// Allocations above `bytes` fail (0: no limit); tests use it to run out of memory.
void set_global_alloc_limit(std::size_t bytes);

// Fails (ERROR_ACCESS_DENIED) while another owner, or another thread, has
// the clipboard open; opening it again by the same owner succeeds.
BOOL OpenClipboard(void* owner);
// Fails (ERROR_CLIPBOARD_NOT_OPEN) when the caller has not opened it.
BOOL CloseClipboard();
// Drops every format; the opener becomes the clipboard's owner.
BOOL EmptyClipboard();
// Puts a block under a format; the clipboard owns it from then on (a
// block already there for the format is freed). Null on failure: the
// clipboard is not open by the caller, or the handle is no live block.
HANDLE SetClipboardData(unsigned format, HGLOBAL memory);
// The block of a format (still owned by the clipboard); needs the
// clipboard open, as on Windows.
HANDLE GetClipboardData(unsigned format);
BOOL IsClipboardFormatAvailable(unsigned format);
void* GetOpenClipboardWindow();
void* GetClipboardOwner();

// The CF_UNICODETEXT text up to its terminator, read without opening the
// clipboard (what a person pasting elsewhere would get); empty when there is none.
std::u16string clipboard_text();

}  // namespace sys
