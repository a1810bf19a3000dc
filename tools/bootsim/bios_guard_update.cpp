/*
 * Turns a scenario's BIOS Guard description into an update image, runs it through the simulated
 * firmware-management instance and records the result. One package specification feeds both the
 * image and a list of digests, and those digests trace each run the machine logs back to its
 * package and region. The part publishes the protocols while it is constructed, hands the image
 * over when its step comes up, and leaves the flash digest to a separate call made once the boot
 * is over.
 */
#include "tools/bootsim/bios_guard_update.h"

#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "platform_sim/boot/image_services.h"
#include "platform_sim/variables/runtime_services.h"
#include "tools/bootsim/report_format.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

constexpr EFI_GUID kBiosGuardImageTypeId =
    FW_GUID(0x856D63F0, 0xC15A, 0x5651, 0xB2, 0x78, 0x93, 0x26, 0x01, 0x7D, 0x8E, 0x03);

// Regions and packages keep the scenario's order. The constructor walks the same specification, so
// a package's position there is the package number shown in the report.
sim::PfatImageSpec SpecOf(const sim::ScenarioBiosGuard &bg) {
  sim::PfatImageSpec spec;
  spec.type = bg.type;
  spec.configuration_line = bg.flash_order;
  spec.positions = bg.positions;
  for (const sim::ScenarioBiosGuardRegion &r : bg.regions) {
    sim::PfatRegionSpec region;
    region.flag = static_cast<int>(r.flag);
    region.name = r.name;
    for (const sim::ScenarioBiosGuardPackage &p : r.packages) {
      sim::SimPackageSpec package;
      package.corrupt_certificate = p.bad_certificate;
      // The scenario gives a write as one repeated byte: size 3 with byte 0xAA becomes the data AA
      // AA AA at the offset.
      for (const sim::ScenarioFlashWrite &w : p.writes)
        package.writes.push_back({w.offset, std::vector<uint8_t>(w.size, w.byte)});
      region.packages.push_back(package);
    }
    spec.regions.push_back(region);
  }
  return spec;
}

sim::BiosGuardMachineOptions MachineOptions(const sim::ScenarioBiosGuard &bg, uint32_t boot_mode) {
  sim::BiosGuardMachineOptions o;
  o.available = bg.available;
  o.enabled = bg.enabled;
  o.lpc_top_swap = bg.lpc_top_swap;
  o.spi_top_swap = bg.spi_top_swap;
  o.boot_mode = boot_mode;
  o.flash_size = bg.flash_size;
  o.refuse_at = bg.refuse_run;
  o.flash_error_at = bg.flash_error_run;
  o.reset_at = bg.reset_after_run;
  return o;
}

sim::SmmValidationOptions SmmOptions(const sim::ScenarioBiosGuard &bg) {
  sim::SmmValidationOptions o;
  // A verdict of 0 in the scenario stands for "not set" and leaves the default of the options in
  // place.
  if (bg.validation_verdict != 0) o.verdict = bg.validation_verdict;
  return o;
}

sim::BiosFmpOptions FmpOptions() {
  sim::BiosFmpOptions o;
  o.image_type = kBiosGuardImageTypeId;
  return o;
}

// The progress callback receives only a completion value and no context, so its destination has to
// travel through this pointer. It is set just around the SetImage call, which allows one hand-over
// at a time.
std::vector<uint64_t> *gProgress = nullptr;
EFI_STATUS EFIAPI RecordProgress(UINTN Completion) {
  if (gProgress != nullptr) gProgress->push_back(Completion);
  return EFI_SUCCESS;
}

std::string Hex(const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // The high half comes first, so 0x3A is written as "3a".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

std::vector<uint8_t> BuildBiosGuardImage(const sim::ScenarioBiosGuard &scenario) {
  return sim::BuildPfatImage(SpecOf(scenario));
}

BiosGuardUpdate::BiosGuardUpdate(sim::Platform &platform, const sim::ScenarioBiosGuard &scenario,
                                 uint32_t boot_mode)
    : platform_(platform),
      image_(BuildBiosGuardImage(scenario)),
      smm_(platform, SmmOptions(scenario)),
      machine_(platform, MachineOptions(scenario, boot_mode)),
      fmp_(platform, FmpOptions()) {
  const sim::PfatImageSpec spec = SpecOf(scenario);
  for (const sim::PfatRegionSpec &r : spec.regions) {
    for (const sim::SimPackageSpec &p : r.packages) {
      const std::vector<uint8_t> bytes = sim::BuildSimPackage(p);
      // The digest covers the package up to its last kSimCertificateSize bytes. The subtraction is
      // unsigned, so a package must be at least that long.
      package_digests_.push_back(sim::Sha256(bytes.data(), bytes.size() - sim::kSimCertificateSize));
      // Pushed in step with the digest, because RecordRuns uses one index for both lists.
      package_regions_.push_back(r.name);
    }
  }
}

EFI_STATUS BiosGuardUpdate::Publish() {
  // The first failure skips the remaining calls, and what was already published is not withdrawn
  // here.
  EFI_STATUS status = smm_.Publish();
  if (!EFI_ERROR(status)) status = machine_.PublishConfigProtocol();
  if (!EFI_ERROR(status)) status = fmp_.Publish();
  return status;
}

void BiosGuardUpdate::RecordRuns(BiosGuardRecord &record) const {
  record.runs.clear();
  for (const sim::BiosGuardRun &run : machine_.Runs()) {
    BiosGuardRunRecord r;
    r.sequence = run.sequence;
    r.status = sim::ToString(run.status);
    // The first equal digest wins. A run without a digest, or with one that matches no package,
    // keeps the record's default package and region.
    for (size_t i = 0; i < package_digests_.size(); ++i)
      if (!run.digest.empty() && run.digest == package_digests_[i]) {
        r.package = static_cast<int>(i);
        r.region = package_regions_[i];
        break;
      }
    for (const sim::SimFlashWrite &w : run.writes)
      r.writes.push_back({w.flash_offset, static_cast<uint32_t>(w.bytes.size())});
    record.runs.push_back(r);
  }
  size_t pieces = 0;
  record.validation_status.clear();
  for (const sim::SmmValidationCall &c : smm_.Calls()) {
    if (c.function == 1) ++pieces;
    // A later call with function 0 overwrites the earlier status, so the last one is reported.
    if (c.function == 0) record.validation_status = StatusText(c.status_written);
  }
  record.validation_pieces = pieces;
}

void BiosGuardUpdate::HandOver(BiosGuardRecord &record) {
  record.handed_over = true;
  record.image_size = image_.size();
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *p = fmp_.Protocol();
  // Read before the call, so it shows whether SetImage had been replaced by the time of the
  // hand-over.
  record.hooked = !fmp_.SetImageIsOwn();
  gProgress = &record.progress;
  CHAR16 *reason = nullptr;
  try {
    const EFI_STATUS status =
        p->SetImage(p, 1, image_.data(), image_.size(), nullptr, RecordProgress, &reason);
    record.status = StatusText(status);
  } catch (const sim::PlatformReset &) {
    // The exception leaves this function, so the pointer into the record is cleared and the runs
    // are saved before it is passed on.
    gProgress = nullptr;
    record.status = "(platform reset)";
    RecordRuns(record);
    throw;
  }
  gProgress = nullptr;
  if (reason != nullptr) {
    std::u16string text;
    // Stops after 256 characters even when no terminator has been met.
    for (size_t i = 0; i < 256 && reason[i] != 0; ++i) text.push_back(reason[i]);
    record.abort_reason = tools::Utf16ToUtf8(text);
    platform_.BootServices()->FreePool(reason);
  }
  RecordRuns(record);
}

void BiosGuardUpdate::Finish(BiosGuardRecord &record) const {
  record.flash_size = machine_.Flash().size();
  record.flash_sha256 = Hex(sim::Sha256(machine_.Flash().data(), machine_.Flash().size()));
}

BiosGuardPart::BiosGuardPart(sim::Platform &platform, const sim::Scenario &scenario)
    : update_(platform, *scenario.bios_guard, scenario.hobs.boot_mode) {
  const EFI_STATUS published = update_.Publish();
  if (EFI_ERROR(published))
    throw sim::MachineError("bios_guard: the platform's protocols could not be installed", published);
  // BeforeStep compares against this value, and the boot report names it when the step was never
  // reached.
  record_.before_step = scenario.bios_guard->before_step;
}

void BiosGuardPart::BeforeStep(int step) {
  if (step == record_.before_step) update_.HandOver(record_);
}

}  // namespace bootsim
