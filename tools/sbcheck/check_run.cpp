#include "tools/sbcheck/check_run.h"

#include <cstring>
#include <exception>
#include <memory>

#include "firmware_support/uefi/protocols/security.h"
#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/policy_protocols.h"
#include "image_security/signature_list.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/devices/pci.h"
#include "platform_sim/devices/rom_layout.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/variables/variable_store.h"
#include "tools/common/device_path_text.h"
#include "tools/common/read_file.h"
#include "tools/common/utf8.h"
#include "tools/sbcheck/execution_table.h"

namespace sbcheck {

namespace {

// The DXE volume the driver is dispatched from (the ROM layout marks its area trusted, as a
// platform's DXE volume is), the driver's file in it, and the file a firmware-origin image is.
constexpr EFI_GUID kDxeVolumeName =
    FW_GUID(0x5C60F367, 0xA505, 0x419A, 0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5);
constexpr EFI_GUID kDriverFile =
    FW_GUID(0x7E2C4A91, 0x0D5B, 0x4F38, 0xA6, 0x1E, 0x92, 0xC3, 0x08, 0x5D, 0x7A, 0x11);
constexpr EFI_GUID kImageFile =
    FW_GUID(0x2F4B9C3E, 0x81D6, 0x4A07, 0x9B, 0x52, 0x6C, 0xE1, 0x0A, 0x3D, 0x74, 0xC8);
constexpr UINT64 kDxeVolumeLength = 0x10000;
constexpr UINT8 kDiskSignature[16] = {0x5B, 0xC4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                      0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
constexpr UINT32 kSecureBootAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct DigestRow {
  const EFI_GUID *guid;
  const char *name;
  size_t size;
};
const DigestRow kDigests[] = {
    {&SIGNATURE_SERVICE_HASH_SHA1_GUID, "sha1", 20},
    {&SIGNATURE_SERVICE_HASH_SHA256_GUID, "sha256", 32},
    {&SIGNATURE_SERVICE_HASH_SHA384_GUID, "sha384", 48},
    {&SIGNATURE_SERVICE_HASH_SHA512_GUID, "sha512", 64},
};

// The driver reaches the service through this stand-in, which forwards every call and keeps
// the digests the service computed: those are the driver's Authenticode digests, hashed over
// the ranges the driver chose.
struct ServiceRecorder {
  SignatureServiceProtocol protocol;  // first: This points at the recorder
  SignatureServiceProtocol *service;
  std::vector<DigestComputed> *digests;
};

EFI_STATUS EFIAPI RecordVerifyPkcs7(SignatureServiceProtocol *This, const UINT8 *P7Data, UINTN P7Size,
                                    const UINT8 *TrustedCert, UINTN TrustedCertSize, UINT8 **Data,
                                    UINTN *DataSize, UINT8 Operation, UINT32 Flags) {
  SignatureServiceProtocol *service = reinterpret_cast<ServiceRecorder *>(This)->service;
  return service->VerifyPkcs7(service, P7Data, P7Size, TrustedCert, TrustedCertSize, Data, DataSize,
                              Operation, Flags);
}

EFI_STATUS EFIAPI RecordHashRegions(SignatureServiceProtocol *This, const EFI_GUID *HashAlgorithm,
                                    UINTN RegionCount, const UINT8 **Addresses, const UINTN *Lengths,
                                    UINT8 *Digest) {
  auto *recorder = reinterpret_cast<ServiceRecorder *>(This);
  const EFI_STATUS status = recorder->service->HashRegions(recorder->service, HashAlgorithm, RegionCount,
                                                           Addresses, Lengths, Digest);
  DigestComputed computed;
  computed.status = status;
  computed.algorithm = HashAlgorithm == nullptr ? "(none)" : GuidText(*HashAlgorithm);
  for (const auto &row : kDigests)
    if (HashAlgorithm != nullptr && std::memcmp(row.guid, HashAlgorithm, sizeof *HashAlgorithm) == 0) {
      computed.algorithm = row.name;
      if (!EFI_ERROR(status) && Digest != nullptr) computed.digest.assign(Digest, Digest + row.size);
    }
  recorder->digests->push_back(std::move(computed));
  return status;
}

void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

class Check {
 public:
  explicit Check(const CheckInput &input) : input_(input) {}
  CheckOutcome Run();

 private:
  void LoadVariables();
  void BuildDevices();
  void DispatchDriver();
  void InstallSignatureService();
  void RemoveRecorder();
  void SignalVariablesReady();
  void SignalEndOfDxe();
  sim::DevicePathBytes ImagePath() const;
  void Authenticate();
  void Collect();
  [[noreturn]] static void Fail(const std::string &what, EFI_STATUS status) {
    char text[32];
    std::snprintf(text, sizeof text, " (status 0x%llX)", static_cast<unsigned long long>(status));
    throw CheckSetupError(what + text);
  }

  const CheckInput &input_;
  sim::Platform platform_;
  EFI_BOOT_SERVICES *bs_ = platform_.BootServices();
  std::unique_ptr<sim::FirmwareVolume> dxe_volume_;
  std::unique_ptr<sim::MediaDevices> media_;
  std::vector<UINT8> rom_layout_;
  std::vector<UINT8> driver_image_;
  sim::PciFunction *card_ = nullptr;
  sim::DevicePathBytes removable_partition_, fixed_partition_;
  std::unique_ptr<sim::SignatureService> service_;
  ServiceRecorder recorder_{};
  CheckOutcome outcome_;
};

void Check::LoadVariables() {
  auto &store = platform_.Variables();
  auto load = [&](const char16_t *name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data) {
    const EFI_STATUS s = store.Load({name, guid, attributes, std::move(data)});
    if (EFI_ERROR(s)) Fail("the variable store refused " + tools::Utf16ToUtf8(name), s);
  };
  load(u"SecureBoot", EFI_GLOBAL_VARIABLE_GUID, kSecureBootAttributes, {input_.secure_boot});
  load(u"AuditMode", EFI_GLOBAL_VARIABLE_GUID, kSecureBootAttributes, {input_.audit_mode});
  const std::pair<const char16_t *, const std::optional<Database> *> databases[] = {
      {u"db", &input_.db}, {u"dbx", &input_.dbx}, {u"dbt", &input_.dbt}};
  for (const auto &[name, database] : databases)
    if (database->has_value())
      load(name, EFI_IMAGE_SECURITY_DATABASE_GUID, (*database)->attributes, (*database)->data);
}

// The devices an image can come from: a disk behind a SATA port and a USB stick, each with a
// partition, and a card behind a PCI bridge whose option ROM an image can be.
void Check::BuildDevices() {
  sim::PciBus &pci = platform_.Pci();
  sim::PciRootBridge &root = pci.AddRootBridge(0);
  sim::PciFunction &bridge = pci.AddBridge(root, 0x1C, 0, 1, sim::PciFunctionSpec{});
  card_ = &pci.AddFunction(bridge, 0, 0, sim::PciFunctionSpec{});
  EFI_STATUS s = pci.Publish();
  if (EFI_ERROR(s)) Fail("the PCI handles could not be installed", s);

  media_ = std::make_unique<sim::MediaDevices>(platform_);
  fixed_partition_ = sim::DevicePathBuilder()
                         .PciRoot(0)
                         .Pci(0x17, 0)
                         .Sata(0, 0xFFFF, 0)
                         .HardDrive(1, 2048, 0x100000, kDiskSignature)
                         .Build();
  removable_partition_ = sim::DevicePathBuilder()
                             .PciRoot(0)
                             .Pci(0x14, 0)
                             .Usb(3, 0)
                             .HardDrive(1, 2048, 0x100000, kDiskSignature)
                             .Build();
  if (media_->AddBlockDevice(fixed_partition_, false) == nullptr ||
      media_->AddBlockDevice(removable_partition_, true) == nullptr)
    throw CheckSetupError("the block devices could not be installed");
}

// As the DXE dispatcher does: the driver is a file of the trusted DXE volume, loaded from the
// volume's path with the file's bytes in hand, then started.
void Check::DispatchDriver() {
  std::string error;
  if (!tools::ReadFile(input_.driver_path, driver_image_, error))
    throw CheckSetupError(error + " (build the .efi files, or give --binaries DIR)");
  sim::AddPeImageFormat(platform_);
  dxe_volume_ = std::make_unique<sim::FirmwareVolume>(
      platform_,
      sim::FirmwareVolumeSpec{kDxeVolumeName, kDxeVolumeLength, sim::FvPathKind::MemoryMapped, {}, nullptr});
  dxe_volume_->AddImageFile(kDriverFile, driver_image_);
  EFI_STATUS s = dxe_volume_->Publish();
  if (EFI_ERROR(s)) Fail("the DXE firmware volume could not be installed", s);
  rom_layout_ =
      sim::BuildRomLayoutBlock({{kDxeVolumeName, dxe_volume_->Base(),
                                 static_cast<UINT32>(dxe_volume_->Length()), sim::kRomAreaTrustedAttribute}});
  s = platform_.InstallConfigurationTable(sim::kRomLayoutGuid, rom_layout_.data());
  if (EFI_ERROR(s)) Fail("the ROM layout table could not be published", s);
  s = platform_.InstallConfigurationTable(EFI_DXE_SERVICES_TABLE_GUID, platform_.DxeServicesTable());
  if (EFI_ERROR(s)) Fail("the DXE services table could not be published", s);

  sim::DevicePathBytes path = dxe_volume_->FilePath(kDriverFile);
  EFI_HANDLE handle = nullptr;
  s = bs_->LoadImage(FALSE, platform_.CoreImageHandle(), sim::AsDevicePath(path), driver_image_.data(),
                     driver_image_.size(), &handle);
  if (EFI_ERROR(s)) {
    const std::string why = sim::LastPeRefusal();
    Fail(input_.driver_path + " did not load" + (why.empty() ? "" : ": " + why), s);
  }
  s = bs_->StartImage(handle, nullptr, nullptr);
  if (EFI_ERROR(s)) Fail(input_.driver_path + " did not start", s);
}

void Check::InstallSignatureService() {
  service_ = std::make_unique<sim::SignatureService>(platform_);
  EFI_STATUS s = service_->Install();
  if (EFI_ERROR(s)) Fail("the signature service could not be installed", s);
  recorder_.protocol = {nullptr, nullptr, RecordVerifyPkcs7, RecordHashRegions};
  recorder_.service = service_->Protocol();
  recorder_.digests = &outcome_.digests;
  s = bs_->ReinstallProtocolInterface(service_->Handle(), &SIGNATURE_SERVICE_PROTOCOL_GUID,
                                      service_->Protocol(), &recorder_.protocol);
  if (EFI_ERROR(s)) Fail("the signature service could not be observed", s);
  outcome_.signature_service = true;
}

// The service's own interface back on its handle, so that it leaves as it came.
void Check::RemoveRecorder() {
  if (outcome_.signature_service)
    bs_->ReinstallProtocolInterface(service_->Handle(), &SIGNATURE_SERVICE_PROTOCOL_GUID, &recorder_.protocol,
                                    service_->Protocol());
}

// Variable services are ready: the driver registers its verifier when this protocol appears.
void Check::SignalVariablesReady() {
  EFI_HANDLE handle = nullptr;
  const EFI_STATUS s = bs_->InstallProtocolInterface(&handle, &VariablesReadySignalProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(s)) Fail("the variables-ready signal could not be given", s);
}

// End of DXE: images from outside trusted firmware are authenticated now, not deferred.
void Check::SignalEndOfDxe() {
  EFI_EVENT event = nullptr;
  EFI_STATUS s = bs_->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                                    &EFI_END_OF_DXE_EVENT_GROUP_GUID, &event);
  if (EFI_ERROR(s)) Fail("the end-of-DXE event could not be created", s);
  bs_->SignalEvent(event);
  bs_->CloseEvent(event);
}

std::u16string FileName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::u16string name = u"\\EFI\\BOOT\\";
  // The path node names the file; bytes outside ASCII are not worth a codec here.
  for (unsigned char c : base) name.push_back(c < 0x80 ? c : u'_');
  return name;
}

sim::DevicePathBytes Check::ImagePath() const {
  const std::u16string file = FileName(input_.image_path);
  switch (input_.origin) {
    case Origin::kFixed:
      return sim::DevicePathBuilder().Append(fixed_partition_).FilePath(file).Build();
    case Origin::kRemovable:
      return sim::DevicePathBuilder().Append(removable_partition_).FilePath(file).Build();
    case Origin::kOptionRom:
      return sim::OptionRomPath(*card_, 0, input_.image.empty() ? 0 : input_.image.size() - 1);
    case Origin::kFirmware:
      return dxe_volume_->FilePath(kImageFile);
    case Origin::kUnknown:
      break;
  }
  // A file path below a root bridge no device is on.
  return sim::DevicePathBuilder().PciRoot(7).FilePath(file).Build();
}

void Check::Authenticate() {
  void *interface = nullptr;
  if (EFI_ERROR(bs_->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface)) ||
      interface == nullptr)
    throw CheckSetupError(input_.driver_path + " installed no Security2 protocol");
  auto *security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(interface);
  outcome_.device_path = ImagePath();
  // An empty file is still a buffer: without one the call would be a connection request.
  std::vector<UINT8> buffer = input_.image;
  const UINTN size = buffer.size();
  if (buffer.empty()) buffer.push_back(0);
  // A file on a disk is a boot loader a boot option loads; option ROMs and volume files are
  // drivers the core loads.
  outcome_.boot_policy = input_.origin == Origin::kFixed || input_.origin == Origin::kRemovable;
  EFI_STATUS status = EFI_SUCCESS;
  sim::RunCodeAt(reinterpret_cast<const void *>(security2->FileAuthentication), [&] {
    status = security2->FileAuthentication(security2, sim::AsDevicePath(outcome_.device_path), buffer.data(),
                                           size, outcome_.boot_policy ? TRUE : FALSE);
  });
  outcome_.status = status;
}

void Check::Collect() {
  if (const auto *entry =
          static_cast<const uint8_t *>(platform_.FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID))) {
    uint32_t values[2];
    std::memcpy(values, entry, sizeof values);
    outcome_.db_entry_offset = values[0];
    outcome_.db_entry_size = values[1];
  }
  if (const auto *table =
          static_cast<const uint8_t *>(platform_.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID))) {
    outcome_.execution_table_present = true;
    const size_t size = ExecutionTableSize(table);
    if (size == 0) {
      outcome_.notes.push_back("the image execution table has an implausible size and was not read");
    } else {
      outcome_.execution_table.assign(table, table + size);
    }
  }
  for (const auto &line : platform_.Misuse().Lines()) outcome_.notes.push_back("platform: " + line);
}

CheckOutcome Check::Run() {
  LoadVariables();
  BuildDevices();
  try {
    DispatchDriver();
    InstallSignatureService();
    SignalVariablesReady();
    SignalEndOfDxe();
    Authenticate();
  } catch (const CheckSetupError &) {
    throw;
  } catch (const std::exception &e) {
    throw CheckSetupError(std::string("the check ended early: ") + e.what());
  }
  RemoveRecorder();
  Collect();
  return std::move(outcome_);
}

}  // namespace

CheckOutcome RunCheck(const CheckInput &input) {
  Check check(input);
  return check.Run();
}

}  // namespace sbcheck
