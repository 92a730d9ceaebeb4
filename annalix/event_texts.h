// The texts of the events the audit log records by itself, in the two
// writing styles: plain (name and details as they are, so markup in them
// makes the event invalid) and CDATA (the name escaped, the details in one
// CDATA section).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/zem_string.h"

namespace Annalix {

ZEM::String plain_event(std::u16string_view name, std::u16string_view details);
ZEM::String cdata_event(std::u16string_view name, std::u16string_view details);

// "User Information": the account (with the display name) and the computer's full name.
ZEM::String user_information_event();

// A user's own log entry: its title and text.
ZEM::String user_entry_event(std::u16string_view title, std::u16string_view text);

// Every byte in lower-case hexadecimal, without leading zeros or separators.
std::u16string private_data_text(const std::uint8_t* data, std::size_t size);

// A device's message; `device` is the braced GUID text of the device, empty
// when the message names no device.
ZEM::String device_message_event(std::u16string_view title, std::u16string_view text, std::u16string_view device,
                                 std::uint32_t number, const std::uint8_t* data, std::size_t size);

// Blocks and offsets of the first and last sample saved while sampling.
struct BlockPosition {
    std::int64_t block = 2147483647;
    std::int64_t offset = 2147483647;
};
ZEM::String save_whilst_sampling_event(BlockPosition from, BlockPosition to);

// "End Recording Data" or "End Monitoring": the block (recorded blocks only)
// and each channel's sample count, channels numbered from 1.
ZEM::String block_ended_event(bool recorded, std::uint32_t blockCount, const std::vector<std::uint32_t>& samples);

}  // namespace Annalix
