// The format engine over arbitrary format strings, narrow and wide. Every argument is the
// same pointer to a block that is a valid CHAR8 and CHAR16 string, EFI_GUID and EFI_TIME, so
// any conversion reads something safe. Checks that the count-only length agrees with what is
// written and that output always stays inside the buffer and is terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware_support/print/format.h"

namespace {

alignas(8) const uint8_t kArgumentBlock[64] = {'a', 'b', 'c', 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
const void *const A = kArgumentBlock;

// Each "%" and each "*" takes at most one argument.
constexpr size_t kMaxArgumentUses = 48;
#define ARGS6 A, A, A, A, A, A
#define ARGS48 ARGS6, ARGS6, ARGS6, ARGS6, ARGS6, ARGS6, ARGS6, ARGS6

template <typename Char>
void Check(const Char *format, UINTN options) {
  const UINTN wideOut = options & kFormatWideOutput;
  auto engine = [&](void *buffer, UINTN size, UINTN extra, ...) {
    va_list args;
    va_start(args, extra);
    const UINTN n = FormatEngine(buffer, size, options | extra, format, args);
    va_end(args);
    return n;
  };
  const UINTN full = engine(nullptr, 0, kFormatCountOnly, ARGS48);
  for (UINTN size : {UINTN{1}, UINTN{7}, UINTN{300}}) {
    std::vector<uint8_t> buffer((size + 1) * (wideOut ? 2 : 1), 0xEE);  // one guard character
    const UINTN written = engine(buffer.data(), size, 0, ARGS48);
    const UINTN expected = full < size - 1 ? full : size - 1;
    if (written != expected) std::abort();
    const UINTN charSize = wideOut ? 2 : 1;
    for (UINTN b = 0; b < charSize; ++b) {
      if (buffer[written * charSize + b] != 0) std::abort();  // terminated
      if (buffer[size * charSize + b] != 0xEE) std::abort();  // guard untouched
    }
  }
}

size_t ArgumentUses(const std::vector<uint8_t> &text) {
  size_t uses = 0;
  for (uint8_t c : text) uses += (c == '%') + (c == '*');
  return uses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> text(data + 1, data + size);
  if (ArgumentUses(text) > kMaxArgumentUses) return 0;
  if (mode & 1) {
    std::vector<CHAR16> wide(text.size() / 2 + 1, 0);
    if (text.size() >= 2) std::memcpy(wide.data(), text.data(), text.size() / 2 * 2);
    Check(wide.data(), kFormatWideFormat | ((mode & 2) ? kFormatWideOutput : 0));
  } else {
    text.push_back(0);
    Check(reinterpret_cast<const CHAR8 *>(text.data()), (mode & 2) ? kFormatWideOutput : 0);
  }
  return 0;
}
