// The UEFI image execution information table as the driver publishes it: UINTN NumberOfImages,
// then entries back to back (UINT32 Action, UINT32 InfoSize, a NUL-terminated CHAR16 name, a
// device path, an optional signature list), decoded for the report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/sbcheck/signature_db.h"

namespace sbcheck {

// "EFI_IMAGE_EXECUTION_INITIALIZED|EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED" for 9.
std::string ActionText(uint32_t action);

struct ExecutionRecord {
  uint32_t action = 0;
  uint32_t info_size = 0;
  std::u16string name;
  std::vector<uint8_t> device_path;  // whole path, end node included
  std::vector<uint8_t> signature;    // the signature data (empty: none)
  std::vector<SignatureList> lists;  // the signature data as lists, when it parses as a chain
  std::string signature_error;       // why it does not, when it does not
};

// The table's bytes as they lie in memory, `bytes` holding at least what the entries cover:
// the header's count of entries, each within the bytes, its name terminated inside the entry,
// its device path ending inside the entry. nullopt with `why` set when the table is malformed.
std::optional<std::vector<ExecutionRecord>> DecodeExecutionTable(std::span<const uint8_t> bytes,
                                                                 std::string &why);

// How many bytes the table at `table` covers (header and every entry), reading entry headers
// only; 0 when a count or an entry size is implausible (the table is then not copied).
size_t ExecutionTableSize(const uint8_t *table);

}  // namespace sbcheck
