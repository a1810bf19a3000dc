#include "tools/bootsim/command_line.h"

#include <filesystem>

namespace bootsim {

namespace {
constexpr const char *kDefaultScenario = "scenarios/laptop.json";
}

std::string UsageText() {
  return "usage: bootsim [SCENARIO.json] [--vars DIR] [--vars-out DIR]\n"
         "               [--drivers DIR | --real-binaries [--binaries DIR]] [--json] [--flash-out FILE]\n"
         "\n"
         "Builds the simulated laptop a scenario describes, loads the scenario's drivers (by\n"
         "default ImageSecurityDxe, then BootManagerDxe) from a firmware volume into the\n"
         "simulated DXE platform as the DXE dispatcher does, runs the boot phase and prints a\n"
         "boot report: steps, variables, protocols, status codes, every image authentication,\n"
         "the images deferred at the end, what the measured-boot services were asked to measure\n"
         "and the image execution information table.\n"
         "\n"
         "Every machine has the OpenSSL signature service. Files a scenario loads after the BDS\n"
         "entry (load_after_bds) are loaded once the platform has signalled variables ready\n"
         "(unless the boot manager did) and end of DXE, as the boot manager's hand-off would.\n"
         "\n"
         "  SCENARIO.json   the scenario (default: scenarios/laptop.json from the current\n"
         "                  directory, else from the source tree)\n"
         "  --vars DIR      read the starting variables from DIR (efivarfs format: files\n"
         "                  Name-guid holding 4 attribute bytes, then the data); they replace\n"
         "                  scenario variables of the same name and GUID. DIR is only read;\n"
         "                  files not named Name-guid are skipped and listed in the report.\n"
         "  --vars-out DIR  write the final non-volatile variables to DIR (it may be the\n"
         "                  --vars DIR), all or nothing: the new set is staged beside DIR and\n"
         "                  exchanged with it in one step, so a failed or killed run leaves DIR\n"
         "                  as it was; its other files are kept, the files of variables gone\n"
         "                  are removed. A live efivarfs mount is refused.\n"
         "  --drivers DIR   where the host driver modules (NAME.so) are (default: the build's)\n"
         "  --real-binaries boot the real drivers (NAME.efi) through the PE/COFF loader\n"
         "  --binaries DIR  where the .efi files are (default: the build's output directory);\n"
         "                  implies --real-binaries\n"
         "  --json          print the report as JSON\n"
         "  --flash-out FILE\n"
         "                  write the simulated SPI flash to FILE after the boot (a scenario\n"
         "                  with a bios_guard update: the _ORVPFAT image it describes is handed\n"
         "                  to the hooked firmware-management SetImage before a step, step 72\n"
         "                  by default; the report shows the validation, each BIOS Guard run,\n"
         "                  the progress values and the flash digest)\n"
         "  --help          this text\n"
         "\n"
         "Exit status: 0 the boot ran; 1 the boot could not run (a driver did not load or\n"
         "start, or no BDS architectural protocol appeared); 2 bad usage or input.\n";
}

Options ParseCommandLine(const std::vector<std::string> &args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&](const char *option, const char *what = "a directory") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        throw UsageError(std::string(option) + " needs " + what);
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--vars") {
      if (o.vars_dir) throw UsageError("--vars given twice");
      o.vars_dir = value("--vars");
    } else if (a == "--vars-out") {
      if (o.vars_out_dir) throw UsageError("--vars-out given twice");
      o.vars_out_dir = value("--vars-out");
    } else if (a == "--drivers") {
      if (o.drivers_dir) throw UsageError("--drivers given twice");
      o.drivers_dir = value("--drivers");
    } else if (a == "--flash-out") {
      if (o.flash_out) throw UsageError("--flash-out given twice");
      o.flash_out = value("--flash-out", "a file");
    } else if (a == "--real-binaries") {
      o.real_binaries = true;
    } else if (a == "--binaries") {
      if (o.binaries_dir) throw UsageError("--binaries given twice");
      o.binaries_dir = value("--binaries");
      o.real_binaries = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      if (o.scenario) throw UsageError("one scenario at a time (got " + *o.scenario + " and " + a + ")");
      o.scenario = a;
    }
  }
  if (o.real_binaries && o.drivers_dir)
    throw UsageError("--drivers names host modules; real binaries come from --binaries");
  return o;
}

std::string ResolveScenarioPath(const Options &options, const std::string &source_dir) {
  if (options.scenario) return *options.scenario;
  std::error_code ec;
  if (std::filesystem::exists(kDefaultScenario, ec)) return kDefaultScenario;
  return (std::filesystem::path(source_dir) / kDefaultScenario).string();
}

}  // namespace bootsim
