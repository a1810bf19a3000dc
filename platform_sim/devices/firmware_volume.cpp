/*
 * Models a firmware volume as a header in zeroed memory plus a separate table of files and their
 * sections. The constructor settles the memory, the device path and the protocol instances, and
 * Publish then puts them on a handle. Callers reach the object through static thunks that check
 * arguments and recover the owner. File contents are served from the table and are not laid out in
 * the volume's memory.
 */
#include "platform_sim/devices/firmware_volume.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

FirmwareVolume::FirmwareVolume(Platform &platform, const FirmwareVolumeSpec &spec)
    : platform_(platform), spec_(spec) {
  // The header is copied to the start of the memory below, so a shorter length would let that copy
  // run past the end.
  if (spec_.length < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) spec_.length = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  if (spec_.memory != nullptr) {
    base_ = spec_.memory;
    // Rounded up to whole 8-byte entries, as the spec asks of supplied memory: a length of 100
    // clears 13 entries, or 104 bytes. Contents left by an earlier volume are wiped.
    std::memset(base_, 0, (spec_.length + 7) / 8 * sizeof(UINT64));
  } else {
    memory_.assign((spec_.length + 7) / 8, 0);
    base_ = memory_.data();
  }
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FvLength = spec_.length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.HeaderLength = sizeof header;
  header.Revision = 2;
  std::memcpy(base_, &header, sizeof header);

  if (spec_.pathKind == FvPathKind::MemoryMapped) {
    // The end address is inclusive: base 0x100000 with length 0x10000 ends at 0x10FFFF.
    path_ = DevicePathBuilder().MemoryMapped(EfiMemoryMappedIO, Base(), Base() + spec_.length - 1).Build();
  } else {
    path_ = DevicePathBuilder().Append(spec_.parentPath).Fv(spec_.name).Build();
  }

  fv2_.owner = this;
  fv2_.protocol.ReadSection = ReadSectionThunk;
  fv2_.protocol.KeySize = 8;
  fv2_.protocol.ParentHandle = spec_.parentHandle;
  fvb_.owner = this;
  fvb_.protocol.GetPhysicalAddress = PhysicalAddressThunk;
  fvb_.protocol.ParentHandle = spec_.parentHandle;
}

FirmwareVolume::~FirmwareVolume() = default;

void FirmwareVolume::AddSection(const EFI_GUID &file, FvSection section) {
  files_[file].push_back(std::move(section));
}

void FirmwareVolume::AddImageFile(const EFI_GUID &file, const std::vector<UINT8> &image) {
  AddSection(file, FvSection{EFI_SECTION_PE32, image});
  // The image is kept as a section for ReadSection and also registered with the platform under its
  // file path, so both routes find the same bytes.
  platform_.AddFile(FilePath(file), image, 0, true);
}

DevicePathBytes FirmwareVolume::FilePath(const EFI_GUID &file) const {
  return DevicePathBuilder().Append(path_).FvFile(file).Build();
}

EFI_STATUS FirmwareVolume::Publish() {
  // A second call would otherwise install the same protocols again on the handle already held.
  if (handle_ != nullptr) return EFI_ALREADY_STARTED;
  // The interfaces are members of this object, so it has to outlive their use through the handle.
  return platform_.Handles().InstallMultiple(&handle_,
                                             {{&EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv2_.protocol},
                                              {&EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &fvb_.protocol},
                                              {&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data()}});
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self,
                                                   const EFI_GUID *name, EFI_SECTION_TYPE type,
                                                   UINTN instance, void **buffer, UINTN *size,
                                                   UINT32 *authentication) {
  if (self == nullptr || name == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr)
    return EFI_INVALID_PARAMETER;
  auto *owner = reinterpret_cast<const Fv2Instance *>(self)->owner;
  *authentication = 0;
  return owner->ReadSection(*name, type, instance, buffer, size);
}

EFI_STATUS FirmwareVolume::ReadSection(const EFI_GUID &name, EFI_SECTION_TYPE type, UINTN instance,
                                       void **buffer, UINTN *size) {
  // Calls the thunk refuses for a null argument are not counted, while lookups that find nothing
  // are.
  ++readSectionCalls_;
  auto file = files_.find(name);
  if (file == files_.end()) return EFI_NOT_FOUND;
  const FvSection *found = nullptr;
  for (const FvSection &section : file->second) {
    // Sections of other types do not use up the instance number: with RAW, PE32, RAW, instance 1
    // of RAW is the third section.
    if (section.type != type) continue;
    if (instance == 0) {
      found = &section;
      break;
    }
    --instance;
  }
  if (found == nullptr) return EFI_NOT_FOUND;
  // With a null buffer the incoming size is ignored and pool memory is allocated, which the caller
  // has to free.
  if (*buffer == nullptr) {
    if (EFI_ERROR(platform_.Memory().AllocatePool(EfiBootServicesData, found->data.size(), buffer)))
      return EFI_OUT_OF_RESOURCES;
  } else if (*size < found->data.size()) {
    // A short buffer gets as much as fits, and then the full size is reported: 4 bytes offered for
    // a 10-byte section receive 4 bytes and a size of 10. The copy must come first, as the next
    // line overwrites the capacity.
    std::memcpy(*buffer, found->data.data(), *size);
    *size = found->data.size();
    return EFI_WARN_BUFFER_TOO_SMALL;
  }
  std::memcpy(*buffer, found->data.data(), found->data.size());
  *size = found->data.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FirmwareVolume::PhysicalAddressThunk(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL *self,
                                                       EFI_PHYSICAL_ADDRESS *address) {
  if (self == nullptr || address == nullptr) return EFI_INVALID_PARAMETER;
  auto *owner = reinterpret_cast<const FvbInstance *>(self)->owner;
  // A status set through FailPhysicalAddress is returned before the output is touched.
  if (EFI_ERROR(owner->physicalAddressStatus_)) return owner->physicalAddressStatus_;
  *address = owner->Base();
  return EFI_SUCCESS;
}

}  // namespace sim
