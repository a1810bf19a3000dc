// Running the code of a real image inside the test process. Its entry point is called through
// CallImageEntry, which is where the image's run ends when something goes wrong inside it:
//  - a fault the trap handler cannot emulate (a wild pointer, an unknown instruction, a
//    division by zero, a #GP the simulated processor raises) ends the image with ImageFault,
//    which names the image and the address;
//  - a C++ exception of the simulator thrown through the image's frames (Exit, a reset, a halt)
//    continues from CallImageEntry, as if the image's frames had been unwound.
// The frames in between are abandoned with siglongjmp: they are the image's own and hold
// nothing of the host.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/trap/code_call_hook.h"

namespace sim {

class ImageFault : public std::runtime_error {
 public:
  ImageFault(std::string image, uint64_t address, uint64_t offset, const std::string &what);
  const std::string &Image() const { return image_; }
  uint64_t Address() const { return address_; }  // of the faulting instruction
  uint64_t Offset() const { return offset_; }    // the same, from the image base

 private:
  std::string image_;
  uint64_t address_;
  uint64_t offset_;
};

// Code the trap handler answers for: faults with the instruction pointer inside a registered
// range are the image's; all others go to the handler that was installed before (ASan's).
// mayReadTsc false: no instruction that could run there reads the time-stamp counter (see
// x86::HoldsTscRead), so while only such code is registered, rdtsc need not trap at all.
void RegisterImageCode(uint64_t base, uint64_t size, const std::string &name, bool mayReadTsc = true);
void RenameImageCode(uint64_t base, const std::string &name);
void UnregisterImageCode(uint64_t base);
// For registered pages known to hold no code that runs; a base that is not registered is ignored.
void SetImageCodeReadsTsc(uint64_t base, bool mayReadTsc);
// Whether any registered code may read the time-stamp counter.
bool TscReadersRegistered();
// While one exists, code registered as a possible reader makes rdtsc fault only when the scope
// ends and the code is still registered so: for a caller that registers pages and corrects
// their verdict (SetImageCodeReadsTsc) before any code can run.
class TscVerdictPending {
 public:
  TscVerdictPending();
  ~TscVerdictPending();
  TscVerdictPending(const TscVerdictPending &) = delete;
  TscVerdictPending &operator=(const TscVerdictPending &) = delete;
};
struct ImageCode {
  uint64_t base = 0, size = 0;
  std::string name;
  bool mayReadTsc = true;
};
// NULL when no registered image holds `address`. Used from the signal handler.
const ImageCode *FindImageCode(uint64_t address);

// Runs body(context), which calls into image code, as a guarded call: faults and exceptions
// inside come back here as described above. Calls nest; the innermost one catches.
void RunGuarded(void (*body)(void *), void *context);

// Host code that calls a real image's code outside StartImage (the BDS Entry member, a
// protocol member, a notify function) wraps the call in RunImageCode so that it is guarded too:
//   sim::RunImageCode([&] { bds->Entry(bds); });
// Image code reached without any guarded call still has its privileged instructions emulated,
// but a fault there ends the process with the report, and an exception thrown through it aborts.
template <typename Body>
void RunImageCode(Body &&body) {
  RunGuarded([](void *context) { (*static_cast<std::remove_reference_t<Body> *>(context))(); }, &body);
}

// The core's own calls into code that may belong to an image (an entry point, a notification
// function, driver-binding and security members): guarded as RunImageCode when `code` lies in
// a registered image, a plain call otherwise, so host modules and native images pay one lookup.
template <typename Body>
void RunCodeAt(const void *code, Body &&body) {
  if (CodeCalls().before != nullptr) CodeCalls().before();
  if (FindImageCode(reinterpret_cast<uint64_t>(code)) == nullptr) {
    body();
    return;
  }
  RunImageCode(body);
}

EFI_STATUS CallImageEntry(EFI_IMAGE_ENTRY_POINT entry, EFI_HANDLE image, EFI_SYSTEM_TABLE *systemTable);
// True inside a guarded call (RunGuarded, RunImageCode, CallImageEntry).
bool InsideImage();
// Abandons the innermost running image: CallImageEntry throws `exception`, or ImageFault(...)
// when `exception` is empty. Called from the trap handler and the unwind boundary; nothing of
// the caller's frame is destroyed, so it must hold no heap objects (hence the plain text).
[[noreturn]] void LeaveImage(std::exception_ptr exception, const ImageCode *code = nullptr,
                             uint64_t address = 0, const char *what = "");

}  // namespace sim
