// The same scenario booted twice with the built bootsim, once with the host modules of the
// drivers and once with the real .efi files through the PE/COFF loader: the reports must be the
// same. Only what names where an image came from may differ, and is normalised before the
// comparison:
//   - drivers[].path and drivers[].format: the host module or the .efi file;
//   - file_size of the Security2 load request for a scenario driver: the bytes LoadImage was
//     given are the host module's descriptor in one run and the PE file in the other.
// Everything else (steps, progress calls, variables, protocols and their handle numbers, every
// authentication and its verdict, deferred images, status codes, resets, misuse) must match.
//
// Exits 77 (skipped) when the .efi files are not built (the test applications included).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The real images the scenarios need: the drivers, the test application and test driver on the
// disks, signed and not, and the certificate of the test db key they are signed with.
const char *const kImages[] = {"BootManagerDxe.efi",
                               "ImageSecurityDxe.efi",
                               "test_apps/LoadOptionsApp.efi",
                               "test_apps/LoadOptionsApp.signed.efi",
                               "test_apps/LoadOptionsDriver.efi",
                               "test_apps/LoadOptionsDriver.signed.efi",
                               "test_apps/keys/db.cer"};

using tool_test::ToolRun;

ToolRun RunBootsim(const std::string &args) {
  return tool_test::RunCommand("'" BOOTSIM_BINARY "' " + args);
}

json Normalise(json report) {
  std::vector<std::string> driver_files;
  for (auto &d : report["drivers"]) {
    driver_files.push_back(d["image_path"].get<std::string>());
    d["path"] = "<driver file>";
    d["format"] = "<format>";
  }
  for (auto &a : report["authentications"])
    if (a["request"] == "load" && a["path"].is_string() &&
        std::find(driver_files.begin(), driver_files.end(), a["path"].get<std::string>()) !=
            driver_files.end())
      a["file_size"] = "<driver file size>";
  return report;
}

json Boot(const std::string &scenario, const std::string &mode) {
  const ToolRun r = RunBootsim("'" + scenario + "' --json " + mode);
  EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.err;
  if (r.exit_code != 0) return json();
  return json::parse(r.out);
}

class TwoWayBoot : public ::testing::TestWithParam<const char *> {};

TEST_P(TwoWayBoot, RealBinariesGiveTheHostModulesReport) {
  const std::string scenario = std::string(BOOTSIM_SOURCE_DIR) + "/" + GetParam();
  const json host = Boot(scenario, "--drivers '" BOOTSIM_DRIVER_DIR "'");
  const json real = Boot(scenario, "--real-binaries --binaries '" BOOTSIM_EFI_DIR "'");
  ASSERT_FALSE(host.is_null());
  ASSERT_FALSE(real.is_null());

  // The real run ran the .efi files, and it was a whole boot, not two empty reports.
  ASSERT_EQ(real["drivers"].size(), host["drivers"].size());
  for (const auto &d : real["drivers"]) {
    EXPECT_EQ(d["format"], "PE/COFF") << d.dump();
    EXPECT_NE(d["path"].get<std::string>().find(".efi"), std::string::npos) << d.dump();
    EXPECT_EQ(d["start_status"]["value"], 0) << d.dump();
  }
  for (const auto &d : host["drivers"]) EXPECT_EQ(d["format"], "host module") << d.dump();
  EXPECT_EQ(real["bds_entry_called"], true);
  EXPECT_EQ(real["progress_calls"], 76);
  EXPECT_TRUE(real["security_present"]);
  EXPECT_FALSE(real["authentications"].empty());

  const json a = Normalise(host), b = Normalise(real);
  EXPECT_EQ(a, b) << "differences (host modules -> real binaries):\n" << json::diff(a, b).dump(2);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TwoWayBoot,
                         ::testing::Values("scenarios/laptop.json", "scenarios/usb_stick.json",
                                           "scenarios/secure_boot.json", "scenarios/bios_guard_update.json",
                                           "scenarios/flash_update_boot.json",
                                           "scenarios/driver_options_secure_boot_off.json",
                                           "scenarios/driver_options.json", "scenarios/deferred_refused.json",
                                           "scenarios/http_boot.json", "scenarios/boot_engine.json",
                                           "scenarios/shim_in_dbx.json", "scenarios/debian_shim.json",
                                           "scenarios/systemd_boot.json"));

}  // namespace

int main(int argc, char **argv) {
  for (const char *image : kImages) {
    const fs::path file = fs::path(BOOTSIM_EFI_DIR) / image;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      std::printf("skipped: %s is not built (make build-efi)\n", file.c_str());
      return 77;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
