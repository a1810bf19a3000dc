// DevicePathToText against libefivar's formatter over the shared corpus, and the format
// engine against snprintf on the conversions they share. Prints ours/peer time ratios at
// the end of the run; the target is a ratio of at most 1 for both. Then DevicePathToText of
// long paths: the cost per node at 1k, 10k and 100k nodes, and the 100k/1k ratio of it (the
// text grows linearly; target at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <efivar/efivar.h>
}

#include "device_path_builder.h"
#include "device_path_corpus.h"
#include "firmware_support/device_path_text/device_path_text.h"
#include "firmware_support/pool.h"
#include "firmware_support/print/format.h"
#include "tools/devpath/host_pool.h"

namespace {

// Corpus paths libefivar cannot format safely (it crashes or reads past the node).
const std::set<std::string> kPeerUnsafe = {"usb-wwid-empty", "sas-ex", "sas-ex-sata", "sas-ex-expanders",
                                           "sas-ex-reserved"};

const std::vector<const CorpusPath *> &SharedCorpus() {
  static const std::vector<const CorpusPath *> paths = [] {
    std::vector<const CorpusPath *> out;
    for (const CorpusPath &c : DevicePathCorpus())
      if (!kPeerUnsafe.count(c.Name)) out.push_back(&c);
    return out;
  }();
  return paths;
}

void DevicePathToTextOurs(benchmark::State &state) {
  InstallHostPool();
  for (auto _ : state) {
    for (const CorpusPath *c : SharedCorpus()) {
      CHAR16 *text =
          DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c->Path.data()), FALSE, TRUE);
      benchmark::DoNotOptimize(text);
      PoolFree(text);
    }
  }
}

void DevicePathToTextLibefivar(benchmark::State &state) {
  static char buffer[65536];
  for (auto _ : state) {
    for (const CorpusPath *c : SharedCorpus()) {
      // Like ours, the peer returns a new string: size it, allocate, format.
      const auto *dp = reinterpret_cast<const_efidp>(c->Path.data());
      const ssize_t n = efidp_format_device_path(nullptr, 0, dp, static_cast<ssize_t>(c->Path.size()));
      char *text = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
      efidp_format_device_path(text, static_cast<size_t>(n) + 1, dp, static_cast<ssize_t>(c->Path.size()));
      benchmark::DoNotOptimize(text);
      free(text);
    }
    benchmark::DoNotOptimize(buffer);
  }
}

struct FormatCase {
  const char *Format;
  long long Value;
};
const FormatCase kFormats[] = {
    {"Boot%04X", 1}, {"%d", -123456789}, {"%u", 4000000000LL},         {"%08X", 0xDEADBEEF}, {"%-10d|", 42},
    {"%+.5d", 77},   {"%5u items", 7},   {"%lX", 0x123456789ABCDEFLL}, {"%ld", -1LL << 40},  {"%.3d", 0},
};

void FormatOurs(benchmark::State &state) {
  char buffer[128];
  for (auto _ : state) {
    for (const FormatCase &f : kFormats) {
      benchmark::DoNotOptimize(FormatToNarrow(buffer, sizeof(buffer), 0, f.Format, f.Value));
    }
    FormatToNarrow(buffer, sizeof(buffer), 0, "%a/%a", "PciRoot(0x0)", "Pci(0x1F,0x2)");
    benchmark::DoNotOptimize(buffer);
  }
}

void FormatSnprintf(benchmark::State &state) {
  char buffer[128];
  // The same conversions in snprintf's spelling (ll for 64-bit, %s for narrow strings).
  static const char *kTheirs[] = {"Boot%04llX", "%lld",        "%llu", "%08llX", "%-10lld|",
                                  "%+.5lld",    "%5llu items", "%llX", "%lld",   "%.3lld"};
  for (auto _ : state) {
    for (size_t i = 0; i < sizeof(kFormats) / sizeof(kFormats[0]); ++i) {
      benchmark::DoNotOptimize(snprintf(buffer, sizeof(buffer), kTheirs[i], kFormats[i].Value));
    }
    snprintf(buffer, sizeof(buffer), "%s/%s", "PciRoot(0x0)", "Pci(0x1F,0x2)");
    benchmark::DoNotOptimize(buffer);
  }
}

// A path of `nodes` nodes of a few kinds, as a long chain of bridges and media would be.
Bytes LongPath(size_t nodes) {
  Bytes path;
  for (size_t i = 0; i < nodes; ++i) {
    Bytes node;
    switch (i % 3) {
      case 0:
        node = Node(1, 1, {U8s({static_cast<uint8_t>(i & 7), static_cast<uint8_t>(i & 31)})});
        break;
      case 1:
        node = Node(3, 5, {U8s({static_cast<uint8_t>(i & 15), 0})});
        break;
      default:
        node = Node(4, 4, {Utf16(u"\\EFI")});
        break;
    }
    path.insert(path.end(), node.begin(), node.end());
  }
  const Bytes end = Node(0x7F, 0xFF);
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

void DevicePathToTextLong(benchmark::State &state) {
  InstallHostPool();
  const Bytes path = LongPath(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CHAR16 *text =
        DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path.data()), FALSE, TRUE);
    benchmark::DoNotOptimize(text);
    PoolFree(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(DevicePathToTextOurs);
BENCHMARK(DevicePathToTextLibefivar);
BENCHMARK(FormatOurs);
BENCHMARK(FormatSnprintf);
BENCHMARK(DevicePathToTextLong)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Keeps each run's time so the ratios can be printed after the console report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The time per node of each long-path run, and how the largest compares with the smallest.
  void PrintPerNode(const char *benchmark, const std::vector<int> &nodes, double target) const {
    std::vector<double> perNode;
    for (int n : nodes) {
      const auto run = times_.find(std::string(benchmark) + "/" + std::to_string(n));
      if (run == times_.end()) return;
      // Adjusted times are in the benchmark's unit (ms here).
      perNode.push_back(run->second * 1e6 / n);
      std::printf("%s per node at %6d nodes: %8.1f ns\n", benchmark, n, perNode.back());
    }
    std::printf("ratio %-40s %.2f (target <= %.2f)\n",
                (std::string(benchmark) + " per node " + std::to_string(nodes.back() / 1000) + "k / " +
                 std::to_string(nodes.front() / 1000) + "k")
                    .c_str(),
                perNode.back() / perNode.front(), target);
  }
  void PrintRatio(const char *what, const std::string &ours, const std::string &peer) const {
    const auto o = times_.find(ours), p = times_.find(peer);
    if (o == times_.end() || p == times_.end() || p->second == 0) return;
    std::printf("ratio %-40s %.2f (target <= 1.00)\n", what, o->second / p->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("DevicePathToText / libefivar", "DevicePathToTextOurs", "DevicePathToTextLibefivar");
  reporter.PrintRatio("format engine / snprintf", "FormatOurs", "FormatSnprintf");
  reporter.PrintPerNode("DevicePathToTextLong", {1000, 10000, 100000}, 1.5);
  benchmark::Shutdown();
  return 0;
}
