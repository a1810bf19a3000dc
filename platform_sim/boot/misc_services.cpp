#include "platform_sim/boot/misc_services.h"

#include <array>

#include "platform_sim/boot/boot_end.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"

namespace sim {

namespace {

// The reflected CRC-32 (polynomial 0xEDB88320) one byte at a time: the table a bytewise loop
// would compute bit by bit, made once at compile time.
constexpr std::array<UINT32, 256> MakeCrc32Table() {
  std::array<UINT32, 256> table{};
  for (UINT32 n = 0; n < 256; ++n) {
    UINT32 crc = n;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    table[n] = crc;
  }
  return table;
}
constexpr std::array<UINT32, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

}  // namespace

UINT32 UefiCrc32(const void *data, size_t size) {
  const UINT8 *p = static_cast<const UINT8 *>(data);
  UINT32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ p[i]) & 0xFF];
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
