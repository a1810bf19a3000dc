// The PE/COFF loader of the simulated core: validates PE32 and PE32+ headers, places the
// sections at their virtual addresses in memory of their own, applies the base relocations and
// finds the entry point and the HII package list of the resource section.
//
// Refusals carry the status a DXE core's LoadImage gives: EFI_UNSUPPORTED for a file that is not
// an x64 EFI image (no PE signature, another machine, an optional header it does not know, a
// subsystem other than application, boot-service or runtime driver), EFI_LOAD_ERROR for an image
// whose headers, sections or relocations are corrupt, EFI_OUT_OF_RESOURCES when no memory is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/pe/pe_coff.h"

namespace sim {

struct PeError {
  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;
};

struct PeSection {
  std::string name;  // up to 8 characters; long names ("/4") are kept as written
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
};

struct PeRelocation {
  uint32_t rva = 0;  // of the patched field
  uint8_t type = 0;  // pe::RelocationType; ABSOLUTE padding entries are left out
  bool operator==(const PeRelocation &) const = default;
};

struct PeHeaders {
  bool pe32Plus = false;
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t subsystem = 0;
  uint16_t dllCharacteristics = 0;
  uint64_t imageBase = 0;  // the preferred base
  uint32_t entryRva = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t numberOfRvaAndSizes = 0;
  pe::DataDirectory directories[pe::kDirCount] = {};  // zero beyond numberOfRvaAndSizes
  std::vector<PeSection> sections;
};

// kEfiX64: what the simulated x64 core loads (machine x64, an EFI subsystem); kAnyPe: any
// well-formed PE32 or PE32+ file (for inspecting DLLs and other machines' images).
enum class PeRules { kEfiX64, kAnyPe };

// Headers only: everything LoadPeImage checks before it places a byte.
bool ParsePeHeaders(const uint8_t *file, size_t size, PeHeaders *headers, PeError *error,
                    PeRules rules = PeRules::kEfiX64);

// The image as it lies in memory (headers and sections at their RVAs, the rest zero) and its
// base relocations, without relocating: what the loader would place, for inspection.
struct PeLayout {
  PeHeaders headers;
  std::vector<uint8_t> memory;  // sizeOfImage bytes
  std::vector<PeRelocation> relocations;
};
bool LayOutPeImage(const uint8_t *file, size_t size, PeLayout *layout, PeError *error,
                   PeRules rules = PeRules::kEfiX64);

// A placed, relocated image in memory of its own (below 4 GiB when the host allows, never at
// its preferred base unless its relocations were stripped, so relocation is always exercised).
// Move-only; the memory is released with the object.
class PeImage {
 public:
  PeImage() = default;
  ~PeImage();
  PeImage(PeImage &&other) noexcept;
  PeImage &operator=(PeImage &&other) noexcept;
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  explicit operator bool() const { return base_ != nullptr; }
  uint8_t *Base() const { return base_; }
  uint64_t Size() const { return headers_.sizeOfImage; }
  const PeHeaders &Headers() const { return headers_; }
  uint16_t Subsystem() const { return headers_.subsystem; }
  EFI_IMAGE_ENTRY_POINT Entry() const {
    return reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(base_ + headers_.entryRva);
  }
  const std::vector<PeRelocation> &Relocations() const { return relocations_; }
  // Loaded address minus preferred base.
  int64_t Delta() const {
    return static_cast<int64_t>(reinterpret_cast<uint64_t>(base_) - headers_.imageBase);
  }
  bool Contains(uint64_t address) const {
    return base_ != nullptr && address - reinterpret_cast<uint64_t>(base_) < headers_.sizeOfImage;
  }
  // The EFI_HII_PACKAGE_LIST_HEADER of the resource section's "HII" resource, or NULL.
  void *HiiPackageList() const { return hii_; }
  uint32_t HiiPackageListSize() const { return hiiSize_; }
  // Whether its code could read the time-stamp counter (x86::HoldsTscRead on what may execute:
  // the executable pages as relocated, all of them when some are writable too).
  bool MayReadTsc() const { return mayReadTsc_; }

 private:
  friend PeImage LoadPeImage(const uint8_t *, size_t, PeError *);
  void Release();

  uint8_t *base_ = nullptr;
  size_t mapped_ = 0;
  PeHeaders headers_;
  std::vector<PeRelocation> relocations_;
  void *hii_ = nullptr;
  uint32_t hiiSize_ = 0;
  bool mayReadTsc_ = true;
};

PeImage LoadPeImage(const uint8_t *file, size_t size, PeError *error);
inline PeImage LoadPeImage(const std::vector<uint8_t> &file, PeError *error) {
  return LoadPeImage(file.data(), file.size(), error);
}

// Finds the "HII" resource in a laid-out image: its RVA and size, false when there is none or
// the resource directory is malformed (a DXE core then publishes no package list).
bool FindHiiResource(const uint8_t *image, const PeHeaders &headers, uint32_t *rva, uint32_t *size);

// Printable name of a relocation type ("DIR64", "type 7").
std::string RelocationTypeName(uint8_t type);

}  // namespace sim
