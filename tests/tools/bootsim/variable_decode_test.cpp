/*
 * Checks the one-line text that DecodeVariable makes of a variable's name, vendor GUID and raw
 * bytes. A table pairs each input with its exact expected text, and a helper builds the load
 * options in it byte by byte. Damaged data must give a message that says what is wrong, while a
 * variable the decoder does not know gives an empty string.
 */
#include "tools/bootsim/variable_decode.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"

namespace bootsim {

using sim::AppendLe;
using sim::ParseGuid;
namespace {

// Lays out an EFI load option: attributes, length of the device paths, description with its
// terminator, the paths, then optional data. The optional data has no length of its own; it is
// whatever follows the paths. With u"X" and a 4-byte path the result is 4 + 2 + 2 + 2 + 4 = 14
// bytes.
Bytes LoadOption(uint32_t attributes, const std::u16string &description, Bytes path, Bytes optional = {}) {
  Bytes out;
  AppendLe(out, attributes, 4);
  AppendLe(out, path.size(), 2);
  for (char16_t c : description) AppendLe(out, c, 2);
  AppendLe(out, 0, 2);
  out.insert(out.end(), path.begin(), path.end());
  out.insert(out.end(), optional.begin(), optional.end());
  return out;
}

TEST(VariableDecode, OwnedVariables) {
  const EFI_GUID global = EFI_GLOBAL_VARIABLE_GUID;
  const EFI_GUID vendor = *ParseGuid("vendor_global");
  const Bytes end_path = {0x7F, 0xFF, 4, 0};
  // The node 0x7F 0x01 ends one instance and 0x7F 0xFF ends the whole path, hence two instances.
  // Each node's length counts its own 4-byte header.
  const Bytes two_instances = {0x01, 0x01, 6, 0, 0, 2, 0x7F, 0x01, 4, 0,
                               0x01, 0x01, 6, 0, 0, 3, 0x7F, 0xFF, 4, 0};
  struct Case {
    std::string name;
    EFI_GUID guid;
    Bytes data;
    std::string expected;
  };
  // Drops the last of 14 bytes: the length field still promises 4 bytes of paths, but only 3 are
  // left.
  Bytes cut = LoadOption(1, u"X", end_path);
  cut.resize(cut.size() - 1);
  // Numbers are little-endian and option names use four upper-case hex digits, so {0x10, 0} reads
  // as Boot0010. Attributes 8 leave bit 0 clear, which is why Shell is inactive as well as hidden.
  // The ConIn node claims 3 bytes, less than its own header.
  const Case cases[] = {
      {"Timeout", global, {1, 0}, "1"},
      {"Timeout", global, {1, 0, 0}, "malformed: 3 bytes, expected 2"},
      {"Timeout", vendor, {1, 0}, ""},  // someone else's variable of that name
      {"BootOrder", global, {1, 0, 0x10, 0}, "Boot0001 Boot0010"},
      {"BootOrder", global, {}, "(empty)"},
      {"BootOrder", global, {1}, "malformed: 1 bytes, expected a multiple of 2"},
      {"DriverOrder", global, {0xAB, 0}, "Driver00AB"},
      {"BootNext", global, {3, 0}, "Boot0003"},
      {"BootCurrent", global, {0xFF, 0xFF}, "BootFFFF"},
      {"BootOptionSupport", global, {3, 0, 0, 0}, "0x00000003"},
      {"OsIndicationsSupported", global, {1, 0, 0, 0, 0, 0, 0, 0}, "0x0000000000000001"},
      {"Boot0001", global, LoadOption(1, u"Windows Boot Manager", end_path),
       "\"Windows Boot Manager\" active, paths 4 bytes"},
      {"Boot000A", global, LoadOption(8, u"Shell", end_path, {1, 2}),
       "\"Shell\" inactive hidden, paths 4 bytes, optional data 2 bytes"},
      {"Boot0002", global, cut, "malformed load option: device paths run past the end"},
      {"Boot0003",
       global,
       {1, 0, 0, 0, 0, 0, 'A', 0},
       "malformed load option: description has no terminator"},
      {"Bootabcd", global, {1, 0}, ""},  // lower-case digits are not an option name
      {"ConOut", global, two_instances, "device path, 2 instances"},
      {"ConIn", global, {0x7F, 0xFF, 3, 0}, "malformed device path"},
      {"PlatformLang", global, {'e', 'n', '-', 'U', 'S', 0}, "\"en-US\""},
      {"DefaultBootOrder", vendor, {2, 0}, "Boot0002"},
      {"FPDT_Volatile", vendor, {0, 0x10, 0, 0, 0, 0, 0, 0}, "0x0000000000001000"},
      {"Setup", vendor, {1, 2, 3}, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(DecodeVariable(c.name, c.guid, c.data), c.expected) << c.name;
}

}  // namespace
}  // namespace bootsim
