// ReadImageInfo over arbitrary buffers through the bounded reader: no read outside the buffer,
// and an accepted image has consistent header facts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image_security/pe_image_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy, so that any read past the end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  ImageBuffer buffer{bytes.data(), bytes.size()};
  ImageContext context;
  InitImageContextForBuffer(&context, &buffer);
  EFI_STATUS status = ReadImageInfo(&context);
  if (status == EFI_SUCCESS) {
    if (context.ImageError != 0) abort();
    if (context.SizeOfHeaders == 0 || context.SizeOfHeaders > size) abort();
  } else if (status != EFI_UNSUPPORTED && status != EFI_INVALID_PARAMETER) {
    abort();
  }
  return 0;
}
