// How the simulated core turns the bytes of an image into something it can start. Formats are
// asked in turn (Probe) and the first that recognises the bytes loads them (Load); the PE/COFF
// loader joins as one more format.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_support/uefi/protocols/loaded_image.h"
#include "firmware_support/uefi/system_table.h"

namespace sim {

inline constexpr UINT16 kSubsystemApplication = 10;
inline constexpr UINT16 kSubsystemBootServiceDriver = 11;
inline constexpr UINT16 kSubsystemRuntimeDriver = 12;

// What a format hands back for a loaded image.
struct LoadedImageCode {
  EFI_IMAGE_ENTRY_POINT entry = nullptr;
  UINT16 subsystem = 0;
  std::string name;  // for reports: module or registered name
  // The format has no name of its own for the image: once it has a file path, the core names
  // it after the file ("BOOTX64.EFI").
  bool nameFromFile = false;
  std::function<void()> unload;  // releases what Load took (a host module, ...); may be empty
  // Where the format placed the image and its size in memory (SizeOfImage), for formats that
  // place images themselves: the loaded-image protocol describes them from LoadImage on, and
  // the core accounts that size in pages of the image's code type. NULL: the core keeps the
  // file's bytes in pages of its own, and those are the image.
  void *base = nullptr;
  UINT64 size = 0;
  // Runs once the image handle carries its loaded-image protocols, before LoadImage returns,
  // for what the format publishes on the handle; an error unloads the image and LoadImage
  // returns it. May be empty.
  std::function<EFI_STATUS(EFI_HANDLE, EFI_LOADED_IMAGE_PROTOCOL *)> attach;
};

class ImageFormat {
 public:
  virtual ~ImageFormat() = default;
  virtual const char *Name() const = 0;
  virtual bool Probe(const UINT8 *data, size_t size) const = 0;
  // EFI_LOAD_ERROR when the bytes are of this format but cannot be loaded.
  virtual EFI_STATUS Load(const UINT8 *data, size_t size, LoadedImageCode *code) = 0;
};

// The host image: a small descriptor naming a host module (.so) and its entry symbol, which
// the format dlopen()s (RTLD_NOW | RTLD_LOCAL) at load time.
//   "FWHOSTIMG\0" (10 bytes), UINT16 subsystem, UINT32 path length, UINT32 symbol length,
//   then the path and the symbol (no terminators).
inline constexpr char kHostImageMagic[10] = {'F', 'W', 'H', 'O', 'S', 'T', 'I', 'M', 'G', '\0'};
// A module standing in for an image with an HII package list in its resource section exports the
// list under this name; the format publishes it on the image handle as the PE loader does.
inline constexpr const char *kHostImageHiiSymbol = "FwHostImageHiiPackageList";
std::vector<UINT8> MakeHostImage(UINT16 subsystem, const std::string &modulePath,
                                 const std::string &entrySymbol);
std::unique_ptr<ImageFormat> MakeHostImageFormat();

// The native image: an entry point inside the test process, registered with the platform.
//   "FWNATIVE\0\0" (10 bytes), UINT16 subsystem, UINT64 registration number.
inline constexpr char kNativeImageMagic[10] = {'F', 'W', 'N', 'A', 'T', 'I', 'V', 'E', '\0', '\0'};
struct NativeImageEntry {
  std::string name;
  EFI_IMAGE_ENTRY_POINT entry;
  UINT16 subsystem;
  // What the resource section of the image stands in for: an HII package list the loader puts
  // on the image handle as a PE image's would be; NULL or empty when there is none.
  std::shared_ptr<const std::vector<UINT8>> hiiPackageList;
};
std::vector<UINT8> MakeNativeImage(UINT16 subsystem, UINT64 registration);
// `lookup` maps a registration number to its entry (NULL when unknown).
std::unique_ptr<ImageFormat> MakeNativeImageFormat(std::function<const NativeImageEntry *(UINT64)> lookup);

}  // namespace sim
