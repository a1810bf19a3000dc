// sbcheck: whether UEFI Secure Boot lets images run, decided by the real image security driver
// inside the simulated platform.

#include <filesystem>
#include <iostream>
#include <set>

#include "tools/common/read_file.h"
#include "tools/sbcheck/check_run.h"
#include "tools/sbcheck/command_line.h"
#include "tools/sbcheck/dbx_update.h"
#include "tools/sbcheck/esp_images.h"
#include "tools/sbcheck/image_file.h"
#include "tools/sbcheck/report.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// kExitRefused means at least one image was refused; kExitBadInput means the run ended without a
// report.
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
    // Two steps up from the executable: /opt/t/bin/sbcheck looks for /opt/t/ImageSecurityDxe.efi.
    const fs::path beside = self.parent_path().parent_path() / kDriverFile;
    if (fs::is_regular_file(beside, ec)) return beside.string();
  }
  return (fs::path(SBCHECK_BINARY_DIR) / kDriverFile).string();
}

// The images in the order given, then the partition's; a file named twice is checked once.
bool ImagesToCheck(const sbcheck::Options &options, std::vector<sbcheck::EspImage> &images,
                   std::string &error) {
  for (const auto &path : options.images) images.push_back({path, sbcheck::BootDirectoryPath(path)});
  if (options.esp && !sbcheck::FindEspImages(*options.esp, images, error)) return false;
  // Paths are compared as text, so two spellings of one file stay two images. The first occurrence
  // keeps its place in the order.
  std::set<std::string> seen;
  std::vector<sbcheck::EspImage> unique;
  for (auto &image : images)
    if (seen.insert(image.path).second) unique.push_back(std::move(image));
  images = std::move(unique);
  if (images.empty()) error = "--esp " + options.esp.value_or("") + ": no PE file under it";
  return !images.empty();
}

// dbx with the update appended, and what the update was.
bool ApplyDbxUpdate(const std::string &path, sbcheck::PlatformInput &after, json &update,
                    std::string &error) {
  using namespace sbcheck;
  // A database may come back empty without an error, which is fine for db, dbx or dbt but leaves
  // nothing to append here, so this function supplies the error text itself.
  std::optional<Database> read = ReadDatabase("dbx", {path}, error);
  if (!read) {
    if (error.empty()) error = "none is no update";
    return false;
  }
  std::vector<SignatureList> existing;
  std::vector<uint8_t> chain;
  if (after.dbx) {
    existing = after.dbx->lists;
    chain = after.dbx->data;
  } else {
    // With no dbx yet the update creates the variable: the append starts from empty lists and an
    // empty chain, and name and attributes are set here.
    after.dbx.emplace();
    after.dbx->name = "dbx";
    after.dbx->attributes = kDatabaseAttributes;
  }
  const AppendResult appended = AppendSignatureLists(existing, chain, read->lists);
  if (!SetDatabaseData(*after.dbx, appended.chain, error)) return false;
  // One path was read, so its first source is the update; it joins the sources dbx already had.
  after.dbx->sources.push_back(read->sources.front());
  const json source = DatabaseJson(read);
  // `changed` starts empty because no verdict exists yet. Run fills it after both passes, and
  // RunJson counts it for the summary.
  update = {{"path", path},
            {"format", source["format"]},
            {"lists", source["lists"]},
            {"entries", source["entries"]},
            {"added", appended.added},
            {"already_present", appended.already_present},
            {"changed", json::array()}};
  if (read->sources.front().signed_at) {
    update["signed_at"] = *read->sources.front().signed_at;
    update["signature_checked"] = false;
  }
  return true;
}

// Every image asked in turn of one platform with the driver set up once; each file is mapped
// when its turn comes and released after.
json CheckImages(const sbcheck::PlatformInput &platform, const std::vector<sbcheck::EspImage> &images,
                 sbcheck::Origin origin) {
  using namespace sbcheck;
  // One session serves the whole pass. Records come out in the order of `images`, which Run needs
  // to pair its two passes by index.
  CheckSession session(platform);
  json records = json::array();
  for (const EspImage &image : images) {
    ImageFile file;
    std::string error;
    // A file that does not open ends the whole pass; Run catches the exception and returns
    // kExitBadInput.
    if (!file.Open(image.path, error)) throw CheckSetupError(error);
    // `input` holds a span into `file`, so both the check and ImageJson must finish before the
    // loop body ends.
    const ImageInput input{image.path, image.file, file.Bytes(), origin};
    records.push_back(ImageJson(platform, input, session.Check(input)));
  }
  return records;
}

// Reads the databases, collects the images and prepares the updated platform before any check
// starts. The images are then checked against the platform as given and, with an update, again
// against the copy that has the new dbx. The second verdicts are folded into the first records,
// and the whole is printed as JSON or text.
int Run(int argc, char **argv) {
  using namespace sbcheck;
  ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  const Options &options = *parsed.options;

  PlatformInput platform;
  std::string error;
  const std::pair<const char *, const std::vector<std::string> *> files[] = {
      {"db", &options.db}, {"dbx", &options.dbx}, {"dbt", &options.dbt}};
  for (const auto &[name, paths] : files) {
    if (paths->empty()) continue;
    std::optional<Database> database = ReadDatabase(name, *paths, error);
    // The error text decides, not the optional: an empty result without an error leaves that
    // variable absent from the platform.
    if (!error.empty()) return BadInput(std::string("--") + name + ": " + error);
    (std::string(name) == "db"    ? platform.db
     : std::string(name) == "dbx" ? platform.dbx
                                  : platform.dbt) = std::move(database);
  }
  platform.secure_boot = options.secure_boot;
  platform.audit_mode = options.audit_mode;
  platform.driver_path = DriverPath(options);

  std::vector<EspImage> images;
  if (!ImagesToCheck(options, images, error)) return BadInput(error);
  std::optional<PlatformInput> after;
  json update = nullptr;
  if (options.dbx_update) {
    // Copied once secure_boot, audit_mode and driver_path are set, so the two passes differ in dbx
    // only.
    after = platform;
    if (!ApplyDbxUpdate(*options.dbx_update, *after, update, error))
      return BadInput("--dbx-update: " + error);
  }

  // Filled completely before anything is printed, so a setup error in either pass leaves no
  // partial report.
  json records, after_records;
  try {
    records = CheckImages(platform, images, options.origin);
    // The platform holds one machine at a time: the updated dbx is a second pass.
    if (after) after_records = CheckImages(*after, images, options.origin);
  } catch (const CheckSetupError &e) {
    return BadInput(e.what());
  }
  bool all_allowed = true;
  for (size_t i = 0; i < records.size(); ++i) {
    json &record = records[i];
    if (after) {
      // Both passes ran over the same images in the same order, so index i is the same image in
      // both.
      const json &changed = after_records[i];
      record["after_update"] = VerdictJson(changed);
      for (const auto &note : changed["notes"]) record["notes"].push_back(note);
      if (changed["allowed"] != record["allowed"]) update["changed"].push_back(record["image"]["path"]);
    }
    // With an update the exit code follows the later verdict: an image allowed before and refused
    // after makes the run return 1.
    const json &verdict = after ? record["after_update"] : record;
    all_allowed = all_allowed && verdict["allowed"].get<bool>();
  }
  // `records` is moved from here, so the verdicts had to be gathered first.
  const json run = RunJson(platform, std::move(records), update);
  if (options.json) {
    std::cout << run.dump(2) << "\n";
  } else {
    std::cout << ReportText(run);
  }
  std::cout.flush();
  return all_allowed ? kExitAllowed : kExitRefused;
}

}  // namespace

int main(int argc, char **argv) {
  return Run(argc, argv);
}
