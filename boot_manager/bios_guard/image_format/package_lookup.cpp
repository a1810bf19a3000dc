/*
 * Locates a package by walking the package area from its start, since each package's length is
 * known only from its own header. Each call walks again from package 0. The result points into the
 * image, which must outlive it, and stays zeroed when the package is not found.
 */
#include "boot_manager/bios_guard/image_format/package_lookup.h"

#include "firmware_support/memory.h"

EFI_STATUS FindPackage(const PfatImage &Image, UINTN Index, PfatPackage *Package,
                       PfatDiagnostic *Diagnostic) {
  ZeroBytes(Package, sizeof(*Package));
  const UINT64 area = PfatHeaderSize(Image);
  if (area > Image.Size) return PfatFail(Diagnostic, EFI_NOT_FOUND, PfatFault::HeaderBeyondImage, 0);
  const UINT64 available = Image.Size - area;
  UINT64 offset = 0;  // within the area
  for (UINTN k = 0;; ++k) {
    // The offset never exceeds the available bytes, because each step was checked to fit, so the
    // subtraction cannot wrap.
    if (offset >= kPfatHeaderLimit || available - offset < kPfatPackageHeaderSize)
      return PfatFail(Diagnostic, EFI_NOT_FOUND, PfatFault::PackageMissing, area + offset);
    const UINT8 *header = Image.Bytes + area + offset;
    const UINT32 script = ReadUnaligned32(header + kPfatScriptSizeOffset);
    const UINT32 data = ReadUnaligned32(header + kPfatDataSizeOffset);
    // Widened to 64 bits so that two large 32-bit sizes cannot wrap and pass the check below.
    const UINT64 size = kPfatPackageFixedSize + static_cast<UINT64>(script) + data;
    if (available - offset < size)
      return PfatFail(Diagnostic, EFI_NOT_FOUND, PfatFault::PackageMissing, area + offset);
    if (k == Index) {
      Package->Offset = area + offset;
      Package->ScriptSize = script;
      Package->DataSize = data;
      Package->BodySize = size - kPfatCertificateSize;
      Package->Body = header;
      // The certificate closes the package, right behind header, script and data.
      Package->Certificate = header + Package->BodySize;
      return EFI_SUCCESS;
    }
    offset += size;
  }
}
