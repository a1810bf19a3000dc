// The hwport stand-in: TVIO_* over a simulated machine with a flash part, physical memory blocks
// (32-bit physical and linear addresses), SMM communication of both revisions, a debug log and the
// firmware's SMI handlers (OFBD 0x26, BIOS Guard 0x1D-0x1F, a configurable whole-image SMI, the
// region pass's commands at the software-SMI command port).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform_sim/hwport/bulk_memory.h"
#include "platform_sim/hwport/debug_format.h"
#include "platform_sim/hwport/debug_log.h"
#include "platform_sim/hwport/hwport_control.h"
#include "platform_sim/hwport/low_memory.h"
#include "platform_sim/hwport/smm_comm_table.h"

namespace {
constexpr UINT32 kNone = 0xFFFFFFFF;
constexpr UINT32 kOfbdSmi = 0x26;
constexpr UINT32 kBgUploadSmi = 0x1D;
constexpr UINT32 kBgStatusSmi = 0x1E;
constexpr UINT32 kBgCommandSmi = 0x1F;
constexpr UINT16 kSwSmiPort = 0xB2;
constexpr UINT16 kSmiDataPort = 0xE0;
constexpr UINT32 kOfbdPiece = 0x1000;
constexpr UINT32 kRegionPiece = 0x1000;
constexpr UINT32 kCommandRecordBytes = 17;
// The header of a signed capsule, as the firmware's handlers recognise it.
constexpr UINT8 kSignedCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                          0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
constexpr UINT32 kCapsuleHeaderSize = 0x800;
enum RegionCommand : UINT8 {
  kRegionBegin = 0x20,
  kRegionErase = 0x22,
  kRegionWrite = 0x23,
  kRegionEnd = 0x24
};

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

// One thing the port or the host saw: a format with up to four values, or a refusal and why. A
// pass of thousands of pieces is recorded without formatting a line each.
struct PortEventRecord {
  const char *format;
  UINT32 values[4];
  const char *why;  // a refusal's reason, for a format of "%X: %s"
};

// A piece the pass wrote (or erased and left unwritten) at a flash offset.
struct RegionWrite {
  UINT32 offset;
  UINT32 length;
  size_t at;  // in pieceBytes
  bool erasedOnly;
};

// What the command-port handler knows of the region pass under way.
struct RegionPassState {
  bool begun = false;
  UINT8 notified[kCommandRecordBytes] = {};  // the command record the host was last given
  bool notifiedAny = false;
  void *target = nullptr;
  UINT32 dataPort = kNone;      // last value written to the data port
  UINT32 transferPhysical = 0;  // named by the begin record
  bool erased = false;          // the last piece erased and not yet written
  UINT32 erasedOffset = 0;
  UINT32 erasedLength = 0;
  UINT32 writeIndex = 0;
  // The pieces as they came, one after the other, and where each goes: appending costs a copy of
  // the piece only, and the flash is laid out from them when a test asks for it.
  ByteStore pieceBytes;
  std::vector<RegionWrite> writes;
  ByteStore flash;
  bool flashLaidOut = true;
  std::vector<PortEventRecord> events;
  std::vector<std::string> shown;  // events as text, made when asked for
};

// The flash part as the firmware writes it: a copy of the part made at the first write.
// TVIO_GetROMData goes on reading the part as it was set, the firmware that is running, as it
// would until the reset that starts the new one.
struct WrittenFlash {
  bool written = false;
  ByteStore bytes;
};

struct Machine {
  FlashStore flash;
  WrittenFlash written;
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
  UINT32 ofbdLastLength = kOfbdPiece;  // a short piece ends the stream
  UINT32 ofbdPieceIndex = 0;
  UINT32 smmCommBuffer = 0;  // physical address of the revision-2 buffer handed out
  ByteStore bgCapsule;
  UINT32 bgPieceIndex = 0;
  WholeImage wholeImage;
  RegionPassState region;
};

Machine *gMachine = nullptr;

Machine &M() {
  if (gMachine == nullptr) {
    gMachine = new Machine();
    gMachine->settings[HWSIM_FAILING_SMI] = kNone;
    gMachine->settings[HWSIM_STATUS_STUCK_AT_PIECE] = kNone;
    gMachine->settings[HWSIM_CORRUPT_REGION_PIECE] = kNone;
    gMachine->counters[HWSIM_OFBD_REFUSED_FIELD] = kNone;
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
UINT16 Read16(const UINT8 *p) {
  return static_cast<UINT16>(p[0] | p[1] << 8);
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

// `length` bytes at `offset` of the flash part; what would run past the part is not written.
void WriteFlash(UINT32 offset, const UINT8 *data, UINT32 length) {
  Machine &m = M();
  const size_t part = m.flash.size();
  if (offset > part || length > part - offset) return;
  if (!m.written.written) {
    m.written.bytes.Assign(m.flash.data(), part);
    m.written.written = true;
  }
  m.written.bytes.Write(offset, data, length);
}

// An image the firmware took over, applied: its flash image is what follows a signed capsule's
// header (from ImageDataOffset up to CapsuleImageSize) or, without one, the image itself. One at
// least as large as the part fills it from its start (what lies beyond is not flash); a smaller
// one is a BIOS region and ends at the part's top, where the BIOS region lies.
void ApplyImage(const UINT8 *image, UINT32 size) {
  UINT32 start = 0, end = size;
  if (size >= 30 && memcmp(image, kSignedCapsuleGuid, 16) == 0 && Read32(image + 16) == kCapsuleHeaderSize) {
    start = Read16(image + 28);
    end = Read32(image + 24) < size ? Read32(image + 24) : size;
    if (start >= end) return;
  }
  const UINT32 part = static_cast<UINT32>(M().flash.size());
  const UINT32 length = end - start;
  if (length >= part)
    WriteFlash(0, image + start, part);
  else
    WriteFlash(part - length, image + start, length);
}

// A piece of the region pass at its offset in the BIOS region, the top of the part.
void WriteRegionPiece(UINT32 offset, const UINT8 *data, UINT32 length) {
  const UINT32 part = static_cast<UINT32>(M().flash.size());
  const UINT32 region = Setting(HWSIM_BIOS_REGION_SIZE);
  const UINT32 base = region == 0 || region > part ? 0 : part - region;
  if (offset > part - base) return;
  WriteFlash(base + offset, data, length);
}

// A field of the OFBD record that the firmware relies on, and the one value it takes.
struct OfbdField {
  UINT32 offset;
  UINT32 width;
  UINT32 value;
};
constexpr OfbdField kOfbdHeader[] = {
    {0x00, 4, 0x4442464F},                     // "OFBD"
    {0x04, 2, 0x0210},     {0x06, 2, 0x001C},  // where the request data starts
    {0x0C, 2, 0},          {0x0E, 2, 0x0012}, {0x10, 2, 0},
};
// Request 8 carries a BIOS Guard command record at 0x1C: operation 2, then 7, then eight zero bytes.
constexpr OfbdField kOfbdRequest8[] = {
    {0x1C, 1, 2},
    {0x1D, 4, 7},
    {0x21, 4, 0},
    {0x25, 4, 0},
};
// The flags at 0x08 and the kind at 0x12 go together: BIOS Guard boards, other boards.
struct OfbdKind {
  UINT32 flags;
  UINT8 kind;
};
constexpr OfbdKind kOfbdKinds[] = {{0x00400000, 0x72}, {0x00000040, 0x70}};

UINT32 FieldValue(const UINT8 *record, const OfbdField &f) {
  return f.width == 1   ? record[f.offset]
         : f.width == 2 ? Read16(record + f.offset)
                        : Read32(record + f.offset);
}

// Offset of the first field not as the firmware takes it; kNone when all are.
template <size_t N>
UINT32 WrongField(const UINT8 *record, const OfbdField (&fields)[N]) {
  for (const OfbdField &f : fields) {
    if (FieldValue(record, f) != f.value) return f.offset;
  }
  return kNone;
}

UINT32 WrongHeaderField(const UINT8 *record) {
  UINT32 wrong = WrongField(record, kOfbdHeader);
  if (wrong != kNone) return wrong;
  for (const OfbdKind &k : kOfbdKinds) {
    if (Read32(record + 0x08) == k.flags) return record[0x12] == k.kind ? kNone : 0x12;
  }
  return 0x08;
}

// The firmware's answer to a request it does not take: the status byte says not done.
bool RefuseOfbd(UINT8 *record, UINT32 statusOffset, UINT32 field) {
  record[statusOffset] = 1;
  ++Counter(HWSIM_OFBD_REFUSALS);
  Counter(HWSIM_OFBD_REFUSED_FIELD) = field;
  return true;
}

// The next piece starts a new image; an image taken over stays for the test to compare.
void RestartOfbdStream(bool keepImage = false) {
  Machine &m = M();
  if (!keepImage) m.ofbdImage.clear();
  m.ofbdNextOffset = 0;
  m.ofbdLastLength = kOfbdPiece;
  m.ofbdPieceIndex = 0;
}

// Request 2: one piece of the image, in order; a piece at offset 0 starts the image again.
bool OfbdLoadPiece(UINT8 *record) {
  Machine &m = M();
  UINT32 wrong = WrongHeaderField(record);
  if (wrong != kNone) return RefuseOfbd(record, 0x2C, wrong);
  if (record[0x2C] != 1) return RefuseOfbd(record, 0x2C, 0x2C);
  UINT32 offset = Read32(record + 0x24);
  UINT32 length = Read32(record + 0x28);
  if (length == 0 || length > kOfbdPiece) return RefuseOfbd(record, 0x2C, 0x28);
  if (offset == 0) RestartOfbdStream();
  if (offset != m.ofbdNextOffset || m.ofbdLastLength != kOfbdPiece) return RefuseOfbd(record, 0x2C, 0x24);
  const UINT8 *piece = Physical(Read64(record + 0x1C), length);
  if (piece == nullptr) return RefuseOfbd(record, 0x2C, 0x1C);
  m.ofbdImage.Write(offset, piece, length);
  m.ofbdNextOffset = offset + length;
  m.ofbdLastLength = length;
  ++Counter(HWSIM_OFBD_PIECES);
  if (!StuckPiece(m.ofbdPieceIndex++)) record[0x2C] = 0;
  return true;
}

// Request 8: the image, arrived whole and exactly `size` bytes long, is taken over.
bool OfbdSetFlashUpdateMethod(UINT8 *record) {
  Machine &m = M();
  ++Counter(HWSIM_OFBD_REQUEST8);
  UINT32 wrong = WrongHeaderField(record);
  if (wrong == kNone) wrong = WrongField(record, kOfbdRequest8);
  UINT32 size = Read32(record + 0x31);
  if (wrong == kNone && (size == 0 || m.ofbdImage.size() != size || m.ofbdNextOffset != size)) wrong = 0x31;
  if (wrong != kNone) {
    RefuseOfbd(record, 0x39, wrong);
    RestartOfbdStream();
    return true;
  }
  bool accepted = Setting(HWSIM_REJECT_IMAGE) == 0;
  record[0x39] = accepted ? 0 : 1;
  if (accepted) {
    Counter(HWSIM_OFBD_ACCEPTED_SIZE) = size;
    ApplyImage(m.ofbdImage.data(), size);
  }
  RestartOfbdStream(accepted);
  return true;
}

// SMI 0x26: the OFBD request buffer.
bool OfbdHandler(UINT32 physical) {
  UINT8 *record = Physical(physical, 0x3A);
  if (record == nullptr || Read32(record) != 0x4442464F) return false;
  Counter(HWSIM_OFBD_LAST_FLAGS) = Read32(record + 0x08);
  Counter(HWSIM_OFBD_LAST_KIND) = record[0x12];
  if (record[0x16] == 2) return OfbdLoadPiece(record);
  if (record[0x16] == 8) return OfbdSetFlashUpdateMethod(record);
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
  if (ok && !m.bgCapsule.empty()) ApplyImage(m.bgCapsule.data(), size);
  return true;
}

bool WholeImageHandler(UINT32 physical) {
  const Block *b = BlockAt(physical);
  if (b == nullptr) return false;
  ++Counter(HWSIM_WHOLE_IMAGE_CALLS);
  WholeImage &w = M().wholeImage;
  bool accepted = Setting(HWSIM_REJECT_IMAGE) == 0;
  if (accepted) {
    ApplyImage(b->linear, b->size);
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
void PortEvent(const char *format, UINT32 a = 0, UINT32 b = 0, UINT32 c = 0, UINT32 d = 0) {
  M().region.events.push_back({format, {a, b, c, d}, nullptr});
}

// An erased piece that no write filled reads as erased flash.
void SettleErase() {
  RegionPassState &r = M().region;
  if (!r.erased) return;
  r.writes.push_back({r.erasedOffset, r.erasedLength, 0, true});
  r.flashLaidOut = false;
  const std::vector<UINT8> erased(r.erasedLength, 0xFF);
  WriteRegionPiece(r.erasedOffset, erased.data(), r.erasedLength);
  r.erased = false;
}

// A command the handler does not carry out, and why.
bool RefuseRegion(UINT32 command, const char *why) {
  ++Counter(HWSIM_REGION_REFUSALS);
  M().region.events.push_back({"refused %X: %s", {command, 0, 0, 0}, why});
  SettleErase();
  return false;
}

UINT32 WordSum(const UINT8 *data, UINT32 length) {
  UINT32 sum = 0;
  for (UINT32 i = 0; i + 4 <= length; i += 4) {
    UINT32 word;
    memcpy(&word, data + i, 4);  // the machine is little-endian, as the firmware's
    sum += word;
  }
  return sum;
}

// Erase and write of one piece: the descriptor the registers name, the record the host was given
// just before, and for a write the piece in the transfer buffer with its checksum.
bool RegionPiece(UINT8 command, const UINT32 *registers) {
  RegionPassState &r = M().region;
  if (registers == nullptr || registers[2] != 0) return RefuseRegion(command, "registers");
  const UINT8 *descriptor = Physical(registers[1], 16);
  if (descriptor == nullptr) return RefuseRegion(command, "no descriptor");
  UINT32 transfer = Read32(descriptor);
  UINT32 offset = Read32(descriptor + 8);
  UINT32 length = Read32(descriptor + 12);
  PortEvent("smi %X %X %X", command, offset, length);
  if (!r.begun) return RefuseRegion(command, "no begin");
  if (Read32(descriptor + 4) != 0) return RefuseRegion(command, "descriptor +4");
  if (transfer != r.transferPhysical) return RefuseRegion(command, "transfer buffer");
  if (length == 0 || length > kRegionPiece) return RefuseRegion(command, "length");
  if (r.dataPort != command) return RefuseRegion(command, "data port");
  const UINT8 *n = r.notified;
  if (!r.notifiedAny || n[16] != command || Read32(n + 4) != offset || Read32(n + 8) != length)
    return RefuseRegion(command, "command record");
  if (command == kRegionErase) {
    SettleErase();
    r.erased = true;
    r.erasedOffset = offset;
    r.erasedLength = length;
    return true;
  }
  if (!r.erased || r.erasedOffset != offset || r.erasedLength != length)
    return RefuseRegion(command, "not erased");
  UINT8 *data = Physical(transfer, length);
  if (data == nullptr) return RefuseRegion(command, "transfer buffer");
  if (r.writeIndex++ == Setting(HWSIM_CORRUPT_REGION_PIECE)) data[0] ^= 0x5A;
  if (static_cast<UINT32>(~WordSum(data, length)) != Read32(n + 12)) return RefuseRegion(command, "checksum");
  r.writes.push_back({offset, length, r.pieceBytes.size(), false});
  r.pieceBytes.Write(r.pieceBytes.size(), data, length);
  r.flashLaidOut = false;
  WriteRegionPiece(offset, data, length);
  r.erased = false;
  ++Counter(HWSIM_REGION_PIECES);
  return true;
}

// The software SMI the region pass raises through the command port.
bool RegionSmi(UINT32 command, UINT32 width, const UINT32 *registers) {
  RegionPassState &r = M().region;
  if (width != 1) return RefuseRegion(command, "width");
  switch (command) {
    case kRegionBegin:
      PortEvent("smi %X", command);
      r.begun = true;
      r.erased = false;  // a pass before this one ended
      r.transferPhysical = 0;
      r.pieceBytes.clear();
      r.writes.clear();
      r.flashLaidOut = false;
      return true;
    case kRegionErase:
    case kRegionWrite:
      return RegionPiece(static_cast<UINT8>(command), registers);
    case kRegionEnd:
      PortEvent("smi %X", command);
      SettleErase();
      if (!r.begun) return RefuseRegion(command, "no begin");
      // The host hears of the end before the firmware does.
      if (!r.notifiedAny || r.notified[16] != kRegionEnd) return RefuseRegion(command, "command record");
      r.begun = false;
      ++Counter(HWSIM_REGION_PASSES);
      return true;
    default:
      PortEvent("smi %X", command);
      return RefuseRegion(command, "unknown command");
  }
}
// The flash as the pass left it: every piece at its offset, later ones over earlier ones.
const ByteStore &LaidOutRegionFlash() {
  RegionPassState &r = M().region;
  if (r.flashLaidOut) return r.flash;
  r.flash.clear();
  std::vector<UINT8> erased(kRegionPiece, 0xFF);
  for (const RegionWrite &w : r.writes)
    r.flash.Write(w.offset, w.erasedOnly ? erased.data() : r.pieceBytes.data() + w.at, w.length);
  r.flashLaidOut = true;
  return r.flash;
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
  UINT32 call = ++m.smiCounts[smiNumber & 0xFF];
  UINT32 failingCall = Setting(HWSIM_FAILING_SMI_CALL);
  if (Setting(HWSIM_FAILING_SMI) == smiNumber && (failingCall == 0 || failingCall == call)) return 0;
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
  Machine &m = M();
  if (request == nullptr || Setting(HWSIM_FAIL_SMM_CONTROL) != 0) return 0;
  Counter(HWSIM_SMM_LAST_REVISION) = request->Revision;
  // The record must carry back what the firmware's table announced, and the revision twice.
  if (request->TableValue64 != kSimSmmCommValue64 || request->TableValueA != kSimSmmCommValueA ||
      request->TableValueB != kSimSmmCommValueB || request->RevisionCopy != request->Revision) {
    ++Counter(HWSIM_SMM_CONTROL_REFUSALS);
    return 0;
  }
  if (request->OperationStatus == kSmmOperationObtain) {
    ++Counter(HWSIM_SMM_CONTROL_OBTAIN);
    UINT32 physical = 0, linear = 0;
    if (request->One != 1 || !NewBlock(request->SizeOrValue, &physical, &linear)) {
      request->OperationStatus = 1;
      return 1;
    }
    m.smmCommBuffer = physical;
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
    // Only the low and high halves of the buffer handed out name it.
    if (request->AddressLow > 0xFFFFFFFFu || address != m.smmCommBuffer || m.smmCommBuffer == 0) {
      ++Counter(HWSIM_SMM_CONTROL_REFUSALS);
      return 0;
    }
    return 1;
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
  M().written.written = false;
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
  if (which == HWSIM_FLASH && !m.written.written) {
    if (data != nullptr) *data = m.flash.data();
    return static_cast<UINT32>(m.flash.size());
  }
  if (which == HWSIM_WHOLE_IMAGE && m.wholeImage.view != nullptr) {
    if (data != nullptr) *data = m.wholeImage.view;
    return m.wholeImage.viewSize;
  }
  const ByteStore *v = which == HWSIM_OFBD_IMAGE     ? &m.ofbdImage
                       : which == HWSIM_BG_CAPSULE   ? &m.bgCapsule
                       : which == HWSIM_WHOLE_IMAGE  ? &m.wholeImage.copy
                       : which == HWSIM_REGION_FLASH ? &LaidOutRegionFlash()
                       : which == HWSIM_FLASH        ? &m.written.bytes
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

UINT32 FA_CALL HWSIM_PortWrite(UINT16 port, UINT32 value, UINT32 width, const UINT32 *registers) {
  if (port == kSmiDataPort) {
    M().region.dataPort = value;
    PortEvent("data %X", value);
    return 1;
  }
  if (port != kSwSmiPort) {
    PortEvent("port %X %X", port, value);
    return 1;
  }
  return RegionSmi(value, width, registers) ? 1 : 0;
}

void FA_CALL HWSIM_NotifyHost(void *target, const UINT8 *record) {
  RegionPassState &r = M().region;
  r.target = target;
  if (record == nullptr) {
    PortEvent("notify none");
    return;
  }
  memcpy(r.notified, record, kCommandRecordBytes);
  r.notifiedAny = true;
  UINT8 command = record[16];
  if (command == kRegionBegin) r.transferPhysical = Read32(record);
  if (command == kRegionErase)
    PortEvent("notify %X %X %X", command, Read32(record + 4), Read32(record + 8));
  else if (command == kRegionWrite)
    PortEvent("notify %X %X %X %X", command, Read32(record + 4), Read32(record + 8), Read32(record + 12));
  else
    PortEvent("notify %X", command);
}

void *FA_CALL HWSIM_NotifiedTarget() {
  return M().region.target;
}

UINT32 FA_CALL HWSIM_PortEventCount() {
  return static_cast<UINT32>(M().region.events.size());
}

const char *FA_CALL HWSIM_PortEvent(UINT32 index) {
  RegionPassState &r = M().region;
  if (index >= r.events.size()) return nullptr;
  if (r.shown.size() < r.events.size()) r.shown.resize(r.events.size());
  std::string &line = r.shown[index];
  if (line.empty()) {
    const PortEventRecord &e = r.events[index];
    char text[160];
    if (e.why != nullptr)
      snprintf(text, sizeof text, e.format, e.values[0], e.why);
    else
      snprintf(text, sizeof text, e.format, e.values[0], e.values[1], e.values[2], e.values[3]);
    line = text;
  }
  return line.c_str();
}
}
