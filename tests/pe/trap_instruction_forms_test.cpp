// The MMIO instruction forms the trap handler performs, run as image code against the trace hub
// window: loads into 8-bit halves, 16-, 32- and 64-bit registers with their zero- and
// sign-extension and merge rules, REX registers, the moffs form, and stores of registers and
// immediates. Each snippet is entered like an image entry point (RCX = 0xFE100010,
// RDX = 0x1234) and returns RAX.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstring>
#include <vector>

#include "platform_sim/cpu/cpu_sim.h"
#include "platform_sim/platform.h"
#include "platform_sim/trap/image_guard.h"
#include "platform_sim/trap/trap_handler.h"
#include "platform_sim/trap/x86_decode.h"

namespace sim {
namespace {

constexpr uint64_t kWindow = 0xFE100010;

struct Form {
  const char *what;
  std::vector<uint8_t> code;  // `ret` is appended
  uint64_t rax;               // expected result
  std::vector<MmioWrite> writes;
};

// The trace hub bytes at 0x10..0x17 are C0 C1 ... C7.
const Form kForms[] = {
    {"mov ah, [rcx]", {0x48, 0x31, 0xC0, 0x8A, 0x21}, 0xC000, {}},
    {"mov al, [rcx] keeps the rest",
     {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x8A, 0x01},
     0xFFFFFFFFFFFFFFC0,
     {}},
    {"mov ax, [rcx] keeps the rest",
     {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0x8B, 0x01},
     0xFFFFFFFFFFFFC1C0,
     {}},
    {"mov eax, [rcx] clears the upper half",
     {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x8B, 0x01},
     0xC3C2C1C0,
     {}},
    {"movsx rax, byte [rcx]", {0x48, 0x0F, 0xBE, 0x01}, 0xFFFFFFFFFFFFFFC0, {}},
    {"movzx eax, word [rcx]", {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xB7, 0x01}, 0xC1C0, {}},
    {"movsxd rax, dword [rcx]", {0x48, 0x63, 0x01}, 0xFFFFFFFFC3C2C1C0, {}},
    {"mov r8, [rcx]; mov rax, r8", {0x4C, 0x8B, 0x01, 0x4C, 0x89, 0xC0}, 0xC7C6C5C4C3C2C1C0, {}},
    {"mov rax, [moffs64]", {0x48, 0xA1, 0x10, 0x00, 0x10, 0xFE, 0, 0, 0, 0}, 0xC7C6C5C4C3C2C1C0, {}},
    {"mov byte [rcx], imm8", {0x31, 0xC0, 0xC6, 0x01, 0x7E}, 0, {{0x10, 1, 0x7E}}},
    {"mov qword [rcx+8], imm32 sign-extended",
     {0x31, 0xC0, 0x48, 0xC7, 0x41, 0x08, 0xFE, 0xFF, 0xFF, 0xFF},
     0,
     {{0x18, 8, 0xFFFFFFFFFFFFFFFE}}},
    {"mov [rcx+1], ah", {0xB8, 0x00, 0xAB, 0x00, 0x00, 0x88, 0x61, 0x01}, 0xAB00, {{0x11, 1, 0xAB}}},
    {"mov [rcx+2], dx", {0x31, 0xC0, 0x66, 0x89, 0x51, 0x02}, 0, {{0x12, 2, 0x1234}}},
    {"mov [rcx+4], r8d",
     {0x31, 0xC0, 0x41, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x44, 0x89, 0x41, 0x04},
     0,
     {{0x14, 4, 0x12345678}}},
};

class TrapInstructionFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ArmTraps();
    page_ = static_cast<uint8_t *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page_, MAP_FAILED);
    RegisterImageCode(reinterpret_cast<uint64_t>(page_), 4096, "forms");
  }
  void TearDown() override {
    UnregisterImageCode(reinterpret_cast<uint64_t>(page_));
    munmap(page_, 4096);
  }
  uint64_t Run(const std::vector<uint8_t> &code) {
    mprotect(page_, 4096, PROT_READ | PROT_WRITE);
    std::memcpy(page_, code.data(), code.size());
    page_[code.size()] = 0xC3;
    mprotect(page_, 4096, PROT_READ | PROT_EXEC);
    return CallImageEntry(reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(page_),
                          reinterpret_cast<EFI_HANDLE>(kWindow),
                          reinterpret_cast<EFI_SYSTEM_TABLE *>(uintptr_t{0x1234}));
  }

  Platform platform_;
  uint8_t *page_ = nullptr;
};

TEST_F(TrapInstructionFormsTest, EachFormReadsAndWritesTheWindowAsTheProcessorWould) {
  ASSERT_NE(Traps().traceHubWindow.find("PROT_NONE"), std::string::npos) << Traps().traceHubWindow;
  CpuSim &cpu = platform_.Cpu();
  for (uint64_t i = 0; i < 8; ++i) cpu.SetTraceHubByte(0x10 + i, static_cast<uint8_t>(0xC0 + i));
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.what);
    const size_t writesBefore = cpu.TraceHubWrites().size();
    EXPECT_EQ(Run(form.code), form.rax);
    const std::vector<MmioWrite> &all = cpu.TraceHubWrites();
    ASSERT_EQ(all.size() - writesBefore, form.writes.size());
    for (size_t i = 0; i < form.writes.size(); ++i) {
      EXPECT_EQ(all[writesBefore + i].offset, form.writes[i].offset);
      EXPECT_EQ(all[writesBefore + i].width, form.writes[i].width);
      EXPECT_EQ(all[writesBefore + i].value, form.writes[i].value);
    }
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// While image code runs, rdtsc faults so that images read the simulated counter; host code in
// between (a service the image called) still reads the host's, one single-stepped rdtsc at a
// time, and the next image rdtsc is trapped again.
// The BIOS Guard update writes back and invalidates the caches after starting BIOS Guard.
TEST_F(TrapInstructionFormsTest, WbinvdIsCarriedOutAndExecutionGoesOn) {
  EXPECT_EQ(Run({0x0F, 0x09, 0xB8, 0x07, 0x00, 0x00, 0x00}), 7u);  // wbinvd; mov eax, 7
}

TEST(TscTrapping, HostCodeInsideAGuardedCallStillReadsTheHostCounter) {
  ArmTraps();
  if (!Traps().tscTrapped) GTEST_SKIP() << "PR_SET_TSC is not available on this host";
  Platform platform;
  uint8_t *page =
      static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(page, MAP_FAILED);
  const uint8_t rdtsc[] = {0x0F, 0x31, 0x48, 0xC1, 0xE2,
                           0x20, 0x48, 0x09, 0xD0, 0xC3};  // rdtsc; shl rdx,32; or rax,rdx
  std::memcpy(page, rdtsc, sizeof rdtsc);
  mprotect(page, 4096, PROT_READ | PROT_EXEC);
  RegisterImageCode(reinterpret_cast<uint64_t>(page), 4096, "tsc");
  const auto image = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(page);
  uint64_t host = 0, simulated = 0, again = 0;
  RunImageCode([&] {
    host = __builtin_ia32_rdtsc();
    simulated = image(nullptr, nullptr);
    again = __builtin_ia32_rdtsc();
  });
  EXPECT_GT(again, host) << "the host counter advances";
  EXPECT_LE(simulated, platform.Cpu().Tsc()) << "the image read the simulated counter";
  EXPECT_LT(simulated, host);
  UnregisterImageCode(reinterpret_cast<uint64_t>(page));
  munmap(page, 4096);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Loaders and a kernel's EFI stub read the control registers (the FPU bits of CR0, PAE and LA57
// in CR4, the page tables in CR3) and set the FPU bits; the simulated processor holds values a
// UEFI x64 platform leaves, keeps the flag changes, and ends the image at a switch of page
// tables, which a host process cannot follow.
TEST_F(TrapInstructionFormsTest, ControlRegistersReadAsAPlatformLeavesThemAndKeepFlagWrites) {
  const Form reads[] = {
      {"mov rax, cr0", {0x0F, 0x20, 0xC0}, CpuSim::kInitialCr0, {}},
      {"mov rax, cr4", {0x0F, 0x20, 0xE0}, CpuSim::kInitialCr4, {}},
      {"mov r9, cr3; mov rax, r9", {0x41, 0x0F, 0x20, 0xD9, 0x4C, 0x89, 0xC8}, CpuSim::kInitialCr3, {}},
      {"mov rax, cr0; or al, 8 (TS); mov cr0, rax; xor eax, eax; mov rax, cr0",
       {0x0F, 0x20, 0xC0, 0x0C, 0x08, 0x0F, 0x22, 0xC0, 0x31, 0xC0, 0x0F, 0x20, 0xC0},
       CpuSim::kInitialCr0 | 8,
       {}},
      {"mov rax, cr3; mov cr3, rax (the same tables)",
       {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8},
       CpuSim::kInitialCr3,
       {}},
  };
  for (const Form &form : reads) {
    SCOPED_TRACE(form.what);
    EXPECT_EQ(Run(form.code), form.rax);
  }
  EXPECT_EQ(platform_.Cpu().ReadControlRegister(0), CpuSim::kInitialCr0 | 8) << "the TS write is kept";

  struct Refused {
    const char *what;
    std::vector<uint8_t> code;
    const char *reason;
  };
  const Refused refused[] = {
      {"mov eax, 0x123000; mov cr3, rax", {0xB8, 0x00, 0x30, 0x12, 0x00, 0x0F, 0x22, 0xD8}, "page tables"},
      {"mov rax, cr0; btr eax, 31 (paging off); mov cr0, rax",
       {0x0F, 0x20, 0xC0, 0x0F, 0xBA, 0xF0, 0x1F, 0x0F, 0x22, 0xC0},
       "processor's mode"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.what);
    try {
      Run(r.code);
      ADD_FAILURE() << "the image ran on";
    } catch (const ImageFault &fault) {
      EXPECT_NE(std::string(fault.what()).find(r.reason), std::string::npos) << fault.what();
    }
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// A program that calls a member the platform leaves NULL, or a slot it does not fill, faults at
// the target, outside any image: the image that made the call is named, with the place after
// the call, and the run ends there instead of the process.
TEST_F(TrapInstructionFormsTest, ACallWhereNoCodeIsEndsTheCallingImage) {
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
    const char *target;
  };
  const Case cases[] = {
      {"xor eax, eax; call rax", {0x31, 0xC0, 0xFF, 0xD0}, "called address 0x0,"},
      {"mov eax, 0; lea rax, [rip+8]; call qword [rax] (a NULL member read from a table)",
       {0xB8, 0x00, 0x00, 0x00, 0x00, 0x48, 0x8D, 0x05, 0x08, 0x00, 0x00, 0x00, 0xFF, 0x10},
       "called address 0x0,"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Run(c.code);
      ADD_FAILURE() << "the image ran on";
    } catch (const ImageFault &fault) {
      EXPECT_EQ(fault.Image(), "forms");
      EXPECT_EQ(fault.Offset(), c.code.size()) << "the return address: just after the call";
      EXPECT_NE(std::string(fault.what()).find(c.target), std::string::npos) << fault.what();
    }
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

TEST(TscTrapping, CodeMayReadTheCounterWhereverRdtscOrRdtscpBytesLie) {
  struct Case {
    const char *bytes_are;
    std::vector<uint8_t> bytes;
    bool reads;
  };
  const Case cases[] = {
      {"rdtsc", {0x90, 0x0F, 0x31, 0xC3}, true},
      {"rdtscp", {0x0F, 0x01, 0xF9}, true},
      {"rdtsc inside another instruction (mov eax, 0x310F)", {0xB8, 0x0F, 0x31, 0x00, 0x00}, true},
      {"swapgs, next to rdtscp", {0x0F, 0x01, 0xF8, 0x0F, 0x01}, false},
      {"the pair reversed, a two-byte opcode, a 0F at the end", {0x31, 0x0F, 0x0F, 0x0B, 0x0F}, false},
      {"nothing", {}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(x86::HoldsTscRead(c.bytes.data(), c.bytes.size()), c.reads) << c.bytes_are;
  // 0F 31 across the end of what may run is not read.
  const uint8_t cut[] = {0x90, 0x0F, 0x31};
  EXPECT_FALSE(x86::HoldsTscRead(cut, 2));
}

int TscMode() {
  int mode = 0;
  prctl(PR_GET_TSC, &mode, 0, 0, 0);
  return mode;
}

// rdtsc faults inside a guarded call exactly while registered code may read the counter: from
// the start when such code is registered, from its registration when it comes during the call,
// and for pages whose verdict is corrected before the pending scope ends, not at all.
TEST(TscTrapping, CounterTrapsOnlyWhileCodeThatMayReadItIsRegistered) {
  ArmTraps();
  if (!Traps().tscTrapped) GTEST_SKIP() << "PR_SET_TSC is not available on this host";
  ASSERT_FALSE(TscReadersRegistered());
  constexpr uint64_t kQuiet = 0x10000, kReader = 0x20000, kCorrected = 0x30000;
  RegisterImageCode(kQuiet, 0x1000, "quiet", false);
  std::vector<int> modes;
  RunImageCode([&] {
    modes.push_back(TscMode());
    {
      TscVerdictPending pending;
      RegisterImageCode(kCorrected, 0x1000, "corrected");
      SetImageCodeReadsTsc(kCorrected, false);
    }
    modes.push_back(TscMode());
    RegisterImageCode(kReader, 0x1000, "reader");
    modes.push_back(TscMode());
  });
  modes.push_back(TscMode());
  RunImageCode([&] { modes.push_back(TscMode()); });
  UnregisterImageCode(kReader);
  RunImageCode([&] { modes.push_back(TscMode()); });
  RunImageCode([&] {
    {
      TscVerdictPending pending;
      RegisterImageCode(kReader, 0x1000, "reader, left as it is");
      modes.push_back(TscMode());
    }
    modes.push_back(TscMode());
  });
  UnregisterImageCode(kReader);
  UnregisterImageCode(kQuiet);
  UnregisterImageCode(kCorrected);
  EXPECT_EQ(modes, (std::vector<int>{PR_TSC_ENABLE, PR_TSC_ENABLE, PR_TSC_SIGSEGV, PR_TSC_ENABLE,
                                     PR_TSC_SIGSEGV, PR_TSC_ENABLE, PR_TSC_ENABLE, PR_TSC_SIGSEGV}));
}

}  // namespace
}  // namespace sim
