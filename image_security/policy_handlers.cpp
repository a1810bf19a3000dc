/*
 * Two image-load handlers with the same signature: one asks a policy protocol whether a path is
 * blocked, the other checks an image's headers and passes it on for measurement. Both find their
 * protocols through pointers cached in gPolicyHandlers, and return EFI_SUCCESS when the protocol
 * is absent. The measurement path reads the load address and subsystem first, then applies its
 * exemptions, and measures a partition table, if wanted, before the image.
 */
#include "image_security/policy_handlers.h"

#include "firmware_support/device_path_util.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "image_security/image_origin.h"
#include "image_security/pe_image_info.h"
#include "image_security/policy_protocols.h"

PolicyHandlerState gPolicyHandlers;

namespace {

// Only a successful lookup is cached. A protocol that is still missing is looked up again on the
// next call, so one installed later is found.
void *LocateCached(void **Cache, const EFI_GUID &Guid) {
  if (*Cache == NULL) {
    void *iface = NULL;
    if (!EFI_ERROR(gServices.BootServices->LocateProtocol(&Guid, NULL, &iface))) *Cache = iface;
  }
  return *Cache;
}

// Whether the located device-path-to-text protocol prints Path with the unmeasured prefix.
bool IsUnmeasuredPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) return false;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *toText = NULL;
  if (EFI_ERROR(gServices.BootServices->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, NULL,
                                                       reinterpret_cast<void **>(&toText))) ||
      toText == NULL)
    return false;
  // The returned text is a pool allocation owned by this function, hence the PoolFree below.
  CHAR16 *text = toText->ConvertDevicePathToText(Path, FALSE, TRUE);
  if (text == NULL) return false;
  bool excluded = true;
  for (UINTN i = 0; i < kUnmeasuredPathPrefixLength && excluded; ++i)
    excluded = text[i] == kUnmeasuredPathPrefix[i];
  PoolFree(text);
  return excluded;
}

// The platform's PCD setting, or a TCG 1.2 protocol, asks for the partition table.
bool PartitionTableWanted() {
  auto *pcd = static_cast<PcdProtocol *>(LocateCached(&gPolicyHandlers.Pcd, PCD_PROTOCOL_GUID));
  // A true setting decides at once; the TCG lookup runs only when the PCD protocol is absent or
  // the setting is false.
  if (pcd != NULL && pcd->GetBool(kPcdTokenMeasureGptDisk)) return true;
  void *tcg = NULL;
  return !EFI_ERROR(gServices.BootServices->LocateProtocol(&EFI_TCG_PROTOCOL_GUID, NULL, &tcg));
}

// Each hard-drive node in turn ends the path for a moment: the first disk that has block I/O
// and whose partition table the service measures ends the walk.
void MeasurePartitionTable(ImageMeasurementProtocol *Measurement, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The walk edits nodes in place, so it works on its own copy and leaves the caller's path
  // intact.
  EFI_DEVICE_PATH_PROTOCOL *disk = DuplicateDevicePath(Path);
  if (disk == NULL) return;
  for (EFI_DEVICE_PATH_PROTOCOL *node = disk; !IsDevicePathEnd(node); node = NextDevicePathNode(node)) {
    if (node->Type != MEDIA_DEVICE_PATH || node->SubType != MEDIA_HARDDRIVE_DP) continue;
    node->Type = END_DEVICE_PATH_TYPE;
    node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    // LocateDevicePath moves the pointer it is given; this second one keeps disk at the start for
    // the measurement and for PoolFree.
    EFI_DEVICE_PATH_PROTOCOL *remaining = disk;
    EFI_HANDLE device = NULL;
    bool measured = !EFI_ERROR(gServices.BootServices->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL_GUID,
                                                                        &remaining, &device)) &&
                    !EFI_ERROR(Measurement->MeasureGptDisk(disk));
    // Restored before the loop steps on; otherwise the node would still look like the end of the
    // path. Its length was never changed.
    node->Type = MEDIA_DEVICE_PATH;
    node->SubType = MEDIA_HARDDRIVE_DP;
    if (measured) break;
  }
  PoolFree(disk);
}

}  // namespace

void ResetPolicyHandlers() {
  // Drops the cached pointers, so the next handler call locates each protocol afresh.
  gPolicyHandlers = PolicyHandlerState{};
}

// Refuses only when the query returns exactly EFI_SUCCESS with the block verdict; any other
// outcome lets the load go on.
EFI_STATUS DevicePathPolicyHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *, UINTN, BOOLEAN) {
  if (File == NULL) return EFI_SUCCESS;
  auto *policy = static_cast<ImageLoadPolicyProtocol *>(
      LocateCached(&gPolicyHandlers.ImageLoadPolicy, ImageLoadPolicyProtocolGuid));
  if (policy == NULL) return EFI_SUCCESS;
  UINT32 verdict = 0;
  if (policy->QueryImage(policy, File, &verdict) == EFI_SUCCESS && verdict == kImageLoadBlock)
    return EFI_SECURITY_VIOLATION;
  return EFI_SUCCESS;
}

EFI_STATUS MeasurementHandler(UINT32, const EFI_DEVICE_PATH_PROTOCOL *File, void *FileBuffer, UINTN FileSize,
                              BOOLEAN) {
  auto *measurement = static_cast<ImageMeasurementProtocol *>(
      LocateCached(&gPolicyHandlers.ImageMeasurement, IMAGE_MEASUREMENT_PROTOCOL_GUID));
  if (measurement == NULL) return EFI_SUCCESS;
  // Bounded by the buffer like every reader of this driver.
  ImageBuffer image = {FileBuffer, FileSize};
  ImageContext context;
  InitImageContextForBuffer(&context, &image);
  // Runs before the origin test, so malformed headers return an error even for an image from
  // trusted firmware.
  EFI_STATUS status = ReadImageInfo(&context);
  if (EFI_ERROR(status)) return status;
  if (File != NULL && ClassifyImage(File) == OriginTrustedFirmware) return EFI_SUCCESS;
  EFI_DEVICE_PATH_PROTOCOL *copy = DuplicateDevicePath(File);
  if (IsUnmeasuredPath(copy)) {
    PoolFree(copy);
    return EFI_SUCCESS;
  }
  if (PartitionTableWanted()) MeasurePartitionTable(measurement, copy);
  // The status of the measurement is not passed on; the handler returns EFI_SUCCESS either way.
  measurement->MeasurePeImage(0, FileBuffer, FileSize, context.ImageAddress, context.ImageType, NULL, copy);
  PoolFree(copy);
  return EFI_SUCCESS;
}
