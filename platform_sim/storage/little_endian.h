// Little-endian fields of on-disk structures, read from and written to byte buffers whose
// bounds the caller has checked.
#pragma once

#include <cstdint>
#include <cstring>

#include "firmware_support/uefi/base.h"

namespace sim::storage {

inline uint16_t Le16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}
inline uint64_t Le64(const uint8_t *p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}
// GUIDs are stored on disk in the byte order of EFI_GUID in memory.
inline EFI_GUID LeGuid(const uint8_t *p) {
  EFI_GUID g;
  std::memcpy(&g, p, sizeof g);
  return g;
}

inline void PutLe16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t *p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v)), PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void PutLe64(uint8_t *p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v)), PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace sim::storage
