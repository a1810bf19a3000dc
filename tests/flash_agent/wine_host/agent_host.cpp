// Plays the flashing application under Wine: loads a flash agent DLL (which finds the stand-in
// hwport.dll beside this program), writes TVEX_caller_id, runs the exports on images and flash
// contents made here and checks results, TVEX_message, TVEX_block_count, what the simulated
// firmware received and the debug log. On IA-32 every call's stack must be left to the caller.
//   flash-agent-host.exe AGENT.dll SCENARIO
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform_sim/hwport/hwport_control.h"
#include "tests/flash_agent/images.h"

using namespace agent_images;

#if defined(_WIN64)
constexpr bool kIa32 = false;
#else
constexpr bool kIa32 = true;
// Assembly-style helper for IA-32: calls the function with three 32-bit arguments and stores in
// stackDelta how far the stack pointer moved, which Agent::Call compares with the value a __cdecl
// callee leaves.
extern "C" UINT32 CallCdecl3(void *function, UINT32 a, UINT32 b, UINT32 c, int32_t *stackDelta);
#endif

namespace {
// Scenarios return nothing, so this counter is how a failed expectation reaches wmain, which turns
// it into the exit code. A failure does not stop the scenario, so one run can report several.
int gFailures = 0;

void Expect(bool ok, const char *what) {
  if (!ok) {
    ++gFailures;
    printf("FAIL: %s\n", what);
  }
}

void ExpectCode(UINT32 got, UINT32 want, const char *what) {
  if (got != want) {
    ++gFailures;
    printf("FAIL: %s: 0x%08X, expected 0x%08X\n", what, static_cast<unsigned>(got),
           static_cast<unsigned>(want));
  }
}

// Compares whole lines, so a fragment of a logged line does not match. The scenarios don't clear
// the log between calls, so a line from an earlier call in the same process counts too.
bool LogHas(const char *line) {
  for (UINT32 i = 0; i < HWSIM_LogLineCount(); ++i) {
    if (strcmp(HWSIM_LogLine(i), line) == 0) return true;
  }
  return false;
}

// Addresses inside the loaded DLL. The module stays loaded until the process ends, which keeps
// these pointers valid for the whole scenario.
struct Agent {
  HMODULE module = nullptr;
  void *check = nullptr;
  void *update = nullptr;
  void *get = nullptr;
  UINT32 *callerId = nullptr;
  UINT32 *blockCount = nullptr;
  char *message = nullptr;
  UINT8 *header = nullptr;  // TevoWinBiosFirmwareHeader in the loaded image

  bool Load(const wchar_t *path) {
    module = LoadLibraryW(path);
    if (module == nullptr) return false;
    check = reinterpret_cast<void *>(GetProcAddress(module, "TVEX_check_bios_image"));
    update = reinterpret_cast<void *>(GetProcAddress(module, "TVEX_update_bios_firmware"));
    get = reinterpret_cast<void *>(GetProcAddress(module, "TVEX_get_bios_image"));
    // For exported data GetProcAddress returns the variable's address, so dereferencing these
    // pointers reads and writes the agent's own live variables.
    callerId = reinterpret_cast<UINT32 *>(GetProcAddress(module, "TVEX_caller_id"));
    blockCount = reinterpret_cast<UINT32 *>(GetProcAddress(module, "TVEX_block_count"));
    message = reinterpret_cast<char *>(GetProcAddress(module, "TVEX_message"));
    // The packaging tool's view: the record is found by its marker in the image.
    auto *base = reinterpret_cast<UINT8 *>(module);
    // A module handle is the base address of the mapped image, so the DOS header found there leads
    // to the NT headers, whose SizeOfImage bounds the search below.
    auto *nt =
        reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    size_t size = nt->OptionalHeader.SizeOfImage;
    // Requiring 150 bytes from the candidate position to the end keeps the patched offsets, 112 to
    // 114, inside the image. The first match ends the search.
    for (size_t i = 0; i + 150 <= size && header == nullptr; ++i) {
      // The marker has 11 characters; comparing 12 bytes includes its terminating zero, so a
      // longer string that starts the same way is passed over.
      if (memcmp(base + i, "$MODIFYSIG$", 12) == 0) header = base + i;
    }
    return check && update && get && callerId && blockCount && message && header;
  }

  // Arguments are 32-bit values on both architectures. On x64 they are widened with zeros into
  // pointers, which gives back the right address only for memory below 4 GiB; Low checks this for
  // the images and buffers.
  UINT32 Call(void *function, UINT32 a, UINT32 b, UINT32 c) {
#if defined(_WIN64)
    using Export = UINT32(__cdecl *)(void *, void *, UINT32);
    return reinterpret_cast<Export>(function)(reinterpret_cast<void *>(static_cast<uintptr_t>(a)),
                                              reinterpret_cast<void *>(static_cast<uintptr_t>(b)), c);
#else
    int32_t delta = 0;
    UINT32 result = CallCdecl3(function, a, b, c, &delta);
    // Three arguments of 4 bytes make 12. A __cdecl callee leaves them for the caller, so the
    // stack pointer is 12 lower than before they were pushed; a callee that removed them would
    // give 0.
    if (delta != -12) {
      ++gFailures;
      printf("FAIL: stack moved by %d across a call: the callee removed its arguments\n",
             static_cast<int>(delta));
    }
    return result;
#endif
  }
  UINT32 Check(const std::vector<uint8_t> &image, UINT32 flags = 0) {
    return Call(check, PointerValue(image.data()), 0, flags);
  }
  UINT32 Update(const std::vector<uint8_t> &image, UINT32 flags = 0) {
    return Call(update, PointerValue(image.data()), 0, flags);
  }
  // The size goes in by address: the caller states the buffer's capacity there before the call and
  // reads the returned size from it afterwards.
  UINT32 Get(std::vector<uint8_t> *buffer, UINT32 *size) {
    return Call(get, PointerValue(buffer->data()), PointerValue(size), 0);
  }
  // The offset counts from the start of the marker. The byte is written straight into the mapped
  // image without changing page protection, so the record has to lie in writable memory. The DLL
  // file on disk is unaffected.
  void Set8(size_t offset, UINT8 value) {
    header[offset] = value;
  }
};

// Pointers handed to the agent must fit in 32 bits for Call() on x64: images live in low memory.
std::vector<uint8_t> *Low(std::vector<uint8_t> image) {
  // The vector is deliberately kept for the life of the process, so references to it and addresses
  // passed to the agent stay valid. Moving the argument in keeps its buffer instead of copying the
  // image.
  auto *v = new std::vector<uint8_t>(std::move(image));
  if (reinterpret_cast<uintptr_t>(v->data()) > 0xFFFFFFFFu) {
    printf("FAIL: image above 4 GiB\n");
    ++gFailures;
  }
  return v;
}

// The check does the transfer to the firmware, and the update that follows must succeed without
// raising another SMI. The configuration record is left as it was built.
void OfbdCheckThenUpdate(Agent &agent) {
  std::vector<uint8_t> &image = *Low(MakeImage(BootEfi{}));
  *agent.callerId = 0x0100;
  ExpectCode(agent.Check(image), 0, "check");
  Expect(strcmp(agent.message, "Image validation sucessfully completed. ") == 0, "check message");
  ExpectCode(*agent.blockCount, 0, "no region pass on the OFBD path");
  const UINT8 *received = nullptr;
  UINT32 size = HWSIM_Received(HWSIM_OFBD_IMAGE, &received);
  ExpectCode(size, kMeUdImageSize, "bytes the firmware received");
  // The size is compared first, so memcmp runs only when the received length equals the expected
  // one.
  Expect(size == kMeUdImageSize && memcmp(received, image.data(), size) == 0,
         "the firmware received the image");
  // One piece per 4 KiB. The division has no rounding up, so the expected count relies on the
  // image size being a multiple of 0x1000.
  ExpectCode(HWSIM_Counter(HWSIM_OFBD_PIECES), kMeUdImageSize / 0x1000, "pieces streamed");
  ExpectCode(HWSIM_Counter(HWSIM_OFBD_ACCEPTED_SIZE), kMeUdImageSize, "image taken over");
  ExpectCode(HWSIM_Counter(HWSIM_OFBD_LAST_FLAGS), 0x00400000, "OFBD flags under BIOS Guard support");
  Expect(LogHas("STEP9") && LogHas("NewPrepareSecureFlashUpdate End") &&
             LogHas("OFBDPrepareSecureFlashUpdate (0)"),
         "log of the hand-off");
  // SMI counts add up over the process, so the value after the check is kept and must be unchanged
  // after the update.
  UINT32 smis = HWSIM_Counter(HWSIM_SMI_CALLS);
  ExpectCode(agent.Update(image), 0, "update after the check");
  ExpectCode(HWSIM_Counter(HWSIM_SMI_CALLS), smis, "SMIs raised by the update");
  ExpectCode(HWSIM_Counter(HWSIM_LIVE_ROM_DATA), 0, "flash data released");
}

void RefusedCheck(Agent &agent) {
  std::vector<uint8_t> &image = *Low(MakeImage(BootEfi{}));
  *agent.blockCount = 55;
  *agent.callerId = 0;
  ExpectCode(agent.Check(image), 0x80000022, "check by caller 0");
  // The count was set to 55 before the call, so a zero here shows that the agent resets it even
  // when it refuses the caller.
  ExpectCode(*agent.blockCount, 0, "block count of a refused check");
  Expect(LogHas("TVEX_check_bios_image return 0x80000022"), "refusal logged");
  // This has to stand before the second check: it shows that caller 0 is turned away before the
  // flash is touched.
  ExpectCode(HWSIM_Counter(HWSIM_ROM_READS), 0, "no flash read");
  // A running project of another model needs the image's whitelist.
  HWSIM_SetFlash(MakeFlash(BootEfi{1, "OTHER"}).data(), kFlashPartSize);
  *agent.callerId = 0x0100;
  ExpectCode(agent.Check(image), 0x80000002, "other running project without whitelist");
  ExpectCode(HWSIM_Counter(HWSIM_LIVE_BLOCKS), 4, "only the BIOS Guard SMI buffers stay");
}

// The record and the simulator must both be changed before the first export runs, because the
// check picks its path from them. One check and one update follow, and the counters are compared
// across the two.
void BiosGuardCheck(Agent &agent) {
  // Firmware-reported BIOS Guard: no configured BIOS Guard, a whole-image SMI named.
  agent.Set8(112, 0);
  agent.Set8(113, 0);
  agent.Set8(114, 0x40);
  HWSIM_Set(HWSIM_BIOS_GUARD_ACTIVE, 1);
  // The capsule is the BIOS image with 0x800 bytes of header in front of it.
  constexpr UINT32 kCapsule = 0x800 + kFlashSize;
  std::vector<uint8_t> &image = *Low(MakeImage(BootEfi{}, kCapsule));
  PutCapsuleHeader(image, kCapsule);
  *agent.callerId = 0x0100;
  ExpectCode(agent.Check(image), 0, "BIOS Guard check");
  const UINT8 *received = nullptr;
  UINT32 size = HWSIM_Received(HWSIM_BG_CAPSULE, &received);
  Expect(size == kCapsule && memcmp(received, image.data(), size) == 0, "the firmware received the capsule");
  // Adding 0xFFF rounds up, so a tail shorter than 4 KiB counts as a piece of its own. With a BIOS
  // size that is a multiple of 4 KiB, the 0x800 header bytes cause one such extra piece.
  ExpectCode(HWSIM_Counter(HWSIM_BG_PIECES), (kCapsule + 0xFFF) / 0x1000, "capsule pieces");
  ExpectCode(HWSIM_Counter(HWSIM_BG_LAST_OPERATION), 2, "BIOS Guard operation");
  ExpectCode(HWSIM_Counter(HWSIM_BG_LAST_SIZE), kCapsule, "BIOS Guard size");
  // Boot block and this build's region table in 4 KiB pieces; the fifth range is empty.
  UINT32 blocks = (0xD0000 + 0x60000 + 0x30000 + 0x900000 + 0x160000) / 0x1000;
  // The ranges give 208 + 96 + 48 + 2304 + 352 = 3008 pieces.
  ExpectCode(*agent.blockCount, blocks, "blocks counted by the check");
  Expect(LogHas("Token [INSTALL_SECURE_FLASH_SW_SMI_HNDL] Enable."), "BIOS Guard token logged");
  ExpectCode(agent.Update(image), 0, "update");
  // The total is the same as after the check, so the update sent no piece. The command total of 2
  // on the next line is one from the check and one from the update.
  ExpectCode(HWSIM_Counter(HWSIM_BG_PIECES), (kCapsule + 0xFFF) / 0x1000, "the update sends no capsule");
  ExpectCode(HWSIM_Counter(HWSIM_BG_COMMANDS), 2, "the update repeats the command");
  ExpectCode(*agent.blockCount, 0, "each written piece counts down");
  Expect(strcmp(agent.message, "BIOS update successfully completed. ") == 0, "update message");
}

// Asks twice, first with a capacity one byte too small and then with the exact size, so the limit
// is tested at its edge.
void ReadBack(Agent &agent) {
  std::vector<uint8_t> flash = MakeFlash(BootEfi{});
  HWSIM_SetFlash(flash.data(), kFlashPartSize);
  std::vector<uint8_t> &buffer = *Low(std::vector<uint8_t>(kFlashSize));
  UINT32 size = kFlashSize - 1;
  ExpectCode(agent.Get(&buffer, &size), 0x80000021, "read-back into a short buffer");
  Expect(strcmp(agent.message, "Incorrect bios size in DMI.") == 0, "short buffer message");
  size = kFlashSize;
  ExpectCode(agent.Get(&buffer, &size), 0, "read-back");
  ExpectCode(size, kFlashSize, "size returned");
  // The BIOS occupies the last kFlashSize bytes of the flash part, so the comparison starts at
  // kFlashPartSize - kFlashSize.
  Expect(memcmp(buffer.data(), flash.data() + kFlashPartSize - kFlashSize, kFlashSize) == 0,
         "the BIOS read back");
  Expect(strcmp(agent.message, "Image read sucessfully completed.") == 0, "read-back message");
  ExpectCode(HWSIM_Counter(HWSIM_LIVE_ROM_DATA), 0, "flash data released");
}

void ReadBackUnderBiosGuard(Agent &agent) {
  HWSIM_Set(HWSIM_BIOS_GUARD_ACTIVE, 1);
  // The fill value makes a write visible: after the refusal the first and the last byte must still
  // be 0xEE.
  std::vector<uint8_t> &buffer = *Low(std::vector<uint8_t>(kFlashSize, 0xEE));
  UINT32 size = kFlashSize;
  ExpectCode(agent.Get(&buffer, &size), 0x80001004, "read-back under BIOS Guard");
  Expect(strcmp(agent.message, "BIOS backup is not supported due to security policy.") == 0,
         "refusal message");
  Expect(buffer[0] == 0xEE && buffer[kFlashSize - 1] == 0xEE, "nothing copied");
  ExpectCode(HWSIM_Counter(HWSIM_LIVE_ROM_DATA), 0, "flash data released");
}

// A DLL whose configuration agent-config rewrote (run_wine.py --dll): model "Z9TEST" with ExtraTag
// "EX", hardware-compatible version 5 and the whole-image SMI 0x40 without BIOS Guard. This
// build's own configuration refuses the same check.
void RewrittenConfiguration(Agent &agent) {
  // The same description builds both the running flash contents and the image, so project and
  // version agree on the two sides.
  BootEfi z9{5, "Z9TEST", "Z9TEST", "TEVO", "EX"};
  HWSIM_SetFlash(MakeFlash(z9).data(), kFlashPartSize);
  HWSIM_Set(HWSIM_WHOLE_IMAGE_SMI, 0x40);
  std::vector<uint8_t> &image = *Low(MakeImage(z9, kCapImageSize));
  PutCapsuleHeader(image, kCapImageSize);
  *agent.callerId = 0x0100;
  ExpectCode(agent.Check(image), 0, "check under the rewritten configuration");
  Expect(LogHas("Flash : HARDWARE_COMPATIBLE_VERSION 5"), "the rewritten hardware-compatible version");
  // The whole image goes over in a single call; the zero OFBD pieces checked at the end show that
  // the streaming path was not taken as well.
  ExpectCode(HWSIM_Counter(HWSIM_WHOLE_IMAGE_CALLS), 1, "whole-image SMI 0x40 calls");
  const UINT8 *received = nullptr;
  UINT32 size = HWSIM_Received(HWSIM_WHOLE_IMAGE, &received);
  Expect(size == kCapImageSize && memcmp(received, image.data(), size) == 0,
         "the firmware received the capsule");
  ExpectCode(HWSIM_Counter(HWSIM_OFBD_PIECES), 0, "OFBD pieces");
}

// A process runs one scenario, so a scenario may leave patched configuration, counters and log
// lines behind without disturbing another.
struct Scenario {
  const char *name;
  void (*run)(Agent &);
};
const Scenario kScenarios[] = {
    {"ofbd-check-update", OfbdCheckThenUpdate},
    {"refused-check", RefusedCheck},
    {"bios-guard-check", BiosGuardCheck},
    {"read-back", ReadBack},
    {"read-back-bios-guard", ReadBackUnderBiosGuard},
    {"rewritten-config", RewrittenConfiguration},
};
}  // namespace

// Exit codes: 0 when all expectations held, 1 for a failed expectation or an agent that does not
// load, 2 for a wrong argument count or an unknown scenario.
int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    printf("usage: flash-agent-host AGENT.dll SCENARIO\n");
    return 2;
  }
  char name[64] = {};
  // One byte less than the zeroed buffer is offered, so its last byte stays zero and the name is
  // terminated whatever the conversion writes.
  WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, name, sizeof(name) - 1, nullptr, nullptr);
  const Scenario *scenario = nullptr;
  for (const Scenario &s : kScenarios) {
    if (strcmp(s.name, name) == 0) scenario = &s;
  }
  if (scenario == nullptr) {
    printf("unknown scenario %s\n", name);
    return 2;
  }
  // The variable's presence decides, not its value, so setting it to 0 turns the echo on as well.
  if (getenv("FLASH_AGENT_ECHO_LOG") != nullptr) HWSIM_EchoLog(1);
  std::vector<uint8_t> flash = MakeFlash(BootEfi{});
  // Default flash contents, in place before the agent is loaded. Scenarios that need another
  // running project replace them.
  HWSIM_SetFlash(flash.data(), kFlashPartSize);
  Agent agent;
  if (!agent.Load(argv[1])) {
    printf("FAIL: cannot load the agent (error %lu)\n", GetLastError());
    return 1;
  }
  scenario->run(agent);
  printf("%s %s (%s)\n", gFailures == 0 ? "ok  " : "FAIL", scenario->name, kIa32 ? "ia32" : "x64");
  fflush(stdout);
  return gFailures == 0 ? 0 : 1;
}
