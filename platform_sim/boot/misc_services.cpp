#include "platform_sim/boot/misc_services.h"

#include <array>

#include "platform_sim/boot/boot_end.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"

namespace sim {

namespace {

// The reflected CRC-32 (polynomial 0xEDB88320), eight bytes a step: table k gives the CRC of a
// byte followed by k zero bytes, so the eight lookups of a step are independent. The tables are
// what a bitwise loop computes, made once at compile time. (Table headers are checked at every
// image start, so this runs often.)
using Crc32Tables = std::array<std::array<UINT32, 256>, 8>;
constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables tables{};
  for (UINT32 n = 0; n < 256; ++n) {
    UINT32 crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    tables[0][n] = crc;
  }
  for (size_t k = 1; k < 8; ++k)
    for (UINT32 n = 0; n < 256; ++n)
      tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
  return tables;
}
constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();
static_assert(kCrc32Tables[0][1] == 0x77073096u && kCrc32Tables[0][255] == 0x2D02EF8Du);

}  // namespace

UINT32 UefiCrc32(const void *data, size_t size) {
  const UINT8 *p = static_cast<const UINT8 *>(data);
  const auto &t = kCrc32Tables;
  UINT32 crc = 0xFFFFFFFFu;
  for (; size >= 8; size -= 8, p += 8) {
    const UINT32 low = crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<UINT32>(p[3]) << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; size > 0; --size) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

EFI_STATUS MiscServices::Stall(UINTN microseconds) {
  stalled_ += microseconds;
  platform_.Events().AdvanceTime(UINT64{microseconds} * 10);
  return EFI_SUCCESS;
}

EFI_STATUS MiscServices::GetNextMonotonicCount(UINT64 *count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++monotonic_;
  return EFI_SUCCESS;
}

EFI_STATUS MiscServices::SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, CHAR16 *data) {
  watchdog_.push_back(WatchdogSetting{timeout, code, platform_.Clock().Microseconds()});
  return EFI_SUCCESS;
}

EFI_STATUS MiscServices::CalculateCrc32(const void *data, UINTN size, UINT32 *crc) {
  if (data == nullptr || size == 0 || crc == nullptr) return EFI_INVALID_PARAMETER;
  *crc = UefiCrc32(data, size);
  return EFI_SUCCESS;
}

EFI_STATUS MiscServices::ExitBootServices(EFI_HANDLE image, UINTN mapKey, const void *caller) {
  if (!platform_.Images().IsImage(image)) {
    platform_.Misuse().Report("ExitBootServices", "ImageHandle is not an image handle");
    return EFI_INVALID_PARAMETER;
  }
  if (mapKey != platform_.Memory().MapKey()) return EFI_INVALID_PARAMETER;
  if (!exited_) {
    exited_ = true;
    platform_.Events().SignalGroup(kEventGroupExitBootServices);
  }
  // A program that leaves boot services hands the machine to an operating system: nothing the
  // simulator offers is valid any more, so its run, and the boot, end here. The host side (tests
  // calling the service themselves) gets the service's result.
  const EFI_HANDLE running = platform_.Images().RunningImage();
  if (running != platform_.CoreImageHandle()) {
    const ImageCode *code = FindImageCode(reinterpret_cast<uint64_t>(caller));
    throw BootEnded({BootEndRecord::Kind::kOsHandOff,
                     code != nullptr ? code->name : platform_.Images().ImageName(running), "ExitBootServices",
                     platform_.Clock().Microseconds()});
  }
  return EFI_SUCCESS;
}

}  // namespace sim
