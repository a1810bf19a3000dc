// A firmware-management protocol instance for one firmware image, as other platform firmware
// would provide it: one descriptor (image index 1) of the given type, and its own SetImage,
// which only records that it was called. Its descriptor buffer and package-version name come
// from boot-services pool, as UEFI requires, so that the caller's frees can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/firmware_management.h"

namespace sim {

class Platform;

struct BiosFmpOptions {
  EFI_GUID image_type{};
  uint8_t descriptor_count = 1;
  // GetImageInfo's first answer; anything but EFI_BUFFER_TOO_SMALL means "no information".
  EFI_STATUS size_query_status = EFI_BUFFER_TOO_SMALL;
  std::optional<size_t> reported_size;  // default: one whole descriptor
  bool package_name = true;
};

class BiosFmpInstance {
 public:
  BiosFmpInstance(Platform &platform, BiosFmpOptions options);
  ~BiosFmpInstance();
  BiosFmpInstance(const BiosFmpInstance &) = delete;
  BiosFmpInstance &operator=(const BiosFmpInstance &) = delete;

  EFI_STATUS Publish();  // on a handle of its own
  EFI_HANDLE Handle() const { return handle_; }
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *Protocol() { return &holder_.protocol; }
  // The instance's own SetImage, still in place when nothing hooked it.
  bool SetImageIsOwn() const { return holder_.protocol.SetImage == &OwnSetImage; }
  int OwnSetImageCalls() const { return own_set_image_calls_; }
  int GetImageInfoCalls() const { return get_image_info_calls_; }

 private:
  struct Holder {
    EFI_FIRMWARE_MANAGEMENT_PROTOCOL protocol;  // first: This leads back to the holder
    BiosFmpInstance *owner;
  };
  static BiosFmpInstance &From(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize,
                                        EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo, UINT32 *DescriptorVersion,
                                        UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
                                        CHAR16 **PackageVersionName);
  static EFI_STATUS EFIAPI OwnSetImage(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINT8 ImageIndex,
                                       const void *Image, UINTN ImageSize, const void *VendorCode,
                                       EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                                       CHAR16 **AbortReason);

  Platform &platform_;
  BiosFmpOptions options_;
  Holder holder_{};
  EFI_HANDLE handle_ = nullptr;
  int own_set_image_calls_ = 0;
  int get_image_info_calls_ = 0;
};

}  // namespace sim
