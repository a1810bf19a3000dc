// Pool services for the image-format tests (a fresh simulated machine under the support
// library) and short ways to build _ORVPFAT headers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_manager/bios_guard/image_format/pfat_image.h"
#include "firmware_support/services.h"
#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "platform_sim/platform.h"

class PfatPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeFirmwareServices(platform.CoreImageHandle(), platform.SystemTable());
    counting_ = *platform.BootServices();
    counting_.AllocatePool = &CountedAllocatePool;
    gServices.BootServices = &counting_;
    allocations_left_ = -1;
    real_allocate_ = platform.BootServices()->AllocatePool;
  }
  void TearDown() override { EXPECT_TRUE(platform.Leaks().empty()) << platform.Leaks().front(); }
  // The next `count` pool allocations succeed, later ones fail.
  void FailAllocationsAfter(int count) { allocations_left_ = count; }

  sim::Platform platform;

 private:
  static EFI_STATUS EFIAPI CountedAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    if (allocations_left_ == 0) return EFI_OUT_OF_RESOURCES;
    if (allocations_left_ > 0) --allocations_left_;
    return real_allocate_(type, size, buffer);
  }
  static inline int allocations_left_ = -1;
  static inline decltype(EFI_BOOT_SERVICES::AllocatePool) real_allocate_ = nullptr;
  EFI_BOOT_SERVICES counting_{};
};

inline PfatImage ViewOf(const std::vector<uint8_t> &bytes) {
  return {bytes.data(), bytes.size()};
}

// "F NAME COUNT rest\r\n" lines, `count` of them, each with one package.
inline std::string RegionLines(int count, const std::string &flag_and_count = "1 R%d 1") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string line = flag_and_count;
    const size_t at = line.find("%d");
    if (at != std::string::npos) line.replace(at, 2, std::to_string(i));
    out += line + " x\r\n";
  }
  return out;
}
