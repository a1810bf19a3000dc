// The signatures sbcheck explains a verdict with, over PE-like buffers: found where the driver
// finds its certificate table, each inside the table, in file order, and the very signatures
// the driver's own walk yields from that table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "image_security/certificate_table.h"
#include "tools/sbcheck/image_signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::span<const uint8_t> image(data, size);
  const std::vector<sbcheck::ImageSignature> signatures = sbcheck::ImageSignatures(image);
  const auto table = sbcheck::CertificateTableOf(image);
  if (!table) {
    if (!signatures.empty()) abort();
    return 0;
  }
  CertificateTableWalk walk;
  BeginCertificateWalk(&walk, data, table->start, table->size);
  const UINT8 *p7 = nullptr;
  UINTN p7_size = 0;
  size_t index = 0, previous_end = table->start;
  for (; NextCertificateSignature(&walk, &p7, &p7_size); StepCertificateWalk(&walk), ++index) {
    if (index >= signatures.size()) abort();
    const sbcheck::ImageSignature &s = signatures[index];
    if (s.offset != static_cast<size_t>(p7 - data) || s.size != p7_size) abort();
    if (s.offset < previous_end || s.offset + s.size > uint64_t{table->start} + table->size) abort();
    previous_end = s.offset + s.size;
  }
  if (index != signatures.size()) abort();
  return 0;
}
