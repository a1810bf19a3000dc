#include "fuzz/boot_manager/os_variable_records.h"

#include <array>
#include <cstdio>
#include <string>

#include "boot_manager/core/boot_manager_guids.h"
#include "boot_manager/core/consoles/display_priority.h"
#include "boot_manager/core/variables/setup_variable.h"
#include "boot_manager/platform/boot_records/boot_record_variables.h"
#include "boot_manager/platform/display/display_guids.h"
#include "boot_manager/platform/option_order/default_boot_order.h"
#include "boot_manager/platform/option_order/new_option_policy.h"
#include "boot_manager/platform/option_order/setup_item_sync.h"
#include "firmware_support/uefi/capsule.h"
#include "firmware_support/uefi/memory_type_information.h"

namespace fuzz {

namespace {

constexpr EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE_GUID;

// The boot manager's reads at boot. "SecureBoot" is not here: the platform sets it at every boot
// and no one else can write it. The volatile variables the boot manager publishes are, because
// an OS can delete one and leave a non-volatile variable of the same name in its place.
constexpr OsVariableRow kRows[] = {
    {u"BootOrder", kGlobal, NameForm::kFixed},
    {u"Boot", kGlobal, NameForm::kHexUpper},
    {u"Boot", kGlobal, NameForm::kHexLower},
    {u"BootNext", kGlobal, NameForm::kFixed},
    {u"BootCurrent", kGlobal, NameForm::kFixed},
    {u"Timeout", kGlobal, NameForm::kFixed},
    {u"PlatformLang", kGlobal, NameForm::kFixed},
    {u"Lang", kGlobal, NameForm::kFixed},
    {u"ConOut", kGlobal, NameForm::kFixed},
    {u"ConIn", kGlobal, NameForm::kFixed},
    {u"ErrOut", kGlobal, NameForm::kFixed},
    {u"ConOutDev", kGlobal, NameForm::kFixed},
    {u"ConInDev", kGlobal, NameForm::kFixed},
    {u"ErrOutDev", kGlobal, NameForm::kFixed},
    {u"DriverOrder", kGlobal, NameForm::kFixed},
    {u"Driver", kGlobal, NameForm::kHexUpper},
    {u"SysPrepOrder", kGlobal, NameForm::kFixed},
    {u"SysPrep", kGlobal, NameForm::kHexUpper},
    {u"OsIndications", kGlobal, NameForm::kFixed},
    {u"OsIndicationsSupported", kGlobal, NameForm::kFixed},
    {u"BootOptionSupport", kGlobal, NameForm::kFixed},
    {u"LastBoot", FastBootVariableGuid, NameForm::kFixed},
    {u"FastBootOption", FastBootVariableGuid, NameForm::kFixed},
    {u"LastBootFailed", FastBootVariableGuid, NameForm::kFixed},
    {u"BbsPopupCalled", FastBootVariableGuid, NameForm::kFixed},
    {u"BootState", BootStateGuid, NameForm::kFixed},
    {u"TevoFirstBootOrder", FirstBootOrderGuid, NameForm::kFixed},
    {u"Setup", SetupVariableGuid, NameForm::kFixed},
    {u"NBGopPlatformData", SetupVariableGuid, NameForm::kFixed},
    {u"SaSetup", SaSetupGuid, NameForm::kFixed},
    {u"TdsToggleState", TdsVariableGuid, NameForm::kFixed},
    {u"TrustedDeviceSupported", TdsVariableGuid, NameForm::kFixed},
    {u"OrvGopOutputDp", GopOutputDpGuid, NameForm::kFixed},
    {u"RaidDriverBlockingStatus", VendorGlobalGuid, NameForm::kFixed},
    {u"FPDT_Volatile", VendorGlobalGuid, NameForm::kFixed},
    {u"NewOptionPolicy", NewOptionPolicyGuid, NameForm::kFixed},
    {u"DefaultBootOrder", DefaultBootOrderGuid, NameForm::kFixed},
    {u"TevoSetupItemVariable", TevoSetupItemVariableGuid, NameForm::kFixed},
    {u"MemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID, NameForm::kFixed},
    {u"PreviousMemoryTypeInformation", EFI_MEMORY_TYPE_INFORMATION_GUID, NameForm::kFixed},
    {u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, NameForm::kFixed},
    {u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, NameForm::kDecimal},
};
static_assert(sizeof kRows / sizeof kRows[0] <= 256, "a selector is one byte");

constexpr UINT32 kOsWritten = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// What an OS leaves for the next boot: non-volatile variables of runtime access, and of a vendor's
// GUID also time-based authenticated ones (a private authenticated variable, which later writes
// must sign alike; the store keeps the payload). The variables of the global GUID have the
// attributes UEFI gives them, which the firmware's store enforces.
constexpr uint32_t kAttributeSets[] = {
    kOsWritten,
    kOsWritten | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
};

uint32_t AttributesOf(const OsVariableRow &row, uint8_t choice) {
  if (row.guid == kGlobal) return kOsWritten;
  return kAttributeSets[choice % std::size(kAttributeSets)];
}

// Every read of the boot manager looks its name up: the rows by the first letter of their names
// (in row order within a letter, so that the first row that matches still wins), with each
// row's name length, so that a lookup reads only the few rows of its letter. (A row whose name
// starts with anything but ASCII fails the build here.)
struct RowsByLetter {
  std::array<uint8_t, std::size(kRows)> rows{};    // row numbers, grouped by first letter
  std::array<uint8_t, 129> start{};                // rows[start[c]] .. rows[start[c + 1]]
  std::array<size_t, std::size(kRows)> lengths{};  // by row number
};
constexpr RowsByLetter kRowsByLetter = [] {
  RowsByLetter index;
  std::array<size_t, 128> count{};
  for (size_t row = 0; row < std::size(kRows); ++row) {
    index.lengths[row] = std::char_traits<char16_t>::length(kRows[row].name);
    ++count[kRows[row].name[0]];
  }
  for (size_t c = 0; c < 128; ++c) index.start[c + 1] = static_cast<uint8_t>(index.start[c] + count[c]);
  std::array<size_t, 128> next{};
  for (size_t c = 0; c < 128; ++c) next[c] = index.start[c];
  for (size_t row = 0; row < std::size(kRows); ++row)
    index.rows[next[kRows[row].name[0]]++] = static_cast<uint8_t>(row);
  return index;
}();
static_assert(std::size(kRows) <= 255, "row numbers fit a byte");

constexpr size_t kMaxRecordData = 0xFFFF;

bool Numbered(NameForm form) {
  return form != NameForm::kFixed;
}

std::u16string NameOf(const OsVariableRow &row, uint16_t number) {
  std::u16string name = row.name;
  if (!Numbered(row.form)) return name;
  char digits[8];
  std::snprintf(digits, sizeof digits, row.form == NameForm::kHexUpper   ? "%04X"
                                       : row.form == NameForm::kHexLower ? "%04x"
                                                                         : "%u",
                number);
  for (const char *d = digits; *d != '\0'; ++d) name.push_back(static_cast<char16_t>(*d));
  return name;
}

// The number a numbered row's name carries after its prefix, in the row's own digits.
std::optional<uint16_t> NumberIn(std::u16string_view digits, NameForm form) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  if (form != NameForm::kDecimal && digits.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (const char16_t c : digits) {
    uint32_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (form == NameForm::kHexUpper && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (form == NameForm::kHexLower && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (form == NameForm::kDecimal ? 10 : 16) + digit;
  }
  // Decimal numbers are written without leading zeros, and the family starts at 1.
  if (form == NameForm::kDecimal && (digits[0] == u'0' || value > 0xFFFF)) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::span<const OsVariableRow> OsVariableRows() {
  return kRows;
}

std::optional<OsVariableName> FindOsVariable(std::u16string_view name, const EFI_GUID &guid) {
  if (name.empty() || name[0] >= 128) return std::nullopt;
  for (size_t at = kRowsByLetter.start[name[0]]; at < kRowsByLetter.start[name[0] + 1]; ++at) {
    const size_t row = kRowsByLetter.rows[at];
    if (kRowsByLetter.lengths[row] > name.size()) continue;
    const OsVariableRow &r = kRows[row];
    if (!(r.guid == guid)) continue;
    const std::u16string_view prefix(r.name, kRowsByLetter.lengths[row]);
    if (!Numbered(r.form)) {
      if (name == prefix) return OsVariableName{row, 0};
      continue;
    }
    if (name.substr(0, prefix.size()) != prefix) continue;
    if (const auto number = NumberIn(name.substr(prefix.size()), r.form)) return OsVariableName{row, *number};
  }
  return std::nullopt;
}

std::vector<sim::Variable> DecodeOsVariables(const uint8_t *data, size_t size) {
  std::vector<sim::Variable> variables;
  size_t at = 0;
  auto take = [&](size_t bytes) -> std::optional<uint32_t> {
    if (size - at < bytes) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint32_t{data[at + i]} << (8 * i);
    at += bytes;
    return value;
  };
  while (at < size) {
    const OsVariableRow &row = kRows[data[at++] % std::size(kRows)];
    uint16_t number = 0;
    if (Numbered(row.form)) {
      const auto n = take(2);
      if (!n) break;
      number = static_cast<uint16_t>(*n);
    }
    const auto attributes = take(1);
    const auto length = take(2);
    if (!attributes || !length) break;
    const size_t bytes = std::min<size_t>(*length, size - at);
    sim::Variable variable{NameOf(row, number), row.guid, AttributesOf(row, static_cast<uint8_t>(*attributes)),
                           std::vector<uint8_t>(data + at, data + at + bytes)};
    at += bytes;
    if (variable.data.empty()) continue;
    bool replaced = false;
    for (auto &v : variables)
      if (v.name == variable.name && v.guid == variable.guid) {
        v = std::move(variable);
        replaced = true;
        break;
      }
    if (!replaced) variables.push_back(std::move(variable));
  }
  return variables;
}

std::optional<std::vector<uint8_t>> EncodeOsVariable(const sim::Variable &variable) {
  const auto name = FindOsVariable(variable.name, variable.guid);
  if (!name || variable.data.empty() || variable.data.size() > kMaxRecordData) return std::nullopt;
  size_t set = 0;
  while (set < std::size(kAttributeSets) && AttributesOf(kRows[name->row], static_cast<uint8_t>(set)) != variable.attributes)
    ++set;
  if (set == std::size(kAttributeSets)) return std::nullopt;
  std::vector<uint8_t> record = {static_cast<uint8_t>(name->row)};
  if (Numbered(kRows[name->row].form))
    record.insert(record.end(), {static_cast<uint8_t>(name->number), static_cast<uint8_t>(name->number >> 8)});
  record.insert(record.end(), {static_cast<uint8_t>(set), static_cast<uint8_t>(variable.data.size()),
                               static_cast<uint8_t>(variable.data.size() >> 8)});
  record.insert(record.end(), variable.data.begin(), variable.data.end());
  return record;
}

}  // namespace fuzz
