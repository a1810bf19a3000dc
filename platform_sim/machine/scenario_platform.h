// The platform firmware around the two drivers, as a scenario's "platform" section describes
// it: the console devices and the keys a user presses, the LPC bridge's PS/2 keyboard and floppy
// controller, the processor, the boot engine, the drivers the DXE dispatcher still holds, the
// GCD's tagged reserved ranges, and the user's Driver#### and SysPrep#### options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine/text_codec.h"

namespace sim {

struct Scenario;

// A display controller's output child (Acpi _ADR(1)): a graphics output and a text console.
struct ScenarioDisplay {
  size_t pci_function = 0;  // index into Scenario::pci_functions
};

// A USB keyboard: a text input child Usb(port, 0) of a USB host controller.
struct ScenarioKeyboard {
  size_t pci_function = 0;
  uint8_t usb_port = 0;
};

// One key press: a character, or a scan code with no character.
struct ScenarioKey {
  char16_t unicode = 0;
  uint16_t scan = 0;
};

// The ISA/LPC bridge's devices: Acpi(PNP0303) for the PS/2 keyboard, Acpi(PNP0604) for the
// floppy controller with or without a drive.
struct ScenarioLpc {
  size_t pci_function = 0;
  bool ps2_keyboard = true;
  enum class Floppy { kNone, kController, kDrive };
  Floppy floppy = Floppy::kNone;
};

// EFI_LOAD_OPTION attribute bits, as UEFI numbers them.
inline constexpr uint32_t kLoadOptionActive = 0x1;
inline constexpr uint32_t kLoadOptionForceReconnect = 0x2;
inline constexpr uint32_t kLoadOptionHidden = 0x8;

// A Driver#### or SysPrep#### option whose file is one of a disk's files.
struct ScenarioLoadOption {
  uint16_t number = 0;
  std::string description;
  uint32_t attributes = 0;  // LOAD_OPTION_* bits
  size_t disk = 0;          // index into Scenario::disks
  size_t file = 0;          // index into that disk's files
  Bytes optional_data;
};

// One of a disk's files.
struct ScenarioFileRef {
  size_t disk = 0, file = 0;
};

// A GCD memory-space range added as reserved, with the capabilities its producer tagged it with.
struct ScenarioReservedRange {
  uint64_t base = 0, length = 0, capabilities = 0;
};

struct ScenarioPlatform {
  std::optional<uint32_t> processor_signature;  // CPUID leaf 1 EAX
  std::vector<ScenarioDisplay> displays;
  std::vector<ScenarioKeyboard> keyboards;
  std::vector<ScenarioKey> keys;  // fed to the first keyboard: the PS/2 one, else keyboards[0]
  std::optional<ScenarioLpc> lpc;
  bool boot_engine = false;  // the platform's boot flow: boots the first BootOrder entry it can
  // Test applications (test_apps/NAME.efi) in the DXE volume that the dispatcher finds only
  // when DXE services Dispatch() is called again.
  std::vector<std::string> pending_drivers;
  std::vector<ScenarioReservedRange> reserved_memory;
  std::vector<ScenarioLoadOption> driver_options, sysprep_options;
  // Files a platform driver blocks through the boot manager's image-load policy (SetDevicePolicy
  // with verdict 1) as the BDS phase begins: the image security driver then refuses them with
  // EFI_SECURITY_VIOLATION.
  std::vector<ScenarioFileRef> blocked_files;
  // Unset: the options' numbers in the order listed (no order variable when there is none).
  std::optional<std::vector<uint16_t>> driver_order, sysprep_order;

  // Whether the machine has a console splitter and console devices at all.
  bool HasConsoles() const { return !displays.empty() || !keyboards.empty() || lpc.has_value(); }
};

// Parses the "platform" section at `path` into scenario.platform; the devices and disks it names
// are already parsed. Throws ScenarioError naming the first bad field.
void ParsePlatformSection(const nlohmann::json &section, const std::string &path, Scenario &scenario);

}  // namespace sim
