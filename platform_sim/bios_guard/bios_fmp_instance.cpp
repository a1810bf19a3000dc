/*
 * Simulates a firmware-management protocol whose answers are shaped by options. The constructor
 * fills the function table, Publish installs it, and the static callbacks get from the protocol
 * pointer back to their object, where they count calls. The installed interface points into the
 * object, so the object must stay alive while callers can reach it.
 */
#include "platform_sim/bios_guard/bios_fmp_instance.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI Unsupported() {
  return EFI_UNSUPPORTED;
}

// Lets one function fill every unsupported slot by casting it to that slot's type; it reads none
// of the arguments.
template <typename Fn>
Fn UnsupportedAs() {
  return reinterpret_cast<Fn>(&Unsupported);
}

}  // namespace

BiosFmpInstance::BiosFmpInstance(Platform &platform, BiosFmpOptions options)
    : platform_(platform), options_(std::move(options)) {
  holder_.owner = this;
  holder_.protocol.GetImageInfo = &GetImageInfo;
  holder_.protocol.GetImage = UnsupportedAs<decltype(holder_.protocol.GetImage)>();
  holder_.protocol.SetImage = &OwnSetImage;
  holder_.protocol.CheckImage = UnsupportedAs<decltype(holder_.protocol.CheckImage)>();
  holder_.protocol.GetPackageInfo = UnsupportedAs<decltype(holder_.protocol.GetPackageInfo)>();
  holder_.protocol.SetPackageInfo = UnsupportedAs<decltype(holder_.protocol.SetPackageInfo)>();
}

BiosFmpInstance::~BiosFmpInstance() = default;

EFI_STATUS BiosFmpInstance::Publish() {
  // handle_ starts as null, which makes the first install create a new handle.
  return platform_.BootServices()->InstallProtocolInterface(&handle_, &EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID,
                                                            EFI_NATIVE_INTERFACE, &holder_.protocol);
}

BiosFmpInstance &BiosFmpInstance::From(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This) {
  // Works because protocol is the first member of Holder, so both share an address. A copied
  // protocol table outside a Holder could not be used here.
  return *reinterpret_cast<Holder *>(This)->owner;
}

EFI_STATUS EFIAPI BiosFmpInstance::GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                                                EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
                                                UINT32 *DescriptorVersion, UINT8 *DescriptorCount,
                                                UINTN *DescriptorSize, UINT32 *PackageVersion,
                                                CHAR16 **PackageVersionName) {
  BiosFmpInstance &self = From(This);
  // Counted before the argument checks, so size queries and rejected calls are included.
  ++self.get_image_info_calls_;
  if (ImageInfoSize == nullptr) return EFI_INVALID_PARAMETER;
  // This size sets what the caller must supply and how much is copied, while DescriptorSize below
  // stays that of a whole descriptor.
  const size_t size = self.options_.reported_size.value_or(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR));
  if (*ImageInfoSize < size || ImageInfo == nullptr) {
    *ImageInfoSize = size;
    if (self.options_.size_query_status != EFI_BUFFER_TOO_SMALL) return self.options_.size_query_status;
    return EFI_BUFFER_TOO_SMALL;
  }
  *ImageInfoSize = size;
  EFI_FIRMWARE_IMAGE_DESCRIPTOR descriptor{};
  descriptor.ImageIndex = 1;
  descriptor.ImageTypeId = self.options_.image_type;
  descriptor.ImageId = 1;
  descriptor.Version = 0x10000;
  descriptor.Size = 0x40000;
  // Copies the smaller of the two sizes: a short reported size truncates the descriptor, and a
  // long one leaves the rest of the buffer untouched.
  std::memcpy(ImageInfo, &descriptor, size < sizeof descriptor ? size : sizeof descriptor);
  if (DescriptorVersion) *DescriptorVersion = EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION;
  if (DescriptorCount) *DescriptorCount = self.options_.descriptor_count;
  if (DescriptorSize) *DescriptorSize = sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
  if (PackageVersion) *PackageVersion = 0xFFFFFFFF;
  if (PackageVersionName) {
    *PackageVersionName = nullptr;
    if (self.options_.package_name) {
      static const char16_t kName[] = u"BIOS";
      void *copy = nullptr;
      // The caller owns this block. Its 10 bytes are four characters and the terminator; if
      // allocation fails, the name stays null and the call still succeeds.
      if (self.platform_.BootServices()->AllocatePool(EfiBootServicesData, sizeof kName, &copy) ==
          EFI_SUCCESS) {
        std::memcpy(copy, kName, sizeof kName);
        *PackageVersionName = static_cast<CHAR16 *>(copy);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BiosFmpInstance::OwnSetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8, const void *,
                                               UINTN, const void *,
                                               EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS, CHAR16 **) {
  ++From(This).own_set_image_calls_;
  return EFI_SUCCESS;
}

}  // namespace sim
