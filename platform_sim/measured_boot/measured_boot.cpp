/*
 * Answers the measured-boot protocols' calls from a MeasuredBoot object and records them. The
 * constructor fills the protocol tables with static functions and makes the object the serving
 * one; the Install methods then publish the tables on new handles. A firmware call enters a static
 * function, which finds the object through Serving() and works on its lists, tokens and counters.
 * The published interfaces are members of the object, so it must stay alive while firmware can
 * still call them.
 */
#include "platform_sim/measured_boot/measured_boot.h"

#include <cstdlib>
#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

namespace {

// The newest object; each object's previous_ links to the one that served before it, forming a
// stack.
MeasuredBoot *gServing = nullptr;

// The nodes before the first end node (of either kind), then a whole-path end node; empty when
// the path is malformed.
DevicePathBytes UpToFirstEnd(const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) return {};
  size_t size = DevicePathFirstInstanceSize(path);
  // No nodes before the end is not an error by itself: a path that starts with its end node yields
  // just the end node added below. Only a whole size of 0 as well marks the path malformed.
  if (size == 0 && DevicePathSize(path) == 0) return {};
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(path);
  DevicePathBytes copy(bytes, bytes + size);
  // 4, 0 is the node's length, little-endian: the end node is its 4-byte header alone.
  copy.insert(copy.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return copy;
}

}  // namespace

// previous_ takes the old gServing before the body overwrites it.
MeasuredBoot::MeasuredBoot(Platform &platform) : platform_(platform), previous_(gServing) {
  measurement_.MeasurePeImage = MeasurePeImage;
  measurement_.MeasureGptDisk = MeasureGptDisk;
  pcd_.GetBool = GetBool;
  pcd_.SetBool = SetBool;
  toText_.ConvertDeviceNodeToText = ConvertNode;
  toText_.ConvertDevicePathToText = ConvertPath;
  gServing = this;
}

// Nested objects should be destroyed newest first, so that the previous_ put back here is still
// alive.
MeasuredBoot::~MeasuredBoot() {
  if (gServing == this) gServing = previous_;
}

MeasuredBoot &MeasuredBoot::Serving() {
  if (gServing == nullptr) std::abort();
  return *gServing;
}

// The sequence numbers run on across a clear, and the PCD tokens, the SetBool list and the pending
// disk failures stay.
void MeasuredBoot::ClearRecords() {
  peImages_.clear();
  gptDisks_.clear();
  textConversions_ = 0;
}

EFI_STATUS MeasuredBoot::InstallOnNewHandle(const EFI_GUID &protocol, void *iface) {
  EFI_HANDLE handle = nullptr;
  return platform_.Handles().InstallMultiple(&handle, {{&protocol, iface}});
}

EFI_STATUS MeasuredBoot::InstallImageMeasurement() {
  return InstallOnNewHandle(IMAGE_MEASUREMENT_PROTOCOL_GUID, &measurement_);
}

// Merges into the tokens already there: a token given here overwrites an earlier SetPcdBool, the
// others keep their values.
EFI_STATUS MeasuredBoot::InstallPcd(std::map<UINTN, bool> tokens) {
  for (const auto &[token, value] : tokens) pcdTokens_[token] = value;
  return InstallOnNewHandle(PCD_PROTOCOL_GUID, &pcd_);
}

// NULL is refused here because the convert functions call converter_ unchecked.
EFI_STATUS MeasuredBoot::InstallDevicePathToText(DevicePathTextConverter converter) {
  if (converter == nullptr) return EFI_INVALID_PARAMETER;
  converter_ = converter;
  return InstallOnNewHandle(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, &toText_);
}

EFI_STATUS MeasuredBoot::InstallTcg() {
  return InstallOnNewHandle(EFI_TCG_PROTOCOL_GUID, &tcg_);
}

EFI_STATUS EFIAPI MeasuredBoot::MeasurePeImage(UINT64 bootPolicy, const void *buffer, UINTN size,
                                               UINTN linkTimeBase, UINT16 imageType, void *deviceHandle,
                                               const EFI_DEVICE_PATH_PROTOCOL *path) {
  MeasuredBoot &self = Serving();
  // The path is copied, but of the image only the buffer's address and size are kept, so a record
  // does not preserve the image's contents.
  self.peImages_.push_back({self.sequence_++, bootPolicy, buffer, size, linkTimeBase, imageType, deviceHandle,
                            path == nullptr ? DevicePathBytes{} : CopyDevicePath(path)});
  // An empty copy of a non-NULL path means it could not be walked. That is reported as misuse, yet
  // the record stays and the call succeeds.
  if (path != nullptr && self.peImages_.back().path.empty())
    self.platform_.Misuse().Report("MeasurePeImage", "malformed device path");
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MeasuredBoot::MeasureGptDisk(const EFI_DEVICE_PATH_PROTOCOL *diskPath) {
  MeasuredBoot &self = Serving();
  DevicePathBytes copy = UpToFirstEnd(diskPath);
  EFI_STATUS result = EFI_SUCCESS;
  // A malformed path is refused before the failure counter is looked at, so it does not use up one
  // of the failures asked for with FailNextGptDisks.
  if (copy.empty()) {
    self.platform_.Misuse().Report("MeasureGptDisk", "NULL or malformed device path");
    result = EFI_INVALID_PARAMETER;
  } else if (self.failingGptDisks_ > 0) {
    --self.failingGptDisks_;
    result = EFI_DEVICE_ERROR;
  }
  // Reached on every outcome, so refused and failed calls are recorded too, with the status they
  // returned.
  self.gptDisks_.push_back({self.sequence_++, std::move(copy), result});
  return result;
}

BOOLEAN EFIAPI MeasuredBoot::GetBool(UINTN token) {
  const auto &tokens = Serving().pcdTokens_;
  auto found = tokens.find(token);
  return found != tokens.end() && found->second ? TRUE : FALSE;
}

EFI_STATUS EFIAPI MeasuredBoot::SetBool(UINTN token, BOOLEAN value) {
  MeasuredBoot &self = Serving();
  // Later GetBool calls see the value, even for a token that was not there before.
  self.pcdTokens_[token] = value != FALSE;
  self.pcdSets_.push_back({token, value != FALSE});
  return EFI_SUCCESS;
}

// Counts every conversion asked for, including those that return NULL for want of text or memory.
CHAR16 *MeasuredBoot::PoolText(const std::optional<std::u16string> &text) {
  ++textConversions_;
  if (!text) return nullptr;
  // One more unit for the terminator, which c_str supplies: "ab" takes 3 units, 6 bytes.
  size_t bytes = (text->size() + 1) * sizeof(CHAR16);
  void *block = nullptr;
  if (EFI_ERROR(platform_.BootServices()->AllocatePool(EfiBootServicesData, bytes, &block))) return nullptr;
  std::memcpy(block, text->c_str(), bytes);
  return static_cast<CHAR16 *>(block);
}

CHAR16 *EFIAPI MeasuredBoot::ConvertPath(const EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN displayOnly,
                                         BOOLEAN allowShortcuts) {
  MeasuredBoot &self = Serving();
  // Goes through PoolText even without text so that the call is counted.
  if (path == nullptr || DevicePathSize(path) == 0) return self.PoolText(std::nullopt);
  return self.PoolText(self.converter_(path, displayOnly != FALSE, allowShortcuts != FALSE));
}

CHAR16 *EFIAPI MeasuredBoot::ConvertNode(const EFI_DEVICE_PATH_PROTOCOL *node, BOOLEAN displayOnly,
                                         BOOLEAN allowShortcuts) {
  MeasuredBoot &self = Serving();
  // A length shorter than the node header cannot be a real node, so it is refused before that many
  // bytes are copied.
  if (node == nullptr || DevicePathNodeLength(node) < sizeof(EFI_DEVICE_PATH_PROTOCOL))
    return self.PoolText(std::nullopt);
  // The node alone as a whole path.
  const UINT8 *bytes = reinterpret_cast<const UINT8 *>(node);
  DevicePathBytes single(bytes, bytes + DevicePathNodeLength(node));
  single.insert(single.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // The converter reads from single, which lives until this statement is done; the returned text
  // is a pool copy.
  return self.PoolText(self.converter_(AsDevicePath(single), displayOnly != FALSE, allowShortcuts != FALSE));
}

}  // namespace sim
