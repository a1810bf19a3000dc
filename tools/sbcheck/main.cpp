// sbcheck: whether UEFI Secure Boot lets an image run, decided by the real image security
// driver inside the simulated platform.

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tools/common/read_file.h"
#include "tools/sbcheck/check_run.h"
#include "tools/sbcheck/command_line.h"
#include "tools/sbcheck/report.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitAllowed = 0, kExitRefused = 1, kExitBadInput = 2;
constexpr const char *kDriverFile = "ImageSecurityDxe.efi";

int BadInput(const std::string &message) {
  std::cerr << "sbcheck: " << message << "\n";
  return kExitBadInput;
}

// The driver next to the tool (the bin directory's parent holds the .efi files), else in the
// output directory of the build the tool came from.
std::string DriverPath(const sbcheck::Options &options) {
  if (options.binaries_dir) return (fs::path(*options.binaries_dir) / kDriverFile).string();
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path().parent_path() / kDriverFile;
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
  return (fs::path(SBCHECK_BINARY_DIR) / kDriverFile).string();
}

int Run(const std::vector<std::string> &args) {
  using namespace sbcheck;
  Options options;
  try {
    options = ParseCommandLine(args);
  } catch (const UsageError &e) {
    return BadInput(std::string(e.what()) + " (see sbcheck --help)");
  }
  if (options.help) {
    std::cout << UsageText();
    return kExitAllowed;
  }

  CheckInput input;
  input.image_path = options.image;
  std::string error;
  if (!tools::ReadFile(options.image, input.image, error)) return BadInput(error);
  const std::pair<const char *, const std::optional<std::string> *> files[] = {{"dbx", &options.dbx},
                                                                               {"dbt", &options.dbt}};
  input.db.emplace();
  if (!ReadDatabase("db", options.db, *input.db, error)) return BadInput("--db: " + error);
  for (const auto &[name, path] : files) {
    if (!path->has_value()) continue;
    Database database;
    if (!ReadDatabase(name, **path, database, error))
      return BadInput(std::string("--") + name + ": " + error);
    (std::string(name) == "dbx" ? input.dbx : input.dbt) = std::move(database);
  }
  input.secure_boot = options.secure_boot;
  input.audit_mode = options.audit_mode;
  input.origin = options.origin;
  input.driver_path = DriverPath(options);

  CheckOutcome outcome;
  try {
    outcome = RunCheck(input);
  } catch (const CheckSetupError &e) {
    return BadInput(e.what());
  }
  const nlohmann::json report = ReportJson(input, outcome);
  if (options.json) {
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << ReportText(report);
  }
  std::cout.flush();
  return outcome.status == EFI_SUCCESS ? kExitAllowed : kExitRefused;
}

}  // namespace

int main(int argc, char **argv) {
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
