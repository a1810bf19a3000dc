/*
 * Takes a snapshot of a host directory's names, sizes and times, and serves lookups and reads from
 * it. Opening walks the directory depth first into one flat vector, and an entry's `node` is an
 * index into that vector, which listing and reading use to get back to the host path. The vector
 * must not change after opening, since those indices are handed out. File contents come later from
 * the host, either through a cache guarded by a lock or straight from the file, and are held to
 * the size recorded at opening.
 */
#include "platform_sim/storage/host_directory_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "firmware_support/uefi/protocols/file_info.h"
#include "platform_sim/storage/fat_names.h"
#include "platform_sim/storage/fat_volume.h"

namespace sim::storage {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxLongNameLength = 255;
constexpr UINT64 kMaxFatFileSize = 0xFFFFFFFFULL;

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Utf16FromUtf8(const std::string &in, std::u16string *out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    // The leading bits of the first byte give the length; a stray continuation byte gets 0 and is
    // refused.
    const size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > in.size()) return false;
    // Keeps the payload bits of the first byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. The bytes C3 A9 give 3, then 3 << 6 | 0x29, which is U+00E9.
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<uint8_t>(in[i + k]);
      if ((cont >> 6) != 2) return false;
      c = c << 6 | (cont & 0x3F);
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D
      // and DE00.
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return true;
}

// The length is counted in UTF-16 units, so a character outside the basic plane counts twice.
bool FatAllowsName(const std::u16string &name) {
  if (name.empty() || name.size() > kMaxLongNameLength) return false;
  for (char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
  return true;
}

// Fractions of a second are dropped; `tm` counts years from 1900 and months from 0, hence the two
// corrections.
EFI_TIME TimeOf(const struct timespec &when) {
  struct tm utc {};
  const time_t seconds = when.tv_sec;
  gmtime_r(&seconds, &utc);
  EFI_TIME t{};
  t.Year = static_cast<UINT16>(utc.tm_year + 1900);
  t.Month = static_cast<UINT8>(utc.tm_mon + 1);
  t.Day = static_cast<UINT8>(utc.tm_mday);
  t.Hour = static_cast<UINT8>(utc.tm_hour);
  t.Minute = static_cast<UINT8>(utc.tm_min);
  t.Second = static_cast<UINT8>(utc.tm_sec);
  t.TimeZone = 0;  // UTC
  return t;
}

}  // namespace

std::unique_ptr<HostDirectoryTree> HostDirectoryTree::Open(const std::string &directory, std::u16string label,
                                                           std::string *error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<HostDirectoryTree> tree(new HostDirectoryTree());
  tree->label_ = std::move(label);
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = directory + ": not a directory";
    return nullptr;
  }
  Node root;
  root.hostPath = directory;
  root.entry.attribute = EFI_FILE_DIRECTORY;
  root.entry.modified = root.entry.created = root.entry.accessed = TimeOf(st.st_mtim);
  // The root has to be in place as node 0 before the scan, which finds its path and attaches
  // children by index.
  tree->nodes_.push_back(std::move(root));
  if (!tree->Scan(0, 0, error)) return nullptr;
  return tree;
}

// Adds the children of node `index` and descends into each directory as it is met. It goes through
// `nodes_[index]` each time instead of holding a reference, because push_back here or in a deeper
// call may move the vector's storage. After a failure the nodes added so far stay, and Open
// discards the whole tree.
bool HostDirectoryTree::Scan(size_t index, size_t depth, std::string *error) {
  if (depth > kMaxDirectoryDepth) {
    *error = nodes_[index].hostPath + ": directories nest deeper than " + std::to_string(kMaxDirectoryDepth);
    return false;
  }
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto &item : fs::directory_iterator(nodes_[index].hostPath, ec))
    names.push_back(item.path().filename());
  if (ec) {
    *error = nodes_[index].hostPath + ": " + ec.message();
    return false;
  }
  // The host returns names in no particular order; sorting makes node numbers and listings
  // repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    const std::string hostPath = nodes_[index].hostPath + "/" + name;
    Node node;
    node.hostPath = hostPath;
    node.parent = index;
    if (!Utf16FromUtf8(name, &node.entry.name) || !FatAllowsName(node.entry.name)) {
      *error = hostPath + ": a name FAT cannot hold";
      return false;
    }
    // Comparing with the siblings already added is enough, as each pair meets once, when its later
    // name arrives.
    for (size_t sibling : nodes_[index].children)
      if (SameFileName(nodes_[sibling].entry.name, node.entry.name)) {
        *error =
            hostPath + ": FAT compares names without case, and " + nodes_[sibling].hostPath + " is there too";
        return false;
      }
    // lstat describes a link itself and stat its target, so both are needed to spot a link to a
    // directory. A dangling link fails in stat; a link to a regular file is served with the
    // target's size.
    struct stat link {
    }, st{};
    if (lstat(hostPath.c_str(), &link) != 0 || stat(hostPath.c_str(), &st) != 0) {
      *error = hostPath + ": cannot be read";
      return false;
    }
    if (S_ISLNK(link.st_mode) && S_ISDIR(st.st_mode)) {
      *error = hostPath + ": a link to a directory (it could loop)";
      return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      *error = hostPath + ": neither a file nor a directory";
      return false;
    }
    if (S_ISREG(st.st_mode) && static_cast<UINT64>(st.st_size) > kMaxFatFileSize) {
      *error = hostPath + ": 4 GiB or more does not fit a FAT file";
      return false;
    }
    node.entry.attribute = S_ISDIR(st.st_mode) ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
    node.entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<UINT64>(st.st_size);
    // Rounds up to whole clusters: 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
    node.entry.physicalSize = (node.entry.size + kClusterBytes - 1) / kClusterBytes * kClusterBytes;
    node.entry.created = node.entry.accessed = node.entry.modified = TimeOf(st.st_mtim);
    // The current size is the index this node gets from the push_back below, so the number and the
    // parent's link must be recorded before it.
    node.entry.node = nodes_.size();
    nodes_[index].children.push_back(nodes_.size());
    const bool directory = S_ISDIR(st.st_mode);
    nodes_.push_back(std::move(node));
    if (directory && !Scan(nodes_.size() - 1, depth + 1, error)) return false;
  }
  return true;
}

// Each directory, the root included, counts as one cluster: a root holding one 5000-byte file
// gives 4096 + 8192 = 12288.
UINT64 HostDirectoryTree::DataBytes() const {
  UINT64 total = 0;
  for (const Node &n : nodes_) total += n.entry.IsDirectory() ? kClusterBytes : n.entry.physicalSize;
  return total;
}

// Takes the name separately so that one node can be listed under its own name, as "." or as "..".
FileTreeEntry HostDirectoryTree::EntryOf(size_t index, const std::u16string &name) const {
  FileTreeEntry e = nodes_[index].entry;
  e.name = name;
  e.node = index;
  return e;
}

FileTreeEntry HostDirectoryTree::Root() {
  return EntryOf(0, u"");
}

EFI_STATUS HostDirectoryTree::List(const FileTreeEntry &directory, std::vector<FileTreeEntry> *entries) {
  entries->clear();
  // The entry comes from the caller, so its index is checked before it is used.
  if (directory.node >= nodes_.size() || !directory.IsDirectory())
    return Fail(EFI_INVALID_PARAMETER, "not a directory");
  const Node &dir = nodes_[directory.node];
  // A FAT subdirectory begins with its "." and ".." entries.
  if (directory.node != 0) {
    entries->push_back(EntryOf(directory.node, u"."));
    entries->push_back(EntryOf(dir.parent, u".."));
  }
  for (size_t child : dir.children) entries->push_back(EntryOf(child, nodes_[child].entry.name));
  return EFI_SUCCESS;
}

EFI_STATUS HostDirectoryTree::Read(const FileTreeEntry &file, UINT64 offset, std::span<uint8_t> out) {
  if (out.empty()) return EFI_SUCCESS;
  if (file.node >= nodes_.size() || file.IsDirectory()) return Fail(EFI_INVALID_PARAMETER, "not a file");
  const Node &node = nodes_[file.node];
  // Comparing with the remainder avoids computing offset + size, which could wrap. The limit is
  // the size seen at opening, not the file's present one.
  if (offset > node.entry.size || out.size() > node.entry.size - offset)
    return Fail(EFI_INVALID_PARAMETER, "read past the file");
  // A refusal by the cache is not an error; the direct read below then decides the status.
  if (ReadKept(file.node, offset, out)) return EFI_SUCCESS;
  std::ifstream in(node.hostPath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!in || static_cast<size_t>(in.gcount()) != out.size())
    return Fail(EFI_DEVICE_ERROR, node.hostPath + ": changed or went away on the host");
  return EFI_SUCCESS;
}

namespace {

constexpr time_t kSettledSeconds = 2;

bool SameTime(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// False when the bytes are not kept and could not be read whole: the caller reads the host file
// as asked, and reports what it finds.
bool HostDirectoryTree::ReadKept(size_t index, UINT64 offset, std::span<uint8_t> out) {
  const Node &node = nodes_[index];
  // Read has already checked the range against entry.size, and the copy at the end relies on that.
  if (node.entry.size > kMaxKeptBytes) return false;
  struct stat st {};
  if (stat(node.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Held through the refill and the copy, because another thread could otherwise replace the bytes
  // while they are being copied.
  std::lock_guard<std::mutex> hold(keptLock_);
  // Sized on first use; the node count is fixed once opening is done, so later calls leave it
  // alone.
  if (kept_.size() != nodes_.size()) kept_.resize(nodes_.size());
  KeptFile &kept = kept_[index];
  // Device and inode notice a file replaced under the same name; the change time also notices a
  // rewrite whose modification time was set back.
  const bool same = kept.kept && kept.device == st.st_dev && kept.inode == st.st_ino &&
                    kept.size == st.st_size && SameTime(kept.changed, st.st_ctim) &&
                    SameTime(kept.modified, st.st_mtim);
  if (!same) {
    // Cleared before anything can fail, so an early return below cannot leave a half-filled buffer
    // marked as valid.
    kept.kept = false;
    // Callers were told the size found at opening, so a file that has since grown or shrunk is not
    // cached.
    if (static_cast<UINT64>(st.st_size) != node.entry.size) return false;
    // The host stamps change times from a coarse clock: a file written again within the same
    // tick keeps its stamp. Only a file that has not changed for a while is kept, so that a
    // rewrite always moves the stamp of a kept one; a fresh one is read as asked.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // With a change time of 100 s, the file is still too fresh at 102 and may be kept from 103.
    if (st.st_ctim.tv_sec + kSettledSeconds >= now.tv_sec) return false;
    std::ifstream in(node.hostPath, std::ios::binary);
    kept.bytes.resize(node.entry.size);
    in.read(reinterpret_cast<char *>(kept.bytes.data()), static_cast<std::streamsize>(kept.bytes.size()));
    if (!in || static_cast<UINT64>(in.gcount()) != node.entry.size) return false;
    // Set only after a full read, with the stamps taken before it: a change during the read shows
    // up as a mismatch at the next stat.
    kept = KeptFile{true, st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim, std::move(kept.bytes)};
  }
  std::copy_n(kept.bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

EFI_STATUS HostDirectoryTree::Facts(VolumeFacts *facts) {
  facts->label = label_;
  facts->volumeSize = volumeSize_;
  facts->blockSize = kClusterBytes;
  const UINT64 used = DataBytes();
  // Stays at 0 instead of wrapping when the data exceeds the volume size, which is 0 until
  // SetVolumeSize is called.
  facts->freeSpace = volumeSize_ > used ? volumeSize_ - used : 0;
  return EFI_SUCCESS;
}

}  // namespace sim::storage
