/*
 * Loads, starts, exits and unloads the images of the simulated core. LoadImage() gets the bytes,
 * has them authenticated, lets the first matching format load them and publishes the result on a
 * new handle; StartImage() runs the entry point, and Exit() ends it by throwing back to
 * StartImage(). images_ owns the loaded images, running_ is the stack of those now executing, and
 * records_ keeps a report line for each load that got as far as reading its bytes, even after the
 * image is gone. CreateCoreImage() supplies the handle that acts as parent when no image is
 * running.
 */
#include "platform_sim/boot/image_services.h"

#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/protocols/security.h"
#include "platform_sim/boot/table_crc_check.h"
#include "platform_sim/pe/pe_mapping_cache.h"
#include "platform_sim/platform.h"
#include "platform_sim/storage/file_system_loader.h"
#include "platform_sim/trap/image_guard.h"

namespace sim {
namespace {

// The vendor node under which registered native images appear as files.
constexpr EFI_GUID kNativeImageVolumeGuid =
    FW_GUID(0x6C1D1A4E, 0x52B3, 0x4C0B, 0x9E, 0x61, 0x3A, 0x7D, 0x55, 0x0B, 0x2E, 0x19);

// Exit() unwinds to the StartImage that started the image.
struct ImageExitSignal {
  EFI_HANDLE image;
  EFI_STATUS status;
  UINTN dataSize;
  CHAR16 *data;
};

// LoadImage() has already refused other subsystems, so the default case stands for boot service
// drivers.
void TypesFor(UINT16 subsystem, EFI_MEMORY_TYPE *code, EFI_MEMORY_TYPE *data) {
  switch (subsystem) {
    case kSubsystemApplication:
      *code = EfiLoaderCode;
      *data = EfiLoaderData;
      break;
    case kSubsystemRuntimeDriver:
      *code = EfiRuntimeServicesCode;
      *data = EfiRuntimeServicesData;
      break;
    default:
      *code = EfiBootServicesCode;
      *data = EfiBootServicesData;
      break;
  }
}

}  // namespace

// The address of `loaded` is installed as a protocol interface, so an Image must not move while
// its handle lives; images_ therefore holds it through a unique_ptr.
struct ImageServices::Image {
  EFI_HANDLE handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded{};
  EFI_DEVICE_PATH_PROTOCOL *devicePathCopy = nullptr;  // pool; the loaded-image device path
  LoadedImageCode code;
  EFI_PHYSICAL_ADDRESS pages = 0;
  UINTN pageCount = 0;
  // Authentication answered EFI_SECURITY_VIOLATION: the image is loaded and has a handle, but
  // StartImage() refuses it.
  bool deferred = false;
  // Set at the first start and not cleared, so a driver that stays loaded cannot be started twice.
  bool started = false;
  // Index into records_ rather than a pointer, because a later push_back may move the records.
  size_t record = 0;
};

ImageServices::ImageServices(Platform &platform) : platform_(platform) {
  AddFormat(MakeHostImageFormat());
  AddFormat(MakeNativeImageFormat([this](UINT64 registration) -> const NativeImageEntry * {
    // Registration numbers count from 1. With three entries, 3 gives natives_[2], while 0 and 4
    // give NULL, which the native format turns into EFI_LOAD_ERROR.
    return registration == 0 || registration > natives_.size() ? nullptr : &natives_[registration - 1];
  }));
}

// Defined here, where Image is a complete type, because destroying the images needs its
// definition.
ImageServices::~ImageServices() = default;

// The core has a handle but no Image, so Find() does not know it; LoadImage() and ImageName() test
// for coreImage_ separately.
void ImageServices::CreateCoreImage() {
  coreLoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  coreLoadedImage_.SystemTable = platform_.SystemTable();
  coreLoadedImage_.ImageCodeType = EfiBootServicesCode;
  coreLoadedImage_.ImageDataType = EfiBootServicesData;
  platform_.Handles().InstallProtocolInterface(&coreImage_, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                               EFI_NATIVE_INTERFACE, &coreLoadedImage_);
}

ImageServices::Image *ImageServices::Find(EFI_HANDLE handle) const {
  auto it = images_.find(handle);
  return it == images_.end() ? nullptr : it->second.get();
}

// Starts nest: when A starts B, B is at the back until it ends, and then A is the running image
// again.
EFI_HANDLE ImageServices::RunningImage() const {
  return running_.empty() ? coreImage_ : running_.back()->handle;
}

std::string ImageServices::ImageName(EFI_HANDLE image) const {
  if (image != nullptr && image == coreImage_) return "DxeCore";
  Image *found = Find(image);
  return found == nullptr ? std::string() : found->code.name;
}

void ImageServices::AddFormat(std::unique_ptr<ImageFormat> format) {
  // New formats go to the front, so the one added last is probed first and wins when two recognise
  // the same bytes.
  formats_.insert(formats_.begin(), std::move(format));
}

void ImageServices::AddFile(const DevicePathBytes &path, SimFile file) {
  files_[path] = std::move(file);
}

NativeImage ImageServices::RegisterNativeImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry,
                                               UINT16 subsystem, std::vector<UINT8> hiiPackageList) {
  // The entry is added before the descriptor is made, so that natives_.size() is its 1-based
  // registration number.
  natives_.push_back(NativeImageEntry{name, entry, subsystem,
                                      std::make_shared<const std::vector<UINT8>>(std::move(hiiPackageList))});
  NativeImage image;
  image.buffer = MakeNativeImage(subsystem, natives_.size());
  image.path = DevicePathBuilder()
                   .Vendor(HARDWARE_DEVICE_PATH, kNativeImageVolumeGuid)
                   .FilePath(std::u16string(name.begin(), name.end()))
                   .Build();
  // With the file in files_, LoadImage() can load the image by its path alone as well as from the
  // buffer.
  AddFile(image.path, SimFile{image.buffer, 0, false});
  return image;
}

EFI_STATUS ImageServices::ReadFile(EFI_DEVICE_PATH_PROTOCOL *path, BOOLEAN bootPolicy,
                                   std::vector<UINT8> *bytes, SimFile *info) {
  DevicePathBytes key = CopyDevicePath(path);
  if (key.empty()) return EFI_INVALID_PARAMETER;
  // The lookup goes by the whole copied path, so registered files take precedence over a volume
  // that holds the same path.
  auto it = files_.find(key);
  if (it == files_.end()) {
    // A file on a volume, as the core reads one: through the simple file system protocol.
    *info = SimFile{};
    return storage::ReadFileThroughFileSystem(platform_, path, bytes);
  }
  *bytes = it->second.bytes;
  *info = it->second;
  return EFI_SUCCESS;
}

EFI_STATUS ImageServices::Authenticate(EFI_DEVICE_PATH_PROTOCOL *path, const std::vector<UINT8> &bytes,
                                       BOOLEAN bootPolicy, const SimFile &info) {
  HandleDatabase &db = platform_.Handles();
  void *security2 = nullptr;
  void *security = nullptr;
  // The statuses are not needed: a pointer that is still NULL tells that the protocol is not
  // installed.
  db.LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &security2);
  db.LocateProtocol(&EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr, &security);
  auto *sec = static_cast<EFI_SECURITY_ARCH_PROTOCOL *>(security);
  if (security2 != nullptr) {
    EFI_STATUS status = security_.FileAuthentication(
        static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(security2), SecurityCall::Request::kLoad, path,
        const_cast<UINT8 *>(bytes.data()), bytes.size(), bootPolicy);
    // A file from a firmware volume must also pass the older protocol, which judges the
    // authentication status of its section. Its answer then replaces the first one, and it is not
    // asked once the first check has failed.
    if (!EFI_ERROR(status) && info.fromFirmwareVolume && sec != nullptr)
      status = security_.FileAuthenticationState(sec, info.authenticationStatus, path);
    return status;
  }
  if (sec != nullptr && path != nullptr)
    return security_.FileAuthenticationState(sec, info.authenticationStatus, path);
  return EFI_SUCCESS;
}

EFI_STATUS ImageServices::LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent,
                                    EFI_DEVICE_PATH_PROTOCOL *devicePath, void *source, UINTN sourceSize,
                                    EFI_HANDLE *imageHandle) {
  // The output is cleared early, so the failures below leave the caller with NULL. A deferred
  // image is the exception: it returns EFI_SECURITY_VIOLATION together with a valid handle.
  if (imageHandle == nullptr) return EFI_INVALID_PARAMETER;
  *imageHandle = nullptr;
  if (!IsImage(parent) && parent != coreImage_) {
    platform_.Misuse().Report(
        "LoadImage", "ParentImageHandle is not an image handle" + platform_.Handles().HandleSuffix(parent));
    return EFI_INVALID_PARAMETER;
  }
  if (source == nullptr && devicePath == nullptr) return EFI_NOT_FOUND;
  if (devicePath != nullptr && DevicePathSize(devicePath) == 0) {
    platform_.Misuse().Report("LoadImage", "malformed device path");
    return EFI_INVALID_PARAMETER;
  }

  ImageRecord record;
  if (devicePath != nullptr) record.path = CopyDevicePath(devicePath);
  std::vector<UINT8> bytes;
  SimFile info;
  EFI_STATUS status = EFI_SUCCESS;
  // A source buffer wins over the path, which then only describes the image. If the path names a
  // registered file, the authentication details of that file are used with the bytes of the
  // buffer.
  if (source != nullptr) {
    // Sets the status instead of returning, so that the failed load still gets its record below.
    if (sourceSize == 0) status = EFI_LOAD_ERROR;
    const UINT8 *p = static_cast<const UINT8 *>(source);
    bytes.assign(p, p + sourceSize);
    auto known = devicePath == nullptr ? files_.end() : files_.find(record.path);
    if (known != files_.end()) {
      info.authenticationStatus = known->second.authenticationStatus;
      info.fromFirmwareVolume = known->second.fromFirmwareVolume;
    }
  } else {
    status = ReadFile(devicePath, bootPolicy, &bytes, &info);
  }
  EFI_STATUS security = EFI_ERROR(status) ? status : Authenticate(devicePath, bytes, bootPolicy, info);
  // A security violation does not stop the load but defers the image; other authentication errors
  // end it.
  if (EFI_ERROR(security) && security != EFI_SECURITY_VIOLATION) status = security;

  LoadedImageCode code;
  if (!EFI_ERROR(status)) {
    // This is the result if no format recognises the bytes. The first format that does decides
    // alone: when its Load() fails, no other is tried.
    status = EFI_UNSUPPORTED;
    for (const auto &format : formats_) {
      if (!format->Probe(bytes.data(), bytes.size())) continue;
      status = format->Load(bytes.data(), bytes.size(), &code);
      break;
    }
  }
  if (!EFI_ERROR(status) && code.subsystem != kSubsystemApplication &&
      code.subsystem != kSubsystemBootServiceDriver && code.subsystem != kSubsystemRuntimeDriver) {
    // The format has already taken its resources, such as an open module, and no Image exists yet
    // to release them.
    if (code.unload) code.unload();
    status = EFI_UNSUPPORTED;
  }
  record.name = code.name;
  record.subsystem = code.subsystem;
  if (EFI_ERROR(status)) {
    record.loadStatus = status;
    records_.push_back(record);
    return status;
  }

  auto image = std::make_unique<Image>();
  // The raw pointer stays good after the unique_ptr moves into images_, since the Image itself
  // stays where it is.
  Image *img = image.get();
  img->code = std::move(code);
  img->deferred = security == EFI_SECURITY_VIOLATION;
  EFI_MEMORY_TYPE codeType, dataType;
  TypesFor(img->code.subsystem, &codeType, &dataType);
  MemoryServices &memory = platform_.Memory();
  // A placed image is accounted by its size in memory; its pages stand for it in the memory map.
  const bool placed = img->code.base != nullptr;
  const UINT64 imageSize = placed ? img->code.size : bytes.size();
  // Rounds up to whole 4 KiB pages: 5000 bytes take 2.
  img->pageCount = EFI_SIZE_TO_PAGES(imageSize);
  {
    // The memory services register code-type pages as code that may run anything; these only
    // stand for the image in the memory map. Nothing runs there: a placed image runs from its
    // own mapping, registered with what its code can do, and the other formats run host code.
    TscVerdictPending verdict;
    // A placed image's pages are never touched: they need no host memory of their own.
    const EFI_STATUS got =
        placed ? memory.AllocateUntouchedPages(codeType, img->pageCount, &img->pages)
               : memory.AllocatePages(AllocateAnyPages, codeType, img->pageCount, &img->pages);
    if (EFI_ERROR(got)) {
      if (img->code.unload) img->code.unload();
      record.loadStatus = EFI_OUT_OF_RESOURCES;
      records_.push_back(record);
      return EFI_OUT_OF_RESOURCES;
    }
    SetImageCodeReadsTsc(img->pages, false);
  }
  if (!placed) std::memcpy(reinterpret_cast<void *>(img->pages), bytes.data(), bytes.size());

  EFI_LOADED_IMAGE_PROTOCOL &loaded = img->loaded;
  loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loaded.ParentHandle = parent;
  loaded.SystemTable = platform_.SystemTable();
  loaded.ImageBase = placed ? img->code.base : reinterpret_cast<void *>(img->pages);
  loaded.ImageSize = imageSize;
  loaded.ImageCodeType = codeType;
  loaded.ImageDataType = dataType;
  // Gives NULL for an empty path or a failed allocation; the load goes on, and the code that frees
  // the copies tests for NULL.
  auto poolCopy = [&](const EFI_DEVICE_PATH_PROTOCOL *path) -> EFI_DEVICE_PATH_PROTOCOL * {
    size_t size = DevicePathSize(path);
    void *copy = nullptr;
    if (size == 0 || EFI_ERROR(memory.AllocatePool(EfiBootServicesData, size, &copy))) return nullptr;
    std::memcpy(copy, path, size);
    return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
  };
  if (devicePath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *remaining = devicePath;
    EFI_HANDLE device = nullptr;
    // On success `remaining` has moved past the part that the device handle covers. For a path of
    // a disk node and a file node, with a handle on the disk, FilePath becomes the file node
    // alone; with no match it is the whole path.
    if (platform_.Handles().LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL_GUID, &remaining, &device) ==
        EFI_SUCCESS) {
      loaded.DeviceHandle = device;
      loaded.FilePath = poolCopy(remaining);
    } else {
      loaded.FilePath = poolCopy(devicePath);
    }
    img->devicePathCopy = poolCopy(devicePath);
  }

  EFI_HANDLE handle = nullptr;
  // The NULL handle asks for a new one, which carries both protocols. The interface pointers must
  // be kept, since Unload() names the same ones to remove them.
  status = platform_.Handles().InstallMultiple(
      &handle, {{&EFI_LOADED_IMAGE_PROTOCOL_GUID, &img->loaded},
                {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, img->devicePathCopy}});
  // Undone by hand, because Unload() needs the handle, the record and the entry in images_, none
  // of which is set yet.
  if (EFI_ERROR(status)) {
    if (loaded.FilePath != nullptr) memory.FreePool(loaded.FilePath);
    if (img->devicePathCopy != nullptr) memory.FreePool(img->devicePathCopy);
    memory.FreePages(img->pages, img->pageCount);
    if (img->code.unload) img->code.unload();
    record.loadStatus = status;
    records_.push_back(record);
    return status;
  }
  img->handle = handle;
  record.handle = handle;
  record.loadStatus = img->deferred ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  // Taken before the push_back, so it is the index the new record will get.
  img->record = records_.size();
  records_.push_back(record);
  // Stored before attach runs, so that the image can already be found by its handle and Unload()
  // has an entry to erase.
  images_[handle] = std::move(image);
  if (img->code.attach) {
    status = img->code.attach(handle, &img->loaded);
    if (EFI_ERROR(status)) {
      // Unload() destroys the Image, so the index is copied out first.
      const size_t failed = img->record;
      Unload(img);
      // Unload() has marked the record as unloaded; these lines turn it into that of a load that
      // failed.
      records_[failed].handle = nullptr;
      records_[failed].loadStatus = status;
      records_[failed].unloaded = false;
      return status;
    }
  }
  if (img->code.nameFromFile) {
    const std::string file = LastFileName(img->loaded.FilePath);
    if (!file.empty()) img->code.name = records_[img->record].name = file;
  }
  *imageHandle = handle;
  return img->deferred ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
}

EFI_STATUS ImageServices::StartImage(EFI_HANDLE imageHandle, UINTN *exitDataSize, CHAR16 **exitData) {
  Image *img = Find(imageHandle);
  if (img == nullptr) {
    platform_.Misuse().Report("StartImage",
                              "not an image handle" + platform_.Handles().HandleSuffix(imageHandle));
    return EFI_INVALID_PARAMETER;
  }
  if (img->deferred) return EFI_SECURITY_VIOLATION;
  if (img->started) {
    platform_.Misuse().Report("StartImage", "image " + img->code.name + " was started before");
    return EFI_INVALID_PARAMETER;
  }
  img->started = true;
  records_[img->record].started = true;
  // Mismatches are reported but do not keep the image from starting.
  for (const std::string &mismatch : TableCrcMismatches(*platform_.SystemTable()))
    platform_.Misuse().Report("StartImage", mismatch + " when " + img->code.name + " starts");
  records_[img->record].startTimeUs = platform_.Clock().Microseconds();
  // Clears the outputs first, so an image that returns without calling Exit() leaves no exit data.
  if (exitDataSize != nullptr) *exitDataSize = 0;
  if (exitData != nullptr) *exitData = nullptr;

  // Leaves the running stack however the image ends (return, Exit, or an exception of the
  // simulated machine such as a reset, which goes on to the caller).
  struct RunningGuard {
    std::vector<Image *> &running;
    explicit RunningGuard(std::vector<Image *> &r, Image *img) : running(r) { running.push_back(img); }
    ~RunningGuard() { running.pop_back(); }
  };
  EFI_STATUS status;
  UINTN dataSize = 0;
  CHAR16 *data = nullptr;
  {
    // The guard ends with this block, so the image is off the stack before Unload() destroys it
    // below.
    RunningGuard guard(running_, img);
    try {
      EFI_IMAGE_ENTRY_POINT entry = img->code.entry;
      RunCodeAt(reinterpret_cast<const void *>(entry),
                [&] { status = entry(imageHandle, platform_.SystemTable()); });
    } catch (const ImageExitSignal &exit) {
      // The signal belongs to this image: Exit() throws only for the back of running_, and nested
      // starts catch their own.
      status = exit.status;
      dataSize = exit.dataSize;
      data = exit.data;
    }
  }
  // The exit data passes to the caller only if both pointers were given; otherwise nobody could
  // free it, so it goes back to the pool here.
  if (exitDataSize != nullptr && exitData != nullptr) {
    *exitDataSize = dataSize;
    *exitData = data;
  } else if (data != nullptr) {
    platform_.Memory().FreePool(data);
  }
  // Written before a possible Unload(), after which img is no longer valid.
  records_[img->record].startStatus = status;
  // Applications, and drivers that fail, do not stay loaded.
  if (EFI_ERROR(status) || img->code.subsystem == kSubsystemApplication) Unload(img);
  return status;
}

EFI_STATUS ImageServices::Exit(EFI_HANDLE imageHandle, EFI_STATUS exitStatus, UINTN exitDataSize,
                               CHAR16 *exitData) {
  Image *img = Find(imageHandle);
  if (img == nullptr) {
    platform_.Misuse().Report("Exit", "not an image handle" + platform_.Handles().HandleSuffix(imageHandle));
    return EFI_INVALID_PARAMETER;
  }
  // For an image that never ran, Exit() amounts to unloading it; the status and the exit data are
  // not used.
  if (!img->started) {
    Unload(img);
    return EFI_SUCCESS;
  }
  // Only the innermost image may exit. If A started B and B still runs, an Exit() for A is
  // refused, as unwinding would have to cross B.
  if (running_.empty() || running_.back() != img) {
    platform_.Misuse().Report("Exit", "image " + img->code.name + " is not the running image");
    return EFI_INVALID_PARAMETER;
  }
  // Does not return to the image: the frames between here and StartImage() are unwound, and the
  // exit data travels with the signal.
  throw ImageExitSignal{imageHandle, exitStatus, exitDataSize, exitData};
}

EFI_STATUS ImageServices::UnloadImage(EFI_HANDLE imageHandle) {
  Image *img = Find(imageHandle);
  if (img == nullptr) {
    platform_.Misuse().Report("UnloadImage",
                              "not an image handle" + platform_.Handles().HandleSuffix(imageHandle));
    return EFI_INVALID_PARAMETER;
  }
  // Looks through the whole stack, not just its back: an image waiting for one it started still
  // has frames that return into its code.
  for (Image *running : running_)
    if (running == img) return EFI_INVALID_PARAMETER;
  if (img->started) {
    // A started driver may have hooks in the system that only it can undo, so without an unload
    // function of its own it stays. Images that were never started skip this step.
    if (img->loaded.Unload == nullptr) return EFI_UNSUPPORTED;
    auto *unload = img->loaded.Unload;
    EFI_STATUS status = EFI_SUCCESS;
    RunCodeAt(reinterpret_cast<const void *>(unload), [&] { status = unload(imageHandle); });
    // An error means the driver declines, and it stays loaded and untouched.
    if (EFI_ERROR(status)) return status;
  }
  Unload(img);
  return EFI_SUCCESS;
}

// Shared by every way an image goes away. It does not call the driver's own unload function;
// UnloadImage() does that first.
void ImageServices::Unload(Image *img) {
  HandleDatabase &db = platform_.Handles();
  MemoryServices &memory = platform_.Memory();
  // Opens held by this image on other handles go first, so that they do not name an agent that no
  // longer exists.
  db.DropOpensBy(img->handle);
  EFI_STATUS status =
      db.UninstallMultiple(img->handle, {{&EFI_LOADED_IMAGE_PROTOCOL_GUID, &img->loaded},
                                         {&EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, img->devicePathCopy}});
  if (EFI_ERROR(status))
    platform_.Misuse().Report("UnloadImage",
                              "the loaded image protocols of " + img->code.name + " could not be removed");
  if (img->loaded.FilePath != nullptr) memory.FreePool(img->loaded.FilePath);
  if (img->devicePathCopy != nullptr) memory.FreePool(img->devicePathCopy);
  memory.FreePages(img->pages, img->pageCount);
  // Runs after the other releases; a package list that attach published still keeps the handle
  // alive until this callback removes it.
  if (img->code.unload) img->code.unload();
  records_[img->record].unloaded = true;
  // Comes last because it destroys *img; the record stays for the report.
  images_.erase(img->handle);
}

// Fetches begin() anew each round, since Unload() erases the entry it was given, and that also
// ends the loop. Unload functions of the drivers are not called.
void ImageServices::UnloadAll() {
  // Nothing of this platform is left to call into its images: their mappings stay as they are
  // until the next boot loads the same files.
  ParkingAtTeardown parking;
  while (!images_.empty()) Unload(images_.begin()->second.get());
}

}  // namespace sim
