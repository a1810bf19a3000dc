// LoadImage, StartImage, Exit and UnloadImage of the simulated core, and the file sources that
// LoadImage reads from when it is given a device path instead of a buffer.
//
// The security architectural protocols are consulted as a PI core does: Security2
// FileAuthentication(path, buffer, size, BootPolicy) when it is installed (and then, for images
// from a firmware volume, Security FileAuthenticationState as well), otherwise Security
// FileAuthenticationState(AuthenticationStatus, path). EFI_SECURITY_VIOLATION keeps the image
// loaded but StartImage refuses it (a deferred image); any other error unloads it. The calls go
// through Security(), where an observer can watch them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/boot/image_format.h"
#include "platform_sim/boot/security_calls.h"

namespace sim {

class Platform;

// A file LoadImage can read through its device path.
struct SimFile {
  std::vector<UINT8> bytes;
  UINT32 authenticationStatus = 0;  // as a firmware volume read would report it
  bool fromFirmwareVolume = false;
};

// What became of one LoadImage and the image it produced, for reports.
struct ImageRecord {
  EFI_HANDLE handle = nullptr;  // NULL when the load failed
  std::string name;
  DevicePathBytes path;  // as given to LoadImage (empty for a buffer without a path)
  UINT16 subsystem = 0;
  EFI_STATUS loadStatus = EFI_SUCCESS;
  bool started = false;
  uint64_t startTimeUs = 0;  // the virtual time StartImage was called at
  EFI_STATUS startStatus = EFI_SUCCESS;
  bool unloaded = false;
};

struct NativeImage {
  std::vector<UINT8> buffer;  // for LoadImage(SourceBuffer)
  DevicePathBytes path;       // for LoadImage(DevicePath); the buffer is registered there
};

class ImageServices {
 public:
  explicit ImageServices(Platform &platform);
  ~ImageServices();

  // Boot services.
  EFI_STATUS LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *devicePath,
                       void *source, UINTN sourceSize, EFI_HANDLE *imageHandle);
  EFI_STATUS StartImage(EFI_HANDLE imageHandle, UINTN *exitDataSize, CHAR16 **exitData);
  EFI_STATUS Exit(EFI_HANDLE imageHandle, EFI_STATUS exitStatus, UINTN exitDataSize, CHAR16 *exitData);
  EFI_STATUS UnloadImage(EFI_HANDLE imageHandle);

  // Simulator side.
  // The DXE core's own image handle (parent of the images the platform loads).
  void CreateCoreImage();
  EFI_HANDLE CoreImage() const { return coreImage_; }
  // The image whose code is running (innermost StartImage), or the core image.
  EFI_HANDLE RunningImage() const;
  std::string ImageName(EFI_HANDLE image) const;  // empty for unknown handles
  bool IsImage(EFI_HANDLE image) const { return images_.count(image) != 0; }
  void AddFormat(std::unique_ptr<ImageFormat> format);  // asked before the ones added earlier
  void AddFile(const DevicePathBytes &path, SimFile file);
  // hiiPackageList: the package list a PE image would carry in its resource section (may be empty).
  NativeImage RegisterNativeImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem,
                                  std::vector<UINT8> hiiPackageList = {});
  const std::vector<ImageRecord> &Records() const { return records_; }
  // The core's calls into the security protocols (LoadImage's and ConnectController's), and
  // where an observer of them is registered.
  SecurityCalls &Security() { return security_; }
  // Unloads every image still loaded (platform teardown).
  void UnloadAll();

 private:
  struct Image;
  EFI_STATUS ReadFile(EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN bootPolicy, std::vector<UINT8> *bytes,
                      SimFile *info);
  EFI_STATUS Authenticate(EFI_DEVICE_PATH_PROTOCOL *path, const std::vector<UINT8> &bytes, BOOLEAN bootPolicy,
                          const SimFile &info);
  void Unload(Image *image);
  Image *Find(EFI_HANDLE handle) const;

  Platform &platform_;
  EFI_HANDLE coreImage_ = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL coreLoadedImage_{};
  std::vector<std::unique_ptr<ImageFormat>> formats_;
  std::map<DevicePathBytes, SimFile> files_;
  std::vector<NativeImageEntry> natives_;
  std::map<EFI_HANDLE, std::unique_ptr<Image>> images_;
  std::vector<Image *> running_;
  std::vector<ImageRecord> records_;
  SecurityCalls security_;
};

}  // namespace sim
