/*
 * Turns the bytes of two descriptor formats, host and native, into a startable entry point, and
 * builds such descriptors. Both start with a 10-byte magic that Probe() compares; Load() relies on
 * the length Probe() checked, so it must run only after Probe() accepted the same bytes. Load()
 * fills a LoadedImageCode whose attach and unload callbacks share one handle slot: attach notes
 * where it published an HII package list, and unload takes the list off again if it was published.
 */
#include "platform_sim/boot/image_format.h"

#include <dlfcn.h>

#include <cstring>

#include "firmware_support/uefi/protocols/hii.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

// Fixed part of a host image: magic at offset 0, subsystem at 10, path length at 12, symbol length
// at 16, and the text from 20 on.
constexpr size_t kHostHeader = 10 + 2 + 4 + 4;
constexpr size_t kNativeSize = 10 + 2 + 8;

// Copies byte by byte, as fields need not be aligned: the native registration number is a UINT64
// at offset 12. The caller checks the bounds.
template <typename T>
T ReadAt(const UINT8 *data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

// Appends the value in the byte order of the host with no padding, which is the layout ReadAt()
// expects.
template <typename T>
void Put(std::vector<UINT8> &out, T value) {
  const UINT8 *p = reinterpret_cast<const UINT8 *>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// The package list of an image's resource section goes on its handle, as the DXE core puts it.
EFI_STATUS InstallPackageList(EFI_HANDLE image, void *list, EFI_HANDLE *installedOn) {
  EFI_HANDLE handle = image;
  const EFI_STATUS status = Platform::Current().Handles().InstallProtocolInterface(
      &handle, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, list);
  // The slot is set only on success, so an unload after a failed attach does not try to remove a
  // list that was never installed.
  if (status == EFI_SUCCESS) *installedOn = image;
  return status;
}

void UninstallPackageList(void *list, EFI_HANDLE installedOn) {
  if (installedOn == nullptr) return;
  Platform::Current().Handles().UninstallProtocolInterface(installedOn, &EFI_HII_PACKAGE_LIST_PROTOCOL_GUID,
                                                           list);
}

class HostImageFormat : public ImageFormat {
 public:
  const char *Name() const override { return "host module"; }
  bool Probe(const UINT8 *data, size_t size) const override {
    // The size test comes first: it keeps memcmp inside the buffer and the subtraction of
    // kHostHeader in Load() from wrapping.
    return size >= kHostHeader && std::memcmp(data, kHostImageMagic, sizeof kHostImageMagic) == 0;
  }
  EFI_STATUS Load(const UINT8 *data, size_t size, LoadedImageCode *code) override {
    UINT16 subsystem = ReadAt<UINT16>(data, 10);
    UINT32 pathLength = ReadAt<UINT32>(data, 12);
    UINT32 symbolLength = ReadAt<UINT32>(data, 16);
    // The sum is taken in 64 bits, since two large 32-bit lengths could wrap to a small one. With
    // 60 bytes in all, path and symbol may take 40 together.
    if (pathLength == 0 || symbolLength == 0 || UINT64{pathLength} + symbolLength > size - kHostHeader)
      return EFI_LOAD_ERROR;
    std::string path(reinterpret_cast<const char *>(data + kHostHeader), pathLength);
    std::string symbol(reinterpret_cast<const char *>(data + kHostHeader + pathLength), symbolLength);
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return EFI_LOAD_ERROR;
    void *entry = dlsym(module, symbol.c_str());
    if (entry == nullptr) {
      dlclose(module);
      return EFI_LOAD_ERROR;
    }
    code->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(entry);
    code->subsystem = subsystem;
    size_t slash = path.find_last_of('/');
    code->name = slash == std::string::npos ? path : path.substr(slash + 1);
    code->unload = [module] { dlclose(module); };
    if (const auto *list = static_cast<UINT8 *>(dlsym(module, kHostImageHiiSymbol))) {
      // Shared by both callbacks: attach writes the handle after Load() has returned, and unload
      // reads it later.
      auto installedOn = std::make_shared<EFI_HANDLE>(nullptr);
      void *iface = const_cast<UINT8 *>(list);
      code->attach = [iface, installedOn](EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *) {
        return InstallPackageList(image, iface, installedOn.get());
      };
      // Replaces the plain dlclose above. The list lies inside the module, so it must leave the
      // handle before the module can be unmapped.
      code->unload = [module, iface, installedOn] {
        UninstallPackageList(iface, *installedOn);
        dlclose(module);
      };
    }
    return EFI_SUCCESS;
  }
};

class NativeImageFormat : public ImageFormat {
 public:
  explicit NativeImageFormat(std::function<const NativeImageEntry *(UINT64)> lookup)
      : lookup_(std::move(lookup)) {}
  const char *Name() const override { return "native"; }
  bool Probe(const UINT8 *data, size_t size) const override {
    return size >= kNativeSize && std::memcmp(data, kNativeImageMagic, sizeof kNativeImageMagic) == 0;
  }
  EFI_STATUS Load(const UINT8 *data, size_t size, LoadedImageCode *code) override {
    const NativeImageEntry *entry = lookup_(ReadAt<UINT64>(data, 12));
    if (entry == nullptr) return EFI_LOAD_ERROR;
    code->entry = entry->entry;
    code->subsystem = ReadAt<UINT16>(data, 10);
    code->name = entry->name;
    if (entry->hiiPackageList != nullptr && !entry->hiiPackageList->empty()) AttachPackageList(entry, code);
    return EFI_SUCCESS;
  }

 private:
  static void AttachPackageList(const NativeImageEntry *entry, LoadedImageCode *code) {
    // The callbacks hold their own reference, so the bytes behind the installed interface live as
    // long as the callbacks do.
    auto list = entry->hiiPackageList;
    auto installedOn = std::make_shared<EFI_HANDLE>(nullptr);
    void *iface = const_cast<UINT8 *>(list->data());
    code->attach = [list, iface, installedOn](EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *) {
      return InstallPackageList(image, iface, installedOn.get());
    };
    code->unload = [list, iface, installedOn] { UninstallPackageList(iface, *installedOn); };
  }

  std::function<const NativeImageEntry *(UINT64)> lookup_;
};

}  // namespace

std::vector<UINT8> MakeHostImage(UINT16 subsystem, const std::string &modulePath,
                                 const std::string &entrySymbol) {
  std::vector<UINT8> image(kHostImageMagic, kHostImageMagic + sizeof kHostImageMagic);
  Put(image, subsystem);
  Put(image, static_cast<UINT32>(modulePath.size()));
  Put(image, static_cast<UINT32>(entrySymbol.size()));
  image.insert(image.end(), modulePath.begin(), modulePath.end());
  image.insert(image.end(), entrySymbol.begin(), entrySymbol.end());
  return image;
}

std::unique_ptr<ImageFormat> MakeHostImageFormat() {
  return std::make_unique<HostImageFormat>();
}

std::vector<UINT8> MakeNativeImage(UINT16 subsystem, UINT64 registration) {
  std::vector<UINT8> image(kNativeImageMagic, kNativeImageMagic + sizeof kNativeImageMagic);
  Put(image, subsystem);
  Put(image, registration);
  return image;
}

std::unique_ptr<ImageFormat> MakeNativeImageFormat(std::function<const NativeImageEntry *(UINT64)> lookup) {
  return std::make_unique<NativeImageFormat>(std::move(lookup));
}

}  // namespace sim
