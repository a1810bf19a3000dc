/*
 * Builds a BBS table and its description strings in host memory and serves them through the legacy
 * BIOS protocol. AddEntry fills table_ and strings_ together, GetBbsInfo hands out the table
 * itself, and Install maps the string bytes at the address the entries' segment and offset refer
 * to.
 */
#include "platform_sim/devices/legacy_bios.h"

#include <cstring>

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"

namespace sim {

LegacyBios::LegacyBios(Platform &platform) : platform_(platform) {
  interface_.protocol.GetBbsInfo = GetBbsInfo;
  interface_.owner = this;
  // The reservation covers 64 entries; one more would reallocate and invalidate references from
  // AddEntry and pointers from GetBbsInfo.
  table_.reserve(64);  // entries handed out stay where they are
}

BBS_TABLE &LegacyBios::AddEntry(UINT16 deviceType, UINT32 bus, UINT32 device, UINT32 function,
                                const std::string &description, void *handle, UINT16 bootPriority) {
  BBS_TABLE entry{};
  entry.BootPriority = bootPriority;
  entry.Bus = bus;
  entry.Device = device;
  entry.Function = function;
  entry.DeviceType = deviceType;
  if (!description.empty() && strings_.size() + description.size() + 1 <= kStringAreaSize) {
    const UINT64 at = kStringArea + strings_.size();
    // Real mode computes segment * 16 + offset. With 0x25 bytes already stored, the address
    // 0xE0025 becomes E002:0005. An entry without a string keeps 0:0.
    entry.DescStringSegment = static_cast<UINT16>(at >> 4);
    entry.DescStringOffset = static_cast<UINT16>(at & 0xF);
    strings_.insert(strings_.end(), description.begin(), description.end());
    strings_.push_back(0);
  }
  const UINT64 value = reinterpret_cast<UINT64>(handle);
  // The pointer is split into halves: 0x123456789 gives IBV1 0x23456789 and IBV2 1.
  entry.IBV1 = static_cast<UINT32>(value);
  entry.IBV2 = static_cast<UINT32>(value >> 32);
  table_.push_back(entry);
  return table_.back();
}

EFI_STATUS LegacyBios::Install() {
  // The string area of real-mode memory; bytes beyond the strings read 0.
  platform_.Cpu().MapMmio(
      kStringArea, kStringAreaSize,
      [this](uint64_t offset, uint8_t width) {
        // Reads strings_ at access time, so descriptions added after Install are visible too.
        // Bytes combine lowest address first: 41 42 read as two bytes gives 0x4241. The lambda
        // holds this, so the object must outlive the mapping.
        uint64_t value = 0;
        for (uint8_t i = 0; i < width; ++i) {
          const uint64_t at = offset + i;
          if (at < strings_.size()) value |= static_cast<uint64_t>(strings_[at]) << (8 * i);
        }
        return value;
      },
      [](uint64_t, uint8_t, uint64_t) {});
  EFI_HANDLE handle = nullptr;
  return platform_.BootServices()->InstallProtocolInterface(&handle, &EFI_LEGACY_BIOS_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &interface_.protocol);
}

EFI_STATUS EFIAPI LegacyBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, void **HddInfo,
                                         UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  LegacyBios &self = *reinterpret_cast<Interface *>(This)->owner;
  if (HddCount == nullptr || HddInfo == nullptr || BbsCount == nullptr || BbsTable == nullptr)
    return EFI_INVALID_PARAMETER;
  *HddCount = 0;
  *HddInfo = nullptr;
  *BbsCount = static_cast<UINT16>(self.table_.size());
  *BbsTable = self.table_.data();
  return EFI_SUCCESS;
}

}  // namespace sim
