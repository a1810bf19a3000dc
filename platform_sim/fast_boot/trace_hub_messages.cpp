/*
 * Rebuilds messages from a flat list of register writes. A 4-byte write to the marked timestamp
 * port opens a message, the data ports add bytes to one shared buffer, and Finish turns that
 * buffer into text and a verdict when the message closes.
 */
#include "platform_sim/fast_boot/trace_hub_messages.h"

#include "firmware_support/uefi/protocols/trace_hub.h"

namespace sim {

namespace {

void Finish(TraceHubMessage &m, const std::vector<uint8_t> &bytes) {
  const bool string_header = (m.header & 0xF) == kSysTTypeString && (m.header & kSysTLengthPresent) != 0;
  if (bytes.size() >= 2) {
    const size_t length = bytes[0] | bytes[1] << 8;
    // The length counts the closing zero: bytes 03 00 48 69 00 give length 3, and 5 == 2 + 3.
    m.well_formed = string_header && length >= 1 && bytes.size() == 2 + length && bytes.back() == 0;
    const size_t text = bytes.size() - 2 - (bytes.back() == 0 ? 1 : 0);
    m.text.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(text));
  }
}

}  // namespace

std::vector<TraceHubMessage> DecodeTraceHubMessages(const std::vector<MmioWrite> &writes) {
  std::vector<TraceHubMessage> messages;
  std::vector<uint8_t> bytes;
  bool open = false;
  for (const MmioWrite &w : writes) {
    if (w.offset < kTraceHubChannelOffset || w.offset >= kTraceHubChannelOffset + 0x40) continue;
    const uint64_t port = w.offset - kTraceHubChannelOffset;
    if (port == kTraceHubD32MarkedTimestampPort && w.width == 4) {
      // A new header also closes a message that got no flag write.
      if (open) Finish(messages.back(), bytes);
      messages.push_back({static_cast<uint32_t>(w.value), "", false});
      bytes.clear();
      open = true;
    } else if (!open) {
      continue;
    } else if (port == kTraceHubFlagPort) {
      Finish(messages.back(), bytes);
      open = false;
    } else if (port == kTraceHubD32Port || port == kTraceHubD8Port) {
      // Low byte first: a 4-byte 0x69480003 adds 03 00 48 69.
      for (uint8_t i = 0; i < w.width; ++i) bytes.push_back(static_cast<uint8_t>(w.value >> (8 * i)));
    }
  }
  // A log that stops mid-message still yields what arrived.
  if (open) Finish(messages.back(), bytes);
  return messages;
}

}  // namespace sim
