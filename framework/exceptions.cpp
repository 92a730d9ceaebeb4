/*
 * Builds the user texts and boot-log lines for the framework's exceptions. message_for chooses
 * between the host program's string table for framework codes and the system's message text for
 * any other code. The XZEM constructors attach that text and log it. throw_lock_bytes_create logs,
 * then throws for the last system error.
 */
#include "framework/exceptions.h"

#include "framework/format.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"

namespace ZEM {
namespace {

struct HostString {
    std::uint16_t low;
    std::uint32_t id;
};
// Maps a framework code's low 16 bits to a host string id. The search is linear, and two low words
// share one id.
constexpr HostString kHostStrings[] = {
    {0x8200, 0xE001}, {0x8201, 0xE002}, {0x8202, 0xE003}, {0x8203, 0xE004}, {0x8204, 0xE005},
    {0x8205, 0xE005}, {0x8206, 0xE008}, {0x8207, 0xE006}, {0x8208, 0xE007}, {0x8209, 0xE00A},
    {0x8212, 0xE00E}, {0x821A, 0xE00F}, {0x821B, 0xE010}, {0x821D, 0xE011},
};

String system_text(std::uint32_t code) {
    // Win32 errors wrapped in an HRESULT are looked up by their error number.
    DWORD id = HRESULT_FACILITY(static_cast<HRESULT>(code)) == FACILITY_WIN32 ? (code & 0xFFFF) : code;
    char16_t buf[510];
    DWORD n = sys::FormatMessageW(sys::FORMAT_MESSAGE_FROM_SYSTEM | sys::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id,
                                  1024, buf, 510, nullptr);
    std::u16string_view t(buf, n);
    while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r')) t.remove_suffix(1);
    // An empty text stays empty instead of becoming a lone full stop.
    if (t.empty()) return String();
    String s(t);
    if (t.back() != u'.') s += u'.';
    return s;
}

bool is_framework_code(std::uint32_t code) {
    // 0xA0048210: (0xA004 & 0x1FFF) = 4, bit 0x20000000 set, low word 0x8210 has 0x8000.
    return ((code >> 16) & 0x1FFF) == 4 && (code & 0x20000000u) && (code & 0x8000u);
}
}  // namespace

String message_for(std::uint32_t code) {
    if (code == static_cast<std::uint32_t>(STG_E_OLDDLL)) code = ZEM_E_OLDDLL;
    if (is_framework_code(code)) {
        // These codes carry no host text.
        if (code == ZEM_E_GENERAL || code == ZEM_E_SAVEABORTED || code == ZEM_E_SAMPLING) return String();
        std::uint32_t low = code & 0xFFFF;
        for (const HostString& h : kHostStrings)
            if (h.low == low) return String::load(sys::GetModuleHandleW(nullptr), h.id, true);
        return String();
    }
    return system_text(code);
}

void boot_log(std::u16string_view text) {
    std::u16string line;
    // The 13 extra characters are the 12 of the prefix and the line end.
    line.reserve(text.size() + 13);
    line.append(u"ZEMBOOTLOG: ").append(text).push_back(u'\n');
    sys::write_stderr(line);
}

XZEM::XZEM(std::uint32_t code) : code_(code), text_(message_for(code)) {
    boot_log(u"XZEM: " + std::u16string(text_.view()));
}

XZEM::XZEM(const String& text, std::uint32_t code) : code_(code), text_(text) {
    // When message_for finds no text, the description still ends in a line feed.
    if (code != 0 && code != ZEM_E_GENERAL && code != ZEM_E_SAVEABORTED) {
        text_ += u'\n';
        text_ += message_for(code);
    }
    boot_log(u"XZEM: " + std::u16string(text_.view()));
}

XZEM::~XZEM() = default;

const char* XZEM::what() const noexcept {
    try {
        // narrow may throw, so a fixed text keeps what() noexcept.
        return text_.narrow();
    } catch (...) {
        return "XZEM";
    }
}

void throw_lock_bytes_create() {
    HRESULT hr = HRESULT_FROM_WIN32(sys::GetLastError());
    { XZEM record(static_cast<std::uint32_t>(hr)); }
    throw XLockBytesCreate(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(sys::GetLastError())));
}

}  // namespace ZEM
