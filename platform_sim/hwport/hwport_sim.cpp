// The hwport stand-in: TVIO_* over a simulated machine with a flash part, physical memory blocks
// (32-bit physical and linear addresses), SMM communication of both revisions, a debug log and the
// firmware's SMI handlers (OFBD 0x26, BIOS Guard 0x1D-0x1F, a configurable whole-image SMI).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "platform_sim/hwport/bulk_memory.h"
#include "platform_sim/hwport/debug_format.h"
#include "platform_sim/hwport/debug_log.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/low_memory.h"

namespace {
constexpr UINT32 kNone = 0xFFFFFFFF;
constexpr UINT32 kOfbdSmi = 0x26;
constexpr UINT32 kBgUploadSmi = 0x1D;
constexpr UINT32 kBgStatusSmi = 0x1E;
constexpr UINT32 kBgCommandSmi = 0x1F;

struct Block {
  UINT32 physical;
  UINT32 size;
  UINT8 *linear;
};

struct RomData {
  UINT32 size;
  bool mapped;
};

// What the whole-image SMI was handed. An accepted buffer is the firmware's from then on: it is
// viewed where it lies (the library does not write it again) and copied only when freed. A refused
// one is copied at once, as the library fills it again for the next attempt.
struct WholeImage {
  ByteStore copy;
  const UINT8 *view = nullptr;
  UINT32 viewPhysical = 0;
  UINT32 viewSize = 0;
};

struct Machine {
  FlashStore flash;
  std::map<UINT32, Block> blocks;  // by physical address
  UINT32 nextPhysical = 0x20000000;
  std::map<void *, RomData> romData;
  DebugLog log;
  bool echo = false;

  UINT32 settings[16] = {};
  UINT32 counters[32] = {};
  UINT32 smiCounts[256] = {};

  ByteStore ofbdImage;
  UINT32 ofbdNextOffset = 0;
  bool ofbdInOrder = true;
  UINT32 ofbdPieceIndex = 0;
  ByteStore bgCapsule;
  UINT32 bgPieceIndex = 0;
  WholeImage wholeImage;
};

Machine *gMachine = nullptr;

Machine &M() {
  if (gMachine == nullptr) {
    gMachine = new Machine();
    gMachine->settings[HWSIM_FAILING_SMI] = kNone;
    gMachine->settings[HWSIM_STATUS_STUCK_AT_PIECE] = kNone;
  }
  return *gMachine;
}

UINT32 Setting(HwSimSetting s) {
  return M().settings[s];
}
UINT32 &Counter(HwSimCounter c) {
  return M().counters[c];
}

UINT32 Read32(const UINT8 *p) {
  return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
         static_cast<UINT32>(p[3]) << 24;
}
UINT64 Read64(const UINT8 *p) {
  return Read32(p) | static_cast<UINT64>(Read32(p + 4)) << 32;
}

// The firmware's view of physical memory: `length` bytes at `physical` inside one block.
UINT8 *Physical(UINT64 physical, UINT32 length) {
  Machine &m = M();
  if (physical > 0xFFFFFFFFu) return nullptr;
  auto it = m.blocks.upper_bound(static_cast<UINT32>(physical));
  if (it == m.blocks.begin()) return nullptr;
  --it;
  const Block &b = it->second;
  UINT64 end = physical + length;
  if (physical < b.physical || end > static_cast<UINT64>(b.physical) + b.size) return nullptr;
  return b.linear + (physical - b.physical);
}

const Block *BlockAt(UINT32 physical) {
  auto it = M().blocks.find(physical);
  return it == M().blocks.end() ? nullptr : &it->second;
}

bool NewBlock(UINT32 size, UINT32 *physical, UINT32 *linear) {
  Machine &m = M();
  if (size == 0) return false;
  void *memory = AllocateLowMemory(size);
  if (memory == nullptr) return false;
  UINT32 rounded = (size + 0xFFF) & ~0xFFFu;
  Block b{m.nextPhysical, size, static_cast<UINT8 *>(memory)};
  m.nextPhysical += rounded + 0x1000;  // a gap, so that overruns do not reach the next block
  m.blocks[b.physical] = b;
  *physical = b.physical;
  *linear = PointerValue(memory);
  return true;
}

bool StuckPiece(UINT32 index) {
  return Setting(HWSIM_STATUS_STUCK_AT_PIECE) == index;
}

// SMI 0x26: the OFBD request buffer.
bool OfbdHandler(UINT32 physical) {
  Machine &m = M();
  UINT8 *record = Physical(physical, 0x3A);
  if (record == nullptr || Read32(record) != 0x4442464F) return false;
  Counter(HWSIM_OFBD_LAST_FLAGS) = Read32(record + 0x08);
  Counter(HWSIM_OFBD_LAST_KIND) = record[0x12];
  if (record[0x16] == 2) {
    UINT32 offset = Read32(record + 0x24);
    UINT32 length = Read32(record + 0x28);
    const UINT8 *piece = length <= 0x1000 ? Physical(Read64(record + 0x1C), length) : nullptr;
    if (piece == nullptr) return true;  // status stays set: piece refused
    if (offset != m.ofbdNextOffset) m.ofbdInOrder = false;
    m.ofbdImage.Write(offset, piece, length);
    m.ofbdNextOffset = offset + length;
    ++Counter(HWSIM_OFBD_PIECES);
    if (!StuckPiece(m.ofbdPieceIndex++)) record[0x2C] = 0;
    return true;
  }
  if (record[0x16] == 8) {
    ++Counter(HWSIM_OFBD_REQUEST8);
    UINT32 size = Read32(record + 0x31);
    // The image must have arrived whole, in order, exactly `size` bytes, before it is taken over.
    bool whole = record[0x1C] == 2 && Read32(record + 0x1D) == 7 && m.ofbdInOrder && size != 0 &&
                 m.ofbdImage.size() == size && m.ofbdNextOffset == size;
    bool accepted = whole && Setting(HWSIM_REJECT_IMAGE) == 0;
    record[0x39] = accepted ? 0 : 1;
    if (accepted) Counter(HWSIM_OFBD_ACCEPTED_SIZE) = size;
    m.ofbdNextOffset = 0;
    m.ofbdInOrder = true;
    m.ofbdPieceIndex = 0;
    if (!accepted) m.ofbdImage.clear();
    return true;
  }
  return false;
}

bool BgUploadHandler(UINT32 physical) {
  Machine &m = M();
  UINT8 *record = Physical(physical, 17);
  if (record == nullptr || record[16] != 1) return false;
  UINT32 offset = Read32(record + 8);
  UINT32 length = Read32(record + 12);
  const UINT8 *piece = length <= 0x1000 ? Physical(Read64(record), length) : nullptr;
  if (piece == nullptr) return true;
  if (offset == 0) m.bgCapsule.clear();
  m.bgCapsule.Write(offset, piece, length);
  ++Counter(HWSIM_BG_PIECES);
  if (!StuckPiece(m.bgPieceIndex++)) record[16] = 0;
  return true;
}

bool BgStatusHandler(UINT32 physical) {
  UINT8 *status = Physical(physical, 259);
  if (status == nullptr) return false;
  ++Counter(HWSIM_BG_STATUS_QUERIES);
  bool active = Setting(HWSIM_BIOS_GUARD_ACTIVE) != 0;
  status[0] = active ? 1 : 0;
  status[1] = active ? 1 : 0;
  return true;
}

bool BgCommandHandler(UINT32 physical) {
  Machine &m = M();
  UINT8 *record = Physical(physical, 34);
  if (record == nullptr) return false;
  ++Counter(HWSIM_BG_COMMANDS);
  UINT32 size = Read32(record + 21);
  Counter(HWSIM_BG_LAST_OPERATION) = record[0];
  Counter(HWSIM_BG_LAST_SIZE) = size;
  bool ok = (record[0] == 2 || record[0] == 4) && Read32(record + 1) == 7 && size != 0 &&
            Setting(HWSIM_REJECT_IMAGE) == 0 && (m.bgCapsule.empty() || m.bgCapsule.size() == size);
  record[29] = ok ? 0 : 1;
  m.bgPieceIndex = 0;
  return true;
}

bool WholeImageHandler(UINT32 physical) {
  const Block *b = BlockAt(physical);
  if (b == nullptr) return false;
  ++Counter(HWSIM_WHOLE_IMAGE_CALLS);
  WholeImage &w = M().wholeImage;
  bool accepted = Setting(HWSIM_REJECT_IMAGE) == 0;
  if (accepted) {
    w.copy.clear();
    w.view = b->linear;
    w.viewPhysical = b->physical;
    w.viewSize = b->size;
  } else {
    w.copy.Assign(b->linear, b->size);
    w.view = nullptr;
  }
  return accepted;
}

// Before a block goes, a view of it becomes a copy.
void KeepWholeImageOf(const Block &b) {
  WholeImage &w = M().wholeImage;
  if (w.view == nullptr || w.viewPhysical != b.physical) return;
  w.copy.Assign(w.view, w.viewSize);
  w.view = nullptr;
}
}  // namespace

extern "C" {
void FA_CALL TVIO_SendDebugString(const WCHAR16 *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DebugLog &log = M().log;
  log.Begin();
  FormatDebugLine(format, arguments, &log);
  const char *line = log.End();
  va_end(arguments);
  if (M().echo) fprintf(stderr, "%s\n", line);
}

UINT32 FA_CALL TVIO_AllocateMemory(UINT32 size, UINT32 *physicalAddress, UINT32 *linearAddress) {
  UINT32 call = ++Counter(HWSIM_ALLOCATIONS);
  if (physicalAddress == nullptr || linearAddress == nullptr) return 0;
  *physicalAddress = 0;
  *linearAddress = 0;
  if (Setting(HWSIM_FAIL_ALLOCATION_AT) == call) return 0;
  return NewBlock(size, physicalAddress, linearAddress) ? 1 : 0;
}

void FA_CALL TVIO_FreeMemory(UINT32 physicalAddress, UINT32 linearAddress) {
  Machine &m = M();
  auto it = m.blocks.find(physicalAddress);
  if (it == m.blocks.end() || PointerValue(it->second.linear) != linearAddress) {
    fprintf(stderr, "hwport: TVIO_FreeMemory(%X, %X) of no block\n", physicalAddress, linearAddress);
    abort();
  }
  KeepWholeImageOf(it->second);
  FreeLowMemory(it->second.linear, it->second.size);
  m.blocks.erase(it);
}

UINT32 FA_CALL TVIO_GetROMData(void **data, UINT32 size, UINT32 offset) {
  Machine &m = M();
  UINT32 call = ++Counter(HWSIM_ROM_READS);
  Counter(HWSIM_LAST_ROM_SIZE) = size;
  Counter(HWSIM_LAST_ROM_OFFSET) = offset;
  if (data == nullptr) return 0;
  *data = nullptr;
  if (Setting(HWSIM_FAIL_ROM_READ) != 0 || Setting(HWSIM_FAIL_ROM_READ_AT) == call) return 0;
  if (size == 0 || static_cast<UINT64>(offset) + size > m.flash.size()) return 0;
  bool mapped = false;
  void *copy = m.flash.Copy(offset, size, &mapped);
  if (copy == nullptr) return 0;
  m.romData[copy] = {size, mapped};
  *data = copy;
  return 1;
}

void FA_CALL TVIO_FreeROMData(void *data) {
  Machine &m = M();
  auto it = m.romData.find(data);
  if (it == m.romData.end()) {
    fprintf(stderr, "hwport: TVIO_FreeROMData of no block\n");
    abort();
  }
  FlashStore::Release(data, it->second.size, it->second.mapped);
  m.romData.erase(it);
}

UINT32 FA_CALL TVIO_SmiFlash(UINT32 smiNumber, UINT32 physicalAddress) {
  Machine &m = M();
  ++Counter(HWSIM_SMI_CALLS);
  ++m.smiCounts[smiNumber & 0xFF];
  if (Setting(HWSIM_FAILING_SMI) == smiNumber) return 0;
  UINT32 wholeImage = Setting(HWSIM_WHOLE_IMAGE_SMI);
  if (wholeImage != 0 && smiNumber == wholeImage) return WholeImageHandler(physicalAddress) ? 1 : 0;
  switch (smiNumber) {
    case kOfbdSmi:
      return OfbdHandler(physicalAddress) ? 1 : 0;
    case kBgUploadSmi:
      return BgUploadHandler(physicalAddress) ? 1 : 0;
    case kBgStatusSmi:
      return BgStatusHandler(physicalAddress) ? 1 : 0;
    case kBgCommandSmi:
      return BgCommandHandler(physicalAddress) ? 1 : 0;
    default:
      return 0;
  }
}

UINT32 FA_CALL TVIO_SmmLock(SmmRequest1 *request) {
  ++Counter(HWSIM_SMM_LOCK_CALLS);
  if (request == nullptr || Setting(HWSIM_FAIL_SMM_LOCK) != 0) return 0;
  if (request->Signature != 0xD9 || request->Operation != kSmmOperationObtain || request->One != 1) return 0;
  UINT32 physical = 0, linear = 0;
  if (!NewBlock(request->Size, &physical, &linear)) return 0;
  request->PhysicalAddress = physical;
  request->LinearAddress = linear;
  return 1;
}

UINT32 FA_CALL TVIO_SmmUnlock(SmmRequest1 *request) {
  return 0;
}

UINT32 FA_CALL TVIO_SmmControl(SmmControlRecord *request) {
  if (request == nullptr || Setting(HWSIM_FAIL_SMM_CONTROL) != 0) return 0;
  Counter(HWSIM_SMM_LAST_REVISION) = request->Revision;
  if (request->OperationStatus == kSmmOperationObtain) {
    ++Counter(HWSIM_SMM_CONTROL_OBTAIN);
    UINT32 physical = 0, linear = 0;
    if (request->One != 1 || !NewBlock(request->SizeOrValue, &physical, &linear)) {
      request->OperationStatus = 1;
      return 1;
    }
    request->BufferPhysical = physical;
    request->BufferLinear = linear;
    request->BufferValid = 1;
    request->OperationStatus = 0;
    return 1;
  }
  if (request->OperationStatus == kSmmOperationAnnounce) {
    ++Counter(HWSIM_SMM_CONTROL_ANNOUNCE);
    Counter(HWSIM_LAST_ANNOUNCED_VALUE) = request->SizeOrValue;
    UINT64 address = request->AddressLow | request->AddressHigh << 32;
    return Physical(address, 1) != nullptr ? 1 : 0;
  }
  return 0;
}

void FA_CALL HWSIM_Reset() {
  Machine &m = M();
  for (auto &entry : m.blocks) FreeLowMemory(entry.second.linear, entry.second.size);
  for (auto &entry : m.romData) FlashStore::Release(entry.first, entry.second.size, entry.second.mapped);
  bool echo = m.echo;
  delete gMachine;
  gMachine = nullptr;
  M().echo = echo;
}

void FA_CALL HWSIM_SetFlash(const void *data, UINT32 size) {
  M().flash.Set(data, size);
}

void FA_CALL HWSIM_Set(UINT32 setting, UINT32 value) {
  if (setting < 16) M().settings[setting] = value;
}

UINT32 FA_CALL HWSIM_Counter(UINT32 counter) {
  Machine &m = M();
  if (counter == HWSIM_LIVE_BLOCKS) return static_cast<UINT32>(m.blocks.size());
  if (counter == HWSIM_LIVE_ROM_DATA) return static_cast<UINT32>(m.romData.size());
  return counter < 32 ? m.counters[counter] : 0;
}

UINT32 FA_CALL HWSIM_SmiCount(UINT32 smiNumber) {
  return M().smiCounts[smiNumber & 0xFF];
}

UINT32 FA_CALL HWSIM_Received(UINT32 which, const UINT8 **data) {
  Machine &m = M();
  if (which == HWSIM_WHOLE_IMAGE && m.wholeImage.view != nullptr) {
    if (data != nullptr) *data = m.wholeImage.view;
    return m.wholeImage.viewSize;
  }
  const ByteStore *v = which == HWSIM_OFBD_IMAGE    ? &m.ofbdImage
                       : which == HWSIM_BG_CAPSULE  ? &m.bgCapsule
                       : which == HWSIM_WHOLE_IMAGE ? &m.wholeImage.copy
                                                    : nullptr;
  if (v == nullptr) return 0;
  if (data != nullptr) *data = v->data();
  return static_cast<UINT32>(v->size());
}

UINT32 FA_CALL HWSIM_LogLineCount() {
  return static_cast<UINT32>(M().log.Count());
}
const char *FA_CALL HWSIM_LogLine(UINT32 index) {
  return M().log.Line(index);
}
void FA_CALL HWSIM_ClearLog() {
  M().log.Clear();
}
void FA_CALL HWSIM_EchoLog(UINT32 on) {
  M().echo = on != 0;
}
}
