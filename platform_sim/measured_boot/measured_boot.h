// The platform's measured-boot services as other firmware would provide them to the image
// security driver: the image measurement protocol (MeasurePeImage, MeasureGptDisk), a PCD
// database answering GetBool and taking SetBool, a device-path-to-text protocol and a presence-only TCG 1.2
// protocol. Each is installed on request on a handle of its own; every measurement asked for is
// recorded.
//
// The protocols' members carry no This pointer, so one MeasuredBoot serves at a time: the last
// one constructed, until it is destroyed.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware_support/uefi/device_path.h"
#include "image_security/policy_protocols.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {

class Platform;

// Measurements are numbered in the order they were asked for, across both kinds.
struct PeImageMeasurement {
  size_t sequence;
  UINT64 bootPolicy;
  const void *buffer;
  UINTN size;
  UINTN linkTimeBase;
  UINT16 imageType;
  void *deviceHandle;
  DevicePathBytes path;  // empty for a NULL path
};

struct GptDiskMeasurement {
  size_t sequence;
  // The nodes before the first end node, followed by a 4-byte end node: the caller may end a
  // path by overwriting a longer node.
  DevicePathBytes diskPath;
  EFI_STATUS result;
};

// Device-path text for the device-path-to-text protocol; nullopt when there is none.
using DevicePathTextConverter = std::optional<std::u16string> (*)(const EFI_DEVICE_PATH_PROTOCOL *path,
                                                                  bool displayOnly, bool allowShortcuts);

class MeasuredBoot {
 public:
  explicit MeasuredBoot(Platform &platform);
  ~MeasuredBoot();
  MeasuredBoot(const MeasuredBoot &) = delete;
  MeasuredBoot &operator=(const MeasuredBoot &) = delete;

  EFI_STATUS InstallImageMeasurement();
  // GetBool answers from `tokens`; a token missing there reads FALSE.
  EFI_STATUS InstallPcd(std::map<UINTN, bool> tokens = {});
  void SetPcdBool(UINTN token, bool value) { pcdTokens_[token] = value; }
  // SetBool calls of the firmware, in order (SetPcdBool is not one).
  struct PcdBoolSet {
    UINTN token;
    bool value;
    bool operator==(const PcdBoolSet &) const = default;
  };
  const std::vector<PcdBoolSet> &PcdBoolSets() const { return pcdSets_; }
  // ConvertDevicePathToText and ConvertDeviceNodeToText through `converter`, their text in a
  // pool block of the platform that the caller frees. firmware_path_text.h has the firmware
  // support library's converter.
  EFI_STATUS InstallDevicePathToText(DevicePathTextConverter converter);
  EFI_STATUS InstallTcg();

  // The next `count` MeasureGptDisk calls fail with EFI_DEVICE_ERROR (and are recorded).
  void FailNextGptDisks(size_t count) { failingGptDisks_ = count; }

  const std::vector<PeImageMeasurement> &PeImages() const { return peImages_; }
  const std::vector<GptDiskMeasurement> &GptDisks() const { return gptDisks_; }
  size_t TextConversions() const { return textConversions_; }
  void ClearRecords();

 private:
  static MeasuredBoot &Serving();
  static EFI_STATUS EFIAPI MeasurePeImage(UINT64 bootPolicy, const void *buffer, UINTN size,
                                          UINTN linkTimeBase, UINT16 imageType, void *deviceHandle,
                                          const EFI_DEVICE_PATH_PROTOCOL *path);
  static EFI_STATUS EFIAPI MeasureGptDisk(const EFI_DEVICE_PATH_PROTOCOL *diskPath);
  static BOOLEAN EFIAPI GetBool(UINTN token);
  static EFI_STATUS EFIAPI SetBool(UINTN token, BOOLEAN value);
  static CHAR16 *EFIAPI ConvertNode(const EFI_DEVICE_PATH_PROTOCOL *node, BOOLEAN displayOnly,
                                    BOOLEAN allowShortcuts);
  static CHAR16 *EFIAPI ConvertPath(const EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN displayOnly,
                                    BOOLEAN allowShortcuts);
  CHAR16 *PoolText(const std::optional<std::u16string> &text);
  EFI_STATUS InstallOnNewHandle(const EFI_GUID &protocol, void *iface);

  Platform &platform_;
  MeasuredBoot *previous_;
  ImageMeasurementProtocol measurement_{};
  PcdProtocol pcd_{};
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL toText_{};
  UINT64 tcg_ = 0;  // the TCG protocol's interface: only its presence is looked at
  DevicePathTextConverter converter_ = nullptr;
  std::map<UINTN, bool> pcdTokens_;
  std::vector<PcdBoolSet> pcdSets_;
  size_t failingGptDisks_ = 0;
  size_t textConversions_ = 0;
  size_t sequence_ = 0;
  std::vector<PeImageMeasurement> peImages_;
  std::vector<GptDiskMeasurement> gptDisks_;
};

}  // namespace sim
