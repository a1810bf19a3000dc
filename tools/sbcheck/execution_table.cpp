/*
 * Measures and decodes a table of execution records from raw bytes. ExecutionTableSize has only a
 * pointer, so it adds up entry sizes under fixed bounds; DecodeExecutionTable has a span and
 * checks each step against its length. An entry is cut up in order: fixed header, name, device
 * path, and the rest as signature data for ParseSignatureLists. Signature data that does not parse
 * is kept with its error and does not fail the table.
 */
#include "tools/sbcheck/execution_table.h"

#include <cstdio>
#include <cstring>

#include "image_security/execution_info.h"
#include "tools/common/execution_action.h"

namespace sbcheck {

namespace {

// Bounds for walking a table in memory before it is copied.
constexpr uint64_t kMostEntries = 1u << 16;
// 65536 entries of at most 16 MiB each come to 2^40 bytes, so the sum of entry sizes fits 64 bits.
constexpr uint32_t kLargestEntry = 16u << 20;

// Copied with memcpy because entry sizes are not held to any alignment, so a field may lie at an
// odd address.
uint32_t Read32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t ReadCount(const uint8_t *p) {
  UINTN v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The size of the device path at `path` when it ends within `limit` bytes, else 0.
size_t BoundedPathSize(const uint8_t *path, size_t limit) {
  // An end node alone gives 4; a 12-byte node followed by the end node gives 16.
  size_t at = 0;
  while (at + 4 <= limit) {
    const uint8_t type = path[at], sub_type = path[at + 1];
    const uint16_t length = static_cast<uint16_t>(path[at + 2] | path[at + 3] << 8);
    // A length below 4 would not cover the node's own header, and 0 would keep the loop in place
    // forever.
    if (length < 4 || at + length > limit) return 0;
    at += length;
    if (type == END_DEVICE_PATH_TYPE && sub_type == END_ENTIRE_DEVICE_PATH_SUBTYPE) return at;
  }
  return 0;
}

}  // namespace

std::string ActionText(uint32_t action) {
  return tools::ExecutionActionText(action);
}

size_t ExecutionTableSize(const uint8_t *table) {
  if (table == nullptr) return 0;
  const uint64_t count = ReadCount(table);
  if (count > kMostEntries) return 0;
  size_t size = kExecutionTableHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t info_size = Read32(table + size + 4);
    if (info_size < kExecutionEntryHeaderSize || info_size > kLargestEntry) return 0;
    size += info_size;
  }
  return size;
}

std::optional<std::vector<ExecutionRecord>> DecodeExecutionTable(std::span<const uint8_t> bytes,
                                                                 std::string &why) {
  if (bytes.size() < kExecutionTableHeaderSize) {
    why = "shorter than its header";
    return std::nullopt;
  }
  const uint64_t count = ReadCount(bytes.data());
  std::vector<ExecutionRecord> records;
  size_t at = kExecutionTableHeaderSize;
  // The count needs no bound of its own here: an entry that lacks the bytes for its header ends
  // the decoding.
  for (uint64_t i = 0; i < count; ++i) {
    const std::string where = "entry " + std::to_string(i);
    if (bytes.size() - at < kExecutionEntryHeaderSize) {
      why = where + ": past the table's end";
      return std::nullopt;
    }
    ExecutionRecord r;
    r.action = Read32(bytes.data() + at);
    r.info_size = Read32(bytes.data() + at + 4);
    // `at` never passes the end of the bytes, so the subtraction cannot wrap.
    if (r.info_size < kExecutionEntryHeaderSize || r.info_size > bytes.size() - at) {
      why = where + ": InfoSize " + std::to_string(r.info_size) + " does not fit";
      return std::nullopt;
    }
    const uint8_t *entry = bytes.data() + at;
    // From here on offsets are relative to the entry, and `end` bounds the name, path and
    // signature alike.
    const size_t end = r.info_size;
    size_t p = kExecutionEntryHeaderSize;
    for (;;) {
      if (p + 2 > end) {
        why = where + ": the name has no terminator inside the entry";
        return std::nullopt;
      }
      const char16_t c = static_cast<char16_t>(entry[p] | entry[p + 1] << 8);
      p += 2;
      if (c == 0) break;
      r.name.push_back(c);
    }
    const size_t path_size = BoundedPathSize(entry + p, end - p);
    if (path_size == 0) {
      why = where + ": the device path does not end inside the entry";
      return std::nullopt;
    }
    r.device_path.assign(entry + p, entry + p + path_size);
    p += path_size;
    r.signature.assign(entry + p, entry + end);
    if (!r.signature.empty()) {
      if (auto lists = ParseSignatureLists(r.signature, r.signature_error)) r.lists = std::move(*lists);
    }
    records.push_back(std::move(r));
    at += end;
  }
  return records;
}

}  // namespace sbcheck
