// The _ORVPFAT readers over any bytes: the header, the flash order, the write plan with and
// without Top Swap, the package walk, the fit check, and pfat-inspect's reports of the same
// bytes. Every region name copied must be freed again (the leak check of the run sees it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boot_manager/bios_guard/flashing/guard_memory.h"
#include "boot_manager/bios_guard/flashing/write_plan.h"
#include "boot_manager/bios_guard/image_format/flash_order.h"
#include "boot_manager/bios_guard/image_format/package_lookup.h"
#include "boot_manager/bios_guard/image_format/pfat_header.h"
#include "tools/devpath/host_pool.h"
#include "tools/pfat-inspect/inspection.h"
#include "tools/pfat-inspect/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool pool = (InstallHostPool(), true);
  (void)pool;
  // An exact-size copy, so the sanitizer catches any read past the image.
  std::vector<uint8_t> bytes(data, data + size);
  const PfatImage image = {bytes.empty() ? nullptr : bytes.data(), bytes.size()};

  PfatRegionTable table;
  PfatDiagnostic diagnostic = {};
  if (!EFI_ERROR(ParsePfatHeader(image, &table, &diagnostic))) {
    if (table.Count > kPfatMaxRegions || table.TotalPackages > kPfatMaxPackages) __builtin_trap();
    PfatFlashOrder order;
    const EFI_STATUS order_status = ReadFlashOrder(image, &order, &diagnostic);
    if (!EFI_ERROR(order_status) && order.Count > kPfatMaxOrderPairs) __builtin_trap();
    BiosGuardMemory memory = {};
    DescribeBiosGuardMemory({0x80000000, 1, 0x880}, &memory);
    for (BOOLEAN top_swap : {FALSE, TRUE}) {
      PfatWritePlan plan;
      PlanPfatWrites(table, PfatTypeLetter(image), EFI_ERROR(order_status) ? nullptr : &order, order_status,
                     top_swap, &plan);
      bool seen[kPfatMaxRegions] = {};
      for (UINTN e = 0; e < plan.Count; ++e) {
        if (plan.Entries[e] >= table.Count || seen[plan.Entries[e]]) __builtin_trap();  // each entry once
        seen[plan.Entries[e]] = true;
        const PfatRegion &region = table.Regions[plan.Entries[e]];
        for (UINTN k = 0; k < region.PackageCount; ++k) {
          PfatPackage package;
          if (EFI_ERROR(FindPackage(image, region.FirstPackage + k, &package, nullptr))) break;
          if (package.Offset + package.BodySize + kPfatCertificateSize > image.Size) __builtin_trap();
          CheckPackageFits(memory, package);
        }
      }
    }
    EmptyPfatRegionTable(&table);
  }

  const pfat::Inspection inspection = pfat::Inspect(bytes);
  (void)pfat::TextReport(inspection, "fuzz");
  (void)pfat::JsonReport(inspection, "fuzz").dump();
  return 0;
}
