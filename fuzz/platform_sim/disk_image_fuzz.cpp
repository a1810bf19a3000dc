// A disk from outside: its partition table, and every FAT volume on it read through the simple
// file system protocol as a boot manager would read it (directories walked, files read, the
// volume's information asked for), with damaged volumes served as they are. Whatever the
// bytes, nothing may loop, read past the disk or misuse the platform; a refused disk says why.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "disk_image_input.h"
#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/file_info.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "platform_sim/platform.h"
#include "platform_sim/storage/disks.h"

namespace {

// Bounds of the walk, not of the reader (a damaged tree may be wide, deep or hold huge files):
// they keep each input fast.
constexpr size_t kMaxEntriesVisited = 256;
constexpr size_t kMaxDepth = 6;
constexpr UINT64 kMaxBytesReadPerFile = 256 * 1024;

void Walk(EFI_FILE_PROTOCOL *dir, size_t depth, size_t *visited) {
  std::vector<uint8_t> buffer(1024);
  while (*visited < kMaxEntriesVisited) {
    UINTN size = buffer.size();
    const EFI_STATUS s = dir->Read(dir, &size, buffer.data());
    if (s == EFI_BUFFER_TOO_SMALL) {
      if (size <= buffer.size()) std::abort();  // too small must ask for more
      buffer.resize(size);
      continue;
    }
    if (EFI_ERROR(s) || size == 0) return;
    ++*visited;
    const auto *info = reinterpret_cast<const EFI_FILE_INFO *>(buffer.data());
    if (info->Size != size) std::abort();
    std::u16string name(reinterpret_cast<const char16_t *>(buffer.data() + SIZE_OF_EFI_FILE_INFO));
    if (name == u"." || name == u"..") continue;
    EFI_FILE_PROTOCOL *child = nullptr;
    if (EFI_ERROR(dir->Open(dir, &child, name.data(), EFI_FILE_MODE_READ, 0))) continue;
    if ((info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (depth < kMaxDepth) Walk(child, depth + 1, visited);
    } else {
      std::vector<uint8_t> chunk(64 * 1024);
      UINT64 total = 0;
      while (total < kMaxBytesReadPerFile) {
        UINTN n = chunk.size();
        if (EFI_ERROR(child->Read(child, &n, chunk.data())) || n == 0) break;
        total += n;
      }
      if (total > info->FileSize) std::abort();  // never more than the file holds
    }
    child->Close(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto machine = std::make_unique<sim::Platform>();  // a fresh one: nothing carries over between inputs
  sim::Platform *platform = machine.get();
  const sim::DevicePathBytes diskPath =
      sim::DevicePathBuilder().PciRoot(0).Pci(0x17, 0).Sata(0, 0xFFFF, 0).Build();
  {
    sim::storage::Disks disks(*platform);
    const sim::storage::AttachResult r =
        disks.AttachDisk(disk_fuzz::DiskFromInput(data, size), diskPath, {.refuseDamagedVolumes = false});
    if (!r) {
      if (r.error.empty()) std::abort();  // a refusal says why
    } else {
      std::vector<const sim::storage::AttachedVolume *> volumes{&r.disk->whole};
      for (const auto &p : r.disk->partitions) volumes.push_back(&p);
      for (const sim::storage::AttachedVolume *v : volumes) {
        void *interface = nullptr;
        if (EFI_ERROR(platform->Handles().HandleProtocol(v->handle, &EFI_BLOCK_IO_PROTOCOL_GUID, &interface)))
          std::abort();
        auto *io = static_cast<EFI_BLOCK_IO_PROTOCOL *>(interface);
        uint8_t block[512];
        if (io->Media->BlockSize == 512 &&
            (EFI_ERROR(io->ReadBlocks(io, io->Media->MediaId, 0, sizeof block, block)) ||
             EFI_ERROR(io->ReadBlocks(io, io->Media->MediaId, io->Media->LastBlock, sizeof block, block))))
          std::abort();
        if (EFI_ERROR(platform->Handles().HandleProtocol(v->handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                         &interface)))
          continue;
        auto *fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(interface);
        EFI_FILE_PROTOCOL *root = nullptr;
        if (EFI_ERROR(fs->OpenVolume(fs, &root))) std::abort();
        std::vector<uint8_t> info(512);
        UINTN infoSize = info.size();
        EFI_GUID type = EFI_FILE_SYSTEM_INFO_ID;
        root->GetInfo(root, &type, &infoSize, info.data());
        size_t visited = 0;
        Walk(root, 0, &visited);
        root->Close(root);
      }
    }
  }
  if (!platform->Misuse().Empty()) std::abort();
  return 0;
}
