/*
 * Turns the bytes at a faulting instruction into an Instruction record that the trap handler can
 * carry out. Decode reads prefixes, an optional REX byte and the opcode through a Cursor bounded
 * by the available bytes; a step that fails gives a default Instruction, with op kUnknown and
 * length 0. On success the length is the cursor's final position, which the handler adds to the
 * instruction pointer. Memory operands are measured but not evaluated. HoldsTscRead and Bytes work
 * on raw bytes and do not use Decode.
 */
#include "platform_sim/trap/x86_decode.h"

#include <cstdio>
#include <cstring>

namespace sim::x86 {
namespace {

// `at` never passes `available`, so the subtraction `available - at` cannot wrap. A step that
// fails leaves the position where it was.
struct Cursor {
  const uint8_t *code;
  size_t available;
  size_t at = 0;
  bool Take(uint8_t *byte) {
    if (at >= available) return false;
    *byte = code[at++];
    return true;
  }
  bool Skip(size_t n) {
    if (available - at < n) return false;
    at += n;
    return true;
  }
  // Copies into a zeroed 64-bit value, so on this little-endian processor a short immediate is
  // zero-extended: bytes 34 12 give 0x1234. `n` must not exceed 8.
  bool TakeImmediate(size_t n, uint64_t *value) {
    if (available - at < n) return false;
    uint64_t v = 0;
    std::memcpy(&v, code + at, n);
    at += n;
    *value = v;
    return true;
  }
};

// Steps over ModRM's memory operand (SIB, displacement). False for a register operand: such an
// instruction touches no memory and cannot be the one that faulted on it.
bool SkipMemoryOperand(Cursor &c, uint8_t modrm) {
  const uint8_t mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return false;
  // rm 4 announces a SIB byte, with or without REX.B. ModRM 0x44 is mod 1, rm 4: one SIB byte,
  // then one displacement byte.
  if (rm == 4) {
    uint8_t sib;
    if (!c.Take(&sib)) return false;
    // With mod 0, SIB base 5 means no base register but a 32-bit displacement. With mod 1 or 2 the
    // displacement is counted by the tests below.
    if (mod == 0 && (sib & 7) == 5) return c.Skip(4);
  }
  if (mod == 0 && rm == 5) return c.Skip(4);  // RIP-relative
  if (mod == 1) return c.Skip(1);
  if (mod == 2) return c.Skip(4);
  return true;
}

// Moves the value's sign bit to bit 63 and shifts back arithmetically: 0xFFFFFFFF from 4 bytes
// becomes 64 one bits. `fromBytes` must be 1 to 8, since 0 would shift by 64.
uint64_t SignExtend(uint64_t value, unsigned fromBytes) {
  const unsigned shift = 64 - 8 * fromBytes;
  return static_cast<uint64_t>(static_cast<int64_t>(value << shift) >> shift);
}

}  // namespace

Instruction Decode(const uint8_t *code, size_t available) {
  Instruction in;
  Cursor c{code, available};
  bool operandSize16 = false;
  uint8_t rex = 0;
  uint8_t b = 0;
  // Lock and repeat prefixes (F0, F2, F3) are not consumed, so they reach the switch as opcodes
  // and leave the instruction undecoded; a repeated string move is thus never taken for a single
  // access.
  for (;;) {
    if (!c.Take(&b)) return Instruction{};
    if (b == 0x66) {
      operandSize16 = true;
    } else if (b == 0x67 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65) {
      // Address-size and segment prefixes change the address, which the fault reports anyway.
    } else {
      break;
    }
  }
  if ((b & 0xF0) == 0x40) {
    rex = b;
    if (!c.Take(&b)) return Instruction{};
  }
  const bool rexW = rex & 8, rexR = rex & 4, rexB = rex & 1;
  // REX.W wins over the 0x66 prefix when both are present.
  const uint8_t wide = rexW ? 8 : operandSize16 ? 2 : 4;
  auto finish = [&](Op op) {
    in.op = op;
    in.length = static_cast<uint8_t>(c.at);
    return in;
  };
  auto regFrom = [&](uint8_t modrm, uint8_t width) {
    in.reg = static_cast<uint8_t>(((modrm >> 3) & 7) | (rexR ? 8 : 0));
    // A REX byte is never 0, so `rex == 0` means none was present. Without one, byte register 4 is
    // AH and becomes reg 0 with highByte set; even a bare 0x40 makes it SPL, which stays reg 4.
    in.highByte = width == 1 && rex == 0 && in.reg >= 4 && in.reg <= 7;
    if (in.highByte) in.reg -= 4;
  };

  switch (b) {
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7: {
      uint64_t port;
      if (!c.TakeImmediate(1, &port)) return Instruction{};
      in.port = static_cast<uint8_t>(port);
      // Port accesses have no 64-bit form, so REX.W plays no part here.
      in.width = (b & 1) ? (operandSize16 ? 2 : 4) : 1;
      return finish(b <= 0xE5 ? Op::kIn : Op::kOut);
    }
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      in.portInDx = true;
      in.width = (b & 1) ? (operandSize16 ? 2 : 4) : 1;
      return finish(b <= 0xED ? Op::kIn : Op::kOut);
    case 0xFA:
      return finish(Op::kCli);
    case 0xFB:
      return finish(Op::kSti);
    case 0xF4:
      return finish(Op::kHlt);
    case 0x88:
    case 0x89:
    case 0x8A:
    case 0x8B: {
      uint8_t modrm;
      if (!c.Take(&modrm)) return Instruction{};
      in.width = (b & 1) ? wide : 1;
      in.destWidth = in.width;
      regFrom(modrm, in.width);
      if (!SkipMemoryOperand(c, modrm)) return Instruction{};
      return finish(b <= 0x89 ? Op::kStore : Op::kLoad);
    }
    case 0xC6:
    case 0xC7: {
      uint8_t modrm;
      // Only /0 in ModRM's reg field is a mov under these opcodes.
      if (!c.Take(&modrm) || ((modrm >> 3) & 7) != 0) return Instruction{};
      in.width = b == 0xC6 ? 1 : wide;
      if (!SkipMemoryOperand(c, modrm)) return Instruction{};
      // The immediate follows the displacement, so the operand has to be stepped over first. A
      // 64-bit store still carries only four immediate bytes.
      const unsigned immBytes = in.width == 8 ? 4 : in.width;
      uint64_t imm;
      if (!c.TakeImmediate(immBytes, &imm)) return Instruction{};
      in.immediate = in.width == 8 ? SignExtend(imm, 4) : imm;
      return finish(Op::kStoreImm);
    }
    case 0x63: {  // movsxd r64, r/m32
      uint8_t modrm;
      if (!c.Take(&modrm) || !rexW) return Instruction{};
      in.width = 4;
      in.destWidth = 8;
      in.extend = Extend::kSign;
      regFrom(modrm, 8);
      if (!SkipMemoryOperand(c, modrm)) return Instruction{};
      return finish(Op::kLoad);
    }
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3: {  // moffs64 forms: accumulator <-> [imm64]
      if (!c.Skip(8)) return Instruction{};
      in.width = (b & 1) ? wide : 1;
      in.destWidth = in.width;
      in.reg = 0;
      return finish(b <= 0xA1 ? Op::kLoad : Op::kStore);
    }
    case 0x0F: {
      uint8_t b2;
      if (!c.Take(&b2)) return Instruction{};
      switch (b2) {
        case 0x30:
          return finish(Op::kWrmsr);
        case 0x32:
          return finish(Op::kRdmsr);
        case 0x31:
          return finish(Op::kRdtsc);
        case 0xA2:
          return finish(Op::kCpuid);
        case 0x09:
          return finish(Op::kWbinvd);
        case 0x20:
        case 0x22: {  // mov r64, CRn / mov CRn, r64: the operand is always a register
          uint8_t modrm;
          if (!c.Take(&modrm)) return Instruction{};
          in.controlRegister = static_cast<uint8_t>(((modrm >> 3) & 7) | (rexR ? 8 : 0));
          in.reg = static_cast<uint8_t>((modrm & 7) | (rexB ? 8 : 0));
          in.width = 8;
          return finish(b2 == 0x20 ? Op::kMovFromCr : Op::kMovToCr);
        }
        case 0x01: {
          uint8_t b3;
          // 0F 01 is shared by many system instructions; the third byte picks out rdtscp.
          if (!c.Take(&b3) || b3 != 0xF9) return Instruction{};
          return finish(Op::kRdtscp);
        }
        case 0xB6:
        case 0xB7:
        case 0xBE:
        case 0xBF: {
          uint8_t modrm;
          if (!c.Take(&modrm)) return Instruction{};
          in.width = (b2 & 1) ? 2 : 1;
          in.destWidth = wide;
          in.extend = b2 <= 0xB7 ? Extend::kZero : Extend::kSign;
          // Passing the destination width, which is never 1, keeps a byte-sized source from
          // marking the destination as a high-byte register.
          regFrom(modrm, in.destWidth);
          if (!SkipMemoryOperand(c, modrm)) return Instruction{};
          return finish(Op::kLoad);
        }
        default:
          return Instruction{};
      }
    }
    default:
      return Instruction{};
  }
}

bool HoldsTscRead(const uint8_t *code, size_t size) {
  for (const uint8_t *p = code; size >= 2;) {
    // Searching only size - 1 bytes keeps p[1] in range. For 0F 0F 31 the first hit fails, the
    // search moves on one byte, and the second hit matches.
    const void *next = std::memchr(p, 0x0F, size - 1);
    if (next == nullptr) return false;
    size -= static_cast<size_t>(static_cast<const uint8_t *>(next) - p);
    p = static_cast<const uint8_t *>(next);
    if (p[1] == 0x31 || (size >= 3 && p[1] == 0x01 && p[2] == 0xF9)) return true;
    ++p;
    --size;
  }
  return false;
}

std::string Bytes(const uint8_t *code, size_t count) {
  std::string text;
  char hex[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", code[i]);
    text += hex;
  }
  return text;
}

}  // namespace sim::x86
