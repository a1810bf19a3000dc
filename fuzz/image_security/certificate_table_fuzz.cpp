// The Secure Boot verifier over arbitrary PE-like buffers with Secure Boot on and the scriptable
// signature service: the certificate-table walk and the digest ranges stay inside the buffer,
// the verdict is EFI_SUCCESS or EFI_ACCESS_DENIED (always EFI_SUCCESS in audit mode), the
// economical digest loop gives the same verdict, execution-table bytes and verified db entry
// as the plain loop with no more digests, and nothing is left allocated.
//
// Input: two control bytes, then the image.
//   byte 0: bits 0-1 the signatures' digest algorithm (operation 6), bit 2 db signer, bit 3
//           dbx signer, bit 4 audit mode, bit 5 dbx unreadable
//   byte 1: bits 0-1 the image digest (index 1-3, 0 none) put in db, bits 2-3 the one put in
//           dbx, bit 4 dbx has SHA-256 hashes of other images, bit 5 db holds no certificate
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_signature_service.h"
#include "image_security/authenticode_digest.h"
#include "image_security/driver_entry.h"
#include "image_security/secure_boot_verifier.h"
#include "image_security/signature_list.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kDbCertificate = {0x30, 0x82, 'd', 'b'};
const Bytes kDbxCertificate = {0x30, 0x82, 'd', 'b', 'x'};
const Bytes kSignerDer = {0x30, 0x82, 's'};
constexpr uint32_t kDatabaseAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ImageSecurityDriverEntry(ImageHandle, SystemTable);
}

struct Machine {
  sim::Platform platform;
  istest::FakeSignatureService service;
  sim::DevicePathBytes file;
  Bytes signerList;
};

bool gDbxUnreadable = false;
EFI_STATUS(EFIAPI *gGetVariable)(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *, void *);
EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                              void *Data) {
  if (gDbxUnreadable && std::u16string(Name) == u"dbx") return EFI_DEVICE_ERROR;
  return gGetVariable(Name, Guid, Attributes, Size, Data);
}

Machine &TheMachine() {
  static Machine *machine = nullptr;
  if (machine != nullptr) return *machine;
  machine = new Machine;
  sim::Platform &platform = machine->platform;
  const std::vector<UINT8> image = platform.RegisterNativeImage("ImageSecurityDxe", DriverEntry).buffer;
  if (EFI_ERROR(platform.LoadAndStart(image))) Fail("the driver did not start");
  // A path of one file node: of no known origin, so judged, and short to print as its name.
  machine->file = sim::DevicePathBuilder().FilePath(u"a.efi").Build();
  gGetVariable = platform.SystemTable()->RuntimeServices->GetVariable;
  platform.SystemTable()->RuntimeServices->GetVariable = GetVariable;
  machine->signerList = {1};
  const uint32_t length = static_cast<uint32_t>(kSignerDer.size());
  const uint64_t address = reinterpret_cast<uint64_t>(kSignerDer.data());
  machine->signerList.insert(machine->signerList.end(), reinterpret_cast<const uint8_t *>(&length),
                             reinterpret_cast<const uint8_t *>(&length) + 4);
  machine->signerList.insert(machine->signerList.end(), reinterpret_cast<const uint8_t *>(&address),
                             reinterpret_cast<const uint8_t *>(&address) + 8);
  return *machine;
}

Bytes List(const EFI_GUID &type, const Bytes &entry) {
  Bytes list(sizeof(EFI_SIGNATURE_LIST) + 16, 0);
  EFI_SIGNATURE_LIST header{type, static_cast<UINT32>(list.size() + entry.size()), 0,
                            static_cast<UINT32>(16 + entry.size())};
  std::memcpy(list.data(), &header, sizeof header);
  list.insert(list.end(), entry.begin(), entry.end());
  return list;
}

void SetDatabase(sim::Platform &platform, const std::u16string &name, const Bytes &data) {
  sim::VariableStore &variables = platform.Variables();
  if (variables.Find(name, EFI_IMAGE_SECURITY_DATABASE_GUID) != nullptr)
    variables.Set(name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, Bytes{});
  if (!data.empty()) variables.Load({name, EFI_IMAGE_SECURITY_DATABASE_GUID, kDatabaseAttributes, data});
}

// The image's digest of Index, when its headers are whole enough for the verifier to hash it.
Bytes ImageDigest(Machine &machine, const Bytes &image, UINTN Index) {
  if (image.size() < 64) return {};
  uint32_t pe = 0;
  if (image[0] == 'M' && image[1] == 'Z') std::memcpy(&pe, image.data() + 0x3C, 4);
  if (uint64_t{pe} + 248 > image.size() || std::memcmp(image.data() + pe, "PE\0\0", 4) != 0) return {};
  VerificationContext context;
  BeginVerification(&context, gVerifier.SignatureService);
  context.Image = {image.data(), image.size(), pe, image.data() + pe};
  Bytes digest;
  if (ComputeImageDigest(&context, Index))
    digest.assign(context.Digest.ImageDigest, context.Digest.ImageDigest + context.Digest.DigestSize);
  machine.service.hashCalls.clear();
  return digest;
}

bool Inside(const uint8_t *at, size_t length, const Bytes &buffer) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t p = reinterpret_cast<uintptr_t>(at);
  return p >= base && p - base <= buffer.size() && length <= buffer.size() - (p - base);
}

struct Outcome {
  EFI_STATUS status;
  Bytes executionTable;
  Bytes verifiedEntry;
  size_t hashes;
  bool operator==(const Outcome &other) const {
    return status == other.status && executionTable == other.executionTable &&
           verifiedEntry == other.verifiedEntry;
  }
};

// Removes and frees a configuration table, returning its first Size bytes (Size 0: the
// execution table's own size).
Bytes TakeTable(sim::Platform &platform, const EFI_GUID &guid, size_t size) {
  void *table = platform.FindConfigurationTable(guid);
  if (table == nullptr) return {};
  const auto *bytes = static_cast<const uint8_t *>(table);
  if (size == 0) {
    uint64_t count;
    std::memcpy(&count, bytes, 8);
    size = 8;
    for (uint64_t k = 0; k < count; ++k) {
      uint32_t info;
      std::memcpy(&info, bytes + size + 4, 4);
      size += info;
    }
  }
  Bytes copy(bytes, bytes + size);
  platform.BootServices()->InstallConfigurationTable(&guid, nullptr);
  platform.BootServices()->FreePool(table);
  return copy;
}

uint64_t PoolBlocks(sim::Platform &platform) {
  uint64_t blocks = 0;
  for (size_t type = 0; type < sim::MemoryServices::kMemoryTypes; ++type)
    blocks += platform.Memory().Usage(static_cast<EFI_MEMORY_TYPE>(type)).poolBlocks;
  return blocks;
}

Outcome Run(Machine &machine, const Bytes &image, bool plain, bool audit) {
  sim::Platform &platform = machine.platform;
  machine.service.hashCalls.clear();
  machine.service.pkcs7Calls.clear();
  gVerifier.PlainDigestLoop = plain;
  const uint64_t blocks = PoolBlocks(platform);
  Bytes copy = image;  // an exact-size heap block: a read past its end is caught
  Outcome outcome{};
  outcome.status = SecureBootVerifier(0, sim::AsDevicePath(machine.file), copy.data(), copy.size(), FALSE);
  if (outcome.status != EFI_SUCCESS && outcome.status != EFI_ACCESS_DENIED)
    Fail("a verdict other than run or refuse");
  if (audit && outcome.status != EFI_SUCCESS) Fail("audit mode refused an image");
  for (const istest::HashCall &call : machine.service.hashCalls)
    for (const istest::HashRange &range : call.ranges)
      if (range.length == 0 || !Inside(range.address, range.length, copy))
        Fail("a digest range outside the image");
  for (const istest::Pkcs7Call &call : machine.service.pkcs7Calls)
    if (call.p7Data != nullptr && !Inside(call.p7Data, call.p7.size(), copy))
      Fail("a signature outside the image");
  outcome.hashes = machine.service.hashCalls.size();
  outcome.executionTable = TakeTable(platform, EFI_IMAGE_SECURITY_DATABASE_GUID, 0);
  outcome.verifiedEntry = TakeTable(platform, VERIFIED_DB_ENTRY_TABLE_GUID, 8);
  if (PoolBlocks(platform) != blocks) Fail("the verifier left pool allocated");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return -1;
  Machine &machine = TheMachine();
  sim::Platform &platform = machine.platform;
  const uint8_t control = data[0], databases = data[1];
  const Bytes image(data + 2, data + size);
  const bool audit = (control & 0x10) != 0;

  istest::FakeSignatureService &service = machine.service;
  service.ClearRules();
  service.Answer(kPkcs7DigestAlgorithm, {.algorithm = static_cast<UINT8>(control & 3)});
  if (control & 0x04) service.Answer(kPkcs7VerifyDb, {}, kDbCertificate);
  if (control & 0x08) service.Answer(kPkcs7MatchDbx, {}, kDbxCertificate);
  service.Answer(kPkcs7SignerChain, {.certificateList = machine.signerList});
  service.Answer(kPkcs7OtherCertificates, {.certificateList = machine.signerList});
  static const EFI_GUID *const kTypes[4] = {nullptr, &EFI_CERT_SHA256_GUID, &EFI_CERT_SHA384_GUID,
                                            &EFI_CERT_SHA512_GUID};
  Bytes db, dbx;
  if ((databases & 0x20) == 0) db = List(EFI_CERT_X509_GUID, kDbCertificate);
  dbx = List(EFI_CERT_X509_GUID, kDbxCertificate);
  if (databases & 0x10) {
    const Bytes other = List(EFI_CERT_SHA256_GUID, Bytes(32, 0xA5));
    dbx.insert(dbx.begin(), other.begin(), other.end());
  }
  for (auto [index, target] : {std::pair{databases & 3, &db}, std::pair{(databases >> 2) & 3, &dbx}}) {
    if (index == 0) continue;
    const Bytes digest = ImageDigest(machine, image, index);
    if (digest.empty()) continue;
    const Bytes list = List(*kTypes[index], digest);
    target->insert(target->end(), list.begin(), list.end());
  }
  SetDatabase(platform, u"db", db);
  SetDatabase(platform, u"dbx", dbx);
  platform.Variables().Load({u"AuditMode", EFI_GLOBAL_VARIABLE_GUID,
                             EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                             Bytes{static_cast<uint8_t>(audit ? 1 : 0)}});
  gDbxUnreadable = (control & 0x20) != 0;
  gVerifier.SecureBootState = 1;
  gVerifier.SignatureService = service.Protocol();

  const Outcome economical = Run(machine, image, false, audit);
  const Outcome plain = Run(machine, image, true, audit);
  gVerifier.PlainDigestLoop = FALSE;
  gDbxUnreadable = false;
  // Every block this input made is freed before it ends, so that the fuzzer's leak check (run
  // whenever an input ends with more allocations than frees) does not scan the whole machine.
  SetDatabase(platform, u"db", {});
  SetDatabase(platform, u"dbx", {});
  platform.Variables().ClearJournal();
  service.ClearRules();
  service.hashCalls = {};
  service.pkcs7Calls = {};
  if (!(economical == plain)) Fail("the economical digest loop and the plain one disagree");
  if (economical.hashes > plain.hashes) Fail("the economical digest loop computed more digests");
  if (!platform.Misuse().Empty()) {
    std::fprintf(stderr, "misuse of the simulated core:\n%s\n", platform.Misuse().Text().c_str());
    std::abort();
  }
  return 0;
}
