#include "platform_sim/boot/table_crc_check.h"

#include <cstdio>
#include <cstring>

#include "platform_sim/boot/misc_services.h"

namespace sim {
namespace {

// HeaderSize comes from the table itself: a table that claims more than its structure is
// checked over its structure only, so a damaged header cannot make the check read past it.
template <typename Table>
void CheckHeader(const char *name, const Table *table, std::vector<std::string> *lines) {
  if (table == nullptr) {
    lines->push_back(std::string(name) + " is missing");
    return;
  }
  Table copy;
  std::memcpy(&copy, table, sizeof copy);
  copy.Hdr.CRC32 = 0;
  const size_t size = copy.Hdr.HeaderSize < sizeof copy ? copy.Hdr.HeaderSize : sizeof copy;
  const UINT32 computed = UefiCrc32(&copy, size);
  if (computed == table->Hdr.CRC32) return;
  char text[160];
  std::snprintf(text, sizeof text, "%s header CRC32 0x%08X does not match its contents (0x%08X)", name,
                static_cast<unsigned>(table->Hdr.CRC32), static_cast<unsigned>(computed));
  lines->push_back(text);
}

}  // namespace

std::vector<std::string> TableCrcMismatches(const EFI_SYSTEM_TABLE &systemTable) {
  std::vector<std::string> lines;
  CheckHeader("system table", &systemTable, &lines);
  CheckHeader("boot services table", systemTable.BootServices, &lines);
  CheckHeader("runtime services table", systemTable.RuntimeServices, &lines);
  return lines;
}

}  // namespace sim
