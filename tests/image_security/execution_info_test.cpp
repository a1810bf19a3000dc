// The image execution information table: creation, layout without padding, the duplicate rule
// and certificate lists.
#include "image_security/execution_info.h"

#include <cstring>

#include "firmware_support/pool.h"
#include "image_security_fixture.h"

namespace {

using sim::DevicePathBuilder;
using sim::DevicePathBytes;

// Reads the table as raw bytes at hand-computed offsets, so a change in its layout shows up as a
// failed number. It holds an 8-byte count, then entries back to back, each opening with a 4-byte
// action and its own 4-byte size. Nothing is aligned, which is why values are copied out with
// memcpy. Table() looks the address up afresh because adding an entry can replace the table.
class ExecutionInfoTest : public ImageSecurityTest {
 protected:
  void SetUp() override { ASSERT_EQ(StartDriver(), EFI_SUCCESS); }

  const UINT8 *Table() const {
    return static_cast<const UINT8 *>(platform.FindConfigurationTable(EFI_IMAGE_SECURITY_DATABASE_GUID));
  }
  UINTN Count() const {
    // A table that does not exist yet counts as zero entries.
    UINTN n = 0;
    if (Table() != nullptr) std::memcpy(&n, Table(), sizeof n);
    return n;
  }
  // Offset of entry k.
  size_t EntryAt(UINTN k) const {
    // Each size covers its whole entry, so adding it gives the next entry's start: after a first
    // entry of 134 bytes, entry 1 is at 8 + 134 = 142. The table must exist and k must not exceed
    // Count(), or the walk reads past the last entry.
    size_t at = 8;
    for (UINTN i = 0; i < k; ++i) {
      UINT32 size;
      std::memcpy(&size, Table() + at + 4, 4);
      at += size;
    }
    return at;
  }
  UINT32 U32At(size_t at) const {
    UINT32 v;
    std::memcpy(&v, Table() + at, 4);
    return v;
  }

  // Three nodes plus the end node: 12 + 6 + 20 + 4 = 42 bytes, not a multiple of 8.
  DevicePathBytes path =
      DevicePathBuilder().PciRoot(0).Pci(2, 0).Vendor(HARDWARE_DEVICE_PATH, EFI_CERT_X509_GUID).Build();
  const UINT8 digest[32] = {1, 2, 3, 4};
};

TEST_F(ExecutionInfoTest, FirstEntryCreatesTheTableWithExactSizes) {
  ASSERT_EQ(path.size(), 42u);
  EFI_SIGNATURE_LIST *list = nullptr;
  UINTN listSize = 0;
  ASSERT_EQ(MakeSignatureList(digest, sizeof digest, &EFI_CERT_SHA256_GUID, &list, &listSize), EFI_SUCCESS);
  // The digest follows a 28-byte list header and a 16-byte owner GUID: 28 + 16 + 32 = 76.
  // SignatureSize leaves out the list header, hence 16 + 32 = 48.
  EXPECT_EQ(listSize, 32u + 44u);
  EXPECT_EQ(list->SignatureListSize, 76u);
  EXPECT_EQ(list->SignatureHeaderSize, 0u);
  EXPECT_EQ(list->SignatureSize, 48u);
  EXPECT_EQ(std::memcmp(reinterpret_cast<UINT8 *>(list) + 44, digest, 32), 0);
  const UINT8 zeroOwner[16] = {};
  EXPECT_EQ(std::memcmp(reinterpret_cast<UINT8 *>(list) + 28, zeroOwner, 16), 0);

  AddImageExecutionInfo(EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND, u"Img", sim::AsDevicePath(path), list, listSize);
  ASSERT_EQ(Count(), 1u);
  EXPECT_EQ(U32At(8), EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  // Action and size take 8 bytes, the name 8 (three characters and the terminator, two bytes
  // each), the path 42 and the list 76, giving 134. The name therefore starts at 16, the path at
  // 24 and the list at 66.
  EXPECT_EQ(U32At(12), 8u + 8u + 42u + 76u);
  EXPECT_EQ(std::memcmp(Table() + 16, u"Img", 8), 0);
  EXPECT_EQ(std::memcmp(Table() + 24, path.data(), 42), 0);
  EXPECT_EQ(std::memcmp(Table() + 66, list, 76), 0);

  // A second entry with a NULL name and no list follows at once, without padding.
  const UINT8 *first = Table();
  AddImageExecutionInfo(EFI_IMAGE_EXECUTION_AUTH_UNTESTED, nullptr, sim::AsDevicePath(path), nullptr, 0);
  ASSERT_EQ(Count(), 2u);
  EXPECT_NE(Table(), first);  // replaced by a larger copy
  EXPECT_FALSE(platform.Memory().IsPoolBlock(first));
  size_t second = EntryAt(1);
  EXPECT_EQ(second, 8u + 134u);
  // A missing name is still stored as a two-byte terminator, so the path starts at a fixed rule:
  // after the first zero character. The size is 8 + 2 + 42 = 52.
  EXPECT_EQ(U32At(second + 4), 8u + 2u + 42u);
  EXPECT_EQ(Table()[second + 8], 0);
  EXPECT_EQ(Table()[second + 9], 0);
  // The table holds its own copy of the list, so the test still owns this one.
  PoolFree(list);
}

TEST_F(ExecutionInfoTest, DuplicatesNeedTheSameNameAndList) {
  EFI_SIGNATURE_LIST *list = nullptr, *other = nullptr;
  UINTN size = 0, otherSize = 0;
  ASSERT_EQ(MakeSignatureList(digest, sizeof digest, &EFI_CERT_SHA256_GUID, &list, &size), EFI_SUCCESS);
  // Same size and type as the first digest, so only a comparison of the list's bytes can tell the
  // two apart.
  UINT8 changed[32] = {9};
  ASSERT_EQ(MakeSignatureList(changed, sizeof changed, &EFI_CERT_SHA256_GUID, &other, &otherSize),
            EFI_SUCCESS);
  DevicePathBytes elsewhere =
      DevicePathBuilder().PciRoot(1).Pci(3, 0).Vendor(HARDWARE_DEVICE_PATH, EFI_CERT_X509_GUID).Build();

  AddImageExecutionInfo(1, u"Img", sim::AsDevicePath(path), list, size);
  AddImageExecutionInfo(4, u"Img", sim::AsDevicePath(elsewhere), list, size);  // action and path not compared
  EXPECT_EQ(Count(), 1u);
  AddImageExecutionInfo(1, u"Img", sim::AsDevicePath(path), other, otherSize);  // another digest
  AddImageExecutionInfo(1, u"Other", sim::AsDevicePath(path), list, size);      // another name
  AddImageExecutionInfo(1, nullptr, sim::AsDevicePath(path), list, size);       // no name
  EXPECT_EQ(Count(), 4u);
  AddImageExecutionInfo(1, u"Img", sim::AsDevicePath(path), nullptr, 0);
  AddImageExecutionInfo(1, u"Img", sim::AsDevicePath(path), nullptr, 0);  // no list: never a duplicate
  EXPECT_EQ(Count(), 6u);
  AddImageExecutionInfo(1, u"Img", nullptr, list, size);  // no path: nothing
  EXPECT_EQ(Count(), 6u);
  PoolFree(list);
  PoolFree(other);
}

TEST_F(ExecutionInfoTest, CertificateListRecordsEachCertificateAndStopsAtTheListEnd) {
  const UINT8 certA[5] = {0x30, 3, 1, 2, 3};
  const UINT8 certB[3] = {0x30, 1, 7};
#pragma pack(push, 1)
  // Packed to 4 + 8 = 12 bytes; with normal alignment the address would move to offset 8 and the
  // records would no longer sit directly behind the one-byte count.
  struct Record {
    UINT32 length;
    UINT64 address;
  };
  struct {
    UINT8 count;
    Record records[3];
  } list{3,
         {{5, reinterpret_cast<UINT64>(certA)},
          {3, reinterpret_cast<UINT64>(certB)},
          {5, reinterpret_cast<UINT64>(certA)}}};
#pragma pack(pop)
  // The list claims three records but its size holds two and a half: the partial one is not read.
  RecordCertificateList(reinterpret_cast<const UINT8 *>(&list), 1 + 12 * 2 + 6, 9, u"Img",
                        sim::AsDevicePath(path));
  ASSERT_EQ(Count(), 2u);
  for (UINTN k = 0; k < 2; ++k) {
    size_t entry = EntryAt(k);
    EXPECT_EQ(U32At(entry), 9u);
    // Skips action and size (8), the name (8) and the path (42) to reach the entry's signature
    // list.
    const UINT8 *sig = Table() + entry + 8 + 8 + 42;
    EFI_SIGNATURE_LIST header;
    std::memcpy(&header, sig, sizeof header);
    EXPECT_EQ(header.SignatureType, EFI_CERT_X509_GUID);
    const UINT8 *cert = k == 0 ? certA : certB;
    UINT32 length = k == 0 ? 5 : 3;
    // Every certificate gets a list of its own, sized to it: 5 + 16 = 21 for certA and 3 + 16 = 19
    // for certB.
    EXPECT_EQ(header.SignatureSize, length + 16u);
    EXPECT_EQ(std::memcmp(sig + 44, cert, length), 0);
  }
}

}  // namespace
