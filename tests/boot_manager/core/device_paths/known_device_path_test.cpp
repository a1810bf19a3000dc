/*
 * Builds device paths byte by byte, malformed ones included, and checks which of them the walk
 * accepts and what size it reports. Small helpers append single nodes and join them, so a case can
 * give a header a length that its bytes do not back up. The table cases run through both
 * IsKnownDevicePath and MeasureKnownDevicePath, which must return the same status. A refused path
 * must also set the reported size to 0, which the tests prove by presetting it to another value.
 */
#include "boot_manager/core/device_paths/known_device_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// The length goes into the header as given, low byte first, and counts the 4 header bytes. A
// length below 4 still appends a whole header, so Node(1, 1, 3) is four bytes that claim to be
// three.
void AddNode(Bytes &path, UINT8 type, UINT8 subType, UINT16 length) {
  path.push_back(type);
  path.push_back(subType);
  path.push_back(static_cast<UINT8>(length));
  path.push_back(static_cast<UINT8>(length >> 8));
  // Filler for the body. The walk judges only type and length, so its content does not matter to
  // these tests.
  if (length > 4) path.resize(path.size() + length - 4, 0xA5);
}

Bytes End() {
  return {0x7F, 0xFF, 0x04, 0x00};
}

Bytes Path(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Node(UINT8 type, UINT8 subType, UINT16 length) {
  Bytes b;
  AddNode(b, type, subType, length);
  return b;
}

// Nodes of 0x1000 bytes each; `count` of them before the end node.
Bytes LongPath(int count, UINT16 endLength = 4) {
  Bytes p;
  for (int i = 0; i < count; ++i) AddNode(p, 1, 4, 0x1000);
  // The end node's own length counts towards the total. 15 nodes and an end node of 0x1000 bytes
  // make exactly 0x10000, while 16 nodes and a 4-byte end node make 0x10004.
  AddNode(p, 0x7F, 0xFF, endLength);
  return p;
}

struct KnownPathCase {
  const char *name;
  Bytes path;
  EFI_STATUS status;
  UINTN size;  // when it passes
};

// An accepted size is the sum of all node lengths with the end node included: 12 + 6 + 4 = 22 for
// the PCI path. An end-of-instance node (0x7F, 0x01) is counted and walked over like any other,
// giving 6 + 4 + 6 + 4 = 20.
TEST(IsKnownDevicePath, AcceptsOnlyWalkablePathsOfKnownNodeTypes) {
  const KnownPathCase cases[] = {
      {"bare end node", End(), EFI_SUCCESS, 4},
      {"PCI root, PCI function", Path({Node(2, 1, 12), Node(1, 1, 6), End()}), EFI_SUCCESS, 22},
      {"every known type",
       Path({Node(1, 1, 6), Node(2, 1, 12), Node(3, 5, 6), Node(4, 4, 6), Node(5, 1, 8), End()}), EFI_SUCCESS,
       42},
      {"end-of-instance passes", Path({Node(1, 1, 6), Node(0x7F, 0x01, 4), Node(1, 1, 6), End()}),
       EFI_SUCCESS, 20},
      {"short node", Path({Node(1, 1, 3), End()}), EFI_INVALID_PARAMETER, 0},
      {"zero-length node", Path({Node(1, 1, 0), End()}), EFI_INVALID_PARAMETER, 0},
      {"short end node", Path({Node(1, 1, 6), Bytes{0x7F, 0xFF, 0x02, 0x00}}), EFI_INVALID_PARAMETER, 0},
      {"unknown type 0", Path({Node(0, 1, 4), End()}), EFI_INVALID_PARAMETER, 0},
      {"unknown type 6", Path({Node(1, 1, 6), Node(6, 1, 4), End()}), EFI_INVALID_PARAMETER, 0},
      {"unknown type 0xFF", Path({Node(0xFF, 0xFF, 4), End()}), EFI_INVALID_PARAMETER, 0},
      {"exactly 0x10000 bytes", LongPath(15, 0x1000), EFI_SUCCESS, 0x10000},
      {"0x10000 bytes before the end node", LongPath(16), EFI_INVALID_PARAMETER, 0},
  };
  for (const KnownPathCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto *path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c.path.data());
    // The limit passed here is the general maximum, not the length of the vector. A new case must
    // therefore contain an end node or a node that is refused, or the walk would run off the
    // vector's end.
    EXPECT_EQ(IsKnownDevicePath(path, kKnownDevicePathMaxSize), c.status);
    UINTN size = 99;
    EXPECT_EQ(MeasureKnownDevicePath(path, kKnownDevicePathMaxSize, &size), c.status);
    EXPECT_EQ(size, c.size);
  }
}

TEST(IsKnownDevicePath, RefusesNull) {
  EXPECT_EQ(IsKnownDevicePath(NULL, 64), EFI_INVALID_PARAMETER);
  UINTN size = 99;
  EXPECT_EQ(MeasureKnownDevicePath(NULL, 64, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, 0u);
}

// The walk stops at the first end-of-path node: what follows it is never looked at.
TEST(IsKnownDevicePath, StopsAtTheFirstEndNode) {
  // The trailing node has an unlisted type and a length of 0, either of which would fail the path
  // if it were walked. The size stays at 6 + 4 = 10, although the buffer holds 14 bytes.
  Bytes p = Path({Node(1, 1, 6), End(), Node(0xEE, 0, 0)});
  UINTN size = 0;
  EXPECT_EQ(
      MeasureKnownDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p.data()), p.size(), &size),
      EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
}

// A path read from a variable is walked only inside the bytes that were read: each case's buffer
// is a heap copy of exactly `bufferSize` bytes, so a look past it is a sanitizer report.
TEST(IsKnownDevicePath, StaysInsideTheBufferItIsGiven) {
  struct Case {
    const char *name;
    Bytes path;
    UINTN bufferSize;
    EFI_STATUS status;
    UINTN size;
  };
  const Bytes pci = Path({Node(2, 1, 12), Node(1, 1, 6), End()});  // 22 bytes
  // The cuts fall at different points of the 22-byte path. 21 leaves three bytes of the end
  // header, 14 leaves two bytes of the second header, and 12 stops exactly between nodes, where
  // running out of bytes without an end node is still a refusal.
  const Case cases[] = {
      {"path fills the buffer", pci, 22, EFI_SUCCESS, 22},
      {"end node one byte short", pci, 21, EFI_INVALID_PARAMETER, 0},
      {"buffer ends inside a node header", pci, 14, EFI_INVALID_PARAMETER, 0},
      {"buffer ends after a whole node", pci, 12, EFI_INVALID_PARAMETER, 0},
      {"empty buffer", pci, 0, EFI_INVALID_PARAMETER, 0},
      {"node claims more than is left", Path({Node(4, 4, 0x200)}), 0x100, EFI_INVALID_PARAMETER, 0},
      {"bytes after the end node are not looked at", Path({End(), Bytes{0xEE}}), 5, EFI_SUCCESS, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The smaller of the two sizes keeps the end iterator inside the path if a case names a buffer
    // longer than its bytes.
    std::vector<UINT8> bytes(c.path.begin(), c.path.begin() + std::min<size_t>(c.bufferSize, c.path.size()));
    auto *heap = new UINT8[c.bufferSize == 0 ? 1 : c.bufferSize];
    std::copy(bytes.begin(), bytes.end(), heap);
    UINTN size = 99;
    EXPECT_EQ(
        MeasureKnownDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(heap), c.bufferSize, &size),
        c.status);
    EXPECT_EQ(size, c.size);
    // Reached even when a check above fails, because EXPECT macros do not leave the function as
    // ASSERT macros do.
    delete[] heap;
  }
}

}  // namespace
