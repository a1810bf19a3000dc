// The simulated core's PE/COFF loader over any file a user might boot: LoadPeImage parses,
// validates, places and relocates (the entry point is never called). A refusal gives one of
// LoadImage's statuses and a reason and leaves no memory mapped; an accepted image keeps its
// sections, entry point, relocations and HII package list inside the image, holds exactly the
// file's headers and sections relocated by its load delta (checked against LayOutPeImage and
// the file's own section table), carries the page protections its sections ask for, and
// unmaps all its memory when released.
//
// The loader is compiled into this target with mmap and munmap renamed to the two functions
// below, so that every mapping it makes is seen (LeakSanitizer watches the heap only).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_sim/pe/pe_image.h"
#include "platform_sim/pe/pe_mapping_cache.h"

namespace {

struct Mapping {
  uintptr_t start;
  size_t length;
};

// The loader holds at most two mappings at once (one while it moves off the preferred base).
struct LoaderMappings {
  Mapping live[8];
  int count;
  int made;  // mappings made since the counter was last cleared
} g_mappings;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "pe_image_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" void *FuzzLoaderMmap(void *address, size_t length, int prot, int flags, int fd,
                                off_t offset) noexcept {
  void *at = mmap(address, length, prot, flags, fd, offset);
  if (at == MAP_FAILED) return at;
  if (g_mappings.count == 8) Fail("the loader holds more than eight mappings");
  g_mappings.live[g_mappings.count++] = Mapping{reinterpret_cast<uintptr_t>(at), length};
  ++g_mappings.made;
  return at;
}

extern "C" int FuzzLoaderMunmap(void *address, size_t length) noexcept {
  const uintptr_t start = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < g_mappings.count; ++i) {
    if (g_mappings.live[i].start != start) continue;
    if (g_mappings.live[i].length != length) Fail("munmap of part of a mapping");
    g_mappings.live[i] = g_mappings.live[--g_mappings.count];
    return munmap(address, length);
  }
  Fail("munmap of memory the loader did not map");
}

namespace {

constexpr uint32_t kRelHigh = 1, kRelLow = 2, kRelHighLow = 3, kRelDir64 = 10;
// Full-image comparisons are skipped above this, so that a small file declaring a huge
// SizeOfImage does not slow the run down.
constexpr uint64_t kCompareLimit = 16u << 20;

template <typename T>
T Get(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint64_t RelocationWidth(uint8_t type) {
  switch (type) {
    case kRelHigh:
    case kRelLow:
      return 2;
    case kRelHighLow:
      return 4;
    case kRelDir64:
      return 8;
    default:
      return 0;
  }
}

// The bytes a section occupies in memory and the file bytes copied into it, as the loader
// documents them: VirtualSize when given, the raw data (capped by VirtualSize) copied.
uint64_t CopiedBytes(const sim::PeSection &s) {
  return s.virtualSize == 0 ? s.rawSize : std::min(s.rawSize, s.virtualSize);
}
uint64_t OccupiedBytes(const sim::PeSection &s) {
  return std::max<uint64_t>(s.virtualSize, s.rawSize == 0 ? 0 : CopiedBytes(s));
}

// The section table as the file holds it, read here independently of the loader.
void CheckSectionTable(const uint8_t *file, const sim::PeHeaders &h) {
  const uint32_t pe = Get<uint32_t>(file + 0x3C);
  const uint16_t count = Get<uint16_t>(file + pe + 4 + 2);
  const uint16_t optional_size = Get<uint16_t>(file + pe + 4 + 16);
  if (count != h.sections.size()) Fail("section count differs from the file header");
  const uint8_t *table = file + pe + 4 + 20 + optional_size;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t *sh = table + 40 * i;
    const sim::PeSection &s = h.sections[i];
    if (s.name !=
            std::string(reinterpret_cast<const char *>(sh), strnlen(reinterpret_cast<const char *>(sh), 8)) ||
        s.virtualSize != Get<uint32_t>(sh + 8) || s.virtualAddress != Get<uint32_t>(sh + 12) ||
        s.rawSize != Get<uint32_t>(sh + 16) || s.rawOffset != Get<uint32_t>(sh + 20) ||
        s.characteristics != Get<uint32_t>(sh + 36))
      Fail("a section differs from the file's section table");
  }
}

// Protections of the pages in [start, end), from /proc/self/maps: whether every page has all
// of `want` (PROT_* bits).
bool PagesHave(uintptr_t start, uintptr_t end, int want) {
  FILE *maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return true;  // nothing to judge by
  char line[512];
  uintptr_t covered = start;
  bool ok = true;
  while (ok && covered < end && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (to <= covered || from > covered) continue;
    const int have = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                     (perms[2] == 'x' ? PROT_EXEC : 0);
    if ((have & want) != want) ok = false;
    covered = to;
  }
  std::fclose(maps);
  return ok && covered >= end;
}

void CheckAccepted(const uint8_t *file, size_t size, const sim::PeImage &image) {
  const sim::PeHeaders &h = image.Headers();
  const uintptr_t base = reinterpret_cast<uintptr_t>(image.Base());
  bool mapped = false;
  for (int i = 0; i < g_mappings.count; ++i)
    mapped |= base == g_mappings.live[i].start && h.sizeOfImage <= g_mappings.live[i].length;
  if (!mapped) Fail("the image does not lie in memory the loader mapped");
  if (image.Size() != h.sizeOfImage || h.sizeOfImage == 0) Fail("image size");
  if (h.sizeOfHeaders > h.sizeOfImage || h.sizeOfHeaders > size) Fail("SizeOfHeaders");
  CheckSectionTable(file, h);

  bool entry_in_section = false;
  for (const sim::PeSection &s : h.sections) {
    if (uint64_t{s.virtualAddress} + OccupiedBytes(s) > h.sizeOfImage) Fail("a section ends past the image");
    if (CopiedBytes(s) != 0 && uint64_t{s.rawOffset} + CopiedBytes(s) > size)
      Fail("a section's raw data lies past the file");
    if (s.virtualAddress < h.sizeOfHeaders) Fail("a section overlaps the headers");
    entry_in_section |= h.entryRva >= s.virtualAddress && h.entryRva - s.virtualAddress < OccupiedBytes(s);
  }
  for (size_t i = 1; i < h.sections.size(); ++i)
    if (h.sections[i].virtualAddress < h.sections[i - 1].virtualAddress + OccupiedBytes(h.sections[i - 1]))
      Fail("sections overlap");
  if (!entry_in_section) Fail("the entry point lies outside every section");
  if (!image.Contains(reinterpret_cast<uint64_t>(image.Entry())))
    Fail("the entry point lies outside the image");

  for (const sim::PeRelocation &r : image.Relocations()) {
    const uint64_t width = RelocationWidth(r.type);
    if (width == 0) Fail("a relocation of a type the loader does not apply");
    if (uint64_t{r.rva} + width > h.sizeOfImage) Fail("a relocation patches past the image");
  }
  if (image.HiiPackageList() != nullptr) {
    const uintptr_t hii = reinterpret_cast<uintptr_t>(image.HiiPackageList());
    if (hii < base || hii - base + uint64_t{image.HiiPackageListSize()} > h.sizeOfImage)
      Fail("the HII package list lies outside the image");
  }

  // Each section's pages carry what it asks for, or more (the loader may leave the whole image
  // writable and executable when sections share pages).
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (const sim::PeSection &s : h.sections) {
    if (OccupiedBytes(s) == 0) continue;
    const int want = PROT_READ | ((s.characteristics & sim::pe::kScnMemWrite) ? PROT_WRITE : 0) |
                     ((s.characteristics & sim::pe::kScnMemExecute) ? PROT_EXEC : 0);
    const uintptr_t from = (base + s.virtualAddress) / page * page;
    const uintptr_t to = base + s.virtualAddress + OccupiedBytes(s);
    if (!PagesHave(from, to, want)) Fail("a section lacks the page protections it asks for");
  }

  // The layout without relocation agrees with the load, and both hold the file's bytes.
  sim::PeLayout layout;
  sim::PeError layout_error;
  if (!sim::LayOutPeImage(file, size, &layout, &layout_error))
    Fail("LoadPeImage accepts what LayOutPeImage refuses");
  if (layout.relocations != image.Relocations()) Fail("the layout's relocations differ from the load's");
  if (layout.headers.sections.size() != h.sections.size() || layout.headers.entryRva != h.entryRva ||
      layout.headers.sizeOfImage != h.sizeOfImage)
    Fail("the layout's headers differ from the load's");
  if (h.sizeOfImage > kCompareLimit) return;
  std::vector<uint8_t> expected(h.sizeOfImage, 0);
  std::memcpy(expected.data(), file, h.sizeOfHeaders);
  for (const sim::PeSection &s : h.sections)
    if (CopiedBytes(s) != 0)
      std::memcpy(expected.data() + s.virtualAddress, file + s.rawOffset, CopiedBytes(s));
  if (layout.memory != expected) Fail("the layout does not hold the file's headers and sections");
  const uint64_t delta = base - h.imageBase;
  for (const sim::PeRelocation &r : image.Relocations()) {
    uint8_t *field = expected.data() + r.rva;
    if (r.type == kRelHigh || r.type == kRelLow) {
      const uint16_t v =
          static_cast<uint16_t>(Get<uint16_t>(field) + (r.type == kRelHigh ? delta >> 16 : delta));
      std::memcpy(field, &v, sizeof v);
    } else if (r.type == kRelHighLow) {
      const uint32_t v = static_cast<uint32_t>(Get<uint32_t>(field) + delta);
      std::memcpy(field, &v, sizeof v);
    } else {
      const uint64_t v = Get<uint64_t>(field) + delta;
      std::memcpy(field, &v, sizeof v);
    }
  }
  if (std::memcmp(expected.data(), image.Base(), h.sizeOfImage) != 0)
    Fail("the loaded image is not the file's bytes relocated by its delta");
}

// Whether the kernel can read a byte at `address` for us (a write from it into a pipe fails with
// EFAULT when it cannot), without touching it ourselves.
bool Readable(uintptr_t address) {
  static int pipe_ends[2] = {-1, -1};
  if (pipe_ends[0] < 0 && pipe(pipe_ends) != 0) return false;
  if (write(pipe_ends[1], reinterpret_cast<const void *>(address), 1) != 1) return false;
  char byte;
  return read(pipe_ends[0], &byte, 1) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy, so that any read past the end of the file is caught.
  const std::vector<uint8_t> file(data, data + size);
  g_mappings.count = 0;
  g_mappings.made = 0;
  uintptr_t base = 0;
  std::vector<uint8_t> placed;
  {
    sim::PeError error;
    sim::PeImage image = sim::LoadPeImage(file.data(), file.size(), &error);
    if (image) {
      if (error.status != EFI_SUCCESS) Fail("an accepted image with an error status");
      CheckAccepted(file.data(), file.size(), image);
      base = reinterpret_cast<uintptr_t>(image.Base());
      placed.assign(image.Base(), image.Base() + image.Size());
      // What an image's code would do to its data, for the next load of the file to undo.
      for (const sim::PeSection &s : image.Headers().sections)
        if ((s.characteristics & sim::pe::kScnMemWrite) && s.virtualAddress < image.Size())
          std::memset(image.Base() + s.virtualAddress, 0xA5,
                      std::min<uint64_t>(s.virtualSize, image.Size() - s.virtualAddress));
    } else {
      if (error.status != EFI_UNSUPPORTED && error.status != EFI_LOAD_ERROR &&
          error.status != EFI_OUT_OF_RESOURCES)
        Fail("a refusal with a status LoadImage does not give");
      if (error.reason.empty()) Fail("a refusal without a reason");
      sim::PeHeaders headers;
      sim::PeError header_error;
      const bool headers_pass = sim::ParsePeHeaders(file.data(), file.size(), &headers, &header_error);
      if (!headers_pass && (header_error.status != error.status || header_error.reason != error.reason))
        Fail("LoadPeImage and ParsePeHeaders refuse the headers differently");
      if (!headers_pass && g_mappings.made != 0) Fail("memory mapped for an image whose headers are refused");
    }
  }
  if (base != 0 && Readable(base)) Fail("the released image can still be read");
  if (base != 0) {
    // The same file again: placed in the mapping the first load left, exactly as it was placed.
    sim::PeError error;
    const sim::PeImage again = sim::LoadPeImage(file.data(), file.size(), &error);
    if (!again) Fail("a file loaded once is refused the second time");
    if (reinterpret_cast<uintptr_t>(again.Base()) != base) Fail("the second load does not reuse the mapping");
    if (std::memcmp(again.Base(), placed.data(), placed.size()) != 0)
      Fail("the reused mapping differs from the first placement");
  }
  sim::DropParkedPeMappings();
  if (g_mappings.count != 0) Fail("memory left mapped after the image is released or refused");
  // And the kernel agrees: no page of the released image is still mapped.
  if (base != 0) {
    unsigned char resident = 0;
    if (mincore(reinterpret_cast<void *>(base), 1, &resident) == 0)
      Fail("the released image is still mapped");
  }
  return 0;
}
