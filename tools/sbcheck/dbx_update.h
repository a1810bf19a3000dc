// A revocation update applied to dbx as firmware appends it (SetVariable with
// EFI_VARIABLE_APPEND_WRITE): the update's lists follow the variable's, without the
// EFI_SIGNATURE_DATA values the variable already holds; a list left without entries is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sbcheck/signature_db.h"

namespace sbcheck {

struct AppendResult {
  std::vector<uint8_t> chain;  // the variable's data after the append
  size_t added = 0;            // entries the update added
  size_t already_present = 0;  // entries of the update the variable held already
};

// `existing` and `update` are well-formed chains (`existing` may be empty: no variable yet).
AppendResult AppendSignatureLists(const std::vector<SignatureList> &existing,
                                  std::span<const uint8_t> existing_chain,
                                  const std::vector<SignatureList> &update);

}  // namespace sbcheck
