/*
 * Runs the driver's parsers over an image in memory and copies what they yield into an Inspection
 * that owns all its data. Inspect goes in stages: type letter, header, regions, flash order, two
 * write plans, then the packages. A bad type or header ends it early with malformed set; later
 * faults are recorded beside the results and the run goes on.
 */
#include "tools/pfat-inspect/inspection.h"

#include "boot_manager/bios_guard/flashing/write_plan.h"
#include "boot_manager/bios_guard/image_format/flash_order.h"
#include "boot_manager/bios_guard/image_format/package_lookup.h"
#include "boot_manager/bios_guard/image_format/pfat_header.h"

namespace pfat {

namespace {

Problem ProblemOf(EFI_STATUS status, const PfatDiagnostic &diagnostic) {
  return {status, PfatFaultText(diagnostic.Fault), diagnostic.Offset};
}

// Expands each planned region into its consecutive package indices: a region with FirstPackage 3
// and PackageCount 2 adds 3 and 4.
WriteOrder OrderOf(const PfatRegionTable &table, const PfatWritePlan &plan) {
  WriteOrder order;
  order.result = plan.Result;
  for (UINTN e = 0; e < plan.Count; ++e) {
    const PfatRegion &region = table.Regions[plan.Entries[e]];
    order.regions.push_back(plan.Entries[e]);
    for (unsigned k = 0; k < region.PackageCount; ++k) order.packages.push_back(region.FirstPackage + k);
  }
  return order;
}

// Region names are bytes from the image: printable ASCII as it is, anything else as \xNN, so
// that both reports stay valid text.
std::string Printable(const CHAR8 *name, UINTN length) {
  std::string out;
  for (UINTN i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The backslash is escaped too, as \x5C, so a literal \x41 in a name cannot be mistaken for an
    // escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::string StatusName(EFI_STATUS status) {
  struct Name {
    EFI_STATUS status;
    const char *name;
  };
  static const Name kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
  };
  for (const Name &n : kNames)
    if (n.status == status) return n.name;
  char text[32];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

Inspection Inspect(const std::vector<uint8_t> &bytes) {
  Inspection out;
  const PfatImage image = {bytes.data(), bytes.size()};
  out.image_size = bytes.size();
  out.type = PfatTypeLetter(image);
  out.header_size = PfatHeaderSize(image);

  // The update looks at the type letter before the header.
  if (out.type != 0 && !PfatTypeIsKnown(out.type)) {
    // Type and header size are already set here. A type of 0 skips this test and is left to
    // ParsePfatHeader.
    out.malformed = Problem{EFI_NOT_READY, PfatFaultText(PfatFault::UnknownType), kPfatTypeOffset};
    return out;
  }
  PfatDiagnostic diagnostic = {};
  PfatRegionTable table;
  EFI_STATUS status = ParsePfatHeader(image, &table, &diagnostic);
  if (EFI_ERROR(status)) {
    out.malformed = ProblemOf(status, diagnostic);
    return out;
  }

  for (UINTN i = 0; i < table.Count; ++i) {
    const PfatRegion &r = table.Regions[i];
    out.regions.push_back(
        {Printable(r.Name, r.NameLength), r.Flag, r.PackageCount, r.FirstPackage, r.LineOffset});
  }
  out.total_packages = static_cast<unsigned>(table.TotalPackages);

  PfatFlashOrder order = {};
  EFI_STATUS order_status = EFI_SUCCESS;
  if (PfatTypeHasFlashOrder(out.type)) {
    // Cleared so that an offset from the header parse cannot show up in a flash order problem.
    diagnostic = {};
    order_status = ReadFlashOrder(image, &order, &diagnostic);
    FlashOrder shown;
    if (EFI_ERROR(order_status)) shown.problem = ProblemOf(order_status, diagnostic);
    for (UINTN i = 0; i < order.Count; ++i) shown.positions.push_back(order.Positions[i]);
    out.flash_order = shown;
  }
  // After a failed read the planner gets null and the failing status. A type without a flash order
  // passes the zeroed order with EFI_SUCCESS.
  const PfatFlashOrder *given = EFI_ERROR(order_status) ? nullptr : &order;
  PfatWritePlan plan;
  PlanPfatWrites(table, out.type, given, order_status, FALSE, &plan);
  // Copied out before the second call reuses plan.
  out.write_order = OrderOf(table, plan);
  PlanPfatWrites(table, out.type, given, order_status, TRUE, &plan);
  out.write_order_top_swap = OrderOf(table, plan);

  // Every slot the regions refer to, up to the first that is not wholly in the image.
  std::optional<Problem> missing;
  unsigned first_missing = 0;
  const UINTN slots = PfatPackagesReferenced(table);
  for (UINTN index = 0; index < slots; ++index) {
    PfatPackage package;
    diagnostic = {};
    if (EFI_ERROR(FindPackage(image, index, &package, &diagnostic))) {
      missing = Problem{EFI_INVALID_PARAMETER, PfatFaultText(diagnostic.Fault), diagnostic.Offset};
      first_missing = static_cast<unsigned>(index);
      break;
    }
    // The loop stops at the first gap, so the list holds slots 0 to first_missing - 1 without
    // holes.
    out.packages.push_back(
        {static_cast<unsigned>(index), package.Offset, package.ScriptSize, package.DataSize});
  }
  if (table.Count == 0 || table.TotalPackages == 0) {
    out.refusal = Problem{EFI_NOT_READY, "the regions count no package", 0};
  } else if (missing) {
    // The update refuses only when a package it would write is missing.
    for (unsigned p : out.write_order.packages)
      if (p >= first_missing) {
        out.refusal = missing;
        break;
      }
  }
  // Comes last because the steps above read table.Regions; out keeps its own copies of names and
  // numbers.
  EmptyPfatRegionTable(&table);
  return out;
}

}  // namespace pfat
