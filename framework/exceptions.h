// The framework's exceptions. XZEM carries an HRESULT-style code and the
// text shown to the user, and writes one boot-log line when it is created
// (never for copies). The subclasses add nothing; they let callers catch
// particular failures. XHResult passes a foreign HRESULT on unchanged.
#pragma once

#include <cstdint>
#include <exception>

#include "framework/visibility.h"
#include "framework/zem_string.h"

namespace ZEM {

// Framework codes: facility 4 with the customer bit.
constexpr std::uint32_t ZEM_E_BADSTRING = 0xA0048203;   // a stored string is corrupt
constexpr std::uint32_t ZEM_E_OLDDLL = 0xA0048205;      // stands for STG_E_OLDDLL in texts
constexpr std::uint32_t ZEM_E_SAMPLING = 0xA004820F;    // sampling refused
constexpr std::uint32_t ZEM_E_GENERAL = 0xA0048210;     // general failure
constexpr std::uint32_t ZEM_E_SAVEABORTED = 0xA0048211; // save aborted by the user

// The text for a code: the host program's string for framework codes, the
// system's text (ending in a full stop) for every other code; empty when
// there is none.
String message_for(std::uint32_t code);

// Writes "ZEMBOOTLOG: " + text + line end to standard error.
void boot_log(std::u16string_view text);

class ZEM_VISIBLE XZEM : public std::exception {
public:
    explicit XZEM(std::uint32_t code);
    // The text, followed by a line feed and message_for(code) unless the code
    // is 0, 0xA0048210 or 0xA0048211.
    XZEM(const String& text, std::uint32_t code);
    XZEM(const XZEM&) = default;
    XZEM& operator=(const XZEM&) = default;
    ~XZEM() override;

    const char* what() const noexcept override;
    String description() const { return text_; }
    std::uint32_t code() const { return code_; }
    HRESULT hresult() const { return static_cast<HRESULT>(code_); }

private:
    std::uint32_t code_;
    String text_;
};

// The text is a complete description for the user, shown without decoration.
class ZEM_VISIBLE XCompleteExceptionDescription : public XZEM {
public:
    using XZEM::XZEM;
};
// A file or storage could not be created or opened.
class ZEM_VISIBLE XLockBytesCreate : public XZEM {
public:
    using XZEM::XZEM;
};
// Compressed data ended early.
class ZEM_VISIBLE StreamCompressorEOFException : public XZEM {
public:
    using XZEM::XZEM;
};

class ZEM_VISIBLE XHResult : public std::exception {
public:
    explicit XHResult(HRESULT hr) : hr_(hr) {}
    HRESULT hresult() const { return hr_; }
    const char* what() const noexcept override { return "XHResult"; }

private:
    HRESULT hr_;
};

// After a file could not be created or opened: records the system's text
// for the last error in the boot log, then throws XLockBytesCreate for it.
[[noreturn]] void throw_lock_bytes_create();

}  // namespace ZEM
