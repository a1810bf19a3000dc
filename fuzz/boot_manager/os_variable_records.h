// The fuzz input of the boot through OS-written variables: a compact list of records, each one
// variable the boot manager reads at boot and an operating system (or anything running as
// administrator in it) can leave behind.
//
//   record := selector:1 [number:2] attributes:1 length:2 data:length
//
// `selector` picks a row of the table below (modulo its size). Rows of a numbered family
// (Boot####, Driver####, CapsuleUpdateData<n>...) take a 16-bit little-endian number next.
// `attributes` picks one of the attribute sets (modulo their count) for a vendor's variable; a
// variable of the global GUID has the attributes UEFI defines for it. `length` is little-endian
// and is cut to what is left of the input. A record with no data is skipped (an OS cannot leave
// a variable without data); a later record of the same variable replaces an earlier one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform_sim/variables/variable_store.h"

namespace fuzz {

enum class NameForm : uint8_t {
  kFixed,     // the name as it stands
  kHexUpper,  // prefix and four upper-case hex digits, as the boot manager writes Boot####
  kHexLower,  // prefix and four lower-case hex digits, as some tools write them
  kDecimal,   // prefix and a decimal number, as CapsuleUpdateData1...
};

struct OsVariableRow {
  const char16_t *name;  // the name, or the prefix of a numbered family
  EFI_GUID guid;
  NameForm form;
};

// Every variable of the table, in selector order.
std::span<const OsVariableRow> OsVariableRows();

// The row a variable of the boot manager's reads belongs to, with its number; nullopt when the
// table has none (a name read at boot that the fuzzer cannot write).
struct OsVariableName {
  size_t row;
  uint16_t number;
};
std::optional<OsVariableName> FindOsVariable(std::u16string_view name, const EFI_GUID &guid);

// The variables an input describes, in the order of their first record.
std::vector<sim::Variable> DecodeOsVariables(const uint8_t *data, size_t size);

// The record of `variable`; nullopt for a variable the table has no row for, attributes a record
// cannot give it, no data, or data longer than a record holds.
std::optional<std::vector<uint8_t>> EncodeOsVariable(const sim::Variable &variable);

}  // namespace fuzz
