// ClassifyImage over well-formed device paths against a simulated device tree (origin_tree.h):
// every path gets one of the five origins, nothing is left allocated from pool or pages, and
// the simulated core sees no misuse. The tree's own paths must classify as expected first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "firmware_support/device_path_util.h"
#include "origin_tree.h"
#include "platform_sim/platform.h"

namespace {

struct Allocations {
  UINT64 poolBlocks = 0, poolBytes = 0, pages = 0;
  bool operator==(const Allocations &) const = default;
};

Allocations Outstanding(sim::Platform &platform) {
  Allocations total;
  for (size_t type = 0; type < sim::MemoryServices::kMemoryTypes; ++type) {
    const sim::MemoryUsage usage = platform.Memory().Usage(static_cast<EFI_MEMORY_TYPE>(type));
    total.poolBlocks += usage.poolBlocks;
    total.poolBytes += usage.poolBytes;
    total.pages += usage.pages;
  }
  return total;
}

void ExpectNoMisuse(sim::Platform &platform) {
  if (platform.Misuse().Empty()) return;
  std::fprintf(stderr, "misuse of the simulated core:\n%s\n", platform.Misuse().Text().c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  isfuzz::OriginTree &tree = isfuzz::Tree();
  ExpectNoMisuse(*tree.platform);
  for (const isfuzz::KnownPath &known : tree.knownPaths) {
    const ImageOrigin origin = ClassifyImage(sim::AsDevicePath(known.path));
    const std::vector<uint8_t> input = isfuzz::EncodeInput(tree, known.path);
    if (origin != known.origin || isfuzz::DecodeInput(tree, input.data(), input.size()) != known.path) {
      std::fprintf(stderr, "%s: origin %d, expected %d (or its coding does not round-trip)\n",
                   known.name.c_str(), origin, known.origin);
      std::abort();
    }
  }
  ExpectNoMisuse(*tree.platform);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  isfuzz::OriginTree &tree = isfuzz::Tree();
  // An exact-size heap copy, so that a read past the path's end is caught.
  const sim::DevicePathBytes path = isfuzz::DecodeInput(tree, data, size);
  if (path.empty() || !IsDevicePathWellFormed(sim::AsDevicePath(path))) return -1;
  const Allocations before = Outstanding(*tree.platform);
  const ImageOrigin origin = ClassifyImage(sim::AsDevicePath(path));
  if (origin > OriginFixedMedia) {
    std::fprintf(stderr, "origin %d is not an ImageOrigin\n", origin);
    std::abort();
  }
  if (!(Outstanding(*tree.platform) == before)) {
    std::fprintf(stderr, "ClassifyImage left pool or pages allocated\n");
    std::abort();
  }
  ExpectNoMisuse(*tree.platform);
  return 0;
}
