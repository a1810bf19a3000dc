/*
 * Turns the bytes of a PE file into an image in memory: headers are checked into a PeHeaders,
 * headers and sections are copied into zeroed memory, and the base relocations are then read from
 * that placed copy. ParsePeHeaders has to succeed first, because the later steps index file and
 * image with its values and lean on the bounds it proved. LoadPeImage goes on to patch the
 * relocations and set page protections in a mapping owned by a PeImage, or takes over a kept
 * mapping instead. LayOutPeImage stops before patching and works in a plain vector.
 */
#include "platform_sim/pe/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform_sim/pe/pe_mapping_cache.h"
#include "platform_sim/trap/x86_decode.h"

namespace sim {
namespace {

using namespace pe;

// Larger images are refused rather than mapped: no EFI driver comes near this.
constexpr uint64_t kMaxImageSize = 256ull << 20;
constexpr uint16_t kMaxSections = 96;
constexpr uint16_t kSubsystemEfiApplication = 10, kSubsystemEfiRuntimeDriver = 12;

// Copies the value out instead of casting the pointer, since header offsets come from the file and
// need not be aligned for T. It checks no bounds: the caller must have shown that sizeof(T) bytes
// lie at p.
template <typename T>
T Read(const uint8_t *p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Returns false so that a check can report and leave in one statement, "return Fail(...)". A null
// error drops the details but still fails the call.
bool Fail(PeError *error, EFI_STATUS status, std::string reason) {
  if (error != nullptr) {
    error->status = status;
    error->reason = std::move(reason);
  }
  return false;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Clearing the lowest set bit leaves zero only for a single-bit value: 0x200 & 0x1FF is 0, 0x300 &
// 0x2FF is 0x200. Zero is ruled out separately because it would pass the bit test.
bool IsPowerOfTwo(uint32_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Works for any non-zero step, power of two or not; 0x1001 to 0x1000 gives 0x2000, while 0 and
// exact multiples stay as they are.
uint64_t RoundUp(uint64_t value, uint64_t to) {
  return (value + to - 1) / to * to;
}

// The bytes of a section the loader copies: VirtualSize of them when given (the rest of the
// raw data is file padding), all raw data otherwise.
uint32_t LoadedRawSize(const PeSection &s) {
  // With virtualSize 0x150 and rawSize 0x200 this gives 0x150; with virtualSize 0x1000 it gives
  // 0x200 and the rest of the section stays zero; with virtualSize 0 it gives the full 0x200.
  return s.virtualSize == 0 ? s.rawSize : std::min(s.rawSize, s.virtualSize);
}

// The span a section takes up in the image, never less than what Place copies into it. The header
// checks, the entry point test and the page protections share this one measure, so they agree on
// where a section ends.
uint32_t MemorySize(const PeSection &s) {
  return std::max(s.virtualSize, s.rawSize == 0 ? 0u : LoadedRawSize(s));
}

// One body serves both optional header layouts, whose common fields carry the same names; the
// narrower PE32 ImageBase widens to 64 bits here.
template <typename Optional>
void CopyOptional(const Optional &o, PeHeaders *h) {
  h->entryRva = o.AddressOfEntryPoint;
  h->imageBase = o.ImageBase;
  h->sectionAlignment = o.SectionAlignment;
  h->fileAlignment = o.FileAlignment;
  h->sizeOfImage = o.SizeOfImage;
  h->sizeOfHeaders = o.SizeOfHeaders;
  h->subsystem = o.Subsystem;
  h->dllCharacteristics = o.DllCharacteristics;
  h->numberOfRvaAndSizes = o.NumberOfRvaAndSizes;
}

// Walks the relocation directory in the placed image, not in the file, so sections must already be
// at their RVAs. Every target is bounds-checked here, which lets ApplyRelocations patch without
// checking again. No directory, or an empty one, is a success with no relocations.
bool ParseRelocations(const uint8_t *image, const PeHeaders &h, std::vector<PeRelocation> *out,
                      PeError *error) {
  out->clear();
  if (h.numberOfRvaAndSizes <= kDirBaseReloc) return true;
  const DataDirectory dir = h.directories[kDirBaseReloc];
  if (dir.Size == 0) return true;
  if (uint64_t{dir.VirtualAddress} + dir.Size > h.sizeOfImage)
    return Fail(error, EFI_LOAD_ERROR,
                "base relocation directory " + Hex(dir.VirtualAddress) + "+" + Hex(dir.Size) +
                    " lies outside the image");
  uint64_t at = dir.VirtualAddress;
  const uint64_t end = at + dir.Size;
  while (at < end) {
    if (end - at < sizeof(BaseRelocationBlock))
      return Fail(error, EFI_LOAD_ERROR, "base relocation block header cut at RVA " + Hex(at));
    const auto block = Read<BaseRelocationBlock>(image + at);
    // A block must at least cover its own header, or a size of 0 would leave the walk standing
    // still. The even size keeps the two-byte entries whole, and the last test keeps them inside
    // the directory.
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock % 2 != 0 || block.SizeOfBlock > end - at)
      return Fail(error, EFI_LOAD_ERROR,
                  "base relocation block at RVA " + Hex(at) + " has size " + Hex(block.SizeOfBlock));
    // Entries fill the block after its 8-byte header, so a SizeOfBlock of 12 holds two. Entry
    // 0xA123 in a block for RVA 0x2000 splits into type 10 (DIR64) and offset 0x123, giving target
    // 0x2123.
    for (uint64_t e = at + sizeof block; e < at + block.SizeOfBlock; e += 2) {
      const uint16_t entry = Read<uint16_t>(image + e);
      const uint8_t type = static_cast<uint8_t>(entry >> 12);
      const uint64_t target = uint64_t{block.VirtualAddress} + (entry & 0xFFF);
      uint64_t width = 0;
      switch (type) {
        case kRelAbsolute:
          // Padding that rounds a block up: it patches nothing, so it skips the range check and
          // the list.
          continue;
        case kRelHigh:
        case kRelLow:
          width = 2;
          break;
        case kRelHighLow:
          width = 4;
          break;
        case kRelDir64:
          width = 8;
          break;
        default:
          return Fail(error, EFI_LOAD_ERROR,
                      "unsupported base relocation " + RelocationTypeName(type) + " at RVA " + Hex(target));
      }
      // The whole field must fit, not just its first byte: with SizeOfImage 0x3000 a DIR64 target
      // of 0x2FF8 passes and 0x2FFC is refused.
      if (target + width > h.sizeOfImage)
        return Fail(
            error, EFI_LOAD_ERROR,
            RelocationTypeName(type) + " relocation at RVA " + Hex(target) + " patches outside the image");
      out->push_back(PeRelocation{static_cast<uint32_t>(target), type});
    }
    at += block.SizeOfBlock;
  }
  return true;
}

// Adds the load delta to each listed field in place. The delta is unsigned and wraps, so an image
// loaded below its preferred base works by the same addition. A failure can come after earlier
// fields were patched, so the caller must discard the image. Running it twice over the same bytes
// would shift them twice.
bool ApplyRelocations(uint8_t *image, const std::vector<PeRelocation> &relocations, uint64_t delta,
                      bool pe32Plus, PeError *error) {
  for (const PeRelocation &r : relocations) {
    uint8_t *field = image + r.rva;
    switch (r.type) {
      case kRelHigh: {
        uint16_t v = Read<uint16_t>(field);
        // The field is the upper half of a 32-bit address, so it takes the upper half of the
        // delta: a delta of 0x12340000 adds 0x1234.
        v = static_cast<uint16_t>(v + (delta >> 16));
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case kRelLow: {
        uint16_t v = Read<uint16_t>(field);
        v = static_cast<uint16_t>(v + delta);
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case kRelHighLow: {
        const uint32_t v = Read<uint32_t>(field);
        // The sum is made in 64 bits so that the upper half shows whether the result left the
        // 32-bit range. Moving down by 0x300000, a field of 0x401000 plus 0xFFFFFFFFFFD00000 wraps
        // to 0x101000 with an upper half of zero.
        const uint64_t moved = uint64_t{v} + delta;
        // In a PE32+ image the field holds a 32-bit absolute address: it must still fit.
        if (pe32Plus && (moved >> 32) != 0 && (moved >> 32) != 0xFFFFFFFFu)
          return Fail(error, EFI_LOAD_ERROR,
                      "HIGHLOW relocation at RVA " + Hex(r.rva) + " cannot reach the image's load address");
        const uint32_t out = static_cast<uint32_t>(moved);
        std::memcpy(field, &out, sizeof out);
        break;
      }
      case kRelDir64: {
        const uint64_t v = Read<uint64_t>(field) + delta;
        std::memcpy(field, &v, sizeof v);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

// Places headers and sections into `image` (sizeOfImage bytes, zeroed).
void Place(const uint8_t *file, const PeHeaders &h, uint8_t *image) {
  // Relies on ParsePeHeaders having bounded SizeOfHeaders by both file and image, and each
  // section's raw range likewise. What is not copied, such as the tail of a section larger than
  // its raw data, stays zero because the memory started out zeroed.
  std::memcpy(image, file, h.sizeOfHeaders);
  for (const PeSection &s : h.sections) {
    const uint32_t raw = LoadedRawSize(s);
    if (raw != 0) std::memcpy(image + s.virtualAddress, file + s.rawOffset, raw);
  }
}

// Reading is granted whatever the section asks for; only write and execute follow its flags.
int ProtectionFor(uint32_t characteristics) {
  int prot = PROT_READ;
  if (characteristics & kScnMemWrite) prot |= PROT_WRITE;
  if (characteristics & kScnMemExecute) prot |= PROT_EXEC;
  return prot;
}

}  // namespace

std::string RelocationTypeName(uint8_t type) {
  switch (type) {
    case kRelAbsolute:
      return "ABSOLUTE";
    case kRelHigh:
      return "HIGH";
    case kRelLow:
      return "LOW";
    case kRelHighLow:
      return "HIGHLOW";
    case kRelDir64:
      return "DIR64";
    default:
      return "type " + std::to_string(type);
  }
}

// Checks run in dependency order, each one proving the bounds or values that the next reads with.
// Results gather in a local and move to *out only at the end, so a refused file leaves the
// caller's headers untouched.
bool ParsePeHeaders(const uint8_t *file, size_t size, PeHeaders *out, PeError *error, PeRules rules) {
  PeHeaders h;
  if (size < sizeof(DosHeader)) return Fail(error, EFI_UNSUPPORTED, "file shorter than a DOS header");
  const auto dos = Read<DosHeader>(file);
  if (dos.e_magic != kDosMagic) return Fail(error, EFI_UNSUPPORTED, "no MZ signature");
  const uint64_t peAt = dos.e_lfanew;
  if (peAt + 4 + sizeof(FileHeader) > size)
    return Fail(error, EFI_UNSUPPORTED, "PE header offset " + Hex(peAt) + " lies beyond the file");
  if (Read<uint32_t>(file + peAt) != kPeSignature)
    return Fail(error, EFI_UNSUPPORTED, "no PE signature at " + Hex(peAt));
  const auto fh = Read<FileHeader>(file + peAt + 4);
  h.machine = fh.Machine;
  h.characteristics = fh.Characteristics;
  const uint64_t optAt = peAt + 4 + sizeof(FileHeader);
  // Two bytes are enough at this point, as only the magic is read next; the full length can be
  // judged once the magic has told which layout applies.
  if (fh.SizeOfOptionalHeader < 2 || optAt + fh.SizeOfOptionalHeader > size)
    return Fail(error, EFI_LOAD_ERROR,
                "optional header of " + Hex(fh.SizeOfOptionalHeader) + " bytes is cut");
  const uint16_t magic = Read<uint16_t>(file + optAt);
  size_t fixed = 0;
  if (magic == kMagicPe32Plus) {
    h.pe32Plus = true;
    fixed = sizeof(OptionalHeader64);
  } else if (magic == kMagicPe32) {
    fixed = sizeof(OptionalHeader32);
  } else {
    return Fail(error, EFI_UNSUPPORTED, "unknown optional header magic " + Hex(magic));
  }
  if ((h.machine == kMachineX64 && !h.pe32Plus) || (h.machine == kMachineI386 && h.pe32Plus))
    return Fail(
        error, EFI_LOAD_ERROR,
        "machine " + Hex(h.machine) + " with a " + (h.pe32Plus ? "PE32+" : "PE32") + " optional header");
  if (fh.SizeOfOptionalHeader < fixed)
    return Fail(error, EFI_LOAD_ERROR,
                "optional header of " + Hex(fh.SizeOfOptionalHeader) + " bytes is too short");
  if (h.pe32Plus)
    CopyOptional(Read<OptionalHeader64>(file + optAt), &h);
  else
    CopyOptional(Read<OptionalHeader32>(file + optAt), &h);
  // The subtraction cannot go below zero because the header was just shown to hold its fixed part.
  // In PE32+ the fixed part is 112 bytes, so a 240-byte header leaves 128, room for 16 directories
  // of 8 bytes.
  if (uint64_t{h.numberOfRvaAndSizes} * sizeof(DataDirectory) > fh.SizeOfOptionalHeader - fixed)
    return Fail(error, EFI_LOAD_ERROR,
                Hex(h.numberOfRvaAndSizes) + " data directories do not fit the optional header");
  // A count above kDirCount is accepted as long as the header has room for it; the surplus
  // directories are not kept.
  for (uint32_t i = 0; i < std::min<uint32_t>(h.numberOfRvaAndSizes, kDirCount); ++i)
    h.directories[i] = Read<DataDirectory>(file + optAt + fixed + i * sizeof(DataDirectory));

  // LoadPeImage passes no rules and so always gets these two tests, which means it goes on only
  // with x64 PE32+ images. The subsystem test is a range because the EFI values 10, 11 and 12 are
  // consecutive.
  if (rules == PeRules::kEfiX64) {
    if (h.machine != kMachineX64)
      return Fail(error, EFI_UNSUPPORTED, "machine " + Hex(h.machine) + " is not x64");
    if (h.subsystem < kSubsystemEfiApplication || h.subsystem > kSubsystemEfiRuntimeDriver)
      return Fail(error, EFI_UNSUPPORTED,
                  "subsystem " + std::to_string(h.subsystem) + " is not an EFI image");
  }
  if (!IsPowerOfTwo(h.fileAlignment) || !IsPowerOfTwo(h.sectionAlignment) ||
      h.sectionAlignment < h.fileAlignment)
    return Fail(error, EFI_LOAD_ERROR,
                "alignments: section " + Hex(h.sectionAlignment) + ", file " + Hex(h.fileAlignment));
  // Neither SizeOfImage nor section addresses need be multiples of SectionAlignment: firmware
  // loads images (systemd-boot among them) that pack small sections closer.
  if (h.sizeOfImage == 0 || h.sizeOfImage > kMaxImageSize)
    return Fail(error, EFI_LOAD_ERROR, "SizeOfImage " + Hex(h.sizeOfImage));

  // The table starts after the optional header's declared size, not after the part understood
  // here, so extra bytes in that header are stepped over.
  const uint64_t sectionsAt = optAt + fh.SizeOfOptionalHeader;
  const uint64_t sectionsEnd = sectionsAt + uint64_t{fh.NumberOfSections} * sizeof(SectionHeader);
  if (fh.NumberOfSections == 0 || fh.NumberOfSections > kMaxSections)
    return Fail(error, EFI_LOAD_ERROR, std::to_string(fh.NumberOfSections) + " sections");
  if (sectionsEnd > size) return Fail(error, EFI_LOAD_ERROR, "section table is cut");
  // SizeOfHeaders must take in the whole section table and fit both file and image, since Place
  // copies that many bytes from one to the other.
  if (h.sizeOfHeaders < sectionsEnd || h.sizeOfHeaders > size || h.sizeOfHeaders > h.sizeOfImage)
    return Fail(error, EFI_LOAD_ERROR, "SizeOfHeaders " + Hex(h.sizeOfHeaders));

  // Sections must come in ascending order without overlap, starting after the headers. Place can
  // then copy them one by one without overwriting earlier bytes.
  uint64_t previousEnd = h.sizeOfHeaders;
  for (uint16_t i = 0; i < fh.NumberOfSections; ++i) {
    const auto sh = Read<SectionHeader>(file + sectionsAt + i * sizeof(SectionHeader));
    PeSection s;
    s.name.assign(sh.Name, strnlen(sh.Name, sizeof sh.Name));
    s.virtualAddress = sh.VirtualAddress;
    s.virtualSize = sh.VirtualSize;
    s.rawOffset = sh.PointerToRawData;
    s.rawSize = sh.SizeOfRawData;
    s.characteristics = sh.Characteristics;
    const std::string which = "section " + std::to_string(i) + " (" + s.name + ")";
    if (s.virtualAddress < previousEnd)
      return Fail(error, EFI_LOAD_ERROR, which + " at RVA " + Hex(s.virtualAddress) + " is misplaced");
    const uint64_t end = uint64_t{s.virtualAddress} + MemorySize(s);
    if (end > h.sizeOfImage)
      return Fail(error, EFI_LOAD_ERROR, which + " ends at " + Hex(end) + ", beyond SizeOfImage");
    // A section without bytes to copy may carry any raw offset, as Place never reads it.
    if (LoadedRawSize(s) != 0 && uint64_t{s.rawOffset} + LoadedRawSize(s) > size)
      return Fail(error, EFI_LOAD_ERROR,
                  which + " raw data " + Hex(s.rawOffset) + "+" + Hex(LoadedRawSize(s)) +
                      " lies beyond the file (" + Hex(size) + " bytes)");
    // An empty section still claims one byte of address space, so two sections can't share an
    // address: after an empty one at 0x3000 the next must start at 0x3001 or later.
    previousEnd = std::max<uint64_t>(end, s.virtualAddress + 1);
    h.sections.push_back(std::move(s));
  }

  // The first comparison keeps the unsigned subtraction from wrapping. Zero-filled tails count as
  // part of the section.
  auto inSection = [&](uint32_t rva) {
    for (const PeSection &s : h.sections)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < MemorySize(s)) return true;
    return false;
  };
  if (h.entryRva == 0 || !inSection(h.entryRva))
    return Fail(error, EFI_LOAD_ERROR, "entry point RVA " + Hex(h.entryRva) + " is not inside a section");
  *out = std::move(h);
  return true;
}

// A file refused for its headers leaves memory and relocations as they were, while a bad
// relocation table is noticed only after headers and memory have been filled in.
bool LayOutPeImage(const uint8_t *file, size_t size, PeLayout *layout, PeError *error, PeRules rules) {
  if (!ParsePeHeaders(file, size, &layout->headers, error, rules)) return false;
  layout->memory.assign(layout->headers.sizeOfImage, 0);
  Place(file, layout->headers, layout->memory.data());
  return ParseRelocations(layout->memory.data(), layout->headers, &layout->relocations, error);
}

// Goes down the resource tree type, name, language, data. Offsets inside the tree count from the
// start of the resource directory and are checked against its size before each read. The outputs
// are written only on success.
bool FindHiiResource(const uint8_t *image, const PeHeaders &h, uint32_t *rva, uint32_t *size) {
  if (h.numberOfRvaAndSizes <= kDirResource) return false;
  const DataDirectory dir = h.directories[kDirResource];
  if (dir.Size < sizeof(ResourceDirectory) || uint64_t{dir.VirtualAddress} + dir.Size > h.sizeOfImage)
    return false;
  const uint8_t *root = image + dir.VirtualAddress;
  // Sums are made in 64 bits, so a large 32-bit offset from the file can't wrap around into range.
  auto fits = [&](uint64_t offset, uint64_t length) { return offset + length <= dir.Size; };
  auto entryAt = [&](uint64_t directory, unsigned index, ResourceDirectoryEntry *entry) {
    const uint64_t at =
        directory + sizeof(ResourceDirectory) + uint64_t{index} * sizeof(ResourceDirectoryEntry);
    if (!fits(at, sizeof *entry)) return false;
    *entry = Read<ResourceDirectoryEntry>(root + at);
    return true;
  };
  // The root's named entries: the type called "HII".
  const auto top = Read<ResourceDirectory>(root);
  uint64_t next = 0;
  bool found = false;
  for (unsigned i = 0; i < top.NumberOfNamedEntries && !found; ++i) {
    ResourceDirectoryEntry entry;
    if (!entryAt(0, i, &entry)) return false;
    if (!(entry.Name & kResourceHighBit)) continue;
    const uint64_t nameAt = entry.Name & ~kResourceHighBit;
    // A resource name is a 16-bit character count followed by UTF-16 text without a terminator, so
    // "HII" takes 2 + 6 bytes and has a count of 3. The exact count keeps longer names that merely
    // begin with these letters from matching.
    if (!fits(nameAt, 2 + 6) || Read<uint16_t>(root + nameAt) != 3) continue;
    const char16_t hii[3] = {u'H', u'I', u'I'};
    if (std::memcmp(root + nameAt + 2, hii, sizeof hii) != 0) continue;
    next = entry.OffsetToData;
    found = true;
  }
  if (!found) return false;
  // Below it, the first name or id and the first language, down to the data entry.
  for (int depth = 0; depth < 3 && (next & kResourceHighBit); ++depth) {
    // The high bit of an offset marks a further directory and is masked off to get its position. A
    // usual tree needs two rounds, name and language; the limit of three also ends the walk when
    // directories point back at each other.
    const uint64_t directory = next & ~kResourceHighBit;
    if (!fits(directory, sizeof(ResourceDirectory))) return false;
    const auto d = Read<ResourceDirectory>(root + directory);
    if (d.NumberOfNamedEntries + d.NumberOfIdEntries == 0) return false;
    ResourceDirectoryEntry entry;
    if (!entryAt(directory, 0, &entry)) return false;
    next = entry.OffsetToData;
  }
  if ((next & kResourceHighBit) || !fits(next, sizeof(ResourceDataEntry))) return false;
  // Unlike the offsets above, OffsetToData in a data entry is an RVA, so it is checked against the
  // image and read from the image base, not from the root.
  const auto data = Read<ResourceDataEntry>(root + next);
  // EFI_HII_PACKAGE_LIST_HEADER: a GUID and the UINT32 length of the whole list.
  constexpr uint32_t kPackageListHeader = 16 + 4;
  if (data.Size < kPackageListHeader || uint64_t{data.OffsetToData} + data.Size > h.sizeOfImage) return false;
  // The list may be shorter than the resource that holds it, but a list claiming more bytes than
  // the resource has is refused.
  if (Read<uint32_t>(image + data.OffsetToData + 16) > data.Size) return false;
  *rva = data.OffsetToData;
  *size = data.Size;
  return true;
}

PeImage::~PeImage() {
  Release();
}

PeImage::PeImage(PeImage &&other) noexcept {
  *this = std::move(other);
}

// Lets go of its own mapping before taking the other's, then empties the other so that its
// destructor won't release the same memory. The HII pointer stays valid as it is, because the
// mapping itself doesn't move. The move constructor comes through here too, where the default null
// base_ makes the release do nothing.
PeImage &PeImage::operator=(PeImage &&other) noexcept {
  if (this != &other) {
    Release();
    base_ = other.base_;
    mapped_ = other.mapped_;
    headers_ = std::move(other.headers_);
    relocations_ = std::move(other.relocations_);
    hii_ = other.hii_;
    hiiSize_ = other.hiiSize_;
    mayReadTsc_ = other.mayReadTsc_;
    other.base_ = nullptr;
    other.mapped_ = 0;
    other.hii_ = nullptr;
  }
  return *this;
}

// ParkPeMapping is offered the mapping first, and only when it declines is the memory unmapped.
// Clearing base_ either way makes a second call harmless.
void PeImage::Release() {
  if (base_ != nullptr && !ParkPeMapping(base_)) munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
}

// Failure is reported by an empty PeImage, which tests false, together with *error. Order matters
// here: placing and patching need writable pages, so the final protections are applied only after
// both.
PeImage LoadPeImage(const uint8_t *file, size_t size, PeError *error) {
  PeImage image;
  PeHeaders h;
  if (!ParsePeHeaders(file, size, &h, error)) return image;
  const bool stripped = (h.characteristics & kFileRelocsStripped) != 0;
  const size_t length = RoundUp(h.sizeOfImage, PageSize());
  // A kept mapping comes with its headers and relocations, so nothing is placed or patched on this
  // path. The HII resource is kept as an RVA and becomes a pointer again on the mapping's base.
  // Stripped images never come this way.
  if (KeptPeMapping kept; !stripped && TakeKeptPeMapping(file, size, &kept)) {
    image.base_ = kept.base;
    image.mapped_ = kept.length;
    image.headers_ = std::move(kept.headers);
    image.relocations_ = std::move(kept.relocations);
    image.mayReadTsc_ = kept.mayReadTsc;
    if (kept.hasHii) {
      image.hii_ = image.base_ + kept.hiiRva;
      image.hiiSize_ = kept.hiiSize;
    }
    return image;
  }
  void *at = MAP_FAILED;
  if (stripped) {
    // Nothing to relocate with: only the preferred base will do.
    at = mmap(reinterpret_cast<void *>(h.imageBase), length, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // Kernels that don't know MAP_FIXED_NOREPLACE take the address as a mere hint and may map
    // elsewhere, so the address is compared even when mmap succeeds, and a mapping in the wrong
    // place is given back.
    if (at == MAP_FAILED || reinterpret_cast<uint64_t>(at) != h.imageBase) {
      if (at != MAP_FAILED) munmap(at, length);
      Fail(error, EFI_LOAD_ERROR,
           "relocations stripped and the preferred base " + Hex(h.imageBase) + " is taken");
      return image;
    }
  } else {
    // Firmware places images below 4 GiB; so do we when the host lets us.
    at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (at == MAP_FAILED)
      at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED && reinterpret_cast<uint64_t>(at) == h.imageBase) {
      // At the preferred base by chance: move so that the relocations are applied.
      void *other = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // The first mapping is dropped only after the second exists, so the kernel can't hand out
      // the same address again. If the second one failed, at becomes MAP_FAILED and the check
      // below reports it.
      munmap(at, length);
      at = other;
    }
  }
  if (at == MAP_FAILED) {
    Fail(error, EFI_OUT_OF_RESOURCES, "no memory for " + Hex(h.sizeOfImage) + " bytes");
    return image;
  }
  image.base_ = static_cast<uint8_t *>(at);
  image.mapped_ = length;
  Place(file, h, image.base_);
  // The list is complete before the first field is patched, so a relocation that lands inside the
  // relocation table can't change the walk. The base is already stored in image, so Release can
  // give the memory back on failure.
  if (!ParseRelocations(image.base_, h, &image.relocations_, error) ||
      !ApplyRelocations(image.base_, image.relocations_, reinterpret_cast<uint64_t>(at) - h.imageBase,
                        h.pe32Plus, error)) {
    image.Release();
    return image;
  }
  uint32_t hiiRva = 0, hiiSize = 0;
  // A missing or malformed resource doesn't fail the load; the image just has no package list.
  const bool hasHii = FindHiiResource(image.base_, h, &hiiRva, &hiiSize);
  if (hasHii) {
    image.hii_ = image.base_ + hiiRva;
    image.hiiSize_ = hiiSize;
  }
  // Section protections as the headers ask, when sections fall on page boundaries; otherwise
  // the whole image stays writable and executable. A page-sized alignment alone is not enough:
  // mprotect refuses a section address off its page, leaving that section read-only.
  const bool onPages = h.sectionAlignment % PageSize() == 0 &&
                       std::all_of(h.sections.begin(), h.sections.end(),
                                   [](const PeSection &s) { return s.virtualAddress % PageSize() == 0; });
  std::vector<PageProtection> layered;
  if (onPages) {
    // Headers and gaps between sections fall under this read-only range, and the sections' own
    // ranges follow it. Rounding a size of 0x1234 up to 0x2000 on 4 KiB pages can't reach the next
    // section, which starts on a page boundary at or after this one's end.
    layered.push_back({0, length, PROT_READ});
    for (const PeSection &s : h.sections) {
      const uint64_t bytes = RoundUp(MemorySize(s), PageSize());
      if (bytes != 0) layered.push_back({s.virtualAddress, bytes, ProtectionFor(s.characteristics)});
    }
  } else {
    layered.push_back({0, length, PROT_READ | PROT_WRITE | PROT_EXEC});
  }
  const std::vector<PageProtection> runs = PageRuns(length, PageSize(), layered);
  // Pages both writable and executable count without a scan, since their code can change later; an
  // image whose sections are off page boundaries therefore always reports true. Executable pages
  // that can't be written are scanned after relocation, in the form they will run.
  image.mayReadTsc_ = std::any_of(runs.begin(), runs.end(), [&](const PageProtection &r) {
    return (r.prot & PROT_EXEC) &&
           ((r.prot & PROT_WRITE) || x86::HoldsTscRead(image.base_ + r.offset, r.length));
  });
  // An image at its preferred base keeps that address to itself; the others may be placed again
  // in their mapping, restoring what they could have written.
  if (!stripped)
    RememberPeMapping(
        file, size, {image.base_, length, h, image.relocations_, hiiRva, hiiSize, hasHii, image.mayReadTsc_},
        runs);
  ApplyPageProtections(image.base_, FewestPageProtections(runs));
  image.headers_ = std::move(h);
  return image;
}

}  // namespace sim
