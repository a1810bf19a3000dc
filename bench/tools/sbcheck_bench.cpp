// sbcheck as users run it, whole processes measured in one run:
//  - one sbcheck run over a seven-image ESP of about 66 MB (Debian's signed shim, GRUB and
//    systemd-boot where installed, the rest large EFI applications signed with sbsign) against
//    a loop of one sbverify process per image. Target: a ratio below 1.
//  - sbcheck on one 64 MiB signed image against one `openssl dgst -sha256` over the same file.
//    Target: at most 1.2x; and the process's peak resident memory at most the image's size
//    plus 32 MiB (getrusage of the child).
// Each time is the fastest of a few runs, so that a busy moment of the machine does not decide.
// Run from the release build: build/host/bin/sbcheck_bench (exit 1 when a target is missed).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/image_security/large_pe_image.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kLargeImage = 64u << 20;
constexpr int kRounds = 3;
constexpr double kEspTarget = 1.0, kHashTarget = 1.2;
constexpr long kMemoryAllowanceKiB = 32l << 10;

struct Measured {
  double seconds = 0;
  long peak_kib = 0;  // ru_maxrss of the child
  int exit_code = -1;
};

// One process, its output discarded: wall time and peak memory.
Measured RunProcess(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The fastest of kRounds runs of `commands` one after the other (their times summed), with the
// largest peak of any.
Measured Fastest(const std::vector<std::vector<std::string>> &commands) {
  Measured best;
  best.seconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    Measured total;
    total.exit_code = 0;
    for (const auto &command : commands) {
      const Measured m = RunProcess(command);
      total.seconds += m.seconds;
      total.peak_kib = std::max(total.peak_kib, m.peak_kib);
      if (m.exit_code < 0 || total.exit_code < 0)
        total.exit_code = -1;
      else
        total.exit_code = std::max(total.exit_code, m.exit_code);
    }
    if (total.seconds < best.seconds) best = total;
  }
  return best;
}

bool Shell(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct WorkDirectory {
  fs::path path;
  WorkDirectory() {
    std::string pattern = (fs::temp_directory_path() / "sbcheck_bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~WorkDirectory() {
    if (!path.empty()) fs::remove_all(path);
  }
};

// A large EFI application of `size` bytes signed by the bench key. The image is built in a
// child process: a child's peak memory counts its parent's at the spawn, which must stay small.
bool SignedApplication(const fs::path &dir, size_t size, const fs::path &out) {
  const fs::path plain = dir / "plain.efi";
  const pid_t builder = fork();
  if (builder == 0) {
    WriteFile(plain, isbench::BuildLargeEfiApplication(size));
    _exit(0);
  }
  int status = 0;
  if (builder < 0 || waitpid(builder, &status, 0) != builder || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  const bool ok =
      Shell("sbsign --key '" + (dir / "db.key").string() + "' --cert '" + (dir / "db.crt").string() +
            "' --output '" + out.string() + "' '" + plain.string() + "'");
  fs::remove(plain);
  return ok;
}

}  // namespace

int main() {
  WorkDirectory work;
  if (work.path.empty()) {
    std::fprintf(stderr, "sbcheck_bench: no temporary directory\n");
    return 2;
  }
  const fs::path dir = work.path;
  if (!Shell("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=Bench db/' "
             "-addext extendedKeyUsage=codeSigning -keyout '" +
             (dir / "db.key").string() + "' -out '" + (dir / "db.crt").string() + "'")) {
    std::fprintf(stderr, "sbcheck_bench: openssl could not make the key\n");
    return 2;
  }

  // The ESP: the Debian loaders there are, then signed applications to seven images, ~66 MB.
  const fs::path esp = dir / "esp";
  fs::create_directories(esp / "EFI/BOOT");
  fs::create_directories(esp / "EFI/debian");
  fs::create_directories(esp / "EFI/Linux");
  const std::pair<const char *, const char *> debian[] = {
      {"/usr/lib/shim/shimx64.efi.signed", "EFI/BOOT/BOOTX64.EFI"},
      {"/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", "EFI/debian/grubx64.efi"},
      {"/usr/lib/systemd/boot/efi/systemd-bootx64.efi", "EFI/debian/systemd-bootx64.efi"},
  };
  std::vector<fs::path> images;
  uint64_t esp_bytes = 0;
  for (const auto &[from, to] : debian) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) continue;
    fs::copy_file(from, esp / to);
    images.push_back(esp / to);
    esp_bytes += fs::file_size(esp / to);
  }
  const uint64_t kEspBytes = 66'000'000;
  const size_t generated = 7 - images.size();
  for (size_t i = 0; i < generated; ++i) {
    const fs::path out = esp / "EFI/Linux" / ("linux" + std::to_string(i) + ".efi");
    const size_t size = static_cast<size_t>((kEspBytes - std::min(esp_bytes, kEspBytes)) / (generated - i));
    if (!SignedApplication(dir, size, out)) {
      std::fprintf(stderr, "sbcheck_bench: sbsign refused an image\n");
      return 2;
    }
    images.push_back(out);
    esp_bytes += fs::file_size(out);
  }
  const fs::path large = dir / "large.efi";
  if (!SignedApplication(dir, kLargeImage, large)) {
    std::fprintf(stderr, "sbcheck_bench: sbsign refused the large image\n");
    return 2;
  }

  const std::string sbcheck = SBCHECK_BINARY, binaries = SBCHECK_EFI_DIR, cert = (dir / "db.crt").string();
  std::vector<std::vector<std::string>> sbverify_loop;
  for (const auto &image : images) sbverify_loop.push_back({"sbverify", "--cert", cert, image.string()});
  const Measured esp_run = Fastest({{sbcheck, "--binaries", binaries, "--db", cert, "--esp", esp.string()}});
  const Measured sbverify = Fastest(sbverify_loop);
  std::vector<std::vector<std::string>> sbcheck_loop;
  for (const auto &image : images)
    sbcheck_loop.push_back({sbcheck, "--binaries", binaries, "--db", cert, image.string()});
  const Measured per_image = Fastest(sbcheck_loop);
  const Measured whole = Fastest({{sbcheck, "--binaries", binaries, "--db", cert, large.string()}});
  const Measured openssl = Fastest({{"openssl", "dgst", "-sha256", large.string()}});
  // The ESP's unsigned systemd-boot is refused (1); bad input (2) would be no measurement.
  if (esp_run.exit_code < 0 || esp_run.exit_code > 1 || sbverify.exit_code < 0 || whole.exit_code != 0 ||
      openssl.exit_code != 0) {
    std::fprintf(
        stderr,
        "sbcheck_bench: a process did not run as it should (sbcheck: %d on the ESP, %d on the large image)\n",
        esp_run.exit_code, whole.exit_code);
    return 2;
  }

  const double esp_ratio = esp_run.seconds / sbverify.seconds;
  const double hash_ratio = whole.seconds / openssl.seconds;
  const long image_kib = static_cast<long>(fs::file_size(large) / 1024);
  const long memory_limit = image_kib + kMemoryAllowanceKiB;
  const bool esp_ok = esp_ratio < kEspTarget, hash_ok = hash_ratio <= kHashTarget,
             memory_ok = whole.peak_kib <= memory_limit;
  std::printf("ESP of %zu images, %.1f MB:\n", images.size(), static_cast<double>(esp_bytes) / 1e6);
  std::printf("  sbcheck --esp, one run        %8.3f s\n", esp_run.seconds);
  std::printf("  sbverify, one per image       %8.3f s\n", sbverify.seconds);
  std::printf("  sbcheck, one per image        %8.3f s   (%.2fx sbverify, for comparison)\n",
              per_image.seconds, per_image.seconds / sbverify.seconds);
  std::printf("  ratio                         %8.2f   (target < %.1f)  %s\n", esp_ratio, kEspTarget,
              esp_ok ? "ok" : "MISSED");
  std::printf("one signed image of %.1f MiB:\n", static_cast<double>(fs::file_size(large)) / (1 << 20));
  std::printf("  sbcheck, whole process        %8.3f s, peak %ld KiB\n", whole.seconds, whole.peak_kib);
  std::printf("  openssl dgst -sha256          %8.3f s, peak %ld KiB\n", openssl.seconds, openssl.peak_kib);
  std::printf("  ratio                         %8.2f   (target <= %.1f)  %s\n", hash_ratio, kHashTarget,
              hash_ok ? "ok" : "MISSED");
  std::printf("  peak memory                   %8ld KiB (limit %ld KiB: the image + 32 MiB)  %s\n",
              whole.peak_kib, memory_limit, memory_ok ? "ok" : "MISSED");
  return esp_ok && hash_ok && memory_ok ? 0 : 1;
}
