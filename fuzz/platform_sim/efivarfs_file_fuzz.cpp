// One efivarfs file from outside: the input is the file name, a NUL (which no file name holds),
// then the file's bytes. Whatever the parser accepts must be written back as the same file: the
// same name (GUID in lower case) and the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform_sim/variables/efivarfs.h"
#include "platform_sim/variables/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  const size_t name_size = nul ? static_cast<size_t>(nul - data) : size;
  const std::string_view file_name(reinterpret_cast<const char *>(data), name_size);
  const std::span<const uint8_t> content =
      nul ? std::span<const uint8_t>(nul + 1, data + size) : std::span<const uint8_t>();

  sim::EfivarfsFile parsed = sim::ParseEfivarfsFile(file_name, content);
  if (!parsed.variable) {
    if (parsed.error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  if (!parsed.error.empty()) std::abort();
  const sim::Variable &v = *parsed.variable;
  const auto written_name = sim::EfivarfsFileName(v.name, v.guid);
  if (!written_name) std::abort();
  const std::string expected =
      std::string(file_name.substr(0, file_name.size() - 36)) + sim::FormatGuidLower(v.guid);
  if (*written_name != expected) std::abort();
  const std::vector<uint8_t> bytes = sim::EfivarfsFileContent(v);
  if (bytes.size() != content.size() || !std::equal(bytes.begin(), bytes.end(), content.begin()))
    std::abort();
  return 0;
}
