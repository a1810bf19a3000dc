// Programs nobody here wrote, started by the boot manager's last step from disks laid out as
// Debian's installer and systemd-boot lay them out: each run ends the way the machine would
// (the kernel's EFI stub calls ExitBootServices, or no loader is allowed), and the report says
// what the loaders showed and why a machine did not boot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/tools/common/tool_process.h"

namespace {

using nlohmann::json;

json Boot(const std::string &scenario) {
  const tool_test::ToolRun r =
      tool_test::RunCommand("'" BOOTSIM_BINARY "' '" BOOTSIM_SOURCE_DIR "/scenarios/" + scenario +
                            "' --json --drivers '" BOOTSIM_DRIVER_DIR "'");
  EXPECT_EQ(r.exit_code, 0) << scenario << "\n" << r.err;
  if (r.exit_code != 0) return json();
  return json::parse(r.out);
}

bool Contains(const json &lines, const std::string &text) {
  for (const auto &line : lines)
    if (line.get<std::string>().find(text) != std::string::npos) return true;
  return false;
}

// Our driver refuses shim by its digest in dbx, the table records it, the boot goes on to what
// step 76 tries next (the disk's removable-media file; Windows' option, whose disk is not
// there, was dropped before) and nothing takes over.
TEST(RealLoaders, ShimInDbxIsRefusedAndTheMachineDoesNotBoot) {
  const json report = Boot("shim_in_dbx.json");
  ASSERT_FALSE(report.is_null());
  const json &loaders = report["loaders"];
  EXPECT_TRUE(loaders["end"].is_null()) << loaders.dump(2);
  EXPECT_FALSE(loaders["booted"]);
  bool shimRefused = false, fallbackTried = false;
  for (const auto &a : loaders["attempts"]) {
    const std::string path = a["path"];
    if (path.find("\\EFI\\debian\\shimx64.efi") != std::string::npos && a["load_status"] == "Access Denied") {
      shimRefused = true;
      EXPECT_NE(a["verdict"].get<std::string>().find("in dbx"), std::string::npos) << a.dump();
    }
    fallbackTried =
        fallbackTried || (shimRefused && path.find("\\EFI\\BOOT\\BOOTX64.EFI") != std::string::npos);
  }
  EXPECT_TRUE(shimRefused) << loaders.dump(2);
  EXPECT_TRUE(fallbackTried) << "the boot goes on to the disk's removable-media file\n" << loaders.dump(2);
  const json &table = report["image_execution_info"];
  ASSERT_EQ(table.size(), 1u) << table.dump(2);
  EXPECT_NE(table[0]["name"].get<std::string>().find("shimx64.efi"), std::string::npos);
  EXPECT_EQ(table[0]["action_text"], "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND") << table[0].dump();
}

// Secure Boot on with the 2011 third-party CA in db: our driver lets shim run, shim verifies
// GRUB and GRUB the kernel through shim, GRUB's menu entry prints its lines, and the kernel's
// EFI stub, placed by GRUB in pages of its own, hands over.
TEST(RealLoaders, DebianShimAndGrubBootTheKernelUnderSecureBoot) {
  const json report = Boot("debian_shim.json");
  ASSERT_FALSE(report.is_null());
  const json &loaders = report["loaders"];
  ASSERT_TRUE(loaders["end"].is_object()) << loaders.dump(2);
  EXPECT_EQ(loaders["end"]["kind"], "os_hand_off");
  EXPECT_EQ(loaders["end"]["service"], "ExitBootServices");
  EXPECT_TRUE(loaders["booted"]);
  EXPECT_TRUE(Contains(loaders["screen"], "Booting `Debian GNU/Linux'")) << loaders["screen"].dump(2);
  EXPECT_TRUE(Contains(loaders["screen"], "Loading initial ramdisk ...")) << loaders["screen"].dump(2);
  bool shimVerified = false;
  for (const auto &a : report["authentications"])
    if (a["request"] == "load" && a["path"].is_string() &&
        a["path"].get<std::string>().find("shimx64.efi") != std::string::npos)
      shimVerified = a["status"]["value"] == 0;
  EXPECT_TRUE(shimVerified) << "the image security driver allowed shim";
  EXPECT_TRUE(report["image_execution_info"].is_null() || report["image_execution_info"].empty())
      << report["image_execution_info"].dump(2);
  // Shim leaves its MOK lists for the operating system, as on a real machine.
  EXPECT_TRUE(Contains(loaders["variable_writes"], "created MokListRT-605dab50-e046-4300-abb6-3dd810dd8b23"))
      << loaders["variable_writes"].dump(2);
  // ... after asking for the machine owner's keys, which this machine has none of.
  EXPECT_TRUE(Contains(loaders["variable_reads"], "MokList-605dab50-e046-4300-abb6-3dd810dd8b23: Not Found"))
      << loaders["variable_reads"].dump(2);
  EXPECT_TRUE(Contains(loaders["variable_reads"], "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c: Success"))
      << loaders["variable_reads"].dump(2);
  EXPECT_TRUE(report["misuse"].empty()) << report["misuse"].dump(2);
}

// Secure Boot off: systemd-boot shows its two entries, counts its 2-second timeout down on the
// virtual clock and starts the default entry's kernel, whose EFI stub (placing itself at a
// random place of the memory map) calls ExitBootServices.
TEST(RealLoaders, SystemdBootTimesOutAndTheKernelStubHandsOver) {
  const json report = Boot("systemd_boot.json");
  ASSERT_FALSE(report.is_null());
  const json &loaders = report["loaders"];
  ASSERT_TRUE(loaders["end"].is_object()) << loaders.dump(2);
  EXPECT_EQ(loaders["end"]["kind"], "os_hand_off");
  EXPECT_EQ(loaders["end"]["image"], "vmlinuz");
  EXPECT_GE(loaders["end"]["time_us"].get<uint64_t>(), 2000000u) << "the timeout passed first";
  const std::string transcript = loaders["transcript"];
  for (const char *shown : {"Debian GNU/Linux", "MOK manager", "Boot in 2 s.", "Boot in 1 s."})
    EXPECT_NE(transcript.find(shown), std::string::npos) << shown << " in\n" << transcript;
  EXPECT_TRUE(Contains(loaders["variable_writes"], "created LoaderEntrySelected-4a67b082"))
      << loaders["variable_writes"].dump(2);
  EXPECT_TRUE(report["misuse"].empty()) << report["misuse"].dump(2);
}

}  // namespace
