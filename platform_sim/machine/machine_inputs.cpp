/*
 * Gathers what a machine is built from: ReadMachineInputs walks the scenario's variables, disks,
 * drivers, pending drivers and built-in shell, and turns each into bytes or a checked host path.
 * The helpers find a file under the binaries, drivers or scenario directory, check that it is
 * there, and read it within a size limit. Any failure is thrown as a MachineError that starts with
 * the scenario item at fault, so no partly filled result reaches the caller. Results keep the
 * scenario's order, because the later build steps pair them with scenario items by index.
 */
#include "platform_sim/machine/machine_inputs.h"

#include <filesystem>

#include "image_security/signature_list.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/machine/driver_modules.h"
#include "platform_sim/machine/read_file.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

// A file the scenario names, within the limit of its kind; what cannot be read is bad input.
std::vector<UINT8> ReadScenarioFile(const fs::path &path, uint64_t limit, const std::string &where) {
  std::vector<UINT8> bytes;
  std::string error;
  if (!ReadFile(path.string(), bytes, error, limit)) throw MachineError(where + ": " + error);
  return bytes;
}

// One EFI_SIGNATURE_LIST: its header (no signature header), then one entry per certificate or
// digest, each its owner followed by the data.
Bytes SignatureListData(const ScenarioSignatureList &list, const MachineFiles &files,
                        const std::string &where) {
  std::vector<Bytes> entries;
  EFI_GUID type = EFI_CERT_SHA256_GUID;
  // A ready-made list file is passed on byte for byte: no header is built, and the scenario's
  // owner and digests play no part.
  if (list.kind == ScenarioSignatureList::kListFile) {
    const fs::path file = fs::path(files.binaries_dir) / list.certificate;
    // With an error_code the check returns false instead of throwing a filesystem_error, so an
    // unreachable path is reported as a MachineError too.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw MachineError(where + ": no signature list at " + file.string());
    Bytes data = ReadScenarioFile(file, kCertificateFileLimit, where);
    if (data.empty()) throw MachineError(where + ": " + file.string() + " is empty");
    return data;
  }
  if (list.kind == ScenarioSignatureList::kX509) {
    type = EFI_CERT_X509_GUID;
    // A bare relative name is the build's (test_apps/keys/db.cer, as shipped scenarios name
    // it); a user's own certificate is named absolutely or with "./" or "../" from the scenario.
    const std::string &name = list.certificate;
    const bool own = fs::path(name).is_absolute() || name.rfind("./", 0) == 0 || name.rfind("../", 0) == 0;
    // A name that already starts with "@binaries/" is passed as it is, so the prefix is not added
    // twice.
    const fs::path file = fs::path(ResolveScenarioSource(
        own || name.rfind("@binaries/", 0) == 0 ? name : "@binaries/" + name, files));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
      throw MachineError(where + ": no certificate at " + file.string() +
                         (own ? "" : " (run make build-efi, or give --binaries DIR)"));
    entries.push_back(ReadScenarioFile(file, kCertificateFileLimit, where));
    if (entries.back().empty()) throw MachineError(where + ": " + file.string() + " is empty");
  } else {
    entries = list.digests;
  }
  // One size serves the whole list, so there must be at least one entry and all must be as long as
  // the first. Two 32-byte SHA-256 digests give 16 + 32 = 48 bytes per entry and a list of 28 + 2
  // * 48 = 124 bytes.
  const size_t signature_size = sizeof(EFI_GUID) + entries.front().size();
  Bytes out;
  auto append = [&](const void *data, size_t size) {
    const UINT8 *bytes = static_cast<const UINT8 *>(data);
    out.insert(out.end(), bytes, bytes + size);
  };
  append(&type, sizeof type);
  // The three 4-byte little-endian fields after the type GUID must keep this order: size of the
  // whole list, size of the signature header, size of one entry.
  AppendLe(out, sizeof(EFI_SIGNATURE_LIST) + entries.size() * signature_size, 4);
  AppendLe(out, 0, 4);
  AppendLe(out, signature_size, 4);
  for (const auto &e : entries) {
    append(&list.owner, sizeof list.owner);
    append(e.data(), e.size());
  }
  return out;
}

// The bytes of a test application of the build; `where` names the scenario item in a refusal.
std::vector<UINT8> TestApplication(const std::string &name, const MachineFiles &files, const std::string &where) {
  const fs::path file = fs::path(files.binaries_dir) / "test_apps" / (name + ".efi");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    throw MachineError(where + ": no test application at " + file.string() +
                       " (run make build-efi, or give --binaries DIR)");
  return ReadScenarioFile(file, kImageFileLimit, where);
}

// A disk's files: test applications of the build. A disk image or ESP directory is read when the
// disk is built; here it only has to be there.
std::vector<std::vector<UINT8>> DiskFiles(const ScenarioDisk &disk, const MachineFiles &files) {
  std::vector<std::vector<UINT8>> images;
  // Such a disk yields no images, but the caller still stores the empty result, which keeps the
  // rows of disk_files in step with the disks.
  if (disk.kind != ScenarioDisk::Kind::kFileList) {
    const std::string host = ResolveScenarioSource(disk.source, files);
    const bool image = disk.kind == ScenarioDisk::Kind::kImageFile;
    std::error_code ec;
    // The kind decides the check: an image must be a regular file, an ESP source a directory.
    if (image ? !fs::is_regular_file(host, ec) : !fs::is_directory(host, ec))
      throw MachineError(
          "devices: disk " + disk.name + ": " + (image ? "no disk image file" : "no directory") + " at " +
          host +
          (disk.source.rfind("@binaries/", 0) == 0 ? " (run make build-efi, or give --binaries DIR)" : ""));
    return images;
  }
  // Kept in the order of disk.files, as BuildFileListDisk gives image i the path of file i.
  for (const auto &f : disk.files)
    images.push_back(TestApplication(f.image, files, "devices: disk " + disk.name));
  return images;
}

}  // namespace

// "@binaries/" is tested first and replaced by binaries_dir: with "out" as that directory,
// "@binaries/a.img" becomes "out/a.img". Other relative sources go under scenario_dir, so
// "disks/a.img" with "sc" becomes "sc/disks/a.img", while absolute ones stay as they are. Nothing
// here checks that the result exists.
std::string ResolveScenarioSource(const std::string &source, const MachineFiles &files) {
  constexpr std::string_view kBinaries = "@binaries/";
  if (source.rfind(kBinaries, 0) == 0)
    return (fs::path(files.binaries_dir) / source.substr(kBinaries.size())).string();
  const fs::path path(source);
  if (path.is_absolute() || files.scenario_dir.empty()) return path.string();
  return (fs::path(files.scenario_dir) / path).string();
}

namespace {

// The real binary's bytes, or the descriptor of its host module.
MachineDriver Driver(const std::string &name, size_t index, const MachineFiles &files) {
  const std::string where = "drivers[" + std::to_string(index) + "] " + name;
  // Looked up for real binaries as well, so a name without a known module is refused even if its
  // .efi file is present.
  const DriverModule *module = FindDriverModule(name);
  if (module == nullptr) throw MachineError(where + ": not a driver this tool can load");
  std::error_code ec;
  MachineDriver driver;
  driver.pe_image = files.real_binaries;
  fs::path path;
  if (files.real_binaries) {
    path = fs::path(files.binaries_dir) / (name + ".efi");
    if (!fs::is_regular_file(path, ec))
      throw MachineError(where + ": no binary at " + path.string() +
                         " (run make build-efi, or give --binaries DIR)");
    driver.image = ReadScenarioFile(path, kImageFileLimit, where);
    if (driver.image.empty())
      throw MachineError(where + ": " + path.string() + " cannot be read or is empty");
  } else {
    path = fs::path(files.drivers_dir) / (name + ".so");
    if (!fs::is_regular_file(path, ec))
      throw MachineError(where + ": no host module at " + path.string() +
                         " (build it, or give --drivers DIR)");
    // The image holds a descriptor made from the module's path and entry, so the path has to stay
    // valid for as long as the inputs are used to build machines.
    driver.image = MakeHostImage(kSubsystemBootServiceDriver, path.string(), module->entry);
  }
  driver.file = path.string();
  return driver;
}

}  // namespace

// The scenario is copied into the result, which therefore does not depend on the caller's object.
// Variables from outside are not read here; imported_variables is left empty for the caller to
// fill.
MachineInputs ReadMachineInputs(const Scenario &scenario, const MachineFiles &files) {
  MachineInputs spec;
  spec.scenario = scenario;
  for (size_t i = 0; i < scenario.variables.size(); ++i) {
    const auto &v = scenario.variables[i];
    // A signature list takes the place of the variable's own data; the index in the error text
    // tells apart variables of the same name.
    spec.variable_data.push_back(
        v.signature_list
            ? SignatureListData(*v.signature_list, files, "variables[" + std::to_string(i) + "] " + v.name)
            : v.data);
  }
  for (const auto &d : scenario.disks) {
    // Both vectors get a row for every disk, whatever its kind, because BuildDisks reads them with
    // the disk's index.
    spec.disk_files.push_back(DiskFiles(d, files));
    spec.disk_sources.push_back(
        d.kind == ScenarioDisk::Kind::kFileList ? std::string() : ResolveScenarioSource(d.source, files));
  }
  for (size_t i = 0; i < scenario.drivers.size(); ++i)
    spec.drivers.push_back(Driver(scenario.drivers[i], i, files));
  for (const auto &name : scenario.platform.pending_drivers)
    spec.pending_drivers.push_back(TestApplication(name, files, "platform.pending_drivers"));
  if (const auto &shell = scenario.device_models.built_in_shell)
    spec.built_in_shell_image = TestApplication(shell->image, files, "built_in_shell");
  return spec;
}

}  // namespace sim
