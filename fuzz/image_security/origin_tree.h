// The simulated machine the origin classification target runs against: the image security
// driver started on a platform with PCI functions (option ROMs embedded and not), firmware
// volumes trusted by the ROM layout HOB, by address, by an FV3 HOB and by a parent path, block
// devices with removable and fixed media, and load-file handles. Built once per process.
//
// A fuzz input names one of the tree's handle paths by its first byte and appends nodes, each
// coded as type, subtype, payload length and payload. Two fix-ups keep every decoded path
// well formed: an end node becomes an end-of-instance node without payload, and a file-path
// node gets its UTF-16 terminator appended. A handle path memory-mapped at a host address is
// reached through its index, so a coded input means the same path in every process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image_security/image_origin.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace sim {
class Platform;
}

namespace isfuzz {

// A whole path of the tree that an image could be loaded from, and the origin it must get.
struct KnownPath {
  std::string name;
  sim::DevicePathBytes path;
  ImageOrigin origin;
};

struct OriginTree {
  sim::Platform *platform;
  // Device paths of the tree's handles, end node included, in the order they were created.
  std::vector<sim::DevicePathBytes> handlePaths;
  std::vector<KnownPath> knownPaths;
};

// The tree of this process, built and the driver started on the first call.
OriginTree &Tree();

// The path an input codes for; empty when the input is empty.
sim::DevicePathBytes DecodeInput(const OriginTree &tree, const uint8_t *data, size_t size);
// An input that decodes to `path`: the longest handle path it starts with, then its other
// nodes. Empty when a node cannot be coded (payload over 255 bytes, end nodes inside).
std::vector<uint8_t> EncodeInput(const OriginTree &tree, const sim::DevicePathBytes &path);

}  // namespace isfuzz
