// HashRegions: one digest over regions in order, against OpenSSL's one-shot digests.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "platform_sim/platform.h"
#include "platform_sim/signature/signature_service.h"

namespace sim {
namespace {

// Drives the protocol's HashRegions over scattered pieces of one pseudo-random buffer and compares
// the result with OpenSSL's digest of the same bytes joined together. The table pairs each
// algorithm GUID with the OpenSSL function for the same digest, so a new algorithm needs just a
// new row. The fixture turns offset and length pairs into the protocol's parallel tables, and a
// second test feeds the protocol bad arguments directly.
struct Algorithm {
  const char *name;
  EFI_GUID guid;
  const EVP_MD *(*md)();
};

const Algorithm kAlgorithms[] = {
    {"SHA-1", SIGNATURE_SERVICE_HASH_SHA1_GUID, EVP_sha1},
    {"SHA-256", SIGNATURE_SERVICE_HASH_SHA256_GUID, EVP_sha256},
    {"SHA-384", SIGNATURE_SERVICE_HASH_SHA384_GUID, EVP_sha384},
    {"SHA-512", SIGNATURE_SERVICE_HASH_SHA512_GUID, EVP_sha512},
};

class HashRegionsTest : public ::testing::Test {
 protected:
  // The fixed seed gives the same bytes on each run. The size matters too: the last region below,
  // 250000 + 50000, ends exactly at 300000.
  HashRegionsTest() : data(300000) {
    std::mt19937 random(7);
    for (UINT8 &b : data) b = static_cast<UINT8>(random());
  }
  // Offsets are not checked against data, so a caller must keep offset + length within its size.
  EFI_STATUS Hash(const EFI_GUID *guid, const std::vector<std::pair<size_t, size_t>> &regions,
                  UINT8 *digest) {
    std::vector<const UINT8 *> addresses;
    std::vector<UINTN> lengths;
    for (auto [offset, length] : regions) {
      addresses.push_back(data.data() + offset);
      lengths.push_back(length);
    }
    return protocol->HashRegions(protocol, guid, regions.size(), addresses.data(), lengths.data(), digest);
  }

  // Declaration order counts: service is built on platform, and protocol is taken from service.
  Platform platform;
  SignatureService service{platform};
  SignatureServiceProtocol *protocol = service.Protocol();
  std::vector<UINT8> data;
};

TEST_F(HashRegionsTest, DigestOfSplitRegionsIsTheDigestOfTheirConcatenation) {
  // Regions out of order, one empty, one a single byte, one skipping bytes: the digest is of
  // exactly the listed bytes in the listed order.
  const std::vector<std::pair<size_t, size_t>> regions = {{1000, 1},    {0, 1000},      {5000, 0},
                                                          {1001, 4095}, {7000, 200000}, {250000, 50000}};
  std::vector<UINT8> concatenated;
  size_t total = 0;
  for (auto [offset, length] : regions) {
    concatenated.insert(concatenated.end(), data.begin() + offset, data.begin() + offset + length);
    total += length;
  }
  for (const Algorithm &algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm.name);
    UINT8 expected[EVP_MAX_MD_SIZE];
    unsigned expectedSize = 0;
    ASSERT_EQ(EVP_Digest(concatenated.data(), concatenated.size(), expected, &expectedSize, algorithm.md(),
                         nullptr),
              1);
    // The 8 spare bytes leave room for a guard byte even behind SHA-512, whose 64 bytes fill
    // EVP_MAX_MD_SIZE.
    UINT8 digest[EVP_MAX_MD_SIZE + 8];
    std::fill(std::begin(digest), std::end(digest), 0xA5);
    // The service is shared by the four rounds, so without the reset the counts below would add
    // up. Each round must show one call and 1 + 1000 + 0 + 4095 + 200000 + 50000 = 255096 bytes.
    service.ResetCounters();
    ASSERT_EQ(Hash(&algorithm.guid, regions, digest), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(digest, digest + expectedSize),
              std::vector<UINT8>(expected, expected + expectedSize));
    EXPECT_EQ(digest[expectedSize], 0xA5) << "wrote past the digest";
    EXPECT_EQ(service.Counters().bytesHashed, total);
    EXPECT_EQ(service.Counters().hashCalls, 1u);
  }
}

TEST_F(HashRegionsTest, RefusesUnknownAlgorithmsAndMissingArguments) {
  UINT8 digest[64];
  const UINT8 *address = data.data();
  UINTN length = 16;
  // The SHA-256 signature type's GUID is not a hash algorithm GUID.
  const EFI_GUID certSha256 =
      FW_GUID(0xC1C41626, 0x504C, 0x4092, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28);
  const EFI_GUID *sha256 = &SIGNATURE_SERVICE_HASH_SHA256_GUID;
  const UINT8 *nullAddress = nullptr;
  // Each row spoils one argument and keeps the others valid, so the status can be put down to that
  // argument. In the last row the address table exists but its single entry is null.
  struct Case {
    const char *name;
    const EFI_GUID *guid;
    UINTN count;
    const UINT8 **addresses;
    const UINTN *lengths;
    UINT8 *digest;
    EFI_STATUS expected;
  } cases[] = {
      {"unknown algorithm", &certSha256, 1, &address, &length, digest, EFI_UNSUPPORTED},
      {"no algorithm", nullptr, 1, &address, &length, digest, EFI_INVALID_PARAMETER},
      {"no regions", sha256, 0, &address, &length, digest, EFI_INVALID_PARAMETER},
      {"no address table", sha256, 1, nullptr, &length, digest, EFI_INVALID_PARAMETER},
      {"no length table", sha256, 1, &address, nullptr, digest, EFI_INVALID_PARAMETER},
      {"no digest buffer", sha256, 1, &address, &length, nullptr, EFI_INVALID_PARAMETER},
      {"a NULL region of 16 bytes", sha256, 1, &nullAddress, &length, digest, EFI_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(protocol->HashRegions(protocol, c.guid, c.count, c.addresses, c.lengths, c.digest), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace sim
