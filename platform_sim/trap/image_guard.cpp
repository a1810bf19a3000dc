/*
 * Keeps the registered image code ranges and a chain of guards for calls into them. RunGuarded
 * puts a Guard on the chain and marks the place to return to; LeaveImage fills the innermost guard
 * and jumps back there, where RunGuarded throws the stored exception or an ImageFault. Separately,
 * g_tscReaders counts the ranges that may read the time-stamp counter, and TscReadersAppeared is
 * called when it leaves zero, or at the end of the last TscVerdictPending scope.
 */
#include "platform_sim/trap/image_guard.h"

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform_sim/trap/trap_handler.h"

namespace sim {
namespace {

// Lives in the stack frame of its RunGuarded call and is linked to the enclosing one through
// `outer`.
struct Guard {
  sigjmp_buf jump;
  Guard *outer = nullptr;
  std::exception_ptr exception;
  bool faulted = false;
  std::string image;
  uint64_t address = 0, offset = 0;
  std::string what;
};

Guard *g_innermost = nullptr;
std::vector<ImageCode> g_code;
size_t g_tscReaders = 0;  // entries of g_code with mayReadTsc
int g_verdictsPending = 0;

// Nothing is remembered while a verdict is pending; the last TscVerdictPending looks at the count
// itself when it ends.
void ReadersAppeared() {
  if (g_verdictsPending == 0) TscReadersAppeared();
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

ImageFault::ImageFault(std::string image, uint64_t address, uint64_t offset, const std::string &what)
    : std::runtime_error("image " + image + " faulted at " + Hex(address) + " (" + image + "+" + Hex(offset) +
                         "): " + what),
      image_(std::move(image)),
      address_(address),
      offset_(offset) {}

void RegisterImageCode(uint64_t base, uint64_t size, const std::string &name, bool mayReadTsc) {
  g_code.push_back(ImageCode{base, size, name, mayReadTsc});
  if (mayReadTsc && g_tscReaders++ == 0) ReadersAppeared();
}

void SetImageCodeReadsTsc(uint64_t base, bool mayReadTsc) {
  for (ImageCode &c : g_code) {
    // Ranges that already have this verdict are skipped, so g_tscReaders moves only on a real
    // change.
    if (c.base != base || c.mayReadTsc == mayReadTsc) continue;
    c.mayReadTsc = mayReadTsc;
    if (!mayReadTsc) {
      --g_tscReaders;
    } else if (g_tscReaders++ == 0) {
      ReadersAppeared();
    }
  }
}

bool TscReadersRegistered() {
  return g_tscReaders != 0;
}

TscVerdictPending::TscVerdictPending() {
  ++g_verdictsPending;
}

TscVerdictPending::~TscVerdictPending() {
  if (--g_verdictsPending == 0 && g_tscReaders != 0) TscReadersAppeared();
}

void RenameImageCode(uint64_t base, const std::string &name) {
  for (ImageCode &c : g_code)
    if (c.base == base) c.name = name;
}

void UnregisterImageCode(uint64_t base) {
  for (auto it = g_code.begin(); it != g_code.end(); ++it)
    if (it->base == base) {
      // The count must drop with the entry, or it would never return to zero.
      if (it->mayReadTsc) --g_tscReaders;
      g_code.erase(it);
      return;
    }
}

const ImageCode *FindImageCode(uint64_t address) {
  // The unsigned subtraction tests both bounds: with base 0x1000 and size 0x200, 0x11FF gives
  // 0x1FF and is inside, while 0xFFF wraps to a huge value and is outside.
  for (const ImageCode &c : g_code)
    if (address - c.base < c.size) return &c;
  return nullptr;
}

bool InsideImage() {
  return g_innermost != nullptr;
}

void RunGuarded(void (*body)(void *), void *context) {
  if (CodeCalls().before != nullptr) CodeCalls().before();
  Guard guard;
  guard.outer = g_innermost;
  g_innermost = &guard;
  EnterImageCode();
  // Returns 0 when the mark is set and nonzero when LeaveImage jumps here. The 1 saves the signal
  // mask, so a jump out of a signal handler restores it.
  if (sigsetjmp(guard.jump, 1) == 0) {
    // An exception can also leave the body without crossing image frames (host code in the
    // body threw it); the guard is taken down on the way.
    try {
      body(context);
    } catch (...) {
      LeaveImageCode();
      g_innermost = guard.outer;
      throw;
    }
    LeaveImageCode();
    g_innermost = guard.outer;
    return;
  }
  // Reached only by the jump. The guard comes off the chain before anything is thrown, so a later
  // fault goes to the enclosing call.
  LeaveImageCode();
  g_innermost = guard.outer;
  if (guard.exception) std::rethrow_exception(guard.exception);
  const ImageFault fault(guard.image, guard.address, guard.offset, guard.what);
  std::fprintf(stderr, "sim: %s\n", fault.what());
  throw fault;
}

EFI_STATUS CallImageEntry(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable) {
  EFI_STATUS status = EFI_SUCCESS;
  // If the entry point is abandoned, the throw passes through here and no status is returned.
  RunImageCode([&] { status = entry(image, systemTable); });
  return status;
}

void LeaveImage(std::exception_ptr exception, const ImageCode *code, uint64_t address, const char *what) {
  Guard *guard = g_innermost;
  if (guard == nullptr) {
    // Image code called from the host without RunImageCode: there is nowhere to go back to.
    std::string text = what;
    if (exception) {
      try {
        // Rethrown only to get at its message for the report.
        std::rethrow_exception(exception);
      } catch (const std::exception &e) {
        text = std::string("exception thrown through image code: ") + e.what();
      } catch (...) {
        text = "exception thrown through image code";
      }
    }
    std::fprintf(stderr, "sim: %s%s%s, outside any guarded call (sim::RunImageCode)\n",
                 code != nullptr ? code->name.c_str() : "", code != nullptr ? ": " : "", text.c_str());
    std::abort();
  }
  guard->exception = std::move(exception);  // leaves `exception` empty: nothing to destroy
  // The fault details are needed only without an exception, as RunGuarded rethrows that first.
  if (!guard->exception) {
    guard->image = code != nullptr ? code->name : "(unknown image)";
    guard->address = address;
    guard->offset = code != nullptr ? address - code->base : 0;
    guard->what = what;
  }
  siglongjmp(guard->jump, 1);
}

}  // namespace sim
