// pfat-inspect: the regions, flags, package counts and write order that the boot-time BIOS
// Guard update reads from an _ORVPFAT image, through the driver's own parsers.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/read_file.h"
#include "tools/devpath/host_pool.h"
#include "tools/pfat-inspect/inspection.h"
#include "tools/pfat-inspect/report.h"

namespace {

// Callers see these as the exit status, so they must stay in step with the footer text in main.
constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kBadInput = 2;

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "Shows what the boot-time BIOS Guard update reads from an _ORVPFAT image: the regions with\n"
      "their flags and package counts, the flash order, the write order (also with Top Swap\n"
      "active) and the packages, all through the driver's own code.\n",
      "pfat-inspect"};
  tools::UseToolStyle(app);
  app.footer(
      "exit status: 0 the update would write the image, 1 the update would refuse it although\n"
      "its header reads (no packages, a package cut short, an unreadable flash order), 2 bad\n"
      "usage, an unreadable file or a malformed header (the reason and byte offset are printed)");
  std::string path;
  bool json = false;
  app.add_option("IMAGE", path, "the _ORVPFAT image file")->type_name("")->required();
  app.add_flag("--json", json, "print the inspection as JSON");
  if (std::optional<int> done = tools::ParseToolCommandLine(app, argc, argv)) return *done;

  std::vector<uint8_t> image;
  std::string error;
  // A read failure leaves standard output empty, so a JSON reader gets no partial document.
  if (!tools::ReadFile(path, image, error)) {
    std::cerr << "pfat-inspect: " << error << "\n";
    return kBadInput;
  }
  // Must come before Inspect, which needs the pool in place.
  InstallHostPool();
  const pfat::Inspection inspection = pfat::Inspect(image);
  if (json)
    std::cout << pfat::JsonReport(inspection, path).dump(2) << "\n";
  else
    std::cout << pfat::TextReport(inspection, path);

  // The report, already printed, names the fault as well; this repeats it on standard error, with
  // the offset in decimal where the text report uses hexadecimal.
  if (inspection.malformed) {
    std::cerr << "pfat-inspect: malformed header: " << inspection.malformed->reason << " at offset "
              << inspection.malformed->offset << "\n";
    return kBadInput;
  }
  // An unreadable flash order does not set refusal, so it is tested separately. Without a flash
  // order, as for type 'f', this is false.
  const bool order_failed = inspection.flash_order && inspection.flash_order->problem;
  // Either condition alone gives status 1, even if the write order still lists regions.
  return inspection.refusal || order_failed ? kRefused : kOk;
}
