// What one simulated boot did, as bootsim reports it. The runner fills it in; the text and
// JSON writers only format it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/boot/boot_end.h"
#include "platform_sim/machine/boot_timeline.h"
#include "platform_sim/machine/text_codec.h"
#include "tools/bootsim/boot_option_decode.h"
#include "tools/bootsim/option_order_view.h"
#include "tools/bootsim/report_platform.h"
#include "tools/bootsim/report_timeline.h"
#include "tools/bootsim/report_devices.h"
#include "tools/bootsim/fast_boot_record.h"

namespace bootsim {

using sim::Bytes;

// When something happened: while the drivers loaded and ran their entry points, inside the BDS
// Entry before the first step, during step N (1..76), or after Entry returned.
using Phase = sim::BootPhase;
// "driver entry", "BDS entry", "step 5 SignalVariablesReady", "after BDS".
std::string PhaseText(const Phase &phase);
// "driver_entry", "bds_entry", "step", "after_bds" for JSON.
std::string PhaseKindName(Phase::Kind kind);

struct DriverRun {
  std::string name;
  std::string path;        // the host module or the .efi file the image came from
  std::string format;      // "host module" or "PE/COFF"
  std::string image_path;  // device-path text LoadImage was given (the driver's firmware volume file)
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when the image did not load
};

// An image the platform loaded from a disk while the drivers were dispatched, or after the BDS
// entry returned.
struct DispatchLoad {
  std::string path;  // device-path text of the file
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when the image did not load
};

// An image a step of the boot phase loaded (the boot options step 76 tries, deferred images,
// driver and SysPrep options), with what LoadImage and StartImage returned.
struct StepLoad {
  Phase phase;
  std::string path;  // device-path text it was loaded from
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;  // absent when it was not started
};

struct StepRecord {
  int index = 0;  // 1..76
  std::string name;
  int progress_call = 0;     // number of the progress call that preceded it; 0: none observed
  bool implemented = false;  // false: the step's body does nothing yet
  // Variable writes the step made that changed bytes (a create, change or delete) and writes of
  // the bytes already stored: flash wear shows in the first.
  int writes_changed = 0;
  int writes_unchanged = 0;
};

struct VariableValue {
  uint32_t attributes = 0;
  Bytes data;
};

struct VariableRecord {
  std::string name;
  EFI_GUID guid{};
  VariableValue value;
};

struct VariableChange {
  enum Kind { kCreated, kChanged, kDeleted };
  Kind kind = kCreated;
  std::string name;
  EFI_GUID guid{};
  std::optional<VariableValue> before;  // absent for kCreated
  std::optional<VariableValue> after;   // absent for kDeleted
  std::optional<Phase> last_written;    // when the last write to it happened, if known
};
std::string VariableChangeKindName(VariableChange::Kind kind);

// A SetVariable the store turned down during the boot (a full store, a locked variable, bad
// attributes), with the status the caller got.
struct RefusedVariableWrite {
  std::string name;
  EFI_GUID guid{};
  uint32_t attributes = 0;
  size_t size = 0;
  EFI_STATUS status = EFI_SUCCESS;
  Phase phase;
};

struct ProtocolEvent {
  enum Kind { kInstalled, kReinstalled, kUninstalled };
  Kind kind = kInstalled;
  EFI_GUID guid{};
  std::string handle;  // how the simulator numbers the handle, e.g. "#12"
  std::string by;      // the image running at the time ("" for the platform itself)
  Phase phase;
};
std::string ProtocolEventKindName(ProtocolEvent::Kind kind);

struct StatusCodeEvent {
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
  Phase phase;
};

struct ResetEvent {
  uint32_t type = 0;  // EFI_RESET_TYPE
  EFI_STATUS status = EFI_SUCCESS;
  Phase phase;
};

// One call the simulated DXE core made into the security architectural protocols, observed
// from the core's side: Security2 FileAuthentication for a LoadImage (with the file) or a
// ConnectController (without), Security FileAuthenticationState after an image from a firmware
// volume passed Security2.
struct AuthenticationEvent {
  enum Kind { kLoad, kConnect, kFirmwareVolumeState };
  Kind kind = kLoad;
  std::string path;    // device-path text; "" when the core gave none
  std::string origin;  // where the simulated platform holds that path (see OriginOfPath)
  bool boot_policy = false;
  uint32_t authentication_status = 0;  // kFirmwareVolumeState only
  size_t file_size = 0;                // kLoad only
  EFI_STATUS status = EFI_SUCCESS;     // the driver's verdict
  std::string by;                      // the image running when the core asked ("" for the platform)
  Phase phase;
};
std::string AuthenticationKindName(AuthenticationEvent::Kind kind);

// An entry of the deferred image load protocol when the boot was over.
struct DeferredImageRecord {
  std::string path;
  std::string origin;
  bool boot_option = false;
};

// What the platform's measured-boot service was asked to measure, in order.
struct MeasurementRecord {
  enum Kind { kPeImage, kGptDisk };
  Kind kind = kPeImage;
  std::string path;  // device-path text ("" for none)
  size_t size = 0;   // kPeImage: bytes of the image buffer
  uint64_t link_time_base = 0;
  uint16_t image_type = 0;          // kPeImage: the subsystem
  EFI_STATUS status = EFI_SUCCESS;  // kGptDisk: what the service answered
};

// An entry of the image execution information table the image security driver published.
struct ExecutionInfoRecord {
  uint32_t action = 0;
  std::string name;  // UTF-8 of the entry's name ("" for an empty one)
  std::string path;  // device-path text
  // The entry's signature list: type and SignatureListSize; absent when the entry has none.
  std::optional<EFI_GUID> signature_type;
  uint32_t signature_list_size = 0;
  std::string problem;  // set when the entry could not be read whole
};
// "AUTH_SIG_NOT_FOUND", "AUTH_SIG_PASSED|INITIALIZED" and the like.
std::string ExecutionActionText(uint32_t action);

// The machine as the boot found it.
struct PlatformSummary {
  bool hob_list = true;
  uint32_t boot_mode = 0;
  struct Device {
    std::string name;
    std::string path;  // device path text, e.g. "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)"
    uint8_t class_code = 0, subclass = 0, prog_if = 0;
    bool root_bridge = false;
  };
  // Disks and their files (removable or fixed media), each with its device path text.
  struct Medium {
    std::string name;
    std::string path;
    bool removable = false;
    std::vector<std::string> files;  // device path text of each file
  };
  std::vector<Medium> media;
  std::string firmware_volume;  // path text of the volume the drivers are dispatched from
  std::vector<Device> devices;
  std::vector<std::string> protocols;  // platform protocols present
  bool signature_service = false;      // the platform's SignatureServiceProtocol (OpenSSL)
  size_t start_variables = 0;
  size_t imported_variables = 0;
  std::vector<std::string> skipped_variable_files;  // in the variable directory, not Name-guid
};

// One BIOS Guard run: the package in BIOS Guard memory when the trigger port was written.
struct BiosGuardRunRecord {
  unsigned sequence = 0;
  std::string region;  // the image's region the package belongs to; empty when unknown
  int package = -1;    // its index in the package area; -1 when unknown
  std::string status;  // BIOS Guard's verdict
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // flash offset and length that reached the flash
};

// The BIOS Guard update handed to the hooked SetImage before a step.
struct BiosGuardRecord {
  int before_step = 0;
  bool handed_over = false;  // the step was reached and SetImage called
  bool hooked = false;       // SetImage was no longer the instance's own
  std::string status;        // what SetImage returned ("(platform reset)" when it never returned)
  std::string abort_reason;  // empty: none
  size_t image_size = 0;
  size_t validation_pieces = 0;
  std::string validation_status;  // the handler's answer to the validate call; empty: never asked
  std::vector<uint64_t> progress;
  std::vector<BiosGuardRunRecord> runs;
  size_t flash_size = 0;
  std::string flash_sha256;  // of the simulated SPI flash after the update
};

struct LoaderAttempt {
  std::string path;  // device-path text the boot phase loaded it from
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<EFI_STATUS> start_status;
  // Why it did not run, when the image security driver refused it: the table's action for it.
  std::string verdict;
};

struct LoaderReport {
  std::optional<sim::BootEndRecord> end;  // absent: no program ended the boot
  // Every load the boot phase's last step (the boot from BootOrder) or the boot engine made.
  std::vector<LoaderAttempt> attempts;
  // Variable writes made while the boot engine or the boot from BootOrder ran (the loaders'
  // and the boot manager's own, such as BootCurrent): "created Name-guid" and the like.
  std::vector<std::string> variable_writes;
  // Variable reads made in the same steps, one line per name, GUID and answer in the order
  // first asked, with how often: "SecureBoot-8be61...: EFI_SUCCESS (3 times)".
  std::vector<std::string> variable_reads;
  // Protocols the loaders installed, reinstalled or uninstalled: "install EFI_... on #31 by ...".
  std::vector<std::string> protocol_changes;
  std::vector<std::string> screen;  // the console's lines at the end, trailing blanks dropped
  std::string transcript;           // everything written to the console, in order
};

struct Report {
  std::string scenario_path;
  std::string scenario_name;
  std::string scenario_description;
  PlatformSummary platform;
  std::vector<DriverRun> drivers;
  std::vector<DispatchLoad> dispatch_loads;
  std::vector<DispatchLoad> after_bds_loads;
  std::vector<StepLoad> step_loads;  // end of DXE was signalled before them
  std::string firmware_vendor;
  uint32_t firmware_revision = 0;
  bool bds_found = false;  // an EFI_BDS_ARCH_PROTOCOL was installed and its Entry called
  bool step_progress_present = false;
  int progress_calls = 0;
  std::vector<StepRecord> steps;
  std::vector<VariableChange> variables;
  // BootOrder and the Boot#### options, taken apart, as the boot found and left them.
  BootOptionSet boot_options_before;
  BootOptionSet boot_options_after;
  // The same variables as the order and visibility policies see them.
  OptionOrderView option_order_before;
  OptionOrderView option_order_after;
  std::vector<RefusedVariableWrite> refused_variable_writes;
  std::vector<ProtocolEvent> protocols;
  bool security_present = false;  // a Security2 protocol was installed and its calls observed
  std::vector<AuthenticationEvent> authentications;
  // Asked of the deferred image load protocol after the boot (absent: no such protocol).
  std::optional<std::vector<DeferredImageRecord>> deferred_images;
  // Absent: the scenario has no measured-boot services.
  std::optional<std::vector<MeasurementRecord>> measurements;
  // The table under EFI_IMAGE_SECURITY_DATABASE_GUID when the boot was over (absent: none).
  std::optional<std::vector<ExecutionInfoRecord>> execution_info;
  std::vector<StatusCodeEvent> status_codes;
  std::vector<ResetEvent> resets;
  // What the loaders the boot started did, and how the boot ended.
  LoaderReport loaders;
  std::vector<std::string> misuse;
  std::vector<std::string> notes;             // what the tool itself wants the reader to know
  std::optional<BiosGuardRecord> bios_guard;  // absent: the scenario has no BIOS Guard update
  TimelineReport timeline;
  PlatformFirmwareRecord platform_firmware;
  std::optional<BootDevicesRecord> boot_devices;  // absent: the boot never reached step 49
  std::optional<FastBootRecord> fast_boot;    // absent: the scenario has no fast_boot platform
};

// Created, changed and deleted variables between two snapshots of the store, sorted by name
// and then GUID.
std::vector<VariableChange> DiffVariables(const std::vector<VariableRecord> &before,
                                          const std::vector<VariableRecord> &after);

}  // namespace bootsim
