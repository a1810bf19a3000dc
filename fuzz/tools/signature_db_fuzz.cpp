// sbcheck's reading of db, dbx and dbt files over arbitrary bytes: a bare chain of signature
// lists from offset 0, an efivarfs file from offset 4. An accepted chain must describe the bytes
// it came from exactly; every entry's certificate subject is decoded as the report does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/sbcheck/signature_db.h"

namespace {

void CheckChain(std::span<const uint8_t> bytes) {
  std::string why;
  auto lists = sbcheck::ParseSignatureLists(bytes, why);
  if (!lists) {
    if (why.empty()) abort();  // a refusal always says why
    return;
  }
  size_t expected = 0;
  for (const sbcheck::SignatureList &list : *lists) {
    if (list.offset != expected || list.list_size < 28) abort();
    expected += list.list_size;
    for (const sbcheck::SignatureEntry &entry : list.entries) {
      if (entry.offset + 16 + entry.data.size() > bytes.size()) abort();
      if (entry.data.size() + 16 != list.signature_size) abort();
      (void)sbcheck::CertificateSubject(entry.data);
      if (!sbcheck::FindEntry(*lists, entry.offset).entry) abort();
    }
  }
  if (expected != bytes.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  CheckChain(bytes);
  if (size >= 4) CheckChain(bytes.subspan(4));
  return 0;
}
