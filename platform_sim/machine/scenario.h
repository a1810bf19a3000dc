// A scenario: the simulated laptop a Machine is built from, as plain data. It is read from JSON
// and validated whole before anything is built, so a bad file is refused with the field that is
// wrong; tools that describe a machine of their own fill the same structures in code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "platform_sim/machine/scenario_platform.h"
#include "platform_sim/machine/scenario_devices.h"
#include "platform_sim/machine/scenario_fast_boot.h"
#include "platform_sim/machine/text_codec.h"

namespace sim {

// A refused scenario; what() is "<field path>: <problem>", for example
// "devices[2].class: expected a number 0-255".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScenarioRootBridge {
  std::string name;
  uint32_t uid = 0;      // ACPI _UID of the PciRoot() node
  uint16_t segment = 0;  // PCI segment group
  uint8_t bus = 0;       // first bus number behind the bridge
};

struct ScenarioPciFunction {
  std::string name;
  size_t root_bridge = 0;  // index into Scenario::root_bridges (the bridge above, however far)
  int parent_bridge = -1;  // index into Scenario::pci_functions of the PCI bridge above; -1: none
  bool is_bridge = false;  // a PCI-to-PCI bridge whose secondary bus is secondary_bus
  uint8_t secondary_bus = 0;
  uint8_t bus = 0, device = 0, function = 0;  // bus: the parent's (secondary) bus
  uint16_t vendor_id = 0x8086, device_id = 0xFFFF;
  uint8_t class_code = 0, subclass = 0, prog_if = 0;
  uint64_t attributes = 0;            // PCI I/O attributes currently set
  uint64_t supported_attributes = 0;  // what Attributes(Supported) reports
};

// A file on a disk: an EFI test application of the build (test_apps/IMAGE.efi).
struct ScenarioFile {
  std::string path;   // UTF-8 of the file path node, e.g. "\\EFI\\BOOT\\BOOTX64.EFI"
  std::string image;  // test application name, e.g. "LoadOptionsApp"
  // Loaded by the platform while the drivers are dispatched (before the BDS phase), the way
  // another driver might load it; the image security driver judges it before end of DXE.
  bool load_during_dispatch = false;
  // Loaded by the platform once the BDS entry has returned, the way a boot option is loaded
  // (boot policy TRUE): after the boot manager's steps signalled end of DXE, it is judged by the
  // Secure Boot verifier rather than deferred.
  bool load_after_bds = false;
};

// A disk behind a PCI function (USB or SATA port), removable or fixed, optionally partitioned.
struct ScenarioDisk {
  // How the disk's contents are modelled; each kind is built in one place (machine_disks.cpp).
  enum class Kind {
    kFileList,      // a block device, and files LoadImage reads through their paths below it
    kImageFile,     // a raw disk image (GPT, MBR or a bare FAT volume) made by the usual tools
    kEspDirectory,  // a host directory served as a FAT EFI system partition on a GPT disk
  };
  Kind kind = Kind::kFileList;
  // kImageFile, kEspDirectory: the file or directory as the scenario names it: absolute,
  // relative to the scenario file, or "@binaries/..." relative to the binaries directory.
  std::string source;
  // kEspDirectory: the GPT disk and partition GUIDs; unset: the simulator's own.
  std::optional<EFI_GUID> disk_guid, partition_guid;
  std::string name;
  size_t pci_function = 0;  // index into Scenario::pci_functions
  bool usb = true;          // Usb(port, 0); otherwise Sata(port, 0xFFFF, 0), or NVMe below
  bool nvme = false;        // NVMe(namespace port, EUI-64 0): the namespace of an NVMe controller
  uint8_t port = 0;
  bool removable = true;
  uint32_t partition = 0;  // 0: the files are on the whole disk; N: on GPT partition N
  // The partition's GPT signature; unset: one made from the disk's place in the scenario.
  std::optional<std::array<uint8_t, 16>> partition_signature;
  std::vector<ScenarioFile> files;
};

// A variable's data given as one EFI_SIGNATURE_LIST (db, dbx): an X.509 certificate read from
// a DER file, or SHA-256 digests; the list is built when the boot is set up. Or signature lists
// as efitools write them (cert-to-efi-sig-list, hash-to-efi-sig-list), taken as they are.
struct ScenarioSignatureList {
  enum Kind { kX509, kSha256, kListFile };
  Kind kind = kX509;
  // kX509: the DER file: absolute (a user's own), "@binaries/..." or relative to the binaries
  // directory (the build's test keys); kListFile: the signature list file, relative to the
  // binaries directory.
  std::string certificate;
  std::vector<Bytes> digests;  // kSha256: 32 bytes each
  EFI_GUID owner{};            // SignatureOwner of every entry
};

struct ScenarioVariable {
  std::string name;  // UTF-8; the firmware sees it as UTF-16
  EFI_GUID guid{};
  uint32_t attributes = 0;
  Bytes data;  // empty while signature_list is to be built
  std::optional<ScenarioSignatureList> signature_list;
};

struct ScenarioGuidHob {
  EFI_GUID guid{};
  Bytes data;
};

struct ScenarioHobs {
  bool present = true;  // whether the HOB list is in the configuration table at all
  uint32_t boot_mode = 0;
  std::vector<ScenarioGuidHob> guid_hobs;
};

// Protocols other platform firmware would provide; the boot manager only calls or watches them.
struct ScenarioProtocols {
  bool step_progress = false;
  bool boot_perf_stamp = false;
  // 0: installed before the drivers load; N: installed just before step N runs (it then
  // reaches the boot manager's installation watch).
  int boot_perf_stamp_before_step = 0;
  bool platform_info = false;
  Bytes platform_info_data;  // the protocol's interface bytes (at least 13)
  // The platform's measured-boot services: the image measurement protocol, the PCD database,
  // the device-path-to-text protocol and, when tcg is set, a TCG 1.2 protocol. Installed once
  // the drivers have started, as a TCG driver dispatched after them would install them.
  bool measured_boot = false;
  bool measure_gpt_disk = false;  // the PCD setting that asks for the partition table
  bool tcg = false;
};

// The BIOS Guard update the platform's capsule processing applies through the BIOS
// firmware-management instance, and the simulated BIOS Guard behind it.
struct ScenarioFlashWrite {
  uint32_t offset = 0;
  uint8_t byte = 0;  // every byte written
  uint32_t size = 0;
};
struct ScenarioBiosGuardPackage {
  std::vector<ScenarioFlashWrite> writes;
  bool bad_certificate = false;  // BIOS Guard refuses the package
};
struct ScenarioBiosGuardRegion {
  unsigned flag = 1;
  std::string name;
  std::vector<ScenarioBiosGuardPackage> packages;
};
struct ScenarioBiosGuard {
  // The _ORVPFAT image.
  char type = 'a';
  bool flash_order = true;         // types 'a' to 'e': the configuration line and the order
  std::vector<uint8_t> positions;  // position of each region; default 0, 1, 2, ...
  std::vector<ScenarioBiosGuardRegion> regions;
  // The machine.
  bool available = true, enabled = true;
  bool lpc_top_swap = false, spi_top_swap = false;
  uint32_t flash_size = 0x40000;
  // Failures by the number of the BIOS Guard run (0 for the first package written).
  std::optional<uint32_t> refuse_run, flash_error_run, reset_after_run;
  EFI_STATUS validation_verdict = 0;  // the SMM handler's answer on a complete image
  // The image is handed to SetImage just before this step runs (after step 71's hook).
  int before_step = 72;
};

struct Scenario {
  std::string name;
  std::string description;
  std::vector<ScenarioRootBridge> root_bridges;
  std::vector<ScenarioPciFunction> pci_functions;
  std::vector<ScenarioDisk> disks;
  std::vector<ScenarioVariable> variables;
  ScenarioHobs hobs;
  ScenarioProtocols protocols;
  std::vector<std::string> drivers;  // loaded in this order, as the DXE dispatcher would
  std::optional<ScenarioBiosGuard> bios_guard;
  ScenarioPlatform platform;
  ScenarioDeviceModels device_models;  // the identities of the boot devices (scenario_devices.h)
  std::optional<ScenarioFastBoot> fast_boot;
};

// Parses and validates a scenario text; throws ScenarioError naming the first bad field.
Scenario ParseScenario(const std::string &json_text);

// The variable payload keys a scenario accepts ("hex", "utf16", "u8" ... "u64"), for a
// variable or a GUID HOB.
const std::vector<std::string> &DataKeys();

}  // namespace sim
