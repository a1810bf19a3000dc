// Damaged disks, each a real image (sgdisk, sfdisk, mkfs.vfat, mcopy) with one small fault put
// on top: a partition table that cannot be trusted refuses the disk with the reason; a damaged
// FAT volume refuses it too, or, when asked to attach anyway, fails the read of what is damaged
// with EFI_VOLUME_CORRUPTED instead of looping or reading past the volume.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "disk_tools.h"
#include "platform_sim/boot/misc_services.h"
#include "platform_sim/storage/little_endian.h"
#include "sample_disk.h"
#include "storage_test_util.h"

namespace storage_test {
namespace {

using sim::storage::Le32;
using sim::storage::Le64;
using sim::storage::PutLe16;
using sim::storage::PutLe32;
using sim::storage::PutLe64;
using Image = std::vector<uint8_t>;

// Edits both GPT headers and their entry arrays, then makes their CRC32s right again, so the
// fault is one a CRC check cannot catch.
void EditBothTables(Image &image, const std::function<void(uint8_t *header, uint8_t *entries)> &edit) {
  // The primary header sits in block 1 and the backup in the last block; on a disk of 102400
  // blocks the second pass edits LBA 102399.
  for (uint64_t lba : {uint64_t{1}, image.size() / 512 - 1}) {
    uint8_t *header = image.data() + lba * 512;
    // Taken before the edit: when a case changes the array's LBA at byte 72, `entries` still
    // points at the old array.
    uint8_t *entries = image.data() + Le64(header + 72) * 512;
    edit(header, entries);
    // Read after the edit, so a changed count takes effect here. With 1 << 20 entries of 128 bytes
    // the product is 128 MiB, more than the 50 MiB image; the limit of 16384 bytes then skips the
    // array's CRC, which would read past the vector.
    const uint64_t arrayBytes = uint64_t{Le32(header + 80)} * Le32(header + 84);
    if (arrayBytes <= 128 * 128) PutLe32(header + 88, sim::UefiCrc32(entries, arrayBytes));
    // The header's CRC is computed with its own field zero and covers the array's CRC at byte 88,
    // so the order is array CRC, zero, header CRC.
    PutLe32(header + 16, 0);
    PutLe32(header + 16, sim::UefiCrc32(header, Le32(header + 12)));
  }
}

// Numbers start at 1, so partition 2 begins at byte 128. Inside an entry the first LBA is at byte
// 32 and the last, inclusive, at byte 40.
uint8_t *Entry(uint8_t *entries, int number) {
  return entries + (number - 1) * 128;
}

struct GptCase {
  const char *name;
  std::function<void(Image &)> damage;
  const char *refusal;  // a regular expression; empty: attached, the backup table used
};

void PrintTo(const GptCase &c, std::ostream *os) {
  *os << c.name;
}

class DamagedGpt : public testing::TestWithParam<GptCase> {};

// Damages a copy in memory, so the shared sample file stays whole for other tests. A case that
// falls back has to keep the full number of partitions and leave exactly one warning, so the
// fallback is neither silent nor lossy.
TEST_P(DamagedGpt, IsRefusedWithTheReasonOrReadFromTheBackup) {
  Image image = ReadBytes(TheSampleDisk().image);
  GetParam().damage(image);
  sim::Platform platform;
  sim::storage::Disks disks(platform);
  const sim::storage::AttachResult r = disks.AttachDiskImage(image, SataDiskPath());
  if (*GetParam().refusal == 0) {
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.disk->partitions.size(), TheSampleDisk().partitions.size());
    ASSERT_EQ(r.disk->warnings.size(), 1u);
    EXPECT_NE(r.disk->warnings[0].find("the backup is used"), std::string::npos) << r.disk->warnings[0];
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_search(r.error, std::regex(GetParam().refusal))) << r.error;
  }
}

// The first two faults touch the primary table alone: byte 16 of its header is the header's CRC,
// and byte 20 of block 2 lies in the first entry, which the array's CRC covers. CutShort drops
// 2048 blocks, 102400 - 2048 = 100352, and the backup header with them, while the primary still
// claims blocks up to 102366.
const GptCase kGptCases[] = {
    {"PrimaryHeaderCrc", [](Image &i) { i[512 + 16] ^= 1; }, ""},
    {"PrimaryEntryArray", [](Image &i) { i[2 * 512 + 20] ^= 1; }, ""},
    {"BothSignatures", [](Image &i) { i[512] = i[i.size() - 512] = 'X'; },
     "^partition table: GPT: no \"EFI PART\" signature at LBA 1; backup: no \"EFI PART\" signature at LBA "
     "\\d+$"},
    {"BothHeaderCrcs", [](Image &i) { i[512 + 16] ^= 1, i[i.size() - 512 + 16] ^= 1; },
     "GPT: header CRC32 0x[0-9A-F]+ does not match its bytes"},
    {"CutShort", [](Image &i) { i.resize(i.size() - (1 << 20)); },
     "GPT: usable blocks 34\\.\\.102366 do not fit a disk of 100352 blocks"},
    {"PartitionEndsBeforeItStarts",
     [](Image &i) {
       // The last LBA becomes the first minus one, 10240 - 1 = 10239. The next two edits are as
       // tight: partition 2 moved to 10239 shares one block with partition 1, and 102367 is one
       // past the last usable block, which gives 102367 - 96256 + 1 = 6112 blocks.
       EditBothTables(i,
                      [](uint8_t *, uint8_t *e) { PutLe64(Entry(e, 2) + 40, Le64(Entry(e, 2) + 32) - 1); });
     },
     "partition 2 ends \\(LBA 10239\\) before it starts \\(LBA 10240\\)"},
    {"PartitionsOverlap",
     [](Image &i) { EditBothTables(i, [](uint8_t *, uint8_t *e) { PutLe64(Entry(e, 2) + 32, 10239); }); },
     "partitions 1 and 2 overlap"},
    {"PartitionPastTheUsableBlocks",
     [](Image &i) { EditBothTables(i, [](uint8_t *, uint8_t *e) { PutLe64(Entry(e, 4) + 40, 102367); }); },
     "partition 4 \\(LBA 96256, 6112 blocks\\) lies outside the usable blocks 34\\.\\.102366"},
    {"TooManyEntries",
     [](Image &i) { EditBothTables(i, [](uint8_t *h, uint8_t *) { PutLe32(h + 80, 1 << 20); }); },
     "1048576 partition entries of 128 bytes are more than a table holds"},
    {"EntriesInsideTheUsableBlocks",
     [](Image &i) { EditBothTables(i, [](uint8_t *h, uint8_t *) { PutLe64(h + 72, 40); }); },
     "partition entry array at LBA 40 .* inside the usable blocks"},
    {"HeaderElsewhere",
     [](Image &i) { EditBothTables(i, [](uint8_t *h, uint8_t *) { PutLe64(h + 24, 7); }); },
     "header at LBA 1 says it is at LBA 7"},
};
// The case names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, DamagedGpt, testing::ValuesIn(kGptCases),
                         [](const auto &i) { return i.param.name; });

TEST(DamagedMbr, IsRefusedWithTheReason) {
  Scratch scratch;
  const std::string path = scratch.Path("mbr.img");
  // 8 MiB are 16384 blocks. The partitions take 2048..6143, 6144..10239 and 10240..12287, without
  // gaps between them.
  const CommandResult made =
      Shell("truncate -s 8M " + Quote(path) +
            " && printf 'label: dos\\nstart=2048, size=4096, type=c\\n"
            "start=6144, size=4096, type=83\\nstart=10240, size=2048, type=83\\n' | sfdisk -q " +
            Quote(path));
  ASSERT_EQ(made.status, 0) << made.out;
  const Image original = ReadBytes(path);
  // The entries start at byte 446, 16 bytes apart, with the boot indicator at 0, the first LBA at
  // 8 and the block count at 12. Partition 2 moved to 4000 lands inside 2048..6143; partition 3
  // grown to 8192 blocks would end at 18431, past 16383; 0x12 is the 18 of the message.
  struct Case {
    const char *what;
    std::function<void(Image &)> damage;
    const char *refusal;
  } cases[] = {
      {"second starts inside the first", [](Image &i) { PutLe32(i.data() + 446 + 16 + 8, 4000); },
       "^partition table: MBR: partitions 1 and 2 overlap$"},
      {"third runs past the disk", [](Image &i) { PutLe32(i.data() + 446 + 32 + 12, 8192); },
       "^partition table: MBR: partition 3 \\(LBA 10240, 8192 blocks\\) lies outside the usable blocks "
       "1\\.\\.16383$"},
      {"boot indicator", [](Image &i) { i[446] = 0x12; }, "MBR: partition 1 has the boot indicator 18"},
      {"empty partition", [](Image &i) { PutLe32(i.data() + 446 + 16 + 12, 0); },
       "MBR: partition 2 is empty"},
  };
  for (const Case &c : cases) {
    Image image = original;
    c.damage(image);
    sim::Platform platform;
    sim::storage::Disks disks(platform);
    const sim::storage::AttachResult r = disks.AttachDiskImage(image, SataDiskPath());
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(std::regex_search(r.error, std::regex(c.refusal))) << c.what << ": " << r.error;
  }
  // The control: the same image without an edit has to attach, which ties the refusals above to
  // the damage.
  sim::Platform platform;
  sim::storage::Disks disks(platform);
  EXPECT_TRUE(disks.AttachDiskImage(original, SataDiskPath())) << "the undamaged image";
}

// The clusters of a file as mshowfat lists them ("<5-24> <30>").
std::vector<uint32_t> ClustersOf(const std::string &image, uint64_t offset, const std::string &file) {
  // mtools takes "image@@offset" for a volume that starts at a byte offset inside the file.
  const CommandResult r = Shell("MTOOLS_SKIP_CHECK=1 mshowfat -i " +
                                Quote(image + "@@" + std::to_string(offset)) + " " + Quote(file));
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<uint32_t> clusters;
  const std::regex range("<(\\d+)(?:-(\\d+))?>");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), range); it != std::sregex_iterator();
       ++it) {
    const uint32_t first = std::stoul((*it)[1]);
    // A lone number leaves the second group unmatched and is a range of one: "<5-24> <30>" gives
    // 20 + 1 = 21 clusters, kept in chain order because the cases index them by position.
    const uint32_t last = (*it)[2].matched ? std::stoul((*it)[2]) : first;
    for (uint32_t c = first; c <= last; ++c) clusters.push_back(c);
  }
  return clusters;
}

// The clusters of BOOTX64.EFI, shimx64.efi and of the directory "many", as mshowfat lists them.
struct Clusters {
  std::vector<uint32_t> loader, shim, many;
};

struct FatCase {
  const char *name;
  // Damage to the FAT16 volume: `fat` is its first FAT, `boot` its boot sector.
  std::function<void(uint8_t *boot, uint8_t *fat, const Clusters &clusters)> damage;
  const char *refusal;
  bool mounts;                  // the boot sector holds: the volume is served when asked to
  const char16_t *damagedFile;  // what then fails to read (null: every file reads)
};

void PrintTo(const FatCase &c, std::ostream *os) {
  *os << c.name;
}

class DamagedFat : public testing::TestWithParam<FatCase> {};

// A FAT16 entry is two bytes and names the next cluster of the chain: the link of cluster 5 is at
// byte 10.
void SetFat16(uint8_t *fat, uint32_t cluster, uint16_t value) {
  PutLe16(fat + 2 * cluster, value);
}

// Attaches one damaged image twice: with the default options, which have to refuse it, and then
// with damaged volumes let through, where the same reason has to turn up as the disk's one
// warning.
TEST_P(DamagedFat, IsRefusedOrFailsTheReadOfWhatIsDamaged) {
  const SampleDisk &sample = TheSampleDisk();
  const SamplePartition &part = sample.Fat(16);
  const uint64_t offset = part.firstLba * 512;
  // Asked of the undamaged file, since the edits choose links by their place in these chains. The
  // size checks below also keep those indexes, up to loader[99], in range.
  const Clusters clusters{ClustersOf(sample.image, offset, "::/EFI/BOOT/BOOTX64.EFI"),
                          ClustersOf(sample.image, offset, "::/EFI/Ubuntu/shimx64.efi"),
                          ClustersOf(sample.image, offset, "::/many")};
  ASSERT_EQ(clusters.loader.size(), 137u);  // 70000 bytes in 512-byte clusters
  ASSERT_EQ(clusters.shim.size(), 10u);
  ASSERT_GT(clusters.many.size(), 2u);
  Image image = ReadBytes(sample.image);
  uint8_t *boot = image.data() + offset;
  // Byte 14 starts the count of reserved sectors that precede the first FAT; its low byte is
  // enough for counts below 256.
  uint8_t *fat = boot + uint32_t{boot[14]} * 512;
  GetParam().damage(boot, fat, clusters);

  sim::Platform platform;
  sim::storage::Disks disks(platform);
  const sim::storage::AttachResult refused = disks.AttachDiskImage(image, SataDiskPath());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::regex_search(refused.error, std::regex(GetParam().refusal))) << refused.error;

  const sim::storage::AttachResult served =
      disks.AttachDiskImage(image, SataDiskPath(1), {.refuseDamagedVolumes = false});
  ASSERT_TRUE(served) << served.error;
  ASSERT_EQ(served.disk->warnings.size(), 1u);
  EXPECT_TRUE(std::regex_search(served.disk->warnings[0], std::regex(GetParam().refusal)));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs =
      FileSystemOf(platform, served.disk->partitions[part.number - 1].handle);
  // With an unusable boot sector the partition still has its handle, but no file system is
  // installed on it.
  if (!GetParam().mounts) {
    EXPECT_EQ(fs, nullptr);
    return;
  }
  ASSERT_NE(fs, nullptr);
  EFI_FILE_PROTOCOL *root = nullptr;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  std::vector<uint8_t> bytes;
  if (GetParam().damagedFile != nullptr)
    EXPECT_EQ(ReadWholeFile(root, GetParam().damagedFile, 1 << 20, &bytes), EFI_VOLUME_CORRUPTED);
  // What is not damaged still reads.
  EXPECT_EQ(ReadWholeFile(root, u"\\EFI\\Ubuntu\\grub.cfg", 4096, &bytes), EFI_SUCCESS);
  root->Close(root);
  // Reading damaged files through the protocols is legitimate use, so nothing may have been
  // recorded against the caller.
  EXPECT_TRUE(platform.Misuse().Empty()) << platform.Misuse().Text();
}

// A FAT16 link of 0 marks a free cluster, 0xFFF7 a bad one and 0xFFFF the end of a chain; 0xFFF0
// is 65520, beyond the volume's clusters. A directory entry stores no size for a directory, so its
// loop is caught by a limit of 4096 clusters and not by a length. In the boot sector, 0xFFFF at
// byte 19 claims 65535 * 512 = 33553920 bytes, and 1 at byte 22 leaves a FAT of 512 bytes, room
// for 256 links.
const FatCase kFatCases[] = {
    {"ChainLoops",
     [](uint8_t *, uint8_t *fat, auto &c) {
       // Position 60 links back to position 10, so a reader without a check would go round the
       // same 51 clusters.
       SetFat16(fat, c.loader[60], static_cast<uint16_t>(c.loader[10]));
     },
     "partition 2: FAT: the chain from cluster \\d+ loops", true, u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"ChainLeavesTheVolume", [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.loader[0], 0xFFF0); },
     "FAT: cluster 65520 in the chain from \\d+ is not a data cluster", true, u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"ChainEndsEarly", [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.loader[99], 0xFFFF); },
     "FAT: the chain from cluster \\d+ ends after 100 of 137 clusters", true, u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"FreeClusterInTheChain", [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.loader[5], 0); },
     "FAT: cluster 0 in the chain from \\d+ is not a data cluster", true, u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"BadClusterInTheChain", [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.loader[5], 0xFFF7); },
     "FAT: the chain from cluster \\d+ runs into a bad cluster", true, u"\\EFI\\BOOT\\BOOTX64.EFI"},
    {"TwoFilesShareClusters",
     [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.shim[0], static_cast<uint16_t>(c.loader[0])); },
     "FAT: cluster \\d+ of .* belongs to another file or directory too", true, nullptr},
    {"DirectoryChainLoops",
     [](uint8_t *, uint8_t *fat, auto &c) { SetFat16(fat, c.many.back(), static_cast<uint16_t>(c.many[0])); },
     "FAT: the chain from cluster \\d+ runs past 4096 clusters", true,
     u"\\many\\file number 1 with a long name.bin"},
    {"BootSectorClaimsMoreThanThePartition",
     [](uint8_t *boot, uint8_t *, auto &) { PutLe16(boot + 19, 0xFFFF); },
     "partition 2: FAT: the boot sector claims 33553920 bytes, the partition holds 8388608", false, nullptr},
    {"FatTooSmallForTheClusters", [](uint8_t *boot, uint8_t *, auto &) { PutLe16(boot + 22, 1); },
     "FAT: a FAT of 512 bytes cannot hold \\d+ clusters", false, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Faults, DamagedFat, testing::ValuesIn(kFatCases),
                         [](const auto &i) { return i.param.name; });

TEST(DamagedEsp, WithoutAFatBootSectorIsRefused) {
  Image image = ReadBytes(TheSampleDisk().image);
  // One byte is enough: the partition's type still says EFI system partition, so a missing FAT
  // boot sector is an error here and not just a partition of another kind.
  image[TheSampleDisk().Fat(12).firstLba * 512] = 0;  // the jump instruction
  sim::Platform platform;
  sim::storage::Disks disks(platform);
  const sim::storage::AttachResult r = disks.AttachDiskImage(image, SataDiskPath());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error, "partition 1: an EFI system partition without a FAT file system (no FAT boot sector)");
}

}  // namespace
}  // namespace storage_test
