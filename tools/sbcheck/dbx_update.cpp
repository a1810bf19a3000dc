/*
 * Appends the signature lists of an update to a serialised chain, leaving out entries that are
 * held already. The existing bytes pass through unchanged, and each update list is filtered
 * against the parsed existing lists, the earlier lists of the update and the entries just kept
 * from the same list. What survives is written as a list with a recomputed size. `existing` and
 * `existing_chain` must describe the same data, since duplicates are looked up in the first and
 * the output begins with the second.
 */
#include "tools/sbcheck/dbx_update.h"

#include <algorithm>
#include <cstring>

namespace sbcheck {

namespace {

// Equal entries count as duplicates only under lists of the same type and signature size.
bool SameType(const SignatureList &a, const SignatureList &b) {
  return std::memcmp(&a.type, &b.type, sizeof a.type) == 0 && a.signature_size == b.signature_size;
}

bool SameEntry(const SignatureEntry &a, const SignatureEntry &b) {
  return std::memcmp(&a.owner, &b.owner, sizeof a.owner) == 0 && a.data == b.data;
}

void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

}  // namespace

AppendResult AppendSignatureLists(const std::vector<SignatureList> &existing,
                                  std::span<const uint8_t> existing_chain,
                                  const std::vector<SignatureList> &update) {
  AppendResult result;
  result.chain.assign(existing_chain.begin(), existing_chain.end());
  // What the variable holds as the append goes on: an update repeating an entry adds it once.
  std::vector<const SignatureList *> held;
  for (const auto &list : existing) held.push_back(&list);
  for (const auto &list : update) {
    std::vector<const SignatureEntry *> kept;
    for (const auto &entry : list.entries) {
      bool present = false;
      for (const SignatureList *other : held)
        if (SameType(*other, list))
          for (const auto &e : other->entries) present = present || SameEntry(e, entry);
      for (const SignatureEntry *e : kept) present = present || SameEntry(*e, entry);
      if (present) {
        ++result.already_present;
      } else {
        kept.push_back(&entry);
      }
    }
    // The whole list joins the set, dropped entries too; those are held elsewhere already, so they
    // cause no false match.
    held.push_back(&list);
    if (kept.empty()) continue;
    // An offset rather than a pointer, because the resize and the inserts below may move the
    // buffer.
    const size_t at = result.chain.size();
    const size_t headers = 28 + list.header_size;
    result.chain.resize(at + headers);
    std::memcpy(result.chain.data() + at, &list.type, sizeof list.type);
    // The size follows the kept count: no list header, a signature size of 48 and 2 kept entries
    // give 28 + 0 + 96 = 124.
    Put32(result.chain, at + 16, static_cast<uint32_t>(headers + kept.size() * list.signature_size));
    Put32(result.chain, at + 20, list.header_size);
    Put32(result.chain, at + 24, list.signature_size);
    std::copy(list.header.begin(), list.header.end(),
              result.chain.begin() + static_cast<std::ptrdiff_t>(at + 28));
    for (const SignatureEntry *entry : kept) {
      const auto *owner = reinterpret_cast<const uint8_t *>(&entry->owner);
      result.chain.insert(result.chain.end(), owner, owner + sizeof entry->owner);
      result.chain.insert(result.chain.end(), entry->data.begin(), entry->data.end());
    }
    result.added += kept.size();
  }
  return result;
}

}  // namespace sbcheck
