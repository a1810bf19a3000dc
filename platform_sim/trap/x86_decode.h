// Decoding of the few x86-64 instructions a real image may execute that the host cannot run
// for it: port I/O (imm8 and DX forms, every width), rdmsr/wrmsr, cli/sti, hlt, rdtsc, cpuid, wbinvd,
// moves to and from control registers,
// and the plain moves a driver uses on memory-mapped registers (mov, movzx, movsx, movsxd in
// both directions, with immediates and moffs forms). Anything else is left undecoded.
#pragma once

#include <cstdint>
#include <string>

namespace sim::x86 {

enum class Op : uint8_t {
  kUnknown,
  kIn,   // port -> register 0 (AL/AX/EAX)
  kOut,  // register 0 -> port
  kRdmsr,
  kWrmsr,
  kCli,
  kSti,
  kHlt,
  kRdtsc,
  kRdtscp,
  kCpuid,
  kWbinvd,
  kMovFromCr,  // control register `controlRegister` -> register `reg` (64 bits)
  kMovToCr,    // register `reg` -> control register `controlRegister`
  kLoad,       // memory -> register `reg` (zero- or sign-extended per `extend`)
  kStore,      // register `reg` -> memory
  kStoreImm,   // immediate -> memory
};

enum class Extend : uint8_t { kNone, kZero, kSign };

struct Instruction {
  Op op = Op::kUnknown;
  uint8_t length = 0;     // bytes, prefixes included
  uint8_t width = 0;      // access width in bytes (ports, memory)
  uint8_t destWidth = 0;  // kLoad: width of the destination register
  bool portInDx = false;  // kIn/kOut: port from DX rather than an immediate
  uint8_t port = 0;       // kIn/kOut imm8 form
  uint8_t reg = 0;        // register number 0..15 (kLoad/kStore)
  bool highByte = false;  // reg 4..7 without REX in 8-bit forms: AH, CH, DH, BH
  Extend extend = Extend::kNone;
  uint64_t immediate = 0;       // kStoreImm, already sign-extended to the width
  uint8_t controlRegister = 0;  // kMovFromCr/kMovToCr: CR0..CR15
};

// Decodes at most `available` bytes from `code`.
Instruction Decode(const uint8_t *code, size_t available);

// Whether code executed from these bytes could read the time-stamp counter: some offset holds
// rdtsc (0F 31) or rdtscp (0F 01 F9). Instructions may start at any byte, so the bytes are
// searched rather than decoded; a pair that is part of another instruction counts too.
bool HoldsTscRead(const uint8_t *code, size_t size);

// "0F 0B" style text of the first bytes, for reports.
std::string Bytes(const uint8_t *code, size_t count);

}  // namespace sim::x86
