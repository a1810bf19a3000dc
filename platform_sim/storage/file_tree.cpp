/*
 * Matches a looked-up name against an entry, trying the short alias only when one exists.
 */
#include "platform_sim/storage/file_tree.h"

#include "platform_sim/storage/fat_names.h"

namespace sim::storage {

bool FileTreeEntry::Answers(std::u16string_view wanted) const {
  return SameFileName(name, wanted) || (!shortName.empty() && SameFileName(shortName, wanted));
}

}  // namespace sim::storage
