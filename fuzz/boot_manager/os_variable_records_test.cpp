// The variable fuzzer's records: what an input names and carries is what the boot ran with and
// what --emit-vars writes, and the real variable sets the seeds come from survive the round trip.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "boot_manager/core/variables/setup_variable.h"
#include "firmware_support/uefi/capsule.h"
#include "fuzz/boot_manager/os_variable_records.h"
#include "platform_sim/machine/scenario.h"
#include "platform_sim/variables/efivarfs.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE_GUID;
// The attributes DecodeOsVariables gives for attribute byte 0, and for a variable of the global
// GUID whatever that byte says.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// What attribute byte 1 selects, for a vendor's GUID only.
constexpr UINT32 kAuthenticated = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// Finds a selector by what its row holds, so the cases below stay right when rows are added or
// moved. The form is part of the key because Boot has two rows with the same name and GUID. A
// missing row fails the test but does not stop it: the caller goes on with selector 0.
uint8_t RowOf(const char16_t *name, const EFI_GUID &guid, fuzz::NameForm form) {
  const auto rows = fuzz::OsVariableRows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (std::u16string_view(rows[i].name) == name && rows[i].guid == guid && rows[i].form == form)
      return static_cast<uint8_t>(i);
  ADD_FAILURE() << "no row";
  return 0;
}

struct DecodeCase {
  const char *what;
  Bytes input;
  std::vector<sim::Variable> expected;
};

// Inputs are spelled byte by byte: selector, number (low byte first, numbered rows only),
// attributes, length (low byte first), data. So {bootLower, 0xCD, 0xAB, 0, 1, 0, 0x01} is number
// 0xABCD, attribute choice 0, one byte of data: Bootabcd holding 0x01. In the cut header case,
// BootOrder has length 0 and is skipped, Setup gets its 9, and the last record has one byte where
// its number needs two, so decoding stops there.
std::vector<DecodeCase> DecodeCases() {
  const uint8_t boot = RowOf(u"Boot", kGlobal, fuzz::NameForm::kHexUpper);
  const uint8_t bootLower = RowOf(u"Boot", kGlobal, fuzz::NameForm::kHexLower);
  const uint8_t order = RowOf(u"BootOrder", kGlobal, fuzz::NameForm::kFixed);
  const uint8_t setup = RowOf(u"Setup", SetupVariableGuid, fuzz::NameForm::kFixed);
  const uint8_t capsule = RowOf(u"CapsuleUpdateData", EFI_CAPSULE_VENDOR_GUID, fuzz::NameForm::kDecimal);
  // Added to a selector, this must give the same row after the modulo. The sum has to stay below
  // 256, as the cast to a byte would otherwise land on another row.
  const uint8_t rows = static_cast<uint8_t>(fuzz::OsVariableRows().size());
  return {
      {"a numbered name in upper-case hex", {boot, 0x0A, 0x00, 0, 2, 0, 0xAA, 0xBB},
       {{u"Boot000A", kGlobal, kNvBsRt, {0xAA, 0xBB}}}},
      {"and in lower-case hex", {bootLower, 0xCD, 0xAB, 0, 1, 0, 0x01}, {{u"Bootabcd", kGlobal, kNvBsRt, {0x01}}}},
      {"a decimal number", {capsule, 12, 0, 0, 1, 0, 0x01},
       {{u"CapsuleUpdateData12", EFI_CAPSULE_VENDOR_GUID, kNvBsRt, {0x01}}}},
      {"a vendor's variable authenticated", {setup, 1, 1, 0, 0x5A}, {{u"Setup", SetupVariableGuid, kAuthenticated, {0x5A}}}},
      {"a global variable keeps its attributes", {order, 1, 2, 0, 1, 0}, {{u"BootOrder", kGlobal, kNvBsRt, {1, 0}}}},
      {"selectors wrap", {static_cast<uint8_t>(order + rows), 0, 2, 0, 3, 0},
       {{u"BootOrder", kGlobal, kNvBsRt, {3, 0}}}},
      {"a length past the end is cut", {order, 0, 0x10, 0, 7}, {{u"BootOrder", kGlobal, kNvBsRt, {7}}}},
      {"no data, no variable; a cut header ends the input",
       {order, 0, 0, 0, setup, 0, 1, 0, 9, boot, 0x01}, {{u"Setup", SetupVariableGuid, kNvBsRt, {9}}}},
      {"a later record replaces an earlier one in its place",
       {order, 0, 1, 0, 1, setup, 0, 1, 0, 2, order, 0, 1, 0, 3},
       {{u"BootOrder", kGlobal, kNvBsRt, {3}}, {u"Setup", SetupVariableGuid, kNvBsRt, {2}}}},
  };
}

bool Same(const sim::Variable &a, const sim::Variable &b) {
  return a.name == b.name && a.guid == b.guid && a.attributes == b.attributes && a.data == b.data;
}

TEST(OsVariableRecords, DecodeNamesAttributesAndData) {
  for (const DecodeCase &c : DecodeCases()) {
    const std::vector<sim::Variable> got = fuzz::DecodeOsVariables(c.input.data(), c.input.size());
    // Fatal, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Same(got[i], c.expected[i])) << c.what << ", variable " << i;
  }
}

// Every row's names lead back to it, and a name one letter off a fixed one to no row.
TEST(OsVariableRecords, EveryRowFindsItsOwnNames) {
  const auto rows = fuzz::OsVariableRows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::u16string prefix = rows[i].name;
    // 0x0A1F is 2591, so all numbered forms carry the same number. The hex digits include letters
    // on purpose: with digits alone, the upper-case Boot row would also match the lower-case row's
    // name and be found first.
    const std::u16string name = prefix + (rows[i].form == fuzz::NameForm::kHexUpper   ? u"0A1F"
                                          : rows[i].form == fuzz::NameForm::kHexLower ? u"0a1f"
                                          : rows[i].form == fuzz::NameForm::kDecimal  ? u"2591"
                                                                                      : u"");
    const std::string text(name.begin(), name.end());
    const auto found = fuzz::FindOsVariable(name, rows[i].guid);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->row, i) << text;
    EXPECT_EQ(found->number, rows[i].form == fuzz::NameForm::kFixed ? 0 : rows[i].form == fuzz::NameForm::kDecimal ? 2591 : 0x0A1F)
        << text;
    if (rows[i].form != fuzz::NameForm::kFixed) continue;
    EXPECT_FALSE(fuzz::FindOsVariable(name.substr(0, name.size() - 1), rows[i].guid)) << text << " cut short";
    EXPECT_FALSE(fuzz::FindOsVariable(name + u"x", rows[i].guid)) << text << " made longer";
    std::u16string changed = name;
    // No row's name starts with Z or Y, so this lookup meets an empty letter group.
    changed[0] = changed[0] == u'Z' ? u'Y' : u'Z';
    EXPECT_FALSE(fuzz::FindOsVariable(changed, rows[i].guid)) << text << " with another first letter";
  }
  EXPECT_FALSE(fuzz::FindOsVariable(u"", kGlobal));
  const auto digitsOnly = fuzz::FindOsVariable(u"Boot0001", kGlobal);
  ASSERT_TRUE(digitsOnly);
  EXPECT_EQ(digitsOnly->row, RowOf(u"Boot", kGlobal, fuzz::NameForm::kHexUpper))
      << "a name two rows read alike is the first row's";
}

TEST(OsVariableRecords, NamesTheTableDoesNotHold) {
  // In turn: a digit that is not hex, three digits, five digits, a prefix in the wrong case, a
  // decimal zero, a leading zero, a number past 0xFFFF, and a name without a row. Each is tried
  // under both GUIDs, so the numbered names are refused for their spelling and not merely for a
  // wrong GUID.
  for (const char16_t *name : {u"Boot00G1", u"Boot001", u"Boot00010", u"BOOT0001", u"CapsuleUpdateData0",
                               u"CapsuleUpdateData01", u"CapsuleUpdateData65536", u"SecureBoot"})
    EXPECT_FALSE(fuzz::FindOsVariable(name, kGlobal) || fuzz::FindOsVariable(name, EFI_CAPSULE_VENDOR_GUID))
        << std::string(name, name + std::char_traits<char16_t>::length(name));
  EXPECT_FALSE(fuzz::FindOsVariable(u"BootOrder", SetupVariableGuid));
  // Both attribute choices give a global variable the plain set, so no record can express this
  // one.
  EXPECT_FALSE(fuzz::EncodeOsVariable({u"BootOrder", kGlobal, kAuthenticated, {1, 0}}));
}

std::vector<sim::Variable> LaptopVariables() {
  std::ifstream in(FW_SOURCE_DIR "/scenarios/laptop.json");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<sim::Variable> variables;
  // Variables without data are left out, since EncodeOsVariable refuses them.
  for (const auto &v : sim::ParseScenario(text.str()).variables)
    if (!v.data.empty()) variables.push_back({std::u16string(v.name.begin(), v.name.end()), v.guid, v.attributes, v.data});
  return variables;
}

// The sets the seeds are made of: every variable an OS can write in them is one record, and the
// records decode to the very variables.
TEST(OsVariableRecords, RealSetsSurviveTheRoundTrip) {
  const sim::EfivarfsDirectory efibootmgr = sim::ReadEfivarfs(FW_SOURCE_DIR "/scenarios/vars/efibootmgr_laptop");
  ASSERT_TRUE(efibootmgr.ok) << efibootmgr.error;
  for (const auto &set : {LaptopVariables(), efibootmgr.variables}) {
    Bytes input;
    std::vector<sim::Variable> writable;
    for (const auto &v : set) {
      const auto record = fuzz::EncodeOsVariable(v);
      // Only these two names may go without a record; any other refusal fails the test, and the
      // loop goes on to show the rest.
      if (!record) {
        EXPECT_TRUE(v.name == u"SecureBoot" || v.name == u"db") << "no record for a variable of the set";
        continue;
      }
      input.insert(input.end(), record->begin(), record->end());
      writable.push_back(v);
    }
    const std::vector<sim::Variable> decoded = fuzz::DecodeOsVariables(input.data(), input.size());
    // Holds only while a set names each variable once: decoding merges records of the same name
    // and GUID, and keeps the order of first appearance that the comparison by index relies on.
    ASSERT_EQ(decoded.size(), writable.size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_TRUE(Same(decoded[i], writable[i])) << i;
  }
}

}  // namespace
