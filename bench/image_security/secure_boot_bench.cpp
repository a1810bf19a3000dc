// The Secure Boot verifier allowing a 64 MiB signed EFI application, called the way the DXE
// core calls it (Security2 FileAuthentication after the driver is started, variables ready and
// end of DXE signalled; SecureBoot 1, db holding the signing certificate, dbx holding SHA-256
// digests of other images and an unrelated certificate), as a ratio to one OpenSSL SHA-256 pass
// over the same bytes, measured in this run. Target: at most 1.2x. Also shown as ratios to the
// same pass: the verifier with every digest of its loop computed (what the digest economy
// saves) and sbverify on the same file (whole process). Run from the release build:
//   build/host/bin/secure_boot_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image_security/driver_entry.h"
#include "image_security/policy_protocols.h"
#include "image_security/secure_boot_verifier.h"
#include "image_security/signature_list.h"
#include "large_pe_image.h"
#include "platform_sim/devices/media_devices.h"
#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"
#include "platform_sim/variables/variable_store.h"

namespace {

constexpr size_t kImageBytes = 64u << 20;
constexpr double kTarget = 1.2;

// --- The signed file: keys by openssl, the signature by sbsign, once per run.

std::vector<uint8_t> ReadFile(const std::string &path) {
  // An empty result stands for any failure here; the caller treats an empty file the same way.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<uint8_t> bytes(size);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size))) return {};
  return bytes;
}

// Goes through the shell with all output discarded, so the exit status is the only answer: true
// means the command ran and returned 0.
bool Run(const std::string &command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  return std::system(quiet.c_str()) == 0;
}

// Makes the key pairs, the signed image and the DER certificates in a private temporary directory.
// Construction stops at the first failure with the reason in error, so the other members may be
// used only while error is empty.
struct SignedImageFiles {
  std::string dir, image, dbCertificate;
  std::vector<uint8_t> signedImage, dbDer, unrelatedDer;
  std::string error;

  SignedImageFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "secure_boot_bench.XXXXXX").string();
    // mkdtemp replaces the X's in the string itself. dir is set only after it succeeds, so the
    // destructor has nothing to remove when no directory was made.
    if (mkdtemp(pattern.data()) == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = pattern;
    image = dir + "/large.signed.efi";
    dbCertificate = dir + "/db.crt";
    // Key "db" signs the image and its certificate goes into db; of "unrelated" only the
    // certificate is used, in dbx. The PEM files serve the signing tools, the DER copies the
    // signature lists.
    for (const char *key : {"db", "unrelated"}) {
      const std::string base = dir + "/" + key;
      if (!Run("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=Bench " +
               std::string(key) + "/' -addext extendedKeyUsage=codeSigning -keyout " + base + ".key -out " +
               base + ".crt") ||
          !Run("openssl x509 -in " + base + ".crt -outform DER -out " + base + ".cer")) {
        error = "openssl could not make the keys";
        return;
      }
    }
    const std::vector<uint8_t> unsignedImage = isbench::BuildLargeEfiApplication(kImageBytes);
    const std::string unsignedPath = dir + "/large.efi";
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written out before sbsign opens it.
    std::ofstream(unsignedPath, std::ios::binary)
        .write(reinterpret_cast<const char *>(unsignedImage.data()), unsignedImage.size());
    if (!Run("sbsign --key " + dir + "/db.key --cert " + dbCertificate + " --output " + image + " " +
             unsignedPath)) {
      error = "sbsign refused the image";
      return;
    }
    std::filesystem::remove(unsignedPath);
    signedImage = ReadFile(image);
    dbDer = ReadFile(dir + "/db.cer");
    unrelatedDer = ReadFile(dir + "/unrelated.cer");
    // sbverify gives a second opinion on the signature before the verifier is measured, so a badly
    // signed file shows up as a setup error and not as a verifier refusal.
    if (signedImage.empty() || dbDer.empty() || unrelatedDer.empty())
      error = "the signed image or a certificate could not be read back";
    else if (!Run("sbverify --cert " + dbCertificate + " " + image))
      error = "sbverify refused the signed image";
  }
  ~SignedImageFiles() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Built by the first caller and kept until the process exits. A failed setup is kept as well:
// later callers see the same error and nothing is retried.
SignedImageFiles &Files() {
  static SignedImageFiles files;
  return files;
}

// --- Signature databases.

constexpr EFI_GUID kOwner =
    FW_GUID(0x5A1E0B3C, 0x1D2E, 0x4F60, 0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x40, 0x51);

// Appends one signature list: the header, then an owner GUID and the data for each entry. The
// format has a single size for all entries of a list, taken here from the first, so entries must
// not be empty and must have equal lengths. Four SHA-256 digests give a signature size of 16 + 32
// = 48 and a list of 28 + 4 * 48 = 220 bytes. Certificates of other lengths need a list of their
// own.
void AppendList(std::vector<uint8_t> &out, const EFI_GUID &type,
                const std::vector<std::vector<uint8_t>> &entries) {
  const UINT32 signatureSize = static_cast<UINT32>(kSignatureOwnerSize + entries.front().size());
  EFI_SIGNATURE_LIST list{type, static_cast<UINT32>(sizeof list + signatureSize * entries.size()), 0,
                          signatureSize};
  const auto *header = reinterpret_cast<const uint8_t *>(&list);
  out.insert(out.end(), header, header + sizeof list);
  for (const std::vector<uint8_t> &entry : entries) {
    const auto *owner = reinterpret_cast<const uint8_t *>(&kOwner);
    out.insert(out.end(), owner, owner + sizeof kOwner);
    out.insert(out.end(), entry.begin(), entry.end());
  }
}

// --- The machine: the driver started as the dispatcher starts it, then the signals.

EFI_STATUS EFIAPI ImageSecurityImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return ImageSecurityDriverEntry(ImageHandle, SystemTable);
}

// UEFI requires a notify function for an EVT_NOTIFY_SIGNAL event; this one lets the end-of-DXE
// event be created without doing any work itself.
void EFIAPI IgnoreNotify(EFI_EVENT, void *) {}

constexpr UINT8 kDiskSignature[16] = {0x42};
constexpr UINT32 kAuthenticatedDatabase = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                          EFI_VARIABLE_RUNTIME_ACCESS |
                                          EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// The simulated platform with the driver running on it. platform must stay the first member:
// media, service and bs are initialized from it, and members are destroyed in reverse order, so it
// also outlives them.
struct Machine {
  sim::Platform platform;
  sim::MediaDevices media{platform};
  sim::SignatureService service{platform};
  EFI_BOOT_SERVICES *bs = platform.BootServices();
  EFI_SECURITY2_ARCH_PROTOCOL *security2 = nullptr;
  sim::DevicePathBytes loader;
  std::string error;

  // Brings the machine to the state the verifier is measured in, stopping at the first failure
  // with the reason in error. The variables are loaded before the driver starts, and the signals
  // are given only after its Security2 protocol has been found. Needs Files() to have succeeded,
  // since the lists are built from its certificates.
  Machine() {
    const SignedImageFiles &files = Files();
    sim::VariableStore &variables = platform.Variables();
    std::vector<uint8_t> db, dbx;
    AppendList(db, EFI_CERT_X509_GUID, {files.dbDer});
    std::vector<std::vector<uint8_t>> otherImages;
    // Filler digests, one byte repeated 32 times from 0x11 up to 0x44. They give the dbx search
    // entries to compare without revoking the image.
    for (uint8_t i = 1; i <= 4; ++i)
      otherImages.push_back(std::vector<uint8_t>(32, static_cast<uint8_t>(0x11 * i)));
    AppendList(dbx, EFI_CERT_SHA256_GUID, otherImages);
    AppendList(dbx, EFI_CERT_X509_GUID, {files.unrelatedDer});
    if (variables.Load({u"SecureBoot",
                        EFI_GLOBAL_VARIABLE_GUID,
                        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                        {1}}) != EFI_SUCCESS ||
        variables.Load({u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, db}) !=
            EFI_SUCCESS ||
        variables.Load({u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuthenticatedDatabase, dbx}) !=
            EFI_SUCCESS) {
      error = "the variable store refused the databases";
      return;
    }
    if (EFI_ERROR(service.Install())) {
      error = "the signature service did not install";
      return;
    }
    const sim::NativeImage driver = platform.RegisterNativeImage("ImageSecurityDxe", ImageSecurityImageEntry);
    if (EFI_ERROR(platform.LoadAndStart(driver.buffer))) {
      error = "the driver did not start";
      return;
    }
    void *iface = nullptr;
    if (EFI_ERROR(bs->LocateProtocol(&EFI_SECURITY2_ARCH_PROTOCOL_GUID, nullptr, &iface))) {
      error = "no Security2 protocol";
      return;
    }
    security2 = static_cast<EFI_SECURITY2_ARCH_PROTOCOL *>(iface);

    // Variables ready (a protocol installed and removed), then end of DXE (the event group).
    EFI_HANDLE signal = nullptr;
    EFI_EVENT endOfDxe = nullptr;
    // The || chain fixes the order, as each call runs only if the one before succeeded. Installing
    // on a null handle creates the handle that the next call needs. Signalling one event of a
    // group signals the group's other events too, which is how the driver's own end-of-DXE
    // handlers are reached.
    if (EFI_ERROR(bs->InstallProtocolInterface(&signal, &VariablesReadySignalProtocolGuid,
                                               EFI_NATIVE_INTERFACE, nullptr)) ||
        EFI_ERROR(bs->UninstallProtocolInterface(signal, &VariablesReadySignalProtocolGuid, nullptr)) ||
        EFI_ERROR(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreNotify, nullptr,
                                    &EFI_END_OF_DXE_EVENT_GROUP_GUID, &endOfDxe)) ||
        EFI_ERROR(bs->SignalEvent(endOfDxe)) || EFI_ERROR(bs->CloseEvent(endOfDxe))) {
      error = "the signals could not be given";
      return;
    }

    const sim::DevicePathBytes disk = sim::DevicePathBuilder()
                                          .PciRoot(0)
                                          .Pci(0x14, 0)
                                          .Usb(2, 0)
                                          .HardDrive(1, 2048, 1 << 20, kDiskSignature)
                                          .Build();
    media.AddBlockDevice(disk, true);
    loader = sim::DevicePathBuilder().Append(disk).FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI").Build();
    // Runs before any timing, so a verifier that gives wrong answers or takes another path yields
    // an error instead of a figure.
    error = CheckCommonPath();
  }

  // The path measured is the common one: one SHA-256 digest, the dbx certificate and the db
  // certificate asked about once each, the db entry published; and a byte changed in the data
  // section refuses the image, so the digest really is checked.
  std::string CheckCommonPath() {
    // A copy, because a byte of it is changed below while the shared image must stay intact for
    // the benchmarks.
    std::vector<uint8_t> image = Files().signedImage;
    service.ResetCounters();
    if (Authenticate(image) != EFI_SUCCESS) return "the verifier refused the signed image";
    const sim::SignatureServiceCounters &counters = service.Counters();
    // Exact counts: a second digest or a repeated certificate check would still give the right
    // verdict but would change what is being timed.
    if (counters.hashCalls != 1 || counters.operationCalls[kPkcs7VerifyDb] != 1 ||
        counters.operationCalls[kPkcs7MatchDbx] != 1)
      return "the verifier did not take the common path (one digest, one dbx and one db certificate check)";
    const auto *entry =
        static_cast<const UINT32 *>(platform.FindConfigurationTable(VERIFIED_DB_ENTRY_TABLE_GUID));
    // The first two words must be the size of a list header and the size of the matched entry,
    // owner GUID plus certificate, which ties the entry to the db certificate by its length.
    if (entry == nullptr || entry[0] != sizeof(EFI_SIGNATURE_LIST) ||
        entry[1] != kSignatureOwnerSize + Files().dbDer.size())
      return "the verified db entry was not published";
    // The middle of a 64 MiB file, near 0x2000000, lies well inside .data (0x600 to 0x3FFFE00).
    // Headers and signature stay well formed, so only the digest can give the change away.
    image[image.size() / 2] ^= 1;
    if (Authenticate(image) != EFI_ACCESS_DENIED) return "the verifier allowed a changed image";
    service.ResetCounters();
    return {};
  }

  // LoadImage's call for a boot option: the file read into a buffer, then Security2 through the
  // core's seam.
  EFI_STATUS Authenticate(std::vector<uint8_t> &image) {
    return platform.Images().Security().FileAuthentication(security2, sim::SecurityCall::Request::kLoad,
                                                           sim::AsDevicePath(loader), image.data(),
                                                           image.size(), TRUE);
  }
};

std::unique_ptr<Machine> gMachine;  // made on first use, torn down in main before the files

// As with Files(), a machine whose setup failed is kept with its error. Benchmarks call this
// through MachineReady, before their timed loop, so the setup cost stays out of the figures.
Machine &TheMachine() {
  if (!gMachine) gMachine = std::make_unique<Machine>();
  return *gMachine;
}

// --- Timing: the best iteration of each benchmark, for the ratios.

struct Best {
  // 1e9 seconds marks "no measurement yet"; Measured() turns true with the first real time added.
  double seconds = 1e9;
  void Add(double s) { seconds = std::min(seconds, s); }
  bool Measured() const { return seconds < 1e9; }
};
Best gSha256Best, gVerifierBest, gPlainLoopBest, gSbverifyBest;

// Times each call of work separately and keeps the fastest in best. The library may run a
// benchmark function several times to settle on an iteration count; best is a global, so the
// minimum spans all those runs.
template <typename Work>
void Timed(benchmark::State &state, Best &best, Work work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A wrong result ends the run before its time is added, so a failed call can never become the
    // best one.
    if (!work()) {
      state.SkipWithError("wrong result");
      return;
    }
    best.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Files().signedImage.size());
  state.counters["best_ms"] = best.seconds * 1e3;
  // The SHA-256 pass gets no ratio to itself. The others get one only if that pass ran earlier, so
  // a filter that leaves it out also drops this counter.
  if (&best != &gSha256Best && gSha256Best.Measured())
    state.counters["x_sha256"] = best.seconds / gSha256Best.seconds;
}

bool FilesReady(benchmark::State &state) {
  if (!Files().error.empty()) state.SkipWithError(Files().error.c_str());
  return Files().error.empty();
}

// The files are checked first because the Machine constructor reads their certificates.
bool MachineReady(benchmark::State &state) {
  if (!FilesReady(state)) return false;
  if (!TheMachine().error.empty()) state.SkipWithError(TheMachine().error.c_str());
  return TheMachine().error.empty();
}

// The yardstick for the ratios: one digest of the whole signed file in a single call, from memory,
// with no parsing and no file reading.
void Sha256Pass(benchmark::State &state) {
  if (!FilesReady(state)) return;
  const std::vector<uint8_t> &image = Files().signedImage;
  Timed(state, gSha256Best, [&] {
    unsigned char digest[32];
    unsigned int size = 0;
    const bool ok = EVP_Digest(image.data(), image.size(), digest, &size, EVP_sha256(), nullptr) == 1;
    benchmark::DoNotOptimize(digest);
    return ok;
  });
}

// Measures one Security2 call per iteration on an image already in memory. economy chooses between
// the normal digest loop and the one that computes every digest.
void VerifyThroughDriver(benchmark::State &state, Best &best, bool economy) {
  if (!MachineReady(state)) return;
  Machine &machine = TheMachine();
  std::vector<uint8_t> image = Files().signedImage;  // the core's buffer of the file
  // The switch is global state of the verifier, so it is put back after timing. Timed returns here
  // on a wrong result too, so the reset below is reached in that case as well.
  gVerifier.PlainDigestLoop = economy ? FALSE : TRUE;
  // Drops the counts of earlier runs, so that dividing by this run's iterations gives true
  // averages.
  machine.service.ResetCounters();
  Timed(state, best, [&] { return machine.Authenticate(image) == EFI_SUCCESS; });
  gVerifier.PlainDigestLoop = FALSE;
  // What the service was asked to digest per verification, in image sizes.
  const sim::SignatureServiceCounters &counters = machine.service.Counters();
  // Guards the divisions when no iteration ran. With the digest economy hash_calls should read 1,
  // as CheckCommonPath demands; a hashed_images of 2 would mean twice the file's size was digested
  // per verification.
  if (state.iterations() > 0) {
    state.counters["hash_calls"] = static_cast<double>(counters.hashCalls) / state.iterations();
    state.counters["hashed_images"] =
        static_cast<double>(counters.bytesHashed) / state.iterations() / image.size();
  }
}

void VerifierAllowsSignedImage(benchmark::State &state) {
  VerifyThroughDriver(state, gVerifierBest, true);
}

void VerifierEveryDigest(benchmark::State &state) {
  VerifyThroughDriver(state, gPlainLoopBest, false);
}

// Each iteration includes starting a shell and sbverify and reading the file, so its ratio is not
// a like-for-like comparison with the in-memory verifier.
void SbverifyProcess(benchmark::State &state) {
  if (!FilesReady(state)) return;
  const std::string command = "sbverify --cert " + Files().dbCertificate + " " + Files().image;
  Timed(state, gSbverifyBest, [&] { return Run(command); });
}

// Registered first so that its best time exists when the later benchmarks compute x_sha256.
BENCHMARK(Sha256Pass)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VerifierAllowsSignedImage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VerifierEveryDigest)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work happens in a child process, whose CPU time is not this process's, so wall time is the
// meaningful clock. The count is fixed at 5 instead of being left to the library.
BENCHMARK(SbverifyProcess)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Prints nothing if either side was not measured, for example when a filter left it out. A target
// of 0 means there is no goal to show. A best of 33 ms against a pass of 30 ms prints 1.10x,
// within a target of 1.2.
void PrintRatio(const char *what, const Best &best, double target) {
  if (!best.Measured() || !gSha256Best.Measured()) return;
  const double ratio = best.seconds / gSha256Best.seconds;
  std::printf("  %-44s %8.2f ms  %5.2fx", what, best.seconds * 1e3, ratio);
  if (target > 0) std::printf("  (target <= %.1fx)%s", target, ratio <= target ? "" : "  OVER TARGET");
  std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  int status = 0;
  if (gSha256Best.Measured()) {
    std::printf("\nbest of each, %zu-byte signed image, ratio to the SHA-256 pass:\n",
                Files().signedImage.size());
    std::printf("  %-44s %8.2f ms\n", "SHA-256 pass (OpenSSL EVP)", gSha256Best.seconds * 1e3);
    PrintRatio("verifier through Security2 (digest economy)", gVerifierBest, kTarget);
    if (gVerifierBest.Measured())
      std::printf("  %-44s %8.2f ms\n", "  of which beyond the SHA-256 pass",
                  (gVerifierBest.seconds - gSha256Best.seconds) * 1e3);
    PrintRatio("verifier, every digest of the loop computed", gPlainLoopBest, 0);
    PrintRatio("sbverify --cert (whole process)", gSbverifyBest, 0);
    // Only the verifier with the digest economy can fail the run on speed; the other two ratios
    // are for information. The test is strict, so a ratio of exactly the target passes, as in
    // PrintRatio.
    if (gVerifierBest.Measured() && gVerifierBest.seconds / gSha256Best.seconds > kTarget) status = 1;
  }
  // gMachine is null when no benchmark needed it. The misuse record lives in the platform, so it
  // has to be read before the reset below.
  if (gMachine && !gMachine->platform.Misuse().Empty()) {
    std::printf("the driver misused the platform:\n%s\n", gMachine->platform.Misuse().Text().c_str());
    status = 1;
  }
  // Left to static destruction, gMachine would go after Files(), because the files' static is
  // constructed later and so destroyed earlier.
  gMachine.reset();
  benchmark::Shutdown();
  return status;
}
