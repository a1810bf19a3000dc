/*
 * Serves a FileTree through UEFI file handles, each an OpenFile whose first member is the function
 * table handed to the caller. OpenVolume makes a handle on the root, Open walks a path from an
 * existing handle to make another, and the remaining file calls work on the OpenFile that Checked
 * finds for the pointer. A live handle is held in two maps, the shared LiveHandles and the
 * volume's own open_; CloseHandle takes it out of both and parks the object in retired_. Calls
 * that would change the volume answer with an error or warning status.
 */
#include "platform_sim/storage/simple_file_system.h"

#include <cstdio>
#include <cstring>

#include "firmware_support/uefi/protocols/file_info.h"
#include "platform_sim/platform.h"

namespace sim::storage {
namespace {

// A name longer than this (in characters) is not a path a caller meant: refused rather than
// read on towards memory the caller never handed over.
constexpr size_t kMaxPathChars = 32768;

}  // namespace

// While the handle is live, path holds at least the root entry, so Entry() can take its back. The
// whole chain is kept because ".." in Open needs the parents to return to.
struct SimpleFileSystem::OpenFile {
  EFI_FILE_PROTOCOL protocol;  // first: This points here
  SimpleFileSystem *owner = nullptr;
  std::vector<FileTreeEntry> path;  // from the root to this file
  UINT64 position = 0;              // a file: the byte; a directory: the next entry
  // Filled by a directory Read and then served from here, with position as the index.
  std::vector<FileTreeEntry> listing;
  // Kept apart from listing.empty(), since a directory without entries has also been listed.
  bool listed = false;

  const FileTreeEntry &Entry() const { return path.back(); }
};

// Every handle of every volume, so that a call on a stale handle is seen before it is followed.
std::map<EFI_FILE_PROTOCOL *, SimpleFileSystem::OpenFile *> &SimpleFileSystem::LiveHandles() {
  // One map for all volumes, because Checked is given a bare pointer and does not yet know the
  // owner.
  static std::map<EFI_FILE_PROTOCOL *, SimpleFileSystem::OpenFile *> live;
  return live;
}

SimpleFileSystem::SimpleFileSystem(std::unique_ptr<FileTree> tree) : tree_(std::move(tree)) {
  volume_.protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  volume_.protocol.OpenVolume = OpenVolume;
  // The static OpenVolume gets back to this object through owner, so the object must stay at its
  // address.
  volume_.owner = this;
}

// Only the shared map needs cleaning by hand. The OpenFile objects, retired ones included, are
// freed with the members, so after this even a stale handle must not be called through.
SimpleFileSystem::~SimpleFileSystem() {
  for (auto &[handle, file] : open_) LiveHandles().erase(handle);
}

EFI_FILE_PROTOCOL *SimpleFileSystem::NewHandle(std::vector<FileTreeEntry> path) {
  auto file = std::make_unique<OpenFile>();
  // The initialisers are positional and must follow the member order of EFI_FILE_PROTOCOL; the
  // last three slots share TokenCall.
  file->protocol = EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION,
                                     Open,
                                     Close,
                                     Delete,
                                     Read,
                                     Write,
                                     GetPosition,
                                     SetPosition,
                                     GetInfo,
                                     SetInfo,
                                     Flush,
                                     OpenEx,
                                     TokenCall,
                                     TokenCall,
                                     TokenCall};
  file->owner = this;
  file->path = std::move(path);
  EFI_FILE_PROTOCOL *handle = &file->protocol;
  // The raw pointer is registered before the next line moves the unique_ptr away. The object
  // itself does not move, so the handle stays valid.
  LiveHandles()[handle] = file.get();
  open_[handle] = std::move(file);
  return handle;
}

// Compares the pointer with the live ones and never follows it, so null or a stale address can be
// passed. Without a current platform the refusal goes unreported.
SimpleFileSystem::OpenFile *SimpleFileSystem::Checked(EFI_FILE_PROTOCOL *self, const char *service) {
  auto it = LiveHandles().find(self);
  if (it != LiveHandles().end()) return it->second;
  if (Platform *platform = Platform::CurrentOrNull())
    platform->Misuse().Report(std::string("EFI_FILE_PROTOCOL.") + service, "not an open file handle");
  return nullptr;
}

void SimpleFileSystem::CloseHandle(OpenFile *file) {
  EFI_FILE_PROTOCOL *handle = &file->protocol;
  LiveHandles().erase(handle);
  // The function table stays where it was, so that a call through the stale handle still reaches
  // Checked() and is reported rather than jumping through freed memory.
  auto node = file->owner->open_.extract(handle);
  // Only the heap data of the closed file is given up. Entry() must not be called on it from here
  // on.
  node.mapped()->path.clear();
  node.mapped()->listing.clear();
  // `file` can still be followed here: extract and the move pass on ownership without destroying
  // the object.
  file->owner->retired_.push_back(std::move(node.mapped()));
}

EFI_STATUS EFIAPI SimpleFileSystem::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self,
                                               EFI_FILE_PROTOCOL **root) {
  if (self == nullptr || root == nullptr) return EFI_INVALID_PARAMETER;
  auto *volume = reinterpret_cast<VolumeInterface *>(self);
  *root = volume->owner->NewHandle({volume->owner->tree_->Root()});
  return EFI_SUCCESS;
}

// Walks the name one component at a time and makes a handle on the entry it ends at. *newHandle is
// written only on success.
EFI_STATUS EFIAPI SimpleFileSystem::Open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **newHandle,
                                         CHAR16 *fileName, UINT64 openMode, UINT64 attributes) {
  OpenFile *file = Checked(self, "Open");
  if (file == nullptr || newHandle == nullptr || fileName == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 readWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // Read, read-write and read-write-create are the accepted combinations; create without write,
  // for example, is an invalid parameter.
  if (openMode != EFI_FILE_MODE_READ && openMode != readWrite &&
      openMode != (readWrite | EFI_FILE_MODE_CREATE))
    return EFI_INVALID_PARAMETER;
  // A valid mode that asks for writing is refused before the name is looked at, so a missing file
  // gives this status too.
  if ((openMode & EFI_FILE_MODE_WRITE) != 0) return EFI_WRITE_PROTECTED;
  size_t length = 0;
  // 32768 characters followed by the terminator still pass; one more is refused.
  while (fileName[length] != 0)
    if (++length > kMaxPathChars) return EFI_INVALID_PARAMETER;
  const std::u16string_view name(fileName, length);

  FileTree &tree = *file->owner->tree_;
  // The walk changes a copy, so the handle it starts from keeps its own path.
  std::vector<FileTreeEntry> path = file->path;
  size_t at = 0;
  if (!name.empty() && name[0] == u'\\') {
    // A leading backslash starts from the root, whichever file the handle is on.
    path.resize(1);
    at = 1;
  }
  // With "\EFI\.\BOOT" (11 characters) the walk takes "EFI" at 1, skips "." at 5 and takes "BOOT"
  // at 7; `at` is then 12 and the loop ends. When `at` equals the size, substr gives an empty
  // component, which is skipped.
  while (at <= name.size()) {
    size_t end = name.find(u'\\', at);
    if (end == std::u16string_view::npos) end = name.size();
    const std::u16string_view component = name.substr(at, end - at);
    at = end + 1;
    // Doubled and trailing backslashes count for nothing, and an empty name gives a second handle
    // on the same file.
    if (component.empty() || component == u".") continue;
    if (component == u"..") {
      // The root has no parent, and popping it would leave path empty.
      if (path.size() == 1) return EFI_NOT_FOUND;
      path.pop_back();
      continue;
    }
    if (!path.back().IsDirectory()) return EFI_NOT_FOUND;
    std::vector<FileTreeEntry> entries;
    if (EFI_STATUS s = tree.List(path.back(), &entries); EFI_ERROR(s)) return s;
    const FileTreeEntry *found = nullptr;
    // The directory's own dot entries are passed over, since "." and ".." were settled above from
    // path. The first entry that answers wins.
    for (const FileTreeEntry &e : entries)
      if (e.shortName != u"." && e.shortName != u".." && e.name != u"." && e.name != u".." &&
          e.Answers(component)) {
        found = &e;
        break;
      }
    if (found == nullptr) return EFI_NOT_FOUND;
    path.push_back(*found);
  }
  *newHandle = file->owner->NewHandle(std::move(path));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::Close(EFI_FILE_PROTOCOL *self) {
  OpenFile *file = Checked(self, "Close");
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  // A second Close of the same handle no longer finds it in the live map and is reported.
  CloseHandle(file);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::Delete(EFI_FILE_PROTOCOL *self) {
  OpenFile *file = Checked(self, "Delete");
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  // Delete always closes the handle; on a write-protected volume nothing is deleted.
  CloseHandle(file);
  return EFI_WARN_DELETE_FAILURE;
}

namespace {

// The file-information record of `entry` into the caller's buffer.
EFI_STATUS CopyFileInfo(const FileTreeEntry &entry, const std::u16string &name, UINTN *bufferSize,
                        void *buffer) {
  // The name is stored with its terminator: "BOOT" takes 10 bytes after the fixed part.
  const UINTN size = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  // Tested before the buffer pointer, so a caller can pass size 0 and a null buffer to learn the
  // size.
  if (*bufferSize < size) {
    *bufferSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The zeroed record supplies the name's terminator, and the caller's buffer is written only once
  // the record is complete.
  std::vector<uint8_t> record(size, 0);
  auto *info = reinterpret_cast<EFI_FILE_INFO *>(record.data());
  info->Size = size;
  info->FileSize = entry.size;
  info->PhysicalSize = entry.physicalSize;
  info->CreateTime = entry.created;
  info->LastAccessTime = entry.accessed;
  info->ModificationTime = entry.modified;
  info->Attribute = entry.attribute;
  std::memcpy(record.data() + SIZE_OF_EFI_FILE_INFO, name.data(), name.size() * sizeof(CHAR16));
  std::memcpy(buffer, record.data(), size);
  *bufferSize = size;
  return EFI_SUCCESS;
}

}  // namespace

// For a directory each call returns one entry's information record; for a file it returns bytes
// from position on.
EFI_STATUS EFIAPI SimpleFileSystem::Read(EFI_FILE_PROTOCOL *self, UINTN *bufferSize, void *buffer) {
  OpenFile *file = Checked(self, "Read");
  if (file == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  FileTree &tree = *file->owner->tree_;
  const FileTreeEntry &entry = file->Entry();
  if (entry.IsDirectory()) {
    if (!file->listed) {
      if (EFI_STATUS s = tree.List(entry, &file->listing); EFI_ERROR(s)) return s;
      file->listed = true;
    }
    // The end of a directory is success with size 0, not an error.
    if (file->position >= file->listing.size()) {
      *bufferSize = 0;
      return EFI_SUCCESS;
    }
    const FileTreeEntry &next = file->listing[file->position];
    EFI_STATUS s = CopyFileInfo(next, next.name, bufferSize, buffer);
    // A buffer that is too small leaves position alone, so the retry gets the same entry.
    if (!EFI_ERROR(s)) ++file->position;
    return s;
  }
  // SetPosition accepts positions beyond the end, and the subtraction below would wrap for them.
  // Exactly at the end is fine and reads 0 bytes.
  if (file->position > entry.size) return EFI_DEVICE_ERROR;
  const UINT64 left = entry.size - file->position;
  // With size 1000, position 900 and a 512-byte buffer, count is 100. The cast loses nothing, as
  // `left` is then no larger than *bufferSize.
  const UINTN count = *bufferSize < left ? *bufferSize : static_cast<UINTN>(left);
  if (count != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (EFI_STATUS s =
          tree.Read(entry, file->position, std::span<uint8_t>(static_cast<uint8_t *>(buffer), count));
      EFI_ERROR(s))
    return s;
  // Moved only after the tree has delivered, so a failed read can be repeated from the same place.
  file->position += count;
  *bufferSize = count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::Write(EFI_FILE_PROTOCOL *self, UINTN *bufferSize, void *buffer) {
  OpenFile *file = Checked(self, "Write");
  if (file == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  return file->Entry().IsDirectory() ? EFI_UNSUPPORTED : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI SimpleFileSystem::GetPosition(EFI_FILE_PROTOCOL *self, UINT64 *position) {
  OpenFile *file = Checked(self, "GetPosition");
  if (file == nullptr || position == nullptr) return EFI_INVALID_PARAMETER;
  // A directory's position is an entry index, not a byte offset, so it is not given out.
  if (file->Entry().IsDirectory()) return EFI_UNSUPPORTED;
  *position = file->position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::SetPosition(EFI_FILE_PROTOCOL *self, UINT64 position) {
  OpenFile *file = Checked(self, "SetPosition");
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  if (file->Entry().IsDirectory()) {
    // Only a restart of the listing.
    if (position != 0) return EFI_UNSUPPORTED;
    file->position = 0;
    // Makes the next Read ask the tree for the listing again.
    file->listed = false;
    return EFI_SUCCESS;
  }
  // All ones means the end of the file. Other values are taken unchecked; Read refuses those past
  // the end.
  file->position = position == ~0ULL ? file->Entry().size : position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::GetInfo(EFI_FILE_PROTOCOL *self, EFI_GUID *type, UINTN *bufferSize,
                                            void *buffer) {
  OpenFile *file = Checked(self, "GetInfo");
  if (file == nullptr || type == nullptr || bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*type == EFI_FILE_INFO_ID) {
    const FileTreeEntry &entry = file->Entry();
    // A path of one entry is the root, which is reported with an empty name.
    return CopyFileInfo(entry, file->path.size() == 1 ? std::u16string() : entry.name, bufferSize, buffer);
  }
  const bool volumeInfo = *type == EFI_FILE_SYSTEM_INFO_ID;
  if (!volumeInfo && !(*type == EFI_FILE_SYSTEM_VOLUME_LABEL_ID)) return EFI_UNSUPPORTED;
  VolumeFacts facts;
  if (EFI_STATUS s = file->owner->tree_->Facts(&facts); EFI_ERROR(s)) return s;
  const UINTN labelBytes = (facts.label.size() + 1) * sizeof(CHAR16);
  // Both requests end in the label, and only the volume information puts a fixed part before it.
  // The label "ESP" alone takes 8 bytes.
  const UINTN size = (volumeInfo ? SIZE_OF_EFI_FILE_SYSTEM_INFO : 0) + labelBytes;
  if (*bufferSize < size) {
    *bufferSize = size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> record(size, 0);
  if (volumeInfo) {
    auto *info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(record.data());
    info->Size = size;
    info->ReadOnly = TRUE;
    info->VolumeSize = facts.volumeSize;
    info->FreeSpace = facts.freeSpace;
    info->BlockSize = facts.blockSize;
  }
  // The label fills the last labelBytes of the record, which is offset 0 when only the label was
  // asked for.
  std::memcpy(record.data() + size - labelBytes, facts.label.data(), facts.label.size() * sizeof(CHAR16));
  std::memcpy(buffer, record.data(), size);
  *bufferSize = size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SimpleFileSystem::SetInfo(EFI_FILE_PROTOCOL *self, EFI_GUID *type, UINTN, void *) {
  OpenFile *file = Checked(self, "SetInfo");
  if (file == nullptr || type == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI SimpleFileSystem::Flush(EFI_FILE_PROTOCOL *self) {
  OpenFile *file = Checked(self, "Flush");
  if (file == nullptr) return EFI_INVALID_PARAMETER;
  // Every handle of a write-protected volume is opened for reading only.
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI SimpleFileSystem::OpenEx(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **, CHAR16 *, UINT64,
                                           UINT64, EFI_FILE_IO_TOKEN *) {
  // The handle is checked even though the service is unsupported, so that a stale one is still
  // reported.
  return Checked(self, "OpenEx") == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SimpleFileSystem::TokenCall(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *) {
  return Checked(self, "ReadEx/WriteEx/FlushEx") == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

}  // namespace sim::storage
