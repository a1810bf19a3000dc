/*
 * Connects the PE loader to the platform's image formats: Probe recognises a file by its first two
 * bytes, and Load places it, registers its code range and fills in the LoadedImageCode. A
 * heap-allocated LoadedPe holds the state of one image between the callbacks. The attach callback,
 * run once the image has a handle, renames the code range and installs the HII package list; the
 * unload callback deletes the LoadedPe, whose destructor undoes both registrations.
 */
#include "platform_sim/pe/pe_image_format.h"

#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/protocols/hii.h"
#include "firmware_support/uefi/protocols/loaded_image.h"
#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/unwind_boundary.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"

namespace sim {
namespace {

// Reason for the most recent refusal, shared by all loads through this format; a successful load
// empties it.
std::string g_lastRefusal;

const char *StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_UNSUPPORTED:
      return "EFI_UNSUPPORTED";
    case EFI_LOAD_ERROR:
      return "EFI_LOAD_ERROR";
    case EFI_OUT_OF_RESOURCES:
      return "EFI_OUT_OF_RESOURCES";
    default:
      return "error";
  }
}

// One loaded image: the placed bytes, its unwind boundary and what was put on its handle.
struct LoadedPe {
  PeImage image;
  // Declared after image so that it is destroyed first, while the code range it was built for is
  // still mapped.
  std::unique_ptr<UnwindBoundary> boundary;
  EFI_HANDLE handle = nullptr;
  // Set only when the installation succeeded, so the destructor never removes a package list it
  // didn't put there.
  bool hiiInstalled = false;

  // The body runs before the members are destroyed, so the package list and the code range are
  // withdrawn while their memory still exists. Without a current platform there is no handle
  // database to clean. After a refused load image is empty and nothing was registered.
  ~LoadedPe() {
    if (hiiInstalled) {
      if (Platform *platform = Platform::CurrentOrNull())
        platform->Handles().UninstallProtocolInterface(handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID,
                                                       image.HiiPackageList());
    }
    if (image) UnregisterImageCode(reinterpret_cast<uint64_t>(image.Base()));
  }
};

// Once the image has its handle: reports name the image by its file, and the package list of
// its resource section goes on the handle.
EFI_STATUS AttachToHandle(LoadedPe *pe, EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded) {
  pe->handle = image;
  const std::string name = LastFileName(loaded->FilePath);
  // Without a file name the range keeps the address-based name that Load gave it.
  if (!name.empty()) RenameImageCode(reinterpret_cast<uint64_t>(pe->image.Base()), name);
  if (pe->image.HiiPackageList() == nullptr) return EFI_SUCCESS;
  EFI_HANDLE handle = image;
  const EFI_STATUS status = Platform::Current().Handles().InstallProtocolInterface(
      &handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, pe->image.HiiPackageList());
  pe->hiiInstalled = status == EFI_SUCCESS;
  return status;
}

class PeImageFormat : public ImageFormat {
 public:
  const char *Name() const override { return "PE/COFF"; }
  bool Probe(const UINT8 *data, size_t size) const override {
    return size >= 2 && data[0] == 'M' && data[1] == 'Z';
  }
  // On refusal *code is left untouched and the LoadedPe is freed on return. On success the code
  // range is registered before the entry point is handed out.
  EFI_STATUS Load(const UINT8 *data, size_t size, LoadedImageCode *code) override {
    PeError error;
    auto pe = std::make_unique<LoadedPe>();
    pe->image = LoadPeImage(data, size, &error);
    if (!pe->image) {
      g_lastRefusal = error.reason;
      std::fprintf(stderr, "sim: LoadImage: PE image refused (%s): %s\n", StatusName(error.status),
                   error.reason.c_str());
      return error.status;
    }
    g_lastRefusal.clear();
    const uint64_t base = reinterpret_cast<uint64_t>(pe->image.Base());
    char name[48];
    std::snprintf(name, sizeof name, "PE image at 0x%llX", static_cast<unsigned long long>(base));
    RegisterImageCode(base, pe->image.Size(), name, pe->image.MayReadTsc());
    pe->boundary = std::make_unique<UnwindBoundary>(base, pe->image.Size());
    // StartImage calls the entry point itself, guarded, since it lies in registered image code.
    code->entry = pe->image.Entry();
    code->subsystem = pe->image.Subsystem();
    code->name = name;
    code->nameFromFile = true;
    code->base = pe->image.Base();
    code->size = pe->image.Size();
    // Ownership passes from the unique_ptr to the unload callback. The attach callback borrows the
    // same pointer, so it must not run after unload, and unload must run exactly once.
    LoadedPe *raw = pe.release();
    code->unload = [raw] { delete raw; };
    code->attach = [raw](EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded) {
      return AttachToHandle(raw, image, loaded);
    };
    return EFI_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<ImageFormat> MakePeImageFormat() {
  return std::make_unique<PeImageFormat>();
}

// ArmTraps comes first, so it has run before this format can be asked to load an image.
void AddPeImageFormat(Platform &platform) {
  ArmTraps();
  platform.Images().AddFormat(MakePeImageFormat());
}

// The reference is to the shared string, so its text changes with the next load; copy it to keep
// it.
const std::string &LastPeRefusal() {
  return g_lastRefusal;
}

}  // namespace sim
