/*
 * Builds the simulated machine, makes it the one current instance and takes it apart again. The
 * constructor starts with parts that need at most each other, goes on to those that reach back
 * through the Platform, then fills the service tables and finally creates the core image and
 * attaches the processor. The destructor unloads the images while all of that still works, then
 * frees the parts one by one. The other methods are short sequences over these parts, with EFI
 * status codes passed back to the caller.
 */
#include "platform_sim/platform.h"

#include <cstdio>
#include <cstdlib>

#include "platform_sim/boot/boot_services_table.h"
#include "platform_sim/console/input_wait.h"
#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/cpu/virtual_clock.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/dxe/dxe_services.h"
#include "platform_sim/dxe/gcd_memory_map.h"
#include "platform_sim/dxe/hob_builder.h"
#include "platform_sim/dxe/status_code.h"
#include "platform_sim/variables/runtime_services.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {
namespace {

// Not an owner, and shared by all threads without a lock. A non-null value also marks that a
// machine exists, which is how the constructor refuses a second one.
Platform *gCurrent = nullptr;

constexpr UINT64 kRamCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

// The GCD view of the machine the memory map models: RAM below 640 KiB, from 1 MiB to 2 GiB and
// above 4 GiB; the PCI Express window and the top-of-4-GiB devices as MMIO.
void AddDefaultMemorySpaces(GcdMemoryMap &gcd, UINT64 installedBytes) {
  gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0, 0xA0000, kRamCapabilities);
  gcd.AddMemorySpace(EfiGcdMemoryTypeReserved, 0xA0000, 0x60000, kRamCapabilities);
  gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x80000000 - 0x100000, kRamCapabilities);
  gcd.AddMemorySpace(EfiGcdMemoryTypeReserved, 0x80000000, 0x40000000, kRamCapabilities);
  // Covers 0xC0000000 to 0xCFFFFFFF. Addresses from there up to 0xFE000000 get no entry, and the
  // next window ends exactly at 4 GiB.
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x10000000,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  gcd.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFE000000, 0x02000000,
                     EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
  // Installed memory beyond the first 2 GiB continues at 4 GiB, above the device windows. For the
  // constructor's 8 GiB, 6 GiB go there and RAM ends at 0x280000000. With 2 GiB or less nothing is
  // added, so the unsigned subtraction cannot wrap.
  if (installedBytes > 0x80000000)
    gcd.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x100000000ULL, installedBytes - 0x80000000,
                       kRamCapabilities);
  gcd.AddIoSpace(EfiGcdIoTypeIo, 0, 0x10000);
}

}  // namespace

Platform &Platform::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "platform_sim: a firmware service was called with no Platform in existence\n");
    std::abort();
  }
  return *gCurrent;
}

Platform *Platform::CurrentOrNull() {
  return gCurrent;
}

Platform::Platform() : Platform(PlatformOptions{}) {}

Platform::Platform(const PlatformOptions &options) : options_(options), vendor_(kInitialFirmwareVendor) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "platform_sim: a second Platform was built while one exists\n");
    std::abort();
  }
  // Set before any part is built, so code run by their constructors can already find this machine.
  // Accessors dereference pointers that are null until their part exists, so the order below
  // matters.
  gCurrent = this;

  clock_ = std::make_unique<VirtualClock>();
  cpu_ = std::make_unique<CpuSim>(*clock_);
  variables_ = std::make_unique<VariableStore>();
  runtime_ = std::make_unique<RuntimeServices>(*variables_, *clock_);
  gcd_ = std::make_unique<GcdMemoryMap>();
  dxe_ = std::make_unique<DxeServices>(*gcd_);
  hobs_ = std::make_unique<HobBuilder>();
  statusCodes_ = std::make_unique<StatusCodeRecorder>(clock_.get());

  events_ = std::make_unique<EventManager>(*this);
  memory_ = std::make_unique<MemoryServices>(*this);
  handles_ = std::make_unique<HandleDatabase>(*this);
  images_ = std::make_unique<ImageServices>(*this);
  connector_ = std::make_unique<ControllerConnector>(*this);
  misc_ = std::make_unique<MiscServices>(*this);
  inputWait_ = std::make_unique<InputWait>(*this);

  FillBootServices(bootServices_);
  runtime_->InstallInto(runtimeServices_);
  dxe_->InstallInto(dxeServices_);
  // Reads memory_ at the time of each call and turns a failed status into null. The destructor
  // frees memory_ before dxe_, so dxe_ must not allocate while it is being destroyed.
  dxe_->SetPoolAllocator([this](size_t size) -> void * {
    void *buffer = nullptr;
    return EFI_ERROR(memory_->AllocatePool(EfiBootServicesData, size, &buffer)) ? nullptr : buffer;
  });
  AddDefaultMemorySpaces(*gcd_, 8ULL << 30);

  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // Major version in the high half, minor in the low: 0x00020046, which is UEFI 2.7.
  systemTable_.Hdr.Revision = (2u << 16) | 70u;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  // Points into vendor_'s own buffer: changing that string means setting this pointer again and
  // recomputing the CRC.
  systemTable_.FirmwareVendor = vendor_.data();
  systemTable_.FirmwareRevision = kInitialFirmwareRevision;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.BootServices = &bootServices_;
  configTables_ = std::make_unique<ConfigurationTables>(*this, systemTable_);
  UpdateSystemTableCrc();

  pci_ = std::make_unique<PciBus>(&bootServices_);
  cpu_->AttachPciBus(*pci_);

  images_->CreateCoreImage();
  if (options_.attachCpu) {
    cpu_->Attach();
    // Driver modules carry their own copy of the CPU seam; they find this processor here.
    InstallConfigurationTable(HOST_CPU_ACCESS_BACKEND_GUID,
                              const_cast<CpuAccessBackend *>(&CpuSim::Backend()));
  }
}

Platform::~Platform() {
  // Comes before the leak report, so memory released by unloading is not listed, and before
  // Detach, so unloading still has the processor behind it.
  images_->UnloadAll();
  if (options_.reportLeaksAtExit) {
    for (const std::string &line : memory_->Outstanding())
      std::fprintf(stderr, "platform_sim leak: %s\n", line.c_str());
  }
  if (options_.attachCpu) cpu_->Detach();
  // The core parts go first, in the reverse order of their construction; the memory they
  // handed out is freed with MemoryServices.
  inputWait_.reset();
  misc_.reset();
  configTables_.reset();
  connector_.reset();
  images_.reset();
  handles_.reset();
  pci_.reset();
  memory_.reset();
  events_.reset();
  statusCodes_.reset();
  hobs_.reset();
  dxe_.reset();
  gcd_.reset();
  runtime_.reset();
  variables_.reset();
  cpu_.reset();
  clock_.reset();
  // Cleared after the explicit resets, so the parts' destructors can still find the machine. Left
  // to ordinary member destruction, they would run after this line. A part being destroyed may use
  // only parts reset after it.
  gCurrent = nullptr;
}

void Platform::UpdateSystemTableCrc() {
  // The checksum covers its own field, which UEFI defines as zero during the calculation; a
  // leftover value would change the result.
  systemTable_.Hdr.CRC32 = 0;
  systemTable_.Hdr.CRC32 = UefiCrc32(&systemTable_, sizeof systemTable_);
}

void Platform::UpdateServiceTableCrcs() {
  bootServices_.Hdr.CRC32 = 0;
  bootServices_.Hdr.CRC32 = UefiCrc32(&bootServices_, sizeof bootServices_);
  runtimeServices_.Hdr.CRC32 = 0;
  runtimeServices_.Hdr.CRC32 = UefiCrc32(&runtimeServices_, sizeof runtimeServices_);
  UpdateSystemTableCrc();
}

EFI_STATUS Platform::PublishHobList() {
  hobs_->Build();
  EFI_STATUS status = configTables_->Install(&EFI_HOB_LIST_GUID, const_cast<void *>(hobs_->List()));
  if (EFI_ERROR(status)) return status;
  return configTables_->Install(&EFI_DXE_SERVICES_TABLE_GUID, &dxeServices_);
}

EFI_STATUS Platform::PublishStatusCodeProtocol() {
  // The handle doubles as the "already published" flag, so a repeated call succeeds without a
  // second installation.
  if (statusCodeHandle_ != nullptr) return EFI_SUCCESS;
  return handles_->InstallProtocolInterface(&statusCodeHandle_, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID,
                                            EFI_NATIVE_INTERFACE, statusCodes_->Interface());
}

void Platform::AddFile(const DevicePathBytes &path, std::vector<UINT8> bytes, UINT32 authenticationStatus,
                       bool fromFirmwareVolume) {
  images_->AddFile(path, SimFile{std::move(bytes), authenticationStatus, fromFirmwareVolume});
}

NativeImage Platform::RegisterNativeImage(const std::string &name, EFI_IMAGE_ENTRY_POINT entry,
                                          UINT16 subsystem, std::vector<UINT8> hiiPackageList) {
  return images_->RegisterNativeImage(name, entry, subsystem, std::move(hiiPackageList));
}

EFI_STATUS Platform::LoadAndStart(const std::vector<UINT8> &buffer, const DevicePathBytes &path,
                                  EFI_HANDLE *imageHandle) {
  EFI_HANDLE image = nullptr;
  DevicePathBytes pathCopy = path;
  EFI_STATUS status =
      images_->LoadImage(FALSE, CoreImageHandle(), pathCopy.empty() ? nullptr : AsDevicePath(pathCopy),
                         const_cast<UINT8 *>(buffer.data()), buffer.size(), &image);
  // Handed out before the status check, because UEFI's LoadImage can fail with a security
  // violation and still return a handle, which the caller then has to unload.
  if (imageHandle != nullptr) *imageHandle = image;
  if (EFI_ERROR(status)) return status;
  return images_->StartImage(image, nullptr, nullptr);
}

}  // namespace sim
