// sbcheck's reading of db, dbx and dbt files over arbitrary bytes: a bare chain of signature
// lists from offset 0, an efivarfs file from offset 4, and the file reader that tells every
// form apart (certificates, authenticated variables). An accepted chain must describe the bytes
// it came from exactly; every entry's certificate subject is decoded as the report does. A
// chain appended to itself, as a dbx update repeating the variable, adds nothing; appended to
// nothing, it keeps every distinct entry and is itself a chain.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tools/sbcheck/database_file.h"
#include "tools/sbcheck/dbx_update.h"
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

void CheckAppend(std::span<const uint8_t> chain) {
  std::string why;
  auto lists = sbcheck::ParseSignatureLists(chain, why);
  if (!lists) abort();  // the reader hands on chains only
  const sbcheck::AppendResult again = sbcheck::AppendSignatureLists(*lists, chain, *lists);
  if (again.added != 0 || !std::equal(again.chain.begin(), again.chain.end(), chain.begin(), chain.end()))
    abort();
  const sbcheck::AppendResult fresh = sbcheck::AppendSignatureLists({}, {}, *lists);
  size_t entries = 0;
  for (const auto &list : *lists) entries += list.entries.size();
  if (fresh.added + fresh.already_present != entries) abort();
  if (fresh.added != 0) {
    auto appended = sbcheck::ParseSignatureLists(fresh.chain, why);
    if (!appended) abort();
    size_t kept = 0;
    for (const auto &list : *appended) kept += list.entries.size();
    if (kept != fresh.added) abort();
  } else if (!fresh.chain.empty()) {
    abort();
  }
}

void CheckFile(std::span<const uint8_t> bytes) {
  std::string why;
  auto file = sbcheck::DecodeDatabaseFile("dbx", bytes, why);
  if (!file) {
    if (why.empty()) abort();
    return;
  }
  if (file->format.empty()) abort();
  CheckAppend(file->chain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  CheckChain(bytes);
  if (size >= 4) CheckChain(bytes.subspan(4));
  CheckFile(bytes);
  return 0;
}
