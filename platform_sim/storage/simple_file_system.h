// The simple file system protocol and its file protocol handles over a FileTree: what a
// firmware's FAT driver installs on a partition, read-only. Handles are checked on every call: a
// handle that was closed (its function table stays in place), or never opened, is refused
// (EFI_INVALID_PARAMETER) and reported to the platform's misuse log (Platform::Current()).
#pragma once

#include <map>
#include <memory>

#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "platform_sim/storage/file_tree.h"

namespace sim::storage {

class SimpleFileSystem {
 public:
  explicit SimpleFileSystem(std::unique_ptr<FileTree> tree);
  ~SimpleFileSystem();  // handles still open are closed
  SimpleFileSystem(const SimpleFileSystem &) = delete;
  SimpleFileSystem &operator=(const SimpleFileSystem &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &volume_.protocol; }
  FileTree &Tree() { return *tree_; }
  size_t OpenHandles() const { return open_.size(); }

 private:
  struct OpenFile;
  struct VolumeInterface {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;  // first: This points here
    SimpleFileSystem *owner;
  };
  static std::map<EFI_FILE_PROTOCOL *, OpenFile *> &LiveHandles();
  EFI_FILE_PROTOCOL *NewHandle(std::vector<FileTreeEntry> path);
  static OpenFile *Checked(EFI_FILE_PROTOCOL *self, const char *service);
  static void CloseHandle(OpenFile *file);

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **newHandle, CHAR16 *fileName,
                                UINT64 openMode, UINT64 attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *self);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *self);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *self, UINTN *bufferSize, void *buffer);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *self, UINTN *bufferSize, void *buffer);
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL *self, UINT64 *position);
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL *self, UINT64 position);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *self, EFI_GUID *type, UINTN *bufferSize, void *buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *self, EFI_GUID *type, UINTN bufferSize, void *buffer);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *self);
  static EFI_STATUS EFIAPI OpenEx(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **newHandle, CHAR16 *fileName,
                                  UINT64 openMode, UINT64 attributes, EFI_FILE_IO_TOKEN *token);
  static EFI_STATUS EFIAPI TokenCall(EFI_FILE_PROTOCOL *self, EFI_FILE_IO_TOKEN *token);

  std::unique_ptr<FileTree> tree_;
  VolumeInterface volume_{};
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<OpenFile>> open_;
  std::vector<std::unique_ptr<OpenFile>> retired_;  // closed handles
};

}  // namespace sim::storage
