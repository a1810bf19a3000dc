// Cut and corrupted images: each is refused with the status a DXE core's LoadImage gives and a
// reason naming what is wrong, never with a crash or a read past the file (ASan watches: every
// case is loaded from an allocation of exactly its size).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform_sim/pe/pe_image.h"
#include "tests/pe/pe_test_files.h"

namespace sim {
namespace {

// grub's signed image: a real PE32+ file with a large DIR64 relocation table and a
// certificate table after the sections.
constexpr const char *kBaseImage = "/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed";

// Offsets of the fields a case edits, found from the file itself.
class Editor {
 public:
  // Finds the header offsets once, from the undamaged bytes, without checking bounds, so it needs
  // a well-formed image. The offsets stay as they are after an edit: a case that overwrites the PE
  // offset or the optional header's size can still reach the original fields.
  explicit Editor(std::vector<uint8_t> bytes) : b(std::move(bytes)) {
    pe = Get<uint32_t>(0x3C);
    file = pe + 4;
    opt = file + 20;
    sections = opt + Get<uint16_t>(file + 16);
  }
  // Copies the bytes because fields may be unaligned. Nothing checks `at`, so the caller has to
  // stay inside `b`.
  template <typename T>
  T Get(size_t at) const {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
  }
  // T decides how many bytes are written, so callers name it explicitly. A plain integer literal
  // would otherwise write four bytes and spoil the field after a 16-bit one.
  template <typename T>
  void Set(size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
  }
  // Read from the bytes on each call, so unlike `sections` it follows an edit of the count.
  uint16_t SectionCount() const { return Get<uint16_t>(file + 2); }
  size_t Section(unsigned i) const { return sections + 40 * i; }
  uint32_t SizeOfImage() const { return Get<uint32_t>(opt + 56); }
  // In a PE32+ optional header the directories start at offset 112, each with a 4-byte RVA and a
  // 4-byte size.
  size_t Directory(unsigned i) const { return opt + 112 + 8 * i; }
  // Looks for the section whose raw data holds the RVA. For a section at 0x2000 with raw size
  // 0x400 and raw offset 0x600, RVA 0x2010 gives 0x610. The raw size is the limit, since the
  // zero-filled tail has no bytes in the file. An RVA outside all sections records a test failure
  // and returns 0.
  size_t FileOffsetOfRva(uint32_t rva) const {
    for (unsigned i = 0; i < SectionCount(); ++i) {
      const uint32_t va = Get<uint32_t>(Section(i) + 12), raw = Get<uint32_t>(Section(i) + 16);
      // The first comparison must come first: otherwise the unsigned difference could wrap.
      if (rva >= va && rva - va < raw) return Get<uint32_t>(Section(i) + 20) + (rva - va);
    }
    ADD_FAILURE() << "RVA not in the file";
    return 0;
  }
  // A block starts with its page RVA, has its size at +4 and its 16-bit entries from +8 on; the
  // relocation cases edit at these distances.
  size_t FirstRelocationBlock() const { return FileOffsetOfRva(Get<uint32_t>(Directory(pe::kDirBaseReloc))); }
  // Raw offset plus raw size of the last header. This is the end of all section data only if the
  // last header also has the last raw data in the file, as in the images used here.
  size_t EndOfLastSection() const {
    const size_t last = Section(SectionCount() - 1);
    return Get<uint32_t>(last + 20) + Get<uint32_t>(last + 16);
  }
  void Cut(size_t size) { b.resize(size); }

  std::vector<uint8_t> b;
  size_t pe = 0, file = 0, opt = 0, sections = 0;
};

// Whether every page of [from, from + bytes) allows `prot` (PROT_* bits), from /proc/self/maps.
bool PagesAllow(const uint8_t *from, size_t bytes, int prot) {
  std::ifstream maps("/proc/self/maps");
  // Rounded down to the page, since mappings begin and end on pages. For 0x5010 and 0x2000 bytes
  // the check runs from 0x5000 up to 0x7010.
  uint64_t covered = reinterpret_cast<uint64_t>(from) & ~uint64_t{0xFFF};
  const uint64_t end = reinterpret_cast<uint64_t>(from) + bytes;
  std::string line;
  // Relies on the kernel listing mappings by rising address: `covered` moves to the end of each
  // matching mapping, so a range split over several neighbouring mappings is still followed.
  while (covered < end && std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) != 3) continue;
    // Skips mappings below the range and those beyond a gap. After a gap `covered` can no longer
    // advance, so the final comparison returns false.
    if (high <= covered || low > covered) continue;
    const int have = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                     (perms[2] == 'x' ? PROT_EXEC : 0);
    if ((have & prot) != prot) return false;
    covered = high;
  }
  return covered >= end;
}

// One damage to the base image and its expected outcome. For EFI_SUCCESS the reason is not looked
// at, and loadedImageHolds may add a check on the loaded image.
struct MalformedCase {
  const char *what;
  std::function<void(Editor &)> damage;
  EFI_STATUS status;                                    // EFI_SUCCESS: the image still loads
  const char *reason;                                   // a piece of the refusal's reason
  bool (*loadedImageHolds)(const PeImage &) = nullptr;  // for an image that still loads
};

// The section numbers and names in the reasons belong to this grub image, so another base image
// would need new ones. Two statuses are expected: EFI_UNSUPPORTED for a file that is not
// recognised as an x64 EFI image, EFI_LOAD_ERROR for one that is but has broken contents. In the
// optional header, +16 is the entry point, +36 the file alignment, +56 SizeOfImage, +60
// SizeOfHeaders, +68 the subsystem and +108 the directory count.
const MalformedCase kCases[] = {
    // Cut images.
    {"empty file", [](Editor &e) { e.Cut(0); }, EFI_UNSUPPORTED, "shorter than a DOS header"},
    {"cut inside the DOS header", [](Editor &e) { e.Cut(40); }, EFI_UNSUPPORTED, "shorter than a DOS header"},
    {"cut inside the PE signature", [](Editor &e) { e.Cut(e.pe + 2); }, EFI_UNSUPPORTED, "beyond the file"},
    {"cut inside the file header", [](Editor &e) { e.Cut(e.file + 10); }, EFI_UNSUPPORTED, "beyond the file"},
    {"cut inside the optional header", [](Editor &e) { e.Cut(e.opt + 50); }, EFI_LOAD_ERROR,
     "optional header"},
    {"cut inside the section table", [](Editor &e) { e.Cut(e.Section(2) + 10); }, EFI_LOAD_ERROR,
     "section table is cut"},
    {"cut inside the first section", [](Editor &e) { e.Cut(e.Get<uint32_t>(e.Section(0) + 20) + 100); },
     EFI_LOAD_ERROR, "lies beyond the file"},
    {"cut one byte short of the last section", [](Editor &e) { e.Cut(e.EndOfLastSection() - 1); },
     EFI_LOAD_ERROR, "section 4 (.reloc) raw data"},
    // The certificate table is the verifier's business, not the loader's.
    {"cut inside the certificate table", [](Editor &e) { e.Cut(e.EndOfLastSection() + 16); }, EFI_SUCCESS,
     ""},

    // Not an x64 EFI image.
    {"no MZ", [](Editor &e) { e.Set<uint16_t>(0, 0x5A58); }, EFI_UNSUPPORTED, "no MZ signature"},
    {"e_lfanew beyond the file", [](Editor &e) { e.Set<uint32_t>(0x3C, 0xFFFFFFF0); }, EFI_UNSUPPORTED,
     "lies beyond the file"},
    {"no PE signature", [](Editor &e) { e.Set<uint32_t>(e.pe, 0x00004551); }, EFI_UNSUPPORTED,
     "no PE signature"},
    {"machine AArch64", [](Editor &e) { e.Set<uint16_t>(e.file, 0xAA64); }, EFI_UNSUPPORTED,
     "0xAA64 is not x64"},
    {"optional header of a ROM image", [](Editor &e) { e.Set<uint16_t>(e.opt, 0x107); }, EFI_UNSUPPORTED,
     "optional header magic 0x107"},
    {"Windows console subsystem", [](Editor &e) { e.Set<uint16_t>(e.opt + 68, 3); }, EFI_UNSUPPORTED,
     "subsystem 3"},
    {"EFI ROM subsystem", [](Editor &e) { e.Set<uint16_t>(e.opt + 68, 13); }, EFI_UNSUPPORTED,
     "subsystem 13"},

    // Corrupt headers.
    {"machine i386 with a PE32+ header", [](Editor &e) { e.Set<uint16_t>(e.file, 0x14C); }, EFI_LOAD_ERROR,
     "PE32+ optional header"},
    {"optional header shorter than its fields", [](Editor &e) { e.Set<uint16_t>(e.file + 16, 0x60); },
     EFI_LOAD_ERROR, "too short"},
    {"more data directories than fit", [](Editor &e) { e.Set<uint32_t>(e.opt + 108, 0x100); }, EFI_LOAD_ERROR,
     "data directories do not fit"},
    {"file alignment not a power of two", [](Editor &e) { e.Set<uint32_t>(e.opt + 36, 0x300); },
     EFI_LOAD_ERROR, "alignments"},
    {"section alignment below file alignment", [](Editor &e) { e.Set<uint32_t>(e.opt + 36, 0x2000); },
     EFI_LOAD_ERROR, "alignments"},
    {"SizeOfImage zero", [](Editor &e) { e.Set<uint32_t>(e.opt + 56, 0); }, EFI_LOAD_ERROR,
     "SizeOfImage 0x0"},
    {"SizeOfImage of 4 GiB", [](Editor &e) { e.Set<uint32_t>(e.opt + 56, 0xFFFFF000); }, EFI_LOAD_ERROR,
     "SizeOfImage"},
    {"SizeOfImage short of the last section",
     [](Editor &e) { e.Set<uint32_t>(e.opt + 56, e.Get<uint32_t>(e.Section(4) + 12)); }, EFI_LOAD_ERROR,
     "beyond SizeOfImage"},
    {"no sections", [](Editor &e) { e.Set<uint16_t>(e.file + 2, 0); }, EFI_LOAD_ERROR, "0 sections"},
    {"65535 sections", [](Editor &e) { e.Set<uint16_t>(e.file + 2, 0xFFFF); }, EFI_LOAD_ERROR,
     "65535 sections"},
    {"SizeOfHeaders beyond the file", [](Editor &e) { e.Set<uint32_t>(e.opt + 60, 0x7FFFFFFF); },
     EFI_LOAD_ERROR, "SizeOfHeaders"},
    {"SizeOfHeaders inside the section table", [](Editor &e) { e.Set<uint32_t>(e.opt + 60, e.Section(1)); },
     EFI_LOAD_ERROR, "SizeOfHeaders"},
    {"overlapping sections",
     [](Editor &e) { e.Set<uint32_t>(e.Section(1) + 12, e.Get<uint32_t>(e.Section(0) + 12)); },
     EFI_LOAD_ERROR, "section 1 (.data) at RVA 0x1000 is misplaced"},
    {"section raw data beyond the file", [](Editor &e) { e.Set<uint32_t>(e.Section(1) + 20, 0xFFFFFE00); },
     EFI_LOAD_ERROR, "section 1 (.data) raw data 0xFFFFFE00"},
    {"section larger than the image", [](Editor &e) { e.Set<uint32_t>(e.Section(2) + 8, 0x10000000); },
     EFI_LOAD_ERROR, "section 2 (mods) ends at"},
    {"entry point zero", [](Editor &e) { e.Set<uint32_t>(e.opt + 16, 0); }, EFI_LOAD_ERROR,
     "entry point RVA 0x0"},
    {"entry point beyond the image", [](Editor &e) { e.Set<uint32_t>(e.opt + 16, 0x7FFFFFF0); },
     EFI_LOAD_ERROR, "entry point"},
    // Page-sized alignment with a section off its page: mprotect cannot give that section its
    // own protections, so the image must stay writable throughout (found by pe_image_fuzz).
    {"writable section off its page boundary",
     [](Editor &e) {
       // Address up and size down by the same 0x10: the section still ends where it did and does
       // not run into the next, so its alignment is all that is wrong.
       e.Set<uint32_t>(e.Section(1) + 12, e.Get<uint32_t>(e.Section(1) + 12) + 0x10);
       e.Set<uint32_t>(e.Section(1) + 8, e.Get<uint32_t>(e.Section(1) + 8) - 0x10);
     },
     EFI_SUCCESS, "",
     [](const PeImage &image) {
       const PeSection &data = image.Headers().sections[1];
       // Loading alone would not be enough: if the pages of this section were left without write
       // access, the image's first store to its data would fault.
       return PagesAllow(image.Base() + data.virtualAddress, data.virtualSize, PROT_READ | PROT_WRITE);
     }},

    // Corrupt base relocations.
    {"relocation directory beyond the image",
     [](Editor &e) { e.Set<uint32_t>(e.Directory(pe::kDirBaseReloc), e.SizeOfImage() - 4); }, EFI_LOAD_ERROR,
     "base relocation directory"},
    {"relocation block shorter than its header",
     [](Editor &e) { e.Set<uint32_t>(e.FirstRelocationBlock() + 4, 4); }, EFI_LOAD_ERROR, "has size 0x4"},
    {"relocation block of odd size", [](Editor &e) { e.Set<uint32_t>(e.FirstRelocationBlock() + 4, 11); },
     EFI_LOAD_ERROR, "has size 0xB"},
    {"relocation block longer than the directory",
     [](Editor &e) { e.Set<uint32_t>(e.FirstRelocationBlock() + 4, 0x10000); }, EFI_LOAD_ERROR,
     "has size 0x10000"},
    {"unknown relocation type 7",
     [](Editor &e) {
       // Skips the block's 8-byte header to reach its first entry.
       const size_t entry = e.FirstRelocationBlock() + 8;
       // An entry has its type in the top 4 bits and the offset within the page in the low 12.
       // Keeping the offset makes the type the only fault: 0xA123 becomes 0x7123.
       e.Set<uint16_t>(entry, static_cast<uint16_t>(0x7000 | (e.Get<uint16_t>(entry) & 0xFFF)));
     },
     EFI_LOAD_ERROR, "unsupported base relocation type 7"},
    {"HIGHADJ relocation (type 4)",
     [](Editor &e) {
       const size_t entry = e.FirstRelocationBlock() + 8;
       // The same edit with type 4: 0xA123 becomes 0x4123. The type exists in the PE format, yet
       // the loader has to refuse it by name and not skip it.
       e.Set<uint16_t>(entry, static_cast<uint16_t>(0x4000 | (e.Get<uint16_t>(entry) & 0xFFF)));
     },
     EFI_LOAD_ERROR, "unsupported base relocation type 4"},
    {"relocation patching past the image",
     [](Editor &e) { e.Set<uint32_t>(e.FirstRelocationBlock(), e.SizeOfImage() - 4); }, EFI_LOAD_ERROR,
     "DIR64 relocation at RVA"},
    {"relocations stripped, preferred base 0",
     [](Editor &e) { e.Set<uint16_t>(e.file + 18, e.Get<uint16_t>(e.file + 18) | pe::kFileRelocsStripped); },
     EFI_LOAD_ERROR, "relocations stripped"},
};

// The base image is read once for the whole suite and then only copied, so no case sees the damage
// of another.
class MalformedImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { base_ = new std::vector<uint8_t>(test::ReadBinary(kBaseImage)); }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  // An unreadable file shows up as an empty vector. Stopping here matters because Editor reads
  // header fields without checking bounds.
  void SetUp() override { ASSERT_FALSE(base_->empty()) << "cannot read " << kBaseImage; }

  // Loads from a copy of exactly `size` bytes so that ASan catches any read past the end.
  static PeImage LoadExact(const uint8_t *data, size_t size, PeError *error) {
    // A vector may own more memory than its size, which would hide a short overrun; this
    // allocation ends with the last byte. An empty file still gets one byte, so the pointer is
    // valid while the size passed on is 0. The copy is freed on return, so the returned image must
    // not refer to the file bytes.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(copy.get(), data, size);
    return LoadPeImage(copy.get(), size, error);
  }
  static std::vector<uint8_t> *base_;
};
std::vector<uint8_t> *MalformedImageTest::base_ = nullptr;

TEST_F(MalformedImageTest, EachCaseIsRefusedWithItsStatusAndReason) {
  for (const MalformedCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the damages do not add up.
    Editor editor(*base_);
    c.damage(editor);
    PeError error;
    PeImage image = LoadExact(editor.b.data(), editor.b.size(), &error);
    if (c.status == EFI_SUCCESS) {
      EXPECT_TRUE(image) << error.reason;
      // The expectation before it does not stop the test, so the image is checked again before it
      // is handed to the callback.
      if (image && c.loadedImageHolds != nullptr) EXPECT_TRUE(c.loadedImageHolds(image));
      continue;
    }
    EXPECT_FALSE(image);
    EXPECT_EQ(error.status, c.status) << error.reason;
    // Only a piece of the reason has to match. It ties the refusal to the intended check: with the
    // status alone, a case could pass because an earlier check refused the image.
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << "reason: " << error.reason;
  }
}

// Every cut through the headers and, coarser, through the sections is refused: nothing short of
// the whole last section loads.
TEST_F(MalformedImageTest, EveryCutShortOfTheLastSectionIsRefused) {
  const Editor whole(*base_);
  // The certificate table lies behind this point, so a cut at `end` or later would load, and all
  // cuts have to stay below it.
  const size_t end = whole.EndOfLastSection();
  std::vector<size_t> cuts;
  // Byte by byte through the headers and 64 bytes past the section table, where each cut can split
  // another field. The section data is then sampled every 64 KiB, as a full load for each byte
  // would take too long.
  for (size_t n = 0; n <= whole.sections + 40 * whole.SectionCount() + 64; ++n) cuts.push_back(n);
  for (size_t n = 0x1000; n < end; n += 0x10000) cuts.push_back(n);
  // The tightest case: just one byte of the last section is missing.
  cuts.push_back(end - 1);
  for (size_t n : cuts) {
    PeError error;
    PeImage image = LoadExact(base_->data(), n, &error);
    // Fatal, so that a broken check stops at the first cut and does not repeat the failure for
    // each of the many that follow.
    ASSERT_FALSE(image) << "cut at " << n << " loaded";
    ASSERT_TRUE(error.status == EFI_UNSUPPORTED || error.status == EFI_LOAD_ERROR) << "cut at " << n;
  }
}

// Every header byte inverted in turn, on the smallest of Debian's images: each result is a load
// or a refusal with one of the two statuses, and a load is still internally consistent.
TEST_F(MalformedImageTest, EveryInvertedHeaderByteLoadsOrIsRefused) {
  // The loop does one load for each header byte, so a small file keeps the run short.
  const std::vector<uint8_t> small = test::ReadBinary("/usr/lib/systemd/boot/efi/systemd-bootx64.efi");
  ASSERT_FALSE(small.empty());
  const Editor whole(small);
  // Covers everything from the first byte of the file to the end of the section table, including
  // the bytes between the DOS header and the PE signature.
  const size_t headerEnd = whole.sections + 40 * whole.SectionCount();
  for (size_t at = 0; at < headerEnd; ++at) {
    std::vector<uint8_t> bytes = small;
    // Flips all eight bits, so the byte is sure to change; `bytes` is a new copy each time, so one
    // byte is wrong per load.
    bytes[at] ^= 0xFF;
    PeError error;
    PeImage image = LoadExact(bytes.data(), bytes.size(), &error);
    if (image) {
      // Many header bytes do not matter to the loader, so a load is a valid result. The entry
      // point must then still lie inside the image, because that is the address control would be
      // passed to.
      EXPECT_TRUE(image.Contains(reinterpret_cast<uint64_t>(image.Entry()))) << "byte " << at;
    } else {
      EXPECT_TRUE(error.status == EFI_UNSUPPORTED || error.status == EFI_LOAD_ERROR) << "byte " << at;
      EXPECT_FALSE(error.reason.empty());
    }
  }
}

}  // namespace
}  // namespace sim
