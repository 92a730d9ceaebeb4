/*
 * Builds the XML text of each event the audit log records by itself, always as one `<event
 * name="...">details</event>` element. `plain_event` inserts name and details unchanged, so
 * callers must escape them first; `cdata_event` escapes the name and wraps the details in a CDATA
 * section. Each other function composes a name and a details string and hands them to one of these
 * two.
 */
#include "annalix/event_texts.h"

#include <string>

#include "annalix/resource.h"
#include "annalix/serializer.h"
#include "platform/sys/user.h"

namespace Annalix {
namespace {
// Decimal digits from std::to_string are ASCII, so widening each char to char16_t gives the same
// text.
std::u16string number(std::int64_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}
}  // namespace

ZEM::String plain_event(std::u16string_view name, std::u16string_view details) {
    std::u16string t = u"<event name=\"";
    t.append(name).append(u"\">").append(details).append(u"</event>");
    return ZEM::String(t);
}

ZEM::String cdata_event(std::u16string_view name, std::u16string_view details) {
    std::u16string t = u"<event name=\"";
    t.append(escape_xml(name)).append(u"\">").append(ZEM::cdata_section(details)).append(u"</event>");
    return ZEM::String(t);
}

ZEM::String user_information_event() {
    std::u16string user = u"User name:\t";
    char16_t b[256];
    ULONG n = 256;
    // The length is in/out, so it is set back to 256 before each call; the display name is only
    // asked for when the account name was found.
    if (sys::GetUserNameExW(sys::NameSamCompatible, b, &n)) {
        user.append(b, n);
        n = 256;
        if (sys::GetUserNameExW(sys::NameDisplay, b, &n)) user += u" (" + std::u16string(b, n) + u")";
    }
    user += u"\nComputer name:\t";
    n = 256;
    if (sys::GetComputerNameExW(sys::ComputerNameDnsFullyQualified, b, &n)) user.append(b, n);
    // The whole text is escaped here because `plain_event` inserts it unchanged.
    return plain_event(u"User Information", escape_xml(user));
}

ZEM::String user_entry_event(std::u16string_view title, std::u16string_view text) {
    std::u16string name(ZEM::String::load(ZEM::this_module(), ids::kUserEntry, true).view());
    name += u": ";
    name += title.empty() ? std::u16string_view(u"No title") : title;
    std::u16string details;
    // Details stay empty when both title and text are empty; otherwise title "" and text "x" give
    // the name "...: No title" and the details "Title: None\n\nx".
    if (!title.empty() || !text.empty())
        details = u"Title: " + std::u16string(title.empty() ? std::u16string_view(u"None") : title) + u"\n\n" +
                  std::u16string(text);
    return cdata_event(name, details);
}

std::u16string private_data_text(const std::uint8_t* data, std::size_t size) {
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string t;
    for (std::size_t i = 0; i < size; ++i) {
        // A byte below 16 gets one digit, others two: bytes {0x01, 0x23} give "123".
        if (data[i] >= 16) t += kHex[data[i] >> 4];
        t += kHex[data[i] & 15];
    }
    return t;
}

ZEM::String device_message_event(std::u16string_view title, std::u16string_view text, std::u16string_view device,
                                 std::uint32_t messageNumber, const std::uint8_t* data, std::size_t size) {
    std::u16string d(text);
    d += u"\n\n--\n\n";
    if (!device.empty())
        d += u"Device: " + std::u16string(device) + u"\nMessage: " + number(messageNumber) + u"\n";
    else
        d += u"Device: unspecified\n";
    // The private-data lines appear only for a non-null pointer and a nonzero size.
    if (data && size > 0) {
        d += u"Private data size: " + number(static_cast<std::int64_t>(size)) + u" bytes\n";
        d += u"Private data: " + private_data_text(data, size) + u"\n";
    }
    return plain_event(title, d);
}

ZEM::String save_whilst_sampling_event(BlockPosition from, BlockPosition to) {
    // Block numbers are shown from 1; 64 bits keep the "not set" value from wrapping.
    std::u16string d = u"Save data from: block " + number(from.block + 1) + u", offset = " + number(from.offset) +
                       u"\n" + u"Save data to: block " + number(to.block + 1) + u", offset = " + number(to.offset) +
                       u"\n";
    return plain_event(u"Save Whilst Sampling", d);
}

ZEM::String block_ended_event(bool recorded, std::uint32_t blockCount, const std::vector<std::uint32_t>& samples) {
    std::u16string d;
    // Samples {1, 5} give "Channel 1: 1 sample\nChannel 2: 5 samples\n", after a "Block n" line
    // only for recorded data.
    if (recorded) d = u"Block " + number(blockCount) + u"\n";
    for (std::size_t i = 0; i < samples.size(); ++i)
        d += u"Channel " + number(static_cast<std::int64_t>(i + 1)) + u": " + number(samples[i]) +
             (samples[i] == 1 ? u" sample\n" : u" samples\n");
    return plain_event(recorded ? u"End Recording Data" : u"End Monitoring", d);
}

}  // namespace Annalix
