/*
 * Assembles a HOB list in two stages. The Add methods build a HOB structure or body and pass it to
 * Append, which puts a generic header in front and stores the padded bytes in one growing buffer.
 * Build then copies that buffer between a fresh handoff HOB and an end HOB. The buffer is kept, so
 * more HOBs can be added and Build called again, but that replaces the list returned before.
 */
#include "platform_sim/dxe/hob_builder.h"

#include <cstring>

namespace sim {

namespace {

// The span points into `value` and copies nothing, so it is valid only while that object lives.
// The locals in the Add methods outlast their Append call.
template <typename T>
std::span<const uint8_t> BytesOf(const T &value) {
  return {reinterpret_cast<const uint8_t *>(&value), sizeof value};
}

// The body of a HOB: its structure without the generic header.
template <typename T>
std::span<const uint8_t> BodyOf(const T &hob) {
  // T must begin with the generic header. Callers leave that header empty because Append writes
  // the real one with the final length.
  return BytesOf(hob).subspan(sizeof(EFI_HOB_GENERIC_HEADER));
}

}  // namespace

// Like the other setters, this affects only the next Build(), not a list already built.
HobBuilder &HobBuilder::SetBootMode(UINT32 boot_mode) {
  boot_mode_ = boot_mode;
  return *this;
}

HobBuilder &HobBuilder::SetPhitMemory(uint64_t top, uint64_t bottom, uint64_t free_top,
                                      uint64_t free_bottom) {
  memory_top_ = top, memory_bottom_ = bottom, free_top_ = free_top, free_bottom_ = free_bottom;
  return *this;
}

HobBuilder &HobBuilder::Append(UINT16 type, std::span<const uint8_t> body) {
  // Rounds header plus body up to a multiple of 8, so the next HOB starts aligned. A 5-byte body
  // gives 8 + 5 = 13, rounded to 16.
  const size_t length = (sizeof(EFI_HOB_GENERIC_HEADER) + body.size() + 7) & ~size_t{7};
  EFI_HOB_GENERIC_HEADER header{type, static_cast<UINT16>(length), 0};
  const size_t at = hobs_.size();
  // Growing with zeros first means the padding after the body needs no separate write.
  hobs_.resize(at + length, 0);
  std::memcpy(hobs_.data() + at, &header, sizeof header);
  if (!body.empty()) std::memcpy(hobs_.data() + at + sizeof header, body.data(), body.size());
  return *this;
}

// The GUID leads the body and the data follows. The stored length includes padding: 4 data bytes
// give 8 + 16 + 4 = 28, rounded to 32, so a reader working from the length sees 8 data bytes.
HobBuilder &HobBuilder::AddGuidHob(const EFI_GUID &name, std::span<const uint8_t> data) {
  std::vector<uint8_t> body(sizeof name + data.size());
  std::memcpy(body.data(), &name, sizeof name);
  if (!data.empty()) std::memcpy(body.data() + sizeof name, data.data(), data.size());
  return Append(EFI_HOB_TYPE_GUID_EXTENSION, body);
}

// Only the address and length are recorded. The volume itself is not read or copied, which also
// holds for the other volume HOBs and for capsules.
HobBuilder &HobBuilder::AddFirmwareVolume(uint64_t base, uint64_t length) {
  EFI_HOB_FIRMWARE_VOLUME hob{{}, base, length};
  return Append(EFI_HOB_TYPE_FV, BodyOf(hob));
}

HobBuilder &HobBuilder::AddFirmwareVolume2(uint64_t base, uint64_t length, const EFI_GUID &fv_name,
                                           const EFI_GUID &file_name) {
  EFI_HOB_FIRMWARE_VOLUME2 hob{{}, base, length, fv_name, file_name};
  return Append(EFI_HOB_TYPE_FV2, BodyOf(hob));
}

HobBuilder &HobBuilder::AddFirmwareVolume3(uint64_t base, uint64_t length, UINT32 authentication_status,
                                           bool extracted, const EFI_GUID &fv_name,
                                           const EFI_GUID &file_name) {
  EFI_HOB_FIRMWARE_VOLUME3 hob{};
  hob.BaseAddress = base;
  hob.Length = length;
  hob.AuthenticationStatus = authentication_status;
  hob.ExtractedFv = extracted ? TRUE : FALSE;
  hob.FvName = fv_name;
  hob.FileName = file_name;
  return Append(EFI_HOB_TYPE_FV3, BodyOf(hob));
}

HobBuilder &HobBuilder::AddCapsule(uint64_t base, uint64_t length) {
  EFI_HOB_UEFI_CAPSULE hob{{}, base, length};
  return Append(EFI_HOB_TYPE_UEFI_CAPSULE, BodyOf(hob));
}

HobBuilder &HobBuilder::AddMemoryAllocation(uint64_t base, uint64_t length, EFI_MEMORY_TYPE type,
                                            const EFI_GUID &name) {
  EFI_HOB_MEMORY_ALLOCATION hob{};
  hob.AllocDescriptor.Name = name;
  hob.AllocDescriptor.MemoryBaseAddress = base;
  hob.AllocDescriptor.MemoryLength = length;
  hob.AllocDescriptor.MemoryType = type;
  return Append(EFI_HOB_TYPE_MEMORY_ALLOCATION, BodyOf(hob));
}

HobBuilder &HobBuilder::AddResourceDescriptor(UINT32 resource_type, UINT32 attributes, uint64_t base,
                                              uint64_t length, const EFI_GUID &owner) {
  EFI_HOB_RESOURCE_DESCRIPTOR hob{{}, owner, resource_type, attributes, base, length};
  return Append(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, BodyOf(hob));
}

std::span<const uint8_t> HobBuilder::Build() {
  const size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + hobs_.size() + sizeof(EFI_HOB_GENERIC_HEADER);
  // Each part is a multiple of 8 bytes, so the division is exact. With no HOBs added the total is
  // 56 + 8 = 64 bytes, or 8 words.
  storage_.assign(total / 8, 0);
  auto *bytes = reinterpret_cast<uint8_t *>(storage_.data());

  const size_t end_offset = total - sizeof(EFI_HOB_GENERIC_HEADER);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof phit, 0};
  phit.Version = 0x0009;  // EFI_HOB_HANDOFF_TABLE_VERSION
  phit.BootMode = boot_mode_;
  phit.EfiMemoryTop = memory_top_;
  phit.EfiMemoryBottom = memory_bottom_;
  phit.EfiFreeMemoryTop = free_top_;
  phit.EfiFreeMemoryBottom = free_bottom_;
  // An absolute address, so it can be computed only once storage_ has its final size. A copy of
  // the list made elsewhere would still point into this buffer.
  phit.EfiEndOfHobList = reinterpret_cast<uintptr_t>(bytes + end_offset);
  std::memcpy(bytes, &phit, sizeof phit);
  if (!hobs_.empty()) std::memcpy(bytes + sizeof phit, hobs_.data(), hobs_.size());
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof end, 0};
  std::memcpy(bytes + end_offset, &end, sizeof end);
  return {bytes, total};
}

}  // namespace sim
