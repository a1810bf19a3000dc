// A freshly loaded flash agent on a simulated machine holding this build's running firmware.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_agent/agent_state.h"
#include "flash_agent/config_block.h"
#include "flash_agent/update_sequence.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/windows_fake.h"
#include "tests/flash_agent/images.h"

using namespace agent_images;

class AgentTest : public ::testing::Test {
 protected:
  // Tests with case tables also call this by hand before each row, so whatever a row can change
  // has to be reset here. The flash is set after HWSIM_Reset, so that the reset can't discard it.
  void SetUp() override {
    HWSIM_Reset();
    ResetFakeWindows();
    ResetAgentState();
    SetFlash(MakeFlash(BootEfi{}));
    TVEX_caller_id = 0x0100;
  }
  void TearDown() override {
    EXPECT_EQ(HWSIM_Counter(HWSIM_LIVE_ROM_DATA), 0u) << "flash data left after the call";
  }

  void SetFlash(const std::vector<uint8_t> &flash) {
    HWSIM_SetFlash(flash.data(), static_cast<UINT32>(flash.size()));
  }
  TevoFirmwareHeaderFields &Cfg() { return Config(); }

  UINT32 Check(std::vector<uint8_t> &image, UINT32 flags = 0) {
    return TVEX_check_bios_image(image.data(), nullptr, flags);
  }
  UINT32 Update(std::vector<uint8_t> &image, UINT32 flags = 0) {
    return TVEX_update_bios_firmware(image.data(), nullptr, flags);
  }

  // Compares whole lines, so a line that merely contains the text doesn't count.
  static bool Logged(const std::string &line) {
    for (UINT32 i = 0; i < HWSIM_LogLineCount(); ++i) {
      if (line == HWSIM_LogLine(i)) return true;
    }
    return false;
  }
  // The last log line made of "STEP" and one more character, such as "STEP9", or an empty string
  // when no step was logged.
  static std::string LastStep() {
    std::string step;
    for (UINT32 i = 0; i < HWSIM_LogLineCount(); ++i) {
      std::string line = HWSIM_LogLine(i);
      if (line.size() == 5 && line.rfind("STEP", 0) == 0) step = line;
    }
    return step;
  }
  static std::string Message() { return TVEX_message; }
  // What the simulated command port and host saw of the region pass.
  static std::vector<std::string> PortEvents() {
    std::vector<std::string> events;
    for (UINT32 i = 0; i < HWSIM_PortEventCount(); ++i) events.push_back(HWSIM_PortEvent(i));
    return events;
  }

  // Firmware-reported BIOS Guard with a whole-image SMI named in the configuration.
  void UseFirmwareBiosGuard() {
    // Both configuration switches are cleared, which leaves the simulated machine as the only one
    // reporting BIOS Guard.
    Cfg().BiosGuardSupport = 0;
    Cfg().BIOS_GUARD_MEUD_SUPPORT = 0;
    Cfg().BiosFlashTransferSmiNumber = 0x40;
    HWSIM_Set(HWSIM_BIOS_GUARD_ACTIVE, 1);
  }
  // The whole-image SMI secure flash (no BIOS Guard anywhere).
  void UseSmiSecureFlash() {
    Cfg().BiosGuardSupport = 0;
    Cfg().BIOS_GUARD_MEUD_SUPPORT = 0;
    Cfg().BiosFlashTransferSmiNumber = 0x40;
    HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, 0x40);
  }
  // capsuleImageSize only goes into the header; the vector's real length is `bytes`, so a test can
  // make the two disagree. The record stays at kImageRecordOffset from the start of the vector,
  // header included, so `bytes` must reach beyond it.
  static std::vector<uint8_t> Capsule(uint32_t capsuleImageSize, uint32_t bytes = 0x800 + kCapImageSize) {
    std::vector<uint8_t> image = MakeImage(BootEfi{}, bytes);
    PutCapsuleHeader(image, capsuleImageSize);
    return image;
  }
};

// The five region sizes add up to 0xBC0000 bytes, which is 0xBC0 (3008) blocks of 0x1000 bytes.
constexpr UINT32 kRegionBlocks = (0xD0000 + 0x60000 + 0x30000 + 0x900000 + 0x160000) / 0x1000;
