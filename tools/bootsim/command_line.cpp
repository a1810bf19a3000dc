/*
 * Turns bootsim's argument list into an Options object and picks the scenario file to boot.
 * ParseCommandLine registers the options with CLI11, using callbacks and bindings that write
 * straight into the caller's Options, then hands the parser to ParseToolCommandLine together with
 * a closure for the rules that span several options. ResolveScenarioPath works on the filled
 * Options afterwards and looks at the file system only when no scenario was named.
 */
#include "tools/bootsim/command_line.h"

#include <filesystem>

#include "tools/common/command_line.h"

namespace bootsim {

namespace {

// This has to stay relative: ResolveScenarioPath tries it against the current directory and then
// appends it to the source directory, and appending an absolute path would drop the directory in
// front of it.
constexpr const char *kDefaultScenario = "scenarios/laptop.json";

constexpr const char *kDescription =
    "Builds the simulated laptop a scenario describes, loads the scenario's drivers (by\n"
    "default ImageSecurityDxe, then BootManagerDxe) from a firmware volume into the\n"
    "simulated DXE platform as the DXE dispatcher does, runs the boot phase and prints a\n"
    "boot report: steps, variables, protocols, status codes, every image authentication,\n"
    "the images deferred at the end, what the measured-boot services were asked to measure\n"
    "and the image execution information table.\n"
    "\n"
    "Every machine has the OpenSSL signature service. Files a scenario loads after the BDS\n"
    "entry (load_after_bds) are loaded once it returned; the boot manager's own steps\n"
    "signal variables ready and end of DXE, and the report says which step did.\n";

constexpr const char *kExitStatus =
    "exit status: 0 the boot ran; 1 the boot could not run (a driver did not load or start,\n"
    "or no BDS architectural protocol appeared); 2 bad usage or input.";

// An optional<string> option that takes one non-empty value and may be given once.
CLI::Option *AddPathOption(CLI::App &app, const std::string &name, std::optional<std::string> &target,
                           const char *type, const std::string &description) {
  // The callback keeps a reference to the target, so the Options member must outlive the parse. A
  // target whose option is not given stays empty, which is how later code tells an absent option
  // from a given one. The type name also picks the wording of the emptiness check: "DIR" gives "a
  // directory", anything else gives "a file".
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string &value) { target = value; }, description)
      ->type_name(type)
      ->check(tools::NonEmpty(std::string("a ") + (std::string(type) == "DIR" ? "directory" : "file")));
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, const char *const *argv, Options &o) {
  CLI::App app{kDescription, "bootsim"};
  tools::UseToolStyle(app);
  app.footer(kExitStatus);

  // A name without leading dashes makes this a positional argument in CLI11, so "bootsim my.json"
  // sets the scenario. When it is left out the optional stays empty and ResolveScenarioPath
  // chooses the file.
  app.add_option_function<std::string>(
         "SCENARIO.json", [&o](const std::string &value) { o.scenario = value; },
         "the scenario (default: scenarios/laptop.json from the current\n"
         "directory, else from the source tree)")
      ->type_name("")
      ->check(tools::NonEmpty("a file"));
  AddPathOption(app, "--vars", o.vars_dir, "DIR",
                "read the starting variables from DIR (efivarfs format: files\n"
                "Name-guid holding 4 attribute bytes, then the data); they replace\n"
                "scenario variables of the same name and GUID. DIR is only read;\n"
                "files not named Name-guid are skipped and listed in the report.");
  AddPathOption(app, "--vars-out", o.vars_out_dir, "DIR",
                "write the final non-volatile variables to DIR (it may be the\n"
                "--vars DIR), all or nothing: the new set is staged beside DIR and\n"
                "exchanged with it in one step, so a failed or killed run leaves DIR\n"
                "as it was; its other files are kept, the files of variables gone\n"
                "are removed. A live efivarfs mount is refused.");
  app.add_option_function<std::string>(
         "--disk", [&o](const std::string &value) { o.disk_images.push_back(value); },
         "add a raw disk image (GPT, MBR or a bare FAT volume, as sgdisk,\n"
         "sfdisk, mkfs.vfat and mcopy make them, or a copy of a real disk)\n"
         "as a fixed SATA disk on the scenario's SATA controller; it is\n"
         "only read. Repeatable.")
      ->type_name("IMAGE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(tools::NonEmpty("a file"));
  AddPathOption(app, "--esp", o.esp_dir, "DIR",
                "serve DIR as the FAT EFI system partition of one more fixed\n"
                "SATA disk, read-only");
  // The handles of --drivers, --real-binaries and --binaries are kept because the closure at the
  // end asks whether each was given.
  CLI::Option *drivers = AddPathOption(app, "--drivers", o.drivers_dir, "DIR",
                                       "where the host driver modules (NAME.so) are (default: the build's)");
  CLI::Option *real = app.add_flag("--real-binaries", o.real_binaries,
                                   "boot the real drivers (NAME.efi) through the PE/COFF loader");
  CLI::Option *binaries = AddPathOption(app, "--binaries", o.binaries_dir, "DIR",
                                        "where the .efi files are (default: the build's output\n"
                                        "directory); implies --real-binaries");
  app.add_flag("--json", o.json, "print the report as JSON");
  AddPathOption(app, "--flash-out", o.flash_out, "FILE",
                "write the simulated SPI flash to FILE after the boot (a scenario\n"
                "with a bios_guard update: the _ORVPFAT image it describes is handed\n"
                "to the hooked firmware-management SetImage before a step, step 72\n"
                "by default; the report shows the validation, each BIOS Guard run,\n"
                "the progress values and the flash digest)");

  // Both ends of the range are accepted: 1 and 100 pass, 0 and 101 are refused. Without the option
  // the default of 1 in Options stands.
  app.add_option("--boots", o.boots,
                 "boot the scenario N times in a row, each boot starting from the\n"
                 "non-volatile variables the one before left (the scenario's\n"
                 "fast_boot.boots list says what else changes at each boot); the\n"
                 "report shows every boot, --vars-out and --flash-out keep the last")
      ->type_name("N")
      ->check(CLI::Range(1, 100));

  // The counts mean something only once the arguments are parsed, so these rules sit in a closure
  // instead of beside the options they concern.
  return tools::ParseToolCommandLine(app, argc, argv, [&] {
    // Giving --binaries alone selects the real drivers, so code reading Options needs to test only
    // real_binaries, not whether a directory was named.
    if (binaries->count() != 0) o.real_binaries = true;
    // --drivers conflicts with either of the other two options, while --real-binaries and
    // --binaries may be combined.
    if (drivers->count() != 0 && (real->count() != 0 || binaries->count() != 0))
      throw CLI::ValidationError("--drivers names host modules; real binaries come from --binaries");
  });
}

std::string ResolveScenarioPath(const Options &options, const std::string &source_dir) {
  if (options.scenario) return *options.scenario;
  // With an error code, a failed lookup (an unreadable directory, for instance) counts as "not
  // there" and leads to the source tree instead of throwing.
  std::error_code ec;
  if (std::filesystem::exists(kDefaultScenario, ec)) return kDefaultScenario;
  // This path is returned without a check that it exists. With a source directory of "/src" it is
  // "/src/scenarios/laptop.json".
  return (std::filesystem::path(source_dir) / kDefaultScenario).string();
}

}  // namespace bootsim
