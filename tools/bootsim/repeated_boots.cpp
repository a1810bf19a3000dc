/*
 * Runs a scenario several times in a row and renders the outcomes as text or JSON. RunBoots
 * derives each boot's input from the first one through InputForBoot, points ESP disks at scratch
 * copies when files are to be deleted, and keeps those copies until RunBoot is back. Only
 * variables pass from one boot to the next; a boot mode, key press, moved device or deleted file
 * counts for its own boot alone. The formatters only read the finished outcomes.
 */
#include "tools/bootsim/repeated_boots.h"

#include <cstdlib>
#include <filesystem>

#include "platform_sim/machine/machine_inputs.h"
#include "platform_sim/variables/text.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

namespace fs = std::filesystem;

bool SameVariable(const sim::Variable &v, const std::u16string &name, const EFI_GUID &guid) {
  return v.name == name && v.guid == guid;
}

// Sets or deletes one variable. The old value is taken out of both the imported and the scenario's
// variables, so neither can bring it back; empty data then adds nothing, which is the deletion. A
// later change to the same name and GUID replaces an earlier one.
void ApplyVariableChange(BootInput &in, const sim::ScenarioVariableChange &change) {
  const std::u16string name = *sim::Utf8ToUtf16(change.name);
  auto &imported = in.imported_variables;
  std::erase_if(imported, [&](const sim::Variable &v) { return SameVariable(v, name, change.guid); });
  std::erase_if(in.scenario.variables, [&](const sim::ScenarioVariable &v) {
    return v.name == change.name && v.guid == change.guid;
  });
  if (!change.data.empty()) imported.push_back({name, change.guid, change.attributes, change.data});
}

// A scratch copy of each ESP directory the boot deletes files from; removed with the object.
class EspCopies {
 public:
  ~EspCopies() {
    std::error_code ignored;
    for (const fs::path &dir : dirs_) fs::remove_all(dir, ignored);
  }
  // Each ESP directory disk gets its own copy, and its source is redirected there. With no files
  // listed, the disks keep the scenario's directories.
  void DeleteFiles(BootInput &in, const std::vector<std::string> &files) {
    if (files.empty()) return;
    const sim::MachineFiles where{in.drivers_dir, in.real_binaries, in.binaries_dir,
                                  fs::path(in.scenario_path).parent_path().string()};
    for (sim::ScenarioDisk &disk : in.scenario.disks) {
      if (disk.kind != sim::ScenarioDisk::Kind::kEspDirectory) continue;
      const fs::path source = sim::ResolveScenarioSource(disk.source, where);
      std::string pattern = (fs::temp_directory_path() / "bootsim-esp-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr)
        throw BootSetupError("fast_boot.boots: no scratch directory for " + disk.name);
      const fs::path copy = fs::path(pattern) / "esp";
      // Recorded before the copy starts, so the destructor also clears up after a copy that fails
      // below.
      dirs_.push_back(pattern);
      std::error_code ec;
      fs::copy(source, copy, fs::copy_options::recursive, ec);
      if (ec)
        throw BootSetupError("fast_boot.boots: " + disk.name + ": " + source.string() +
                             " could not be copied");
      for (const std::string &file : files) {
        // The leading separator is dropped to match paths relative to the copy: \EFI\BOOT\A.EFI
        // becomes EFI/BOOT/A.EFI, which then matches efi/boot/a.efi.
        std::string relative = file.substr(1);
        for (char &c : relative) c = c == '\\' ? '/' : c;
        // FAT names are found without regard to case.
        for (const auto &entry : fs::recursive_directory_iterator(copy)) {
          std::string rel = fs::relative(entry.path(), copy).string();
          // Sizes are compared first because std::equal reads as many characters of relative as
          // rel has.
          if (rel.size() == relative.size() &&
              std::equal(rel.begin(), rel.end(), relative.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
              })) {
            fs::remove(entry.path(), ec);
            // The entry under the iterator was just removed, so the walk stops instead of
            // advancing.
            break;
          }
        }
      }
      disk.source = copy.string();
    }
  }

 private:
  std::vector<fs::path> dirs_;
};

void MovePci(BootInput &in, const sim::ScenarioPciMove &move) {
  for (sim::ScenarioPciFunction &f : in.scenario.pci_functions)
    if (f.name == move.device) {
      // Only the device number changes, on the first function of that name.
      f.device = move.to_device;
      return;
    }
  throw BootSetupError("fast_boot.boots: no PCI device \"" + move.device + "\" to move");
}

}  // namespace

BootInput InputForBoot(const BootInput &first, size_t index, const BootOutcome *previous) {
  BootInput in = first;
  if (previous != nullptr) {
    // The store keeps what is non-volatile; the platform makes the volatile ones again.
    in.imported_variables.clear();
    for (const sim::Variable &v : previous->final_variables)
      if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) in.imported_variables.push_back(v);
    // The carried variables replace the scenario's non-volatile ones; otherwise one that the last
    // boot deleted would come back.
    std::erase_if(in.scenario.variables, [](const sim::ScenarioVariable &v) {
      return (v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    });
  }
  // Boots past the end of the list get no changes: with two entries, a third boot differs from the
  // first input only in its variables.
  if (!in.scenario.fast_boot || index >= in.scenario.fast_boot->boots.size()) return in;
  const sim::ScenarioBootChanges changes = in.scenario.fast_boot->boots[index];
  if (changes.boot_mode) in.scenario.hobs.boot_mode = *changes.boot_mode;
  if (changes.key_at_poll) in.scenario.fast_boot->key_at_poll = changes.key_at_poll;
  for (const auto &v : changes.variables) ApplyVariableChange(in, v);
  for (const auto &m : changes.move_pci) MovePci(in, m);
  return in;
}

std::vector<BootOutcome> RunBoots(const BootInput &first, int count) {
  std::vector<BootOutcome> outcomes;
  for (int i = 0; i < count; ++i) {
    // The pointer to the last outcome is used only inside this call, before push_back can move the
    // vector's elements.
    BootInput in = InputForBoot(first, static_cast<size_t>(i), outcomes.empty() ? nullptr : &outcomes.back());
    // Has to outlive RunBoot, because the disks in the input point at these copies; each pass of
    // the loop removes its own.
    EspCopies copies;
    if (in.scenario.fast_boot && static_cast<size_t>(i) < in.scenario.fast_boot->boots.size())
      copies.DeleteFiles(in, in.scenario.fast_boot->boots[static_cast<size_t>(i)].delete_files);
    outcomes.push_back(RunBoot(in));
  }
  return outcomes;
}

namespace {

std::string PathOf(const Report &r) {
  return r.fast_boot ? r.fast_boot->path : "normal";
}

std::string Millis(uint64_t us) {
  // The three decimals are built one by one so that zeros stay: 5042 gives 5, then 0, 4 and 2, so
  // "5.042 ms".
  return std::to_string(us / 1000) + "." + std::to_string(us / 100 % 10) + std::to_string(us / 10 % 10) +
         std::to_string(us % 10) + " ms";
}

}  // namespace

std::string FormatBootsText(const std::vector<BootOutcome> &outcomes) {
  std::string out;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    out += "=== Boot " + std::to_string(i + 1) + " of " + std::to_string(outcomes.size()) + " ===\n";
    out += FormatReportText(outcomes[i].report) + "\n";
  }
  out += "Boots:\n";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Report &r = outcomes[i].report;
    out += "  " + std::to_string(i + 1) + ": " + PathOf(r) + " path";
    if (r.fast_boot && r.fast_boot->loader_start_us)
      out += ", boot loader started " + Millis(*r.fast_boot->loader_start_us) + " after the BDS entry";
    out += "\n";
  }
  return out;
}

nlohmann::ordered_json BootsToJson(const std::vector<BootOutcome> &outcomes) {
  nlohmann::ordered_json j;
  j["boots"] = nlohmann::ordered_json::array();
  j["summary"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Report &r = outcomes[i].report;
    j["boots"].push_back(ReportToJson(r));
    // loader_start_us is null when no loader start was recorded, so the key is there for every
    // boot.
    j["summary"].push_back({{"boot", i + 1},
                            {"path", PathOf(r)},
                            {"loader_start_us", r.fast_boot && r.fast_boot->loader_start_us
                                                    ? nlohmann::ordered_json(*r.fast_boot->loader_start_us)
                                                    : nlohmann::ordered_json()}});
  }
  return j;
}

}  // namespace bootsim
