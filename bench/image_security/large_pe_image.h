// A PE32+ x64 EFI application of a chosen file size: a code page that returns EFI_SUCCESS, one
// large initialized-data section of deterministic noise and a base-relocation section, laid
// out the way a linker would (file alignment 0x200, section alignment 0x1000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace isbench {

// fileSize is rounded down to the file alignment; the data section takes what the headers,
// the code and the relocations leave.
std::vector<uint8_t> BuildLargeEfiApplication(size_t fileSize);

}  // namespace isbench
