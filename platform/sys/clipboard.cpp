/*
 * Emulates the Win32 clipboard and global-memory calls in process memory, behind one mutex-guarded
 * State reached through state(). GlobalAlloc makes a Block whose own address is its HGLOBAL. Every
 * other call looks the handle up in the blocks map, so a freed or foreign handle is simply not
 * found. OpenClipboard records the opener and its thread, and the calls that read or change
 * formats check that the caller is on that thread. SetClipboardData hands a block to the
 * clipboard, and EmptyClipboard or a later set of the same format frees it.
 */
#include "platform/sys/clipboard.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/sys/errors.h"
#include "platform/sys/owned_mutex.h"

namespace sys {
namespace {

// One allocation: its bytes, and how many GlobalLock calls are not yet matched by GlobalUnlock.
struct Block {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

struct State {
    OwnedMutex lock;
    // Owns every live block, keyed by the block's own address, which is also the handle given out;
    // erasing an entry frees the block.
    std::map<HGLOBAL, std::unique_ptr<Block>> blocks;
    // 0 means no limit; a nonzero value fails any larger request.
    std::size_t limit = 0;
    bool open = false;
    // Both opener and openerThread must match for a second OpenClipboard to succeed.
    void* opener = nullptr;
    std::thread::id openerThread;
    // Set to the opener by EmptyClipboard, and kept after CloseClipboard.
    void* owner = nullptr;
    // Each entry names a block in blocks that the clipboard now owns.
    std::map<unsigned, HGLOBAL> formats;
};

State& state() {
    static State* s = new State;  // outlives every static that may still use the clipboard
    return *s;
}

// The helpers named *_locked are called with the state's lock held.
Block* block_locked(State& s, HGLOBAL h) {
    s.lock.assert_held();
    auto it = s.blocks.find(h);
    return it == s.blocks.end() ? nullptr : it->second.get();
}

// Compares only the thread, not the owner pointer. CloseClipboard leaves openerThread as it was,
// so after a close it is the cleared open flag that makes this false.
bool opened_by_caller(const State& s) {
    s.lock.assert_held();
    return s.open && s.openerThread == std::this_thread::get_id();
}

void free_locked(State& s, HGLOBAL h) {
    s.lock.assert_held();
    s.blocks.erase(h);
}

}  // namespace

HGLOBAL GlobalAlloc(unsigned, std::size_t bytes) {
    State& s = state();
    std::lock_guard g(s.lock);
    if (s.limit && bytes > s.limit) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        auto b = std::make_unique<Block>();
        // Example: GlobalAlloc(GMEM_MOVEABLE, 0) gets a one-byte block, so GlobalSize reports 1.
        // Flags are ignored and the bytes always start zeroed.
        b->bytes.assign(bytes ? bytes : 1, 0);  // a zero-size block still has an address
        // The Block lives on the heap and never moves, so its address stays a usable key and
        // handle until the entry is erased.
        HGLOBAL h = b.get();
        s.blocks.emplace(h, std::move(b));
        return h;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

void* GlobalLock(HGLOBAL memory) {
    State& s = state();
    std::lock_guard g(s.lock);
    Block* b = block_locked(s, memory);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Locks nest, one count per call; the address stays valid as long as the block lives, locked
    // or not.
    ++b->locks;
    return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
    State& s = state();
    std::lock_guard g(s.lock);
    Block* b = block_locked(s, memory);
    if (!b || b->locks == 0) return 0;
    // Example: after two GlobalLock calls, GlobalUnlock returns TRUE (count 1), then FALSE (count
    // 0), and FALSE again because the count stays at 0.
    return --b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    State& s = state();
    std::lock_guard g(s.lock);
    // A handle that was already freed lands here and comes back unchanged.
    if (!block_locked(s, memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    free_locked(s, memory);
    return nullptr;
}

std::size_t GlobalSize(HGLOBAL memory) {
    State& s = state();
    std::lock_guard g(s.lock);
    Block* b = block_locked(s, memory);
    return b ? b->bytes.size() : 0;
}

void set_global_alloc_limit(std::size_t bytes) {
    State& s = state();
    std::lock_guard g(s.lock);
    s.limit = bytes;
}

BOOL OpenClipboard(void* owner) {
    State& s = state();
    std::lock_guard g(s.lock);
    // The same owner on the same thread may open again without effect; any other owner or thread
    // is refused until the opener closes.
    if (s.open && (s.opener != owner || s.openerThread != std::this_thread::get_id())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    s.open = true;
    s.opener = owner;
    s.openerThread = std::this_thread::get_id();
    return 1;
}

BOOL CloseClipboard() {
    State& s = state();
    std::lock_guard g(s.lock);
    if (!opened_by_caller(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return 0;
    }
    s.open = false;
    s.opener = nullptr;
    return 1;
}

BOOL EmptyClipboard() {
    State& s = state();
    std::lock_guard g(s.lock);
    if (!opened_by_caller(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return 0;
    }
    // Frees each format's block before clearing the map, so handles got earlier from
    // GetClipboardData are no longer live.
    for (auto& [format, h] : s.formats) free_locked(s, h);
    s.formats.clear();
    s.owner = s.opener;
    return 1;
}

HANDLE SetClipboardData(unsigned format, HGLOBAL memory) {
    State& s = state();
    std::lock_guard g(s.lock);
    if (!opened_by_caller(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!block_locked(s, memory)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto it = s.formats.find(format);
    // Frees the old block only when it differs, so setting the same handle twice for a format
    // keeps it live.
    if (it != s.formats.end() && it->second != memory) free_locked(s, it->second);
    s.formats[format] = memory;
    return memory;
}

HANDLE GetClipboardData(unsigned format) {
    State& s = state();
    std::lock_guard g(s.lock);
    if (!opened_by_caller(s)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    auto it = s.formats.find(format);
    return it == s.formats.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(unsigned format) {
    State& s = state();
    std::lock_guard g(s.lock);
    // Works whether the clipboard is open or not.
    return s.formats.count(format) ? 1 : 0;
}

void* GetOpenClipboardWindow() {
    State& s = state();
    std::lock_guard g(s.lock);
    // Gives null both when the clipboard is closed and when it was opened with a null owner.
    return s.open ? s.opener : nullptr;
}

void* GetClipboardOwner() {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.owner;
}

std::u16string clipboard_text() {
    State& s = state();
    std::lock_guard g(s.lock);
    auto it = s.formats.find(CF_UNICODETEXT);
    if (it == s.formats.end()) return {};
    const Block* b = block_locked(s, it->second);
    // Takes whole char16_t units, so an odd trailing byte is dropped. Example: a 7-byte block
    // gives 3 units, which are then cut at the first zero unit.
    std::u16string text(b->bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), b->bytes.data(), text.size() * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
}

}  // namespace sys
