#include "tools/sbcheck/check_run.h"

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "firmware_support/uefi/protocols/pci_io.h"
#include "firmware_support/uefi/protocols/security.h"
#include "firmware_support/uefi/protocols/signature_service.h"
#include "image_security/policy_protocols.h"
#include "image_security/signature_list.h"
#include "platform_sim/devices/firmware_volume.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/machine/machine.h"
#include "platform_sim/pe/pe_image_format.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/trap/image_guard.h"
#include "tools/common/device_path_text.h"
#include "tools/common/read_file.h"
#include "tools/common/utf8.h"
#include "tools/sbcheck/execution_table.h"

namespace sbcheck {

namespace {

// The file a firmware-origin image is, in the DXE volume the driver is dispatched from.
constexpr EFI_GUID kImageFile =
    FW_GUID(0x2F4B9C3E, 0x81D6, 0x4A07, 0x9B, 0x52, 0x6C, 0xE1, 0x0A, 0x3D, 0x74, 0xC8);
// The partition's unique GUID (7D1E6B44-3C2A-4F8E-9B15-0A6C2E93D4F1, as stored): a fixed value
// that looks like the random one a partitioning tool writes, so that reports are reproducible.
constexpr std::array<uint8_t, 16> kDiskSignature = {0x44, 0x6B, 0x1E, 0x7D, 0x2A, 0x3C, 0x8E, 0x4F,
                                                    0x9B, 0x15, 0x0A, 0x6C, 0x2E, 0x93, 0xD4, 0xF1};
constexpr UINT32 kSecureBootAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The machine's PCI functions and disks, by their place in its scenario.
enum : size_t { kRootPort, kCard, kSataController, kUsbController };
enum : size_t { kFixedDisk, kRemovableDisk };

CheckSetupError SetupError(const std::string &what, std::optional<EFI_STATUS> status) {
  if (!status) return CheckSetupError(what);
  char text[32];
  std::snprintf(text, sizeof text, " (status 0x%llX)", static_cast<unsigned long long>(*status));
  return CheckSetupError(what + text);
}

CheckSetupError SetupError(const sim::MachineError &e) {
  return SetupError(e.what(), e.status());
}

[[noreturn]] void Fail(const std::string &what, EFI_STATUS status) {
  throw SetupError(what, status);
}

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
  std::vector<Pkcs7Question> *questions;
  std::span<const uint8_t> image;  // the image being authenticated
};

// The operations that judge a signature against a database entry, and the one that names its
// digest algorithm: what the report explains a verdict with.
bool Explains(UINT8 operation) {
  return operation == kPkcs7VerifyDb || operation == kPkcs7MatchDbx || operation == kPkcs7VerifyTimestamp ||
         operation == kPkcs7DigestAlgorithm;
}

EFI_STATUS EFIAPI RecordVerifyPkcs7(SignatureServiceProtocol *This, const UINT8 *P7Data, UINTN P7Size,
                                    const UINT8 *TrustedCert, UINTN TrustedCertSize, UINT8 **Data,
                                    UINTN *DataSize, UINT8 Operation, UINT32 Flags) {
  auto *recorder = reinterpret_cast<ServiceRecorder *>(This);
  SignatureServiceProtocol *service = recorder->service;
  const EFI_STATUS status = service->VerifyPkcs7(service, P7Data, P7Size, TrustedCert, TrustedCertSize, Data,
                                                 DataSize, Operation, Flags);
  const uint8_t *begin = recorder->image.data(), *end = begin + recorder->image.size();
  // Signatures the driver judges lie in the image; anything else is not this image's.
  if (!Explains(Operation) || P7Data == nullptr || P7Data < begin || P7Data >= end) return status;
  Pkcs7Question question;
  question.signature_offset = static_cast<size_t>(P7Data - begin);
  question.operation = Operation;
  if (TrustedCert != nullptr) question.trusted.assign(TrustedCert, TrustedCert + TrustedCertSize);
  question.status = status;
  if (DataSize != nullptr) question.data_size = *DataSize;
  if (Operation == kPkcs7DigestAlgorithm && !EFI_ERROR(status) && Data != nullptr && *Data != nullptr)
    question.algorithm = **Data;
  recorder->questions->push_back(std::move(question));
  return status;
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

// The machine an image is checked on: the variables, the devices an image can come from (a disk
// behind a SATA port and a USB stick, each with a partition, and a card behind a PCI bridge
// whose option ROM an image can be), and the driver as a file of the trusted DXE volume. No HOB
// list: the ROM layout and the DXE services are configuration tables.
sim::MachineInputs CheckMachine(const PlatformInput &input, std::vector<UINT8> driver_image) {
  sim::MachineInputs spec;
  sim::Scenario &sc = spec.scenario;
  sc.name = "sbcheck";
  sc.root_bridges = {{"PCI0", 0, 0, 0}};
  auto function = [](const char *name, int parent_bridge, uint8_t bus, uint8_t device) {
    sim::ScenarioPciFunction f;
    f.name = name;
    f.parent_bridge = parent_bridge;
    f.bus = bus;
    f.device = device;
    f.supported_attributes = EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY |
                             EFI_PCI_IO_ATTRIBUTE_BUS_MASTER | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;
    return f;
  };
  sc.pci_functions = {function("root_port", -1, 0, 0x1C), function("card", kRootPort, 1, 0),
                      function("sata", -1, 0, 0x17), function("xhci", -1, 0, 0x14)};
  sc.pci_functions[kRootPort].is_bridge = true;
  sc.pci_functions[kRootPort].secondary_bus = 1;
  auto disk = [](const char *name, size_t controller, bool usb, uint8_t port, bool removable) {
    sim::ScenarioDisk d;
    d.name = name;
    d.pci_function = controller;
    d.usb = usb;
    d.port = port;
    d.removable = removable;
    d.partition = 1;
    d.partition_signature = kDiskSignature;
    return d;
  };
  sc.disks = {disk("fixed", kSataController, false, 0, false),
              disk("removable", kUsbController, true, 3, true)};
  spec.disk_files = {{}, {}};

  auto variable = [&](const char *name, const EFI_GUID &guid, UINT32 attributes, std::vector<uint8_t> data) {
    sc.variables.push_back({name, guid, attributes, {}, std::nullopt});
    spec.variable_data.push_back(std::move(data));
  };
  variable("SecureBoot", EFI_GLOBAL_VARIABLE_GUID, kSecureBootAttributes, {input.secure_boot});
  variable("AuditMode", EFI_GLOBAL_VARIABLE_GUID, kSecureBootAttributes, {input.audit_mode});
  const std::pair<const char *, const std::optional<Database> *> databases[] = {
      {"db", &input.db}, {"dbx", &input.dbx}, {"dbt", &input.dbt}};
  for (const auto &[name, database] : databases)
    if (database->has_value())
      variable(name, EFI_IMAGE_SECURITY_DATABASE_GUID, (*database)->attributes, (*database)->data);

  sc.hobs.present = false;
  sc.drivers = {"ImageSecurityDxe"};
  spec.drivers = {{input.driver_path, true, std::move(driver_image)}};
  return spec;
}

}  // namespace

class CheckSession::Impl {
 public:
  Impl(const PlatformInput &input, sim::MachineInputs spec) : input_(input), machine_(std::move(spec)) {}
  void Start();
  CheckOutcome Check(const ImageInput &image);
  ~Impl() { RemoveRecorder(); }

 private:
  void DispatchDriver();
  void ObserveSignatureService();
  void RemoveRecorder();
  sim::DevicePathBytes ImagePath(const ImageInput &image);
  void Authenticate(const ImageInput &image, CheckOutcome &outcome);
  void Collect(CheckOutcome &outcome);

  const PlatformInput &input_;
  sim::Machine machine_;
  EFI_BOOT_SERVICES *bs_ = machine_.Platform().BootServices();
  ServiceRecorder recorder_{};
  bool observing_ = false;
  EFI_SECURITY2_ARCH_PROTOCOL *security2_ = nullptr;
  // What earlier images left: the table's entries and the platform's notes so far.
  size_t records_seen_ = 0, notes_seen_ = 0;
  std::vector<DigestComputed> digests_;
  std::vector<Pkcs7Question> questions_;
};

// As the DXE dispatcher does: the driver is loaded from the volume's path with the file's bytes
// in hand, then started.
void CheckSession::Impl::DispatchDriver() {
  machine_.DispatchDrivers();
  const sim::DriverDispatch &driver = machine_.Record().drivers.at(0);
  if (EFI_ERROR(driver.load_status)) {
    const std::string why = sim::LastPeRefusal();
    Fail(input_.driver_path + " did not load" + (why.empty() ? "" : ": " + why), driver.load_status);
  }
  if (driver.start_status && EFI_ERROR(*driver.start_status))
    Fail(input_.driver_path + " did not start", *driver.start_status);
}

// The machine's signature service behind a recorder of the digests it computes and the
// questions it answers.
void CheckSession::Impl::ObserveSignatureService() {
  sim::SignatureService &service = machine_.Signatures();
  recorder_.protocol = {nullptr, nullptr, RecordVerifyPkcs7, RecordHashRegions};
  recorder_.service = service.Protocol();
  recorder_.digests = &digests_;
  recorder_.questions = &questions_;
  const EFI_STATUS s = bs_->ReinstallProtocolInterface(service.Handle(), &SIGNATURE_SERVICE_PROTOCOL_GUID,
                                                       service.Protocol(), &recorder_.protocol);
  if (EFI_ERROR(s)) Fail("the signature service could not be observed", s);
  observing_ = true;
}

// The service's own interface back on its handle, so that it leaves as it came.
void CheckSession::Impl::RemoveRecorder() {
  if (observing_)
    bs_->ReinstallProtocolInterface(machine_.Signatures().Handle(), &SIGNATURE_SERVICE_PROTOCOL_GUID,
                                    &recorder_.protocol, machine_.Signatures().Protocol());
  observing_ = false;
}

void CheckSession::Impl::Start() {
  try {
    DispatchDriver();
    ObserveSignatureService();
    // Variables ready (the driver registers its verifier), then end of DXE: images from outside
    // trusted firmware are authenticated now, not deferred.
    machine_.SignalVariablesReady();
    machine_.SignalEndOfDxe();
    void *interface = nullptr;
    if (EFI_ERROR(bs_->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &interface)) ||
        interface == nullptr)
      throw CheckSetupError(input_.driver_path + " installed no Security2 protocol");
    security2_ = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(interface);
  } catch (const CheckSetupError &) {
    throw;
  } catch (const sim::MachineError &e) {
    throw SetupError(e);
  } catch (const std::exception &e) {
    throw CheckSetupError(std::string("the check ended early: ") + e.what());
  }
}

sim::DevicePathBytes CheckSession::Impl::ImagePath(const ImageInput &image) {
  switch (image.origin) {
    case Origin::kFixed:
      return sim::DevicePathBuilder().Append(machine_.Media()[kFixedDisk].path).FilePath(image.file).Build();
    case Origin::kRemovable:
      return sim::DevicePathBuilder()
          .Append(machine_.Media()[kRemovableDisk].path)
          .FilePath(image.file)
          .Build();
    case Origin::kOptionRom:
      return sim::OptionRomPath(machine_.PciFunctionAt(kCard), 0,
                                image.bytes.empty() ? 0 : image.bytes.size() - 1);
    case Origin::kFirmware:
      return machine_.DxeVolume().FilePath(kImageFile);
    case Origin::kUnknown:
      break;
  }
  // A file path below a root bridge no device is on.
  return sim::DevicePathBuilder().PciRoot(7).FilePath(image.file).Build();
}

// The image's bytes are the buffer the driver reads, as LoadImage hands its own to Security2:
// not copied, so a large image is in memory once.
void CheckSession::Impl::Authenticate(const ImageInput &image, CheckOutcome &outcome) {
  outcome.device_path = ImagePath(image);
  // An empty file is still a buffer: without one the call would be a connection request.
  static UINT8 empty_file = 0;
  void *buffer = image.bytes.empty() ? &empty_file : const_cast<uint8_t *>(image.bytes.data());
  // A file on a disk is a boot loader a boot option loads; option ROMs and volume files are
  // drivers the core loads.
  outcome.boot_policy = image.origin == Origin::kFixed || image.origin == Origin::kRemovable;
  recorder_.image = image.bytes;
  EFI_STATUS status = EFI_SUCCESS;
  try {
    sim::RunCodeAt(reinterpret_cast<const void *>(security2_->FileAuthentication), [&] {
      status = security2_->FileAuthentication(security2_, sim::AsDevicePath(outcome.device_path), buffer,
                                              image.bytes.size(), outcome.boot_policy ? TRUE : FALSE);
    });
  } catch (const sim::MachineError &e) {
    throw SetupError(e);
  } catch (const std::exception &e) {
    throw CheckSetupError(std::string("the check of " + image.path + " ended early: ") + e.what());
  }
  recorder_.image = {};
  outcome.status = status;
}

void CheckSession::Impl::Collect(CheckOutcome &outcome) {
  if (const auto *entry = static_cast<const uint8_t *>(
          machine_.Platform().FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID))) {
    uint32_t values[2];
    std::memcpy(values, entry, sizeof values);
    if (values[0] != 0 && values[1] != 0) {
      outcome.db_entry_offset = values[0];
      outcome.db_entry_size = values[1];
    }
  }
  if (const auto *table = static_cast<const uint8_t *>(
          machine_.Platform().FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID))) {
    outcome.execution_table_present = true;
    const size_t size = ExecutionTableSize(table);
    std::string why;
    if (size == 0) {
      outcome.execution_table_error = "the image execution table has an implausible size and was not read";
    } else if (auto records = DecodeExecutionTable(std::span<const uint8_t>(table, size), why)) {
      for (size_t i = records_seen_; i < records->size(); ++i)
        outcome.records.push_back(std::move((*records)[i]));
      records_seen_ = records->size();
    } else {
      outcome.execution_table_error = why;
    }
  }
  const auto &lines = machine_.Platform().Misuse().Lines();
  for (size_t i = notes_seen_; i < lines.size(); ++i) outcome.notes.push_back("platform: " + lines[i]);
  notes_seen_ = lines.size();
  outcome.digests = std::move(digests_);
  outcome.questions = std::move(questions_);
  digests_.clear();
  questions_.clear();
}

CheckOutcome CheckSession::Impl::Check(const ImageInput &image) {
  CheckOutcome outcome;
  outcome.signature_service = observing_;
  // The table keeps the entry of the last image a db certificate allowed: cleared, it names
  // this image's entry or none.
  if (auto *entry = machine_.Platform().FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID))
    std::memset(entry, 0, 2 * sizeof(uint32_t));
  Authenticate(image, outcome);
  Collect(outcome);
  return outcome;
}

CheckSession::CheckSession(const PlatformInput &input) {
  std::vector<UINT8> driver_image;
  std::string error;
  if (!tools::ReadFile(input.driver_path, driver_image, error))
    throw CheckSetupError(error + " (build the .efi files, or give --binaries DIR)");
  try {
    impl_ = std::make_unique<Impl>(input, CheckMachine(input, std::move(driver_image)));
  } catch (const sim::MachineError &e) {
    throw SetupError(e);
  }
  impl_->Start();
}

CheckSession::~CheckSession() = default;

CheckOutcome CheckSession::Check(const ImageInput &image) {
  return impl_->Check(image);
}

}  // namespace sbcheck
