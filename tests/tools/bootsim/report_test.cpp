// The variable diff and the two report forms.
#include "tools/bootsim/report.h"

#include <gtest/gtest.h>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"
#include "tools/bootsim/report_format.h"

namespace bootsim {

using sim::ParseGuid;
namespace {

const EFI_GUID kGlobal = EFI_GLOBAL_VARIABLE_GUID;

// The braces follow the record's layout: name, GUID, then the value as attributes and data.
VariableRecord Var(const std::string &name, const EFI_GUID &guid, uint32_t attributes, Bytes data) {
  return {name, guid, {attributes, std::move(data)}};
}

// Variables match by name and GUID together, and a difference in either attributes or data counts
// as a change. The two lists are in different orders on purpose: the result must come out sorted
// by name and not depend on the order of the input.
TEST(VariableDiff, FindsCreatedChangedAndDeleted) {
  const EFI_GUID vendor = *ParseGuid("vendor_global");
  const std::vector<VariableRecord> before = {
      Var("Same", kGlobal, 7, {1}), Var("Data", kGlobal, 7, {1}), Var("Attrs", kGlobal, 7, {1}),
      Var("Gone", kGlobal, 7, {1}), Var("Twin", vendor, 7, {1}),
  };
  // Attrs differs just in its attributes (7 to 3) and Data just in its bytes. The vendor's Twin is
  // unchanged, so the one Twin reported must be the new global one.
  const std::vector<VariableRecord> after = {
      Var("Attrs", kGlobal, 3, {1}), Var("Data", kGlobal, 7, {2}), Var("New", kGlobal, 6, {9}),
      Var("Same", kGlobal, 7, {1}),  Var("Twin", kGlobal, 7, {1}),  // same name, other GUID
      Var("Twin", vendor, 7, {1}),
  };
  const auto changes = DiffVariables(before, after);
  std::vector<std::string> seen;
  // Kind, name and GUID go into one string, so a single comparison checks the order, the absence
  // of Same and which Twin was created.
  for (const auto &c : changes)
    seen.push_back(VariableChangeKindName(c.kind) + " " + c.name + " " + sim::GuidToString(c.guid));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "changed Attrs {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                      "changed Data {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                      "deleted Gone {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                      "created New {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                      "created Twin {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}",
                  }));
  // Indexes follow the sorted list: 1 is Data, 2 is Gone, 3 is New. A changed variable carries
  // both values, a deleted one has no after and a created one no before.
  ASSERT_TRUE(changes[1].before && changes[1].after);
  EXPECT_EQ(changes[1].before->data, Bytes{1});
  EXPECT_EQ(changes[1].after->data, Bytes{2});
  EXPECT_FALSE(changes[2].after);
  EXPECT_FALSE(changes[3].before);
}

// The format tests share this report, and their expected texts and numbers are taken from it, so a
// changed value here has to be changed there too. Optional parts such as the execution table and
// the measurements stay unset, which lets a test check how their absence is shown.
Report SampleReport() {
  Report r;
  r.scenario_path = "scenarios/x.json";
  r.scenario_name = "x";
  r.drivers = {{"BootManagerDxe", "/d/BootManagerDxe.so", "host module", "", EFI_SUCCESS, EFI_SUCCESS}};
  r.firmware_vendor = "Vendor";
  r.firmware_revision = 0x0005001B;
  r.bds_found = true;
  r.step_progress_present = true;
  r.progress_calls = 2;
  // Just steps 1 and 2 are listed, yet the expected text names steps 5 and 75 as well, so a
  // phase's step name does not come from this list.
  r.steps = {{1, "SyncSetupItemVariable", 1}, {2, "SnapshotAllHandles", 2}};
  VariableChange timeout;
  timeout.kind = VariableChange::kCreated;
  timeout.name = "Timeout";
  timeout.guid = kGlobal;
  // Two little-endian bytes, 01 00, make the number 1: the text shows value 1, while JSON gives
  // both the raw hex 0100 and the value.
  timeout.after = VariableValue{7, {1, 0}};
  timeout.last_written = Phase{Phase::kBdsEntry, 0};
  r.variables = {timeout};
  r.protocols = {{ProtocolEvent::kInstalled,
                  *ParseGuid("{665E3FF6-46CC-11D4-9A38-0090273FC14D}"),
                  "#4",
                  "BootManagerDxe",
                  {Phase::kDriverEntry, 0}},
                 {ProtocolEvent::kUninstalled, *ParseGuid("{3AA83745-9454-4F7A-A7C0-90DBD02FAB8E}"), "#9",
                  "BootManagerDxe", Phase::Step(5)}};
  r.status_codes = {{1, 0x03051005, 0, Phase::Step(5)}};
  // Reset type 1 is a warm reset in UEFI; the text form prints the word, JSON the number.
  r.resets = {{1, EFI_SUCCESS, Phase::Step(76)}};
  r.misuse = {"FreePool: block 0x1234 was not allocated"};
  r.security_present = true;
  // The three authentication events differ in kind so that each form's handling of kind-specific
  // fields is covered: a load has a file size and boot policy, a volume state has an
  // authentication status.
  AuthenticationEvent load;
  load.kind = AuthenticationEvent::kLoad;
  load.path = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/\\EFI\\BOOT\\BOOTX64.EFI";
  load.origin = "removable media";
  load.boot_policy = true;
  load.file_size = 3072;
  load.status = EFI_ACCESS_DENIED;
  load.phase = Phase::Step(75);
  AuthenticationEvent state;
  state.kind = AuthenticationEvent::kFirmwareVolumeState;
  state.path = "Fv(1)/FvFile(2)";
  state.origin = "trusted firmware volume";
  state.authentication_status = 0x2;
  state.by = "BootManagerDxe";
  // Path, status and phase keep their defaults here. The expected text shows them as no device
  // path, Success and driver entry.
  AuthenticationEvent connect;
  connect.kind = AuthenticationEvent::kConnect;
  connect.origin = "none";
  r.authentications = {load, state, connect};
  // The final true marks the image as a boot option, which the text adds after the origin.
  r.deferred_images = std::vector<DeferredImageRecord>{{load.path, load.origin, true}};
  return r;
}

// Each fragment is searched for on its own, so the order of the sections is not checked. Fragments
// with line breaks do fix which lines follow each other and how they are indented. On a failure
// the whole report is printed beside the missing piece.
TEST(ReportFormat, TextNamesEverything) {
  const std::string text = FormatReportText(SampleReport());
  for (const char *expected :
       {"vendor    \"Vendor\"", "revision  0x0005001B", "2 progress calls",
        "   1 - SyncSetupItemVariable             progress call 1",
        "Variables: 1 created, 0 changed, 0 deleted",
        "created  Timeout {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}  [BDS entry]",
        "now    0x00000007 NV|BS|RT, 2 bytes, value 1",
        "install   {665E3FF6-46CC-11D4-9A38-0090273FC14D} EFI_BDS_ARCH_PROTOCOL on "
        "handle #4 by BootManagerDxe  [driver entry]",
        "uninstall {3AA83745-9454-4F7A-A7C0-90DBD02FAB8E} "
        "VariablesReadySignalProtocol on handle #9 by BootManagerDxe  [step 5 "
        "SignalVariablesReady]",
        "progress 0x03051005 instance 0  [step 5 SignalVariablesReady]", "warm reset, status Success",
        "FreePool: block 0x1234 was not allocated", "Image authentications: 3",
        "  Security2 load, 3072 bytes, boot policy  Access Denied  [step 75 EnterBootFlow]\n"
        "      PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/\\EFI\\BOOT\\BOOTX64.EFI  origin "
        "removable media\n",
        "  Security volume state 0x00000002  Success  [driver entry] by BootManagerDxe\n"
        "      Fv(1)/FvFile(2)  origin trusted firmware volume\n",
        "  Security2 connect  Success  [driver entry]\n      (no device path)  origin none\n",
        "Deferred images at the end: 1\n  PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)/"
        "\\EFI\\BOOT\\BOOTX64.EFI  origin removable media, boot option\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
}

// JSON keeps numbers as numbers for programs to read, with texts next to some of them, such as
// type_text for a status code.
TEST(ReportFormat, JsonCarriesNumbersAndTexts) {
  const auto j = ReportToJson(SampleReport());
  EXPECT_EQ(j["firmware"]["vendor"], "Vendor");
  EXPECT_EQ(j["firmware"]["revision"], 0x0005001B);
  EXPECT_EQ(j["steps"].size(), 2u);
  EXPECT_EQ(j["steps"][1]["name"], "SnapshotAllHandles");
  EXPECT_EQ(j["steps"][1]["progress_call"], 2);
  EXPECT_EQ(j["variables"][0]["change"], "created");
  EXPECT_TRUE(j["variables"][0]["before"].is_null());
  EXPECT_EQ(j["variables"][0]["after"]["attributes"], 7);
  EXPECT_EQ(j["variables"][0]["after"]["size"], 2);
  EXPECT_EQ(j["variables"][0]["after"]["data"], "0100");
  EXPECT_EQ(j["variables"][0]["after"]["value"], "1");
  EXPECT_EQ(j["protocols"][0]["name"], "EFI_BDS_ARCH_PROTOCOL");
  EXPECT_EQ(j["protocols"][1]["event"], "uninstall");
  EXPECT_EQ(j["protocols"][1]["phase"]["step"], 5);
  EXPECT_EQ(j["status_codes"][0]["value"], 0x03051005);
  EXPECT_EQ(j["status_codes"][0]["type_text"], "progress");
  EXPECT_EQ(j["resets"][0]["type"], 1);
  EXPECT_EQ(j["misuse"].size(), 1u);
  ASSERT_EQ(j["authentications"].size(), 3u);
  EXPECT_EQ(j["authentications"][0]["request"], "load");
  EXPECT_EQ(j["authentications"][0]["file_size"], 3072);
  EXPECT_EQ(j["authentications"][0]["boot_policy"], true);
  EXPECT_EQ(j["authentications"][0]["status"]["value"], EFI_ACCESS_DENIED);
  EXPECT_EQ(j["authentications"][0]["phase"]["step"], 75);
  // Fields of another request kind are left out altogether, not set to null. A missing path is
  // different: its key stays and holds null.
  EXPECT_FALSE(j["authentications"][0].contains("authentication_status"));
  EXPECT_EQ(j["authentications"][1]["request"], "fv_state");
  EXPECT_EQ(j["authentications"][1]["authentication_status"], 2);
  EXPECT_FALSE(j["authentications"][1].contains("file_size"));
  EXPECT_TRUE(j["authentications"][2]["path"].is_null());
  EXPECT_EQ(j["deferred_images"][0]["boot_option"], true);
  EXPECT_EQ(j["deferred_images"][0]["origin"], "removable media");
  // No deferred image load protocol is not the same as an empty list.
  Report none = SampleReport();
  // Resetting the optional means the protocol was absent, and JSON must say null; an empty list
  // would mean it was there with nothing deferred.
  none.deferred_images.reset();
  EXPECT_TRUE(ReportToJson(none)["deferred_images"].is_null());
}

TEST(ReportFormat, StatusAndAttributeTexts) {
  EXPECT_EQ(StatusText(EFI_SUCCESS), "Success");
  EXPECT_EQ(StatusText(EFI_NOT_FOUND), "Not Found");
  // A code without a known name falls back to all 16 hex digits: the error bit on top and 99 as
  // 0x63 at the bottom.
  EXPECT_EQ(StatusText(EfiErrorCode(99)), "0x8000000000000063");
  EXPECT_EQ(VariableAttributesText(0), "none");
  // 0x27 is 0x20 for time-based authenticated access plus the three bits of 7. A bit without a
  // short name, as in the next check, is printed in hex.
  EXPECT_EQ(VariableAttributesText(0x27), "NV|BS|RT|TA");
  EXPECT_EQ(VariableAttributesText(0x1000), "0x1000");
  // The low part, 2, is the error type and the top digit the severity: 8 is major, 9 unrecovered.
  EXPECT_EQ(StatusCodeTypeText(0x80000002), "error (major)");
  EXPECT_EQ(StatusCodeTypeText(0x90000002), "error (unrecovered)");
}

// The image execution information table and the measurements in both forms: action names with
// the INITIALIZED bit, the signature list by its type's name, an entry that could not be read
// whole, and no sections at all when the platform had neither.
TEST(ReportFormat, ExecutionTableAndMeasurements) {
  // The low three bits are one number, not flags: 3 is a single result, and 7, which has no name,
  // is printed as a number. Bit 8 is a flag put in front. In 0x100 the low bits are 0, untested,
  // and the leftover bit follows in hex.
  EXPECT_EQ(ExecutionActionText(3), "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND");
  EXPECT_EQ(ExecutionActionText(8 | 2),
            "EFI_IMAGE_EXECUTION_INITIALIZED|EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED");
  EXPECT_EQ(ExecutionActionText(5), "EFI_IMAGE_EXECUTION_POLICY_FAILED");
  EXPECT_EQ(ExecutionActionText(7), "AUTHENTICATION_7");
  EXPECT_EQ(ExecutionActionText(0x100), "EFI_IMAGE_EXECUTION_AUTH_UNTESTED|0x100");

  Report r = SampleReport();
  const EFI_GUID sha256 = *ParseGuid("{C1C41626-504C-4092-ACA9-41F936934328}");
  // One record for each layout: a signature list, a problem, and a name equal to the path. 76
  // bytes is a list with one SHA-256 entry: 28 of header, 16 of owner GUID and 32 of digest.
  r.execution_info = std::vector<ExecutionInfoRecord>{
      {4, "", "PciRoot(0x0)/USB(0x2,0x0)", sha256, 76, ""},
      {0, "", "", std::nullopt, 0, "the device path runs past the entry"},
      {1, "PciRoot(0x0)/Pci(0x1,0x0)", "PciRoot(0x0)/Pci(0x1,0x0)", std::nullopt, 0, ""},
  };
  // One request of each kind, so the heading has to count them apart. The base 0x140000000 does
  // not fit in 32 bits and would be cut short by a narrower field in either form.
  r.measurements = std::vector<MeasurementRecord>{
      {MeasurementRecord::kGptDisk, "PciRoot(0x0)/Sata(0x0,0xFFFF,0x0)", 0, 0, 0, EFI_DEVICE_ERROR},
      {MeasurementRecord::kPeImage, "", 4096, 0x140000000, 10, EFI_SUCCESS},
  };
  const std::string text = FormatReportText(r);
  // The problem text takes the place of the path, and the next entry follows at once without a
  // signature line. A name equal to the path is printed once with a note.
  for (const char *expected :
       {"Image execution information: 3 entries\n  EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND  name \"\"\n      "
        "PciRoot(0x0)/USB(0x2,0x0)\n"
        "      signature list {C1C41626-504C-4092-ACA9-41F936934328} EFI_CERT_SHA256_GUID, 76 bytes\n",
        "  EFI_IMAGE_EXECUTION_AUTH_UNTESTED  name \"\"\n      (the device path runs past the entry)\n"
        "  EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED  name \"PciRoot(0x0)/Pci(0x1,0x0)\" (also its device path)\n"
        "      no signature list\n",
        "Measured boot: 1 image(s), 1 partition table request(s)\n  partition table  Device Error\n"
        "      PciRoot(0x0)/Sata(0x0,0xFFFF,0x0)\n  image  4096 bytes, base 0x140000000, subsystem 10\n"
        "      (no device path)\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected << "\n" << text;
  const auto j = ReportToJson(r);
  EXPECT_EQ(j["image_execution_info"][0]["action_text"], "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND");
  EXPECT_EQ(j["image_execution_info"][0]["signature_list"]["type_name"], "EFI_CERT_SHA256_GUID");
  EXPECT_EQ(j["image_execution_info"][0]["signature_list"]["size"], 76);
  // The unreadable entry stays in the array, with null for its signature list and the reason under
  // problem, so later indexes still match the table.
  EXPECT_TRUE(j["image_execution_info"][1]["signature_list"].is_null());
  EXPECT_EQ(j["image_execution_info"][1]["problem"], "the device path runs past the entry");
  EXPECT_EQ(j["measurements"][0]["kind"], "gpt_disk");
  EXPECT_EQ(j["measurements"][0]["status"]["value"], EFI_DEVICE_ERROR);
  EXPECT_EQ(j["measurements"][1]["link_time_base"], 0x140000000ULL);
  EXPECT_TRUE(j["measurements"][1]["path"].is_null());

  // With both optionals unset the two forms differ: the text still states that there is no
  // execution table but leaves out measured boot entirely, while JSON keeps both keys with null.
  const Report plain = SampleReport();
  const std::string plain_text = FormatReportText(plain);
  EXPECT_NE(plain_text.find("Image execution information: no table"), std::string::npos);
  EXPECT_EQ(plain_text.find("Measured boot"), std::string::npos);
  EXPECT_TRUE(ReportToJson(plain)["image_execution_info"].is_null());
  EXPECT_TRUE(ReportToJson(plain)["measurements"].is_null());
}

}  // namespace
}  // namespace bootsim
