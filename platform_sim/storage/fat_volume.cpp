/*
 * Presents a FAT volume as a file tree. Mount validates the boot sector and fixes the geometry;
 * after that, reads go through ReadVolume with offsets relative to the volume. An entry's node
 * carries its first cluster, and Chain turns that into a checked, cached list of clusters on which
 * listing, reading and checking are built. Directories are loaded whole before their entries are
 * decoded. Check adds what single operations do not look for, namely clusters shared between
 * entries.
 */
#include "platform_sim/storage/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "firmware_support/uefi/protocols/file_info.h"
#include "platform_sim/storage/fat_names.h"
#include "platform_sim/storage/little_endian.h"

namespace sim::storage {
namespace {

// Data clusters start at 2, so 0 cannot collide with a real directory, and it is also what ".."
// stores for the root.
constexpr UINT64 kRootNode = 0;
constexpr uint8_t kAttributeVolumeLabel = 0x08;

EFI_TIME FatTime(UINT16 date, UINT16 time, uint8_t hundredths) {
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(1980 + (date >> 9));
  t.Month = static_cast<UINT8>((date >> 5) & 0x0F);
  t.Day = static_cast<UINT8>(date & 0x1F);
  t.Hour = static_cast<UINT8>(time >> 11);
  t.Minute = static_cast<UINT8>((time >> 5) & 0x3F);
  // The time word counts in steps of two seconds, and the hundredths field (0 to 199) supplies the
  // rest: a stored 10 with 150 hundredths gives 21 seconds and 500,000,000 nanoseconds.
  t.Second = static_cast<UINT8>((time & 0x1F) * 2 + hundredths / 100);
  t.Nanosecond = static_cast<UINT32>(hundredths % 100) * 10000000U;
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return t;
}

// For error messages only; characters outside ASCII become '?', so the result must not be used to
// look up a name.
std::string Narrow(const std::u16string &s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Where a cluster's entry lies in the FAT, how many bytes hold it, and its value from them.
UINT64 FatEntryOffset(FatType type, UINT64 cluster) {
  // FAT12 entries take one and a half bytes: cluster 4 starts at byte 6, cluster 5 in the middle
  // of byte 7.
  return type == FatType::Fat12 ? cluster + cluster / 2 : type == FatType::Fat16 ? 2 * cluster : 4 * cluster;
}
size_t FatEntryBytes(FatType type) {
  return type == FatType::Fat32 ? 4 : 2;
}
UINT32 DecodeFatEntry(const uint8_t *entry, FatType type, UINT64 cluster) {
  switch (type) {
    case FatType::Fat12:
      // Neighbouring entries share a byte, so two bytes are read and the odd cluster takes the
      // upper 12 bits, the even one the lower 12.
      return (cluster & 1) != 0 ? Le16(entry) >> 4 : Le16(entry) & 0x0FFF;
    case FatType::Fat16:
      return Le16(entry);
    case FatType::Fat32:
      // The top four bits of a FAT32 entry are reserved and must not take part in comparisons with
      // the end or bad marks.
      return Le32(entry) & 0x0FFFFFFF;
  }
  return 0;
}

}  // namespace

// Returns a volume only when the status is a success; otherwise null, with status and reason
// filled in.
std::unique_ptr<FatVolume> FatVolume::Mount(std::shared_ptr<const DiskBytes> disk, UINT64 offset, UINT64 size,
                                            EFI_STATUS *status, std::string *reason) {
  uint8_t sector[512];
  // The offset is tested first so that the subtraction cannot wrap, and the subtraction avoids an
  // overflow that offset + size could have.
  if (offset > disk->Size() || size > disk->Size() - offset || !disk->Read(offset, sector)) {
    *status = EFI_UNSUPPORTED;
    *reason = "no FAT boot sector";
    return nullptr;
  }
  FatBootSectorResult boot = ReadFatBootSector(sector, size);
  *status = boot.status;
  *reason = boot.reason;
  if (EFI_ERROR(boot.status)) return nullptr;
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<FatVolume>(new FatVolume(std::move(disk), offset, boot.geometry));
}

void FatVolume::ReadVolume(UINT64 at, std::span<uint8_t> out) const {
  if (at > geometry_.volumeBytes || out.size() > geometry_.volumeBytes - at ||
      !disk_->Read(offset_ + at, out))
    std::fill(out.begin(), out.end(), 0);  // unreachable: Mount bounded the volume by the disk
}

const char *FatVolume::TypeName() const {
  switch (geometry_.type) {
    case FatType::Fat12:
      return "FAT12";
    case FatType::Fat16:
      return "FAT16";
    case FatType::Fat32:
      return "FAT32";
  }
  return "FAT";
}

// The caller must pass a cluster from 2 to clusterCount + 1; for those the entry is known to lie
// inside the FAT.
UINT32 FatVolume::Next(UINT32 cluster) const {
  uint8_t entry[4] = {};
  ReadVolume(geometry_.fatOffset + FatEntryOffset(geometry_.type, cluster),
             std::span(entry, FatEntryBytes(geometry_.type)));
  return DecodeFatEntry(entry, geometry_.type, cluster);
}

// Walks the FAT once per key and keeps the list. The returned pointer stays valid as long as the
// volume, because map elements do not move and none are erased. Failures are not cached, so asking
// again repeats the walk and its error.
EFI_STATUS FatVolume::Chain(UINT32 first, UINT64 wanted, UINT64 limit, const std::vector<UINT32> **chain) {
  // The length is part of the key because the same first cluster may be asked for with different
  // lengths, and each result has passed only the checks for its own.
  const auto key = std::make_pair(first, wanted);
  if (auto known = chains_.find(key); known != chains_.end()) {
    *chain = &known->second;
    return EFI_SUCCESS;
  }
  const UINT32 lastCluster = geometry_.clusterCount + 1;
  // This bound ends the walk even when the FAT entries form a cycle.
  const UINT64 most = wanted != 0 ? wanted : std::min<UINT64>(limit, geometry_.clusterCount);
  if (wanted > geometry_.clusterCount)
    return Fail(EFI_VOLUME_CORRUPTED, "FAT: " + std::to_string(wanted) + " clusters wanted, the volume has " +
                                          std::to_string(geometry_.clusterCount));
  std::vector<UINT32> clusters;
  UINT32 cluster = first;
  while (true) {
    // Tests the first cluster as well as each followed link, before Next uses it as an index. A
    // link to a free entry shows up here as cluster 0.
    if (cluster < 2 || cluster > lastCluster)
      return Fail(EFI_VOLUME_CORRUPTED, "FAT: cluster " + std::to_string(cluster) + " in the chain from " +
                                            std::to_string(first) + " is not a data cluster");
    if (clusters.size() == most)
      return Fail(EFI_VOLUME_CORRUPTED, "FAT: the chain from cluster " + std::to_string(first) +
                                            " runs past " + std::to_string(most) + " clusters");
    clusters.push_back(cluster);
    // A file's walk stops at the length its size calls for, without reading the last cluster's own
    // entry; anything chained beyond that is not looked at.
    if (wanted != 0 && clusters.size() == wanted) break;
    const UINT32 next = Next(cluster);
    if (next >= geometry_.EndOfChainMin()) {
      if (wanted != 0)
        return Fail(EFI_VOLUME_CORRUPTED, "FAT: the chain from cluster " + std::to_string(first) +
                                              " ends after " + std::to_string(clusters.size()) + " of " +
                                              std::to_string(wanted) + " clusters");
      break;
    }
    // The mark lies above lastCluster and would be refused on the next pass anyway; testing it
    // here gives the more precise reason.
    if (next == geometry_.BadCluster())
      return Fail(EFI_VOLUME_CORRUPTED,
                  "FAT: the chain from cluster " + std::to_string(first) + " runs into a bad cluster");
    cluster = next;
  }
  // A file's chain can reach its wanted length by going round: links 2 -> 3 -> 2 with three
  // clusters wanted give 2, 3, 2. Sorting a copy brings the repeats together while the original
  // keeps the file order. A looping directory chain never gets this far, as it runs into the limit
  // above.
  std::vector<UINT32> sorted = clusters;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return Fail(EFI_VOLUME_CORRUPTED, "FAT: the chain from cluster " + std::to_string(first) + " loops");
  *chain = &chains_.emplace(key, std::move(clusters)).first->second;
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::DirectoryChain(UINT32 first, const std::vector<UINT32> **chain) {
  // With 4096-byte clusters the limit is 2 MiB / 4096 = 512 clusters.
  return Chain(first, 0, std::max<UINT64>(1, kMaxDirectoryBytes / geometry_.clusterBytes), chain);
}

// Cannot report an error: if the FAT32 root chain is damaged the size stays 0, and the failure
// reaches the caller when the directory itself is read.
FileTreeEntry FatVolume::Root() {
  FileTreeEntry root;
  root.attribute = EFI_FILE_DIRECTORY;
  root.node = kRootNode;
  const std::vector<UINT32> *chain = nullptr;
  if (geometry_.type != FatType::Fat32)
    root.size = geometry_.rootEntryCount * 32ULL;
  else if (!EFI_ERROR(DirectoryChain(geometry_.rootCluster, &chain)))
    root.size = chain->size() * static_cast<UINT64>(geometry_.clusterBytes);
  root.physicalSize = root.size;
  return root;
}

EFI_STATUS FatVolume::DirectoryBytes(const FileTreeEntry &directory, std::vector<uint8_t> *bytes) {
  // The FAT12/16 root is a fixed region outside the data clusters and has no chain to follow.
  if (directory.node == kRootNode && geometry_.type != FatType::Fat32) {
    bytes->resize(geometry_.rootEntryCount * 32ULL);
    ReadVolume(geometry_.rootOffset, *bytes);
    return EFI_SUCCESS;
  }
  const UINT32 first =
      directory.node == kRootNode ? geometry_.rootCluster : static_cast<UINT32>(directory.node);
  const std::vector<UINT32> *chain = nullptr;
  if (EFI_STATUS s = DirectoryChain(first, &chain); EFI_ERROR(s)) return s;
  bytes->resize(chain->size() * geometry_.clusterBytes);
  // The clusters of a chain need not be adjacent on disk, so each is read separately into its
  // place in the buffer.
  for (size_t i = 0; i < chain->size(); ++i)
    ReadVolume(geometry_.ClusterOffset((*chain)[i]),
               std::span(*bytes).subspan(i * geometry_.clusterBytes, geometry_.clusterBytes));
  return EFI_SUCCESS;
}

// On an error found midway, `entries` keeps what was decoded before it, so callers must look at
// the status first.
EFI_STATUS FatVolume::List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) {
  entries->clear();
  if (!directory.IsDirectory()) return Fail(EFI_INVALID_PARAMETER, "not a directory");
  std::vector<uint8_t> bytes;
  if (EFI_STATUS s = DirectoryBytes(directory, &bytes); EFI_ERROR(s)) return s;
  LongNameAssembler longName;
  for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
    const uint8_t *e = bytes.data() + at;
    if (e[0] == 0x00) break;  // no entries after this one
    // A deleted entry between long-name parts and a short entry breaks the run, so the parts
    // collected so far must not be attached to a later file.
    if (e[0] == 0xE5) {
      longName.Reset();
      continue;
    }
    const uint8_t attribute = e[11];
    // Must come before the label test, since the long-name attribute 0x0F contains the label bit
    // 0x08.
    if ((attribute & 0x3F) == kLongNameAttribute) {
      longName.Add(e);
      continue;
    }
    if ((attribute & kAttributeVolumeLabel) != 0) {
      longName.Reset();
      continue;
    }
    FileTreeEntry entry;
    entry.shortName = ShortNameText(e);
    // Finish is called for each short entry, also when no long name precedes it, and leaves the
    // assembler ready for the next one.
    entry.name = longName.Finish(e).value_or(entry.shortName);
    entry.attribute = attribute & EFI_FILE_VALID_ATTR;
    UINT32 first = Le16(e + 26);
    // Only FAT32 keeps the upper half of the cluster number at byte 20, so it is left out for the
    // other types.
    if (geometry_.type == FatType::Fat32) first |= static_cast<UINT32>(Le16(e + 20)) << 16;
    entry.created = FatTime(Le16(e + 16), Le16(e + 14), e[13]);
    entry.accessed = FatTime(Le16(e + 18), 0, 0);
    entry.modified = FatTime(Le16(e + 24), Le16(e + 22), 0);
    const bool dotEntry = entry.shortName == u"." || entry.shortName == u"..";
    if (entry.IsDirectory()) {
      // ".." of a directory in the root names cluster 0.
      if (first == 0 && !dotEntry)
        return Fail(EFI_VOLUME_CORRUPTED, "FAT: directory " + Narrow(entry.name) + " has no cluster");
      // Past the check above, a zero cluster can only come from a dot entry, which is mapped to
      // the root.
      entry.node = first == 0 ? kRootNode : first;
      const std::vector<UINT32> *chain = nullptr;
      // A damaged chain leaves this size at 0 instead of failing the whole listing; the error
      // appears when that directory is opened or checked.
      if (first != 0 && !EFI_ERROR(DirectoryChain(first, &chain)))
        entry.size = chain->size() * static_cast<UINT64>(geometry_.clusterBytes);
      if (first == 0) entry.size = Root().size;
      entry.physicalSize = entry.size;
    } else {
      entry.size = Le32(e + 28);
      // Stored unchecked, because an empty file normally has cluster 0. Read and CheckDirectory
      // test the range before they use it.
      entry.node = first;
      // Rounds up to whole clusters: 5000 bytes in 4096-byte clusters occupy 2, or 8192 bytes. An
      // empty file occupies none.
      const UINT64 clusters = (entry.size + geometry_.clusterBytes - 1) / geometry_.clusterBytes;
      entry.physicalSize = clusters * geometry_.clusterBytes;
    }
    entries->push_back(std::move(entry));
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) {
  if (out.empty()) return EFI_SUCCESS;
  // Refuses instead of shortening the read, so the caller must clamp to the file size. Comparing
  // with size - offset avoids overflow in offset + length.
  if (offset > file.size || out.size() > file.size - offset)
    return Fail(EFI_INVALID_PARAMETER, "read past the file");
  const UINT64 cb = geometry_.clusterBytes;
  // Done before the node is narrowed to 32 bits below, which could otherwise turn a bad value into
  // a plausible cluster.
  if (file.node > geometry_.clusterCount + 1ULL || file.node < 2)
    return Fail(EFI_VOLUME_CORRUPTED, "FAT: file " + Narrow(file.name) + " of " + std::to_string(file.size) +
                                          " bytes starts at cluster " + std::to_string(file.node));
  const std::vector<UINT32> *chain = nullptr;
  // The chain for the whole file is checked even for a small read, and later reads reuse it. The
  // size is above 0 here, so the wanted length cannot be 0, which Chain would take for a
  // directory.
  if (EFI_STATUS s = Chain(static_cast<UINT32>(file.node), (file.size + cb - 1) / cb, 0, &chain);
      EFI_ERROR(s))
    return s;
  size_t done = 0;
  while (done < out.size()) {
    const UINT64 position = offset + done;
    const UINT64 within = position % cb;
    // Stops at the cluster boundary or the end of the request. With 4096-byte clusters, 8000 bytes
    // from offset 5000 are read as 3192 from the second cluster, 4096 from the third and 712 from
    // the fourth.
    const size_t n = static_cast<size_t>(std::min<UINT64>(cb - within, out.size() - done));
    ReadVolume(geometry_.ClusterOffset((*chain)[position / cb]) + within, out.subspan(done, n));
    done += n;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Facts(VolumeFacts *facts) {
  // Counts the data area only, without reserved sectors, FATs and a fixed root directory, so that
  // it compares directly with freeSpace.
  facts->volumeSize = static_cast<UINT64>(geometry_.clusterCount) * geometry_.clusterBytes;
  facts->blockSize = geometry_.clusterBytes;
  // The entries in use in one read: counting through Next() would read the FAT entry by entry.
  std::vector<uint8_t> fat(std::min<UINT64>(geometry_.fatBytes, (geometry_.clusterCount + 2ULL) * 4));
  // Four bytes per entry is the widest case; for FAT12 and FAT16 the buffer is larger than needed,
  // or is cut to the FAT's own size, which the boot sector check found sufficient.
  ReadVolume(geometry_.fatOffset, fat);
  UINT64 freeClusters = 0;
  // Entries 0 and 1 belong to no cluster and are not counted; a value of 0 marks a free one.
  for (UINT32 c = 2; c <= geometry_.clusterCount + 1; ++c)
    if (DecodeFatEntry(fat.data() + FatEntryOffset(geometry_.type, c), geometry_.type, c) == 0)
      ++freeClusters;
  facts->freeSpace = freeClusters * geometry_.clusterBytes;
  facts->label.clear();
  // The label is the root directory's volume entry, as drivers read it (the boot sector's copy
  // goes stale when a label is changed).
  std::vector<uint8_t> bytes;
  if (EFI_STATUS s = DirectoryBytes(Root(), &bytes); EFI_ERROR(s)) return s;
  for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
    const uint8_t *e = bytes.data() + at;
    if (e[0] == 0x00) break;
    // Long-name entries carry the label bit too and have to be excluded explicitly.
    if (e[0] == 0xE5 || (e[11] & 0x3F) == kLongNameAttribute || (e[11] & kAttributeVolumeLabel) == 0)
      continue;
    size_t length = 11;
    while (length > 0 && e[length - 1] == ' ') --length;
    for (size_t i = 0; i < length; ++i) facts->label.push_back(static_cast<char16_t>(e[i]));
    break;
  }
  return EFI_SUCCESS;
}

// Depth first: claims an entry's clusters, then descends into it. `claimed` is shared by the whole
// walk and indexed by cluster number, while the depth limit bounds the recursion, with the root at
// 0.
EFI_STATUS FatVolume::CheckDirectory(const FileTreeEntry &directory, size_t depth,
                                     std::vector<bool> *claimed) {
  if (depth > kMaxDirectoryDepth)
    return Fail(EFI_VOLUME_CORRUPTED,
                "FAT: directories nest deeper than " + std::to_string(kMaxDirectoryDepth));
  std::vector<FileTreeEntry> entries;
  if (EFI_STATUS s = List(directory, &entries); EFI_ERROR(s)) return s;
  const UINT64 cb = geometry_.clusterBytes;
  for (const FileTreeEntry &entry : entries) {
    // These name the directory itself and its parent, whose clusters are already claimed;
    // following them would report a healthy volume as damaged.
    if (entry.shortName == u"." || entry.shortName == u"..") continue;
    const std::vector<UINT32> *chain = nullptr;
    if (entry.IsDirectory()) {
      if (EFI_STATUS s = DirectoryChain(static_cast<UINT32>(entry.node), &chain); EFI_ERROR(s)) return s;
    } else if (entry.size != 0) {
      if (entry.node < 2 || entry.node > geometry_.clusterCount + 1ULL)
        return Fail(EFI_VOLUME_CORRUPTED, "FAT: file " + Narrow(entry.name) + " of " +
                                              std::to_string(entry.size) + " bytes starts at cluster " +
                                              std::to_string(entry.node));
      if (EFI_STATUS s = Chain(static_cast<UINT32>(entry.node), (entry.size + cb - 1) / cb, 0, &chain);
          EFI_ERROR(s))
        return s;
    } else {
      continue;
    }
    // A cluster that belongs to two files or directories (this also ends directory loops).
    for (UINT32 c : *chain) {
      // Claiming before the descent is what stops cycles: if a directory at cluster 5 lists a
      // subdirectory that also starts at cluster 5, the second claim fails before any further
      // recursion.
      if ((*claimed)[c])
        return Fail(EFI_VOLUME_CORRUPTED, "FAT: cluster " + std::to_string(c) + " of " + Narrow(entry.name) +
                                              " belongs to another file or directory too");
      (*claimed)[c] = true;
    }
    if (entry.IsDirectory())
      if (EFI_STATUS s = CheckDirectory(entry, depth + 1, claimed); EFI_ERROR(s)) return s;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatVolume::Check() {
  // Two extra slots let a cluster number, at most clusterCount + 1, serve directly as the index.
  std::vector<bool> claimed(geometry_.clusterCount + 2ULL, false);
  const FileTreeEntry root = Root();
  // No directory entry lists the FAT32 root's clusters under its own name, so they are claimed
  // here; otherwise a file overlapping the root would go unnoticed.
  if (geometry_.type == FatType::Fat32) {
    const std::vector<UINT32> *chain = nullptr;
    if (EFI_STATUS s = DirectoryChain(geometry_.rootCluster, &chain); EFI_ERROR(s)) return s;
    for (UINT32 c : *chain) claimed[c] = true;
  }
  return CheckDirectory(root, 0, &claimed);
}

}  // namespace sim::storage
