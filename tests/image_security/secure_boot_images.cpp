/*
 * Builds the byte layouts the tests feed to the verifier and turns the execution table it
 * publishes back into records that can be compared. CertificateTable serialises certificate
 * entries, SignedPe copies such a table into the space a built image reserves for it, and
 * SignatureListBytes makes one list of a db or dbx variable. Append and Read copy values as raw
 * bytes, so a field may lie at an unaligned address.
 */
#include "secure_boot_images.h"

#include <cstring>

namespace istest {

namespace {

constexpr uint8_t kOwner[16] = {0x77, 0x65, 0x74, 0x65, 0x73, 0x74, 0x6f, 0x77,
                                0x6e, 0x65, 0x72, 0x00, 0x01, 0x02, 0x03, 0x04};

template <typename T>
void Append(std::vector<uint8_t> &bytes, const T &value) {
  const auto *p = reinterpret_cast<const uint8_t *>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

template <typename T>
T Read(const uint8_t *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

std::vector<uint8_t> CertificateTable(const std::vector<WinCertificate> &entries,
                                      const std::vector<uint8_t> &tail) {
  std::vector<uint8_t> table;
  for (const WinCertificate &entry : entries) {
    const size_t start = table.size();
    const bool guid = entry.type == 0x0EF1;
    // The natural length leaves the padding out: 5 data bytes of type 0x0002 give 13, while the
    // table grows by 16. A nonzero entry.length replaces this field alone, so a test can claim a
    // length the bytes do not have.
    const uint32_t natural = static_cast<uint32_t>(8 + (guid ? 16 : 0) + entry.data.size());
    Append<uint32_t>(table, entry.length != 0 ? entry.length : natural);
    Append<uint16_t>(table, 0x0200);
    Append<uint16_t>(table, entry.type);
    if (guid) Append(table, entry.certType);
    table.insert(table.end(), entry.data.begin(), entry.data.end());
    table.resize(start + ((table.size() - start + 7) & ~size_t{7}), 0);
  }
  table.insert(table.end(), tail.begin(), tail.end());
  return table;
}

PeImage SignedPe(const std::vector<uint8_t> &table, PeSpec spec) {
  spec.certificateBytes = table.size();
  PeImage image = BuildPe(spec);
  // Directory 4 is the security directory. Its address is a file offset rather than an RVA, so it
  // indexes image.bytes directly.
  const uint32_t at = image.Get<uint32_t>(image.peOffset + image.directoriesOffset + 4 * 8);
  std::memcpy(image.bytes.data() + at, table.data(), table.size());
  return image;
}

std::vector<uint8_t> SignatureListBytes(const EFI_GUID &type,
                                        const std::vector<std::vector<uint8_t>> &entries) {
  // A list has one SignatureSize, taken here from the first entry: 32-byte digests give 48, and
  // two of them a list of 28 + 96 = 124 bytes.
  const uint32_t signatureSize = static_cast<uint32_t>(16 + (entries.empty() ? 0 : entries[0].size()));
  std::vector<uint8_t> list;
  Append(list, type);
  Append<uint32_t>(list, static_cast<uint32_t>(sizeof(EFI_SIGNATURE_LIST) + signatureSize * entries.size()));
  Append<uint32_t>(list, 0);
  Append<uint32_t>(list, signatureSize);
  for (const std::vector<uint8_t> &entry : entries) {
    list.insert(list.end(), kOwner, kOwner + sizeof kOwner);
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

std::vector<ExecutionRecord> DecodeExecutionTable(const void *table) {
  std::vector<ExecutionRecord> records;
  if (table == nullptr) return records;
  const auto *base = static_cast<const uint8_t *>(table);
  const uint64_t count = Read<uint64_t>(base);
  const uint8_t *entry = base + sizeof(uint64_t);
  for (uint64_t i = 0; i < count; ++i) {
    ExecutionRecord record{};
    record.action = Read<uint32_t>(entry);
    const uint32_t infoSize = Read<uint32_t>(entry + 4);
    const uint8_t *at = entry + 8;
    for (char16_t c; (c = Read<char16_t>(at)) != 0; at += 2) record.name.push_back(c);
    at += 2;
    const uint8_t *path = at;
    // The path includes its end node, so the step by length comes before the loop is left.
    for (;;) {
      const uint16_t length = Read<uint16_t>(at + 2);
      const bool end = at[0] == 0x7F && at[1] == 0xFF;
      at += length;
      if (end) break;
    }
    record.path.assign(path, at);
    // infoSize counts from the start of the entry; bytes left between the path and entryEnd are
    // the signature list.
    const uint8_t *entryEnd = entry + infoSize;
    record.hasList = at < entryEnd;
    if (record.hasList) {
      record.listType = Read<EFI_GUID>(at);
      const uint32_t listSize = Read<uint32_t>(at + 16);
      const uint32_t headerSize = Read<uint32_t>(at + 20);
      const uint32_t signatureSize = Read<uint32_t>(at + 24);
      const uint8_t *data = at + sizeof(EFI_SIGNATURE_LIST) + headerSize + 16;
      if (signatureSize >= 16 && listSize >= sizeof(EFI_SIGNATURE_LIST) + headerSize + signatureSize)
        record.listData.assign(data, data + (signatureSize - 16));
    }
    records.push_back(record);
    entry = entryEnd;
  }
  return records;
}

}  // namespace istest
