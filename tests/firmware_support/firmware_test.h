// Test base for the support library: a fresh FakeFirmware per test, and at the end of each test
// a check that every pool block was freed exactly once by its owner.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "firmware_support/pool.h"
#include "firmware_support/uefi/device_path.h"
#include "tests/firmware_support/firmware_fixture.h"

class FirmwareTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(firmware.LiveBlocks().empty()) << firmware.LiveBlocks().size() << " pool block(s) leaked";
    EXPECT_EQ(firmware.ForeignFrees(), 0u) << "freed memory the pool did not hand out";
  }

  FakeFirmware firmware;
};

struct PoolDeleter {
  void operator()(void *Buffer) const { PoolFree(Buffer); }
};
template <typename T>
using PoolPtr = std::unique_ptr<T, PoolDeleter>;

using Bytes = std::vector<UINT8>;

// One node with a correct length field followed by Payload.
inline Bytes Node(UINT8 Type, UINT8 SubType, const Bytes &Payload = {}) {
  const size_t length = 4 + Payload.size();
  Bytes node = {Type, SubType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
  node.insert(node.end(), Payload.begin(), Payload.end());
  return node;
}

// A node whose length field says Length whatever its real size.
inline Bytes RawNode(UINT8 Type, UINT8 SubType, UINT16 Length, const Bytes &Payload = {}) {
  Bytes node = {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  node.insert(node.end(), Payload.begin(), Payload.end());
  return node;
}

inline Bytes PciNode(UINT8 Function, UINT8 Device) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
}

inline Bytes FileNode(std::u16string_view Name) {
  Bytes payload;
  for (char16_t c : Name) {
    payload.push_back(static_cast<UINT8>(c));
    payload.push_back(static_cast<UINT8>(c >> 8));
  }
  payload.push_back(0);
  payload.push_back(0);
  return Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, payload);
}

inline const Bytes kEndNode = {0x7F, 0xFF, 0x04, 0x00};
inline const Bytes kEndInstanceNode = {0x7F, 0x01, 0x04, 0x00};

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes all;
  for (const Bytes &part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The nodes followed by an end-of-path node.
inline Bytes PathOf(std::initializer_list<Bytes> Nodes) {
  Bytes path = Concat(Nodes);
  path.insert(path.end(), kEndNode.begin(), kEndNode.end());
  return path;
}

inline const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Path) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

inline Bytes BytesOf(const void *Data, size_t Size) {
  const auto *bytes = static_cast<const UINT8 *>(Data);
  return Bytes(bytes, bytes + Size);
}
