#include "platform_sim/pe/unwind_boundary.h"

#include <cxxabi.h>
#include <unwind.h>

#include <cstring>
#include <exception>

#include "platform_sim/trap/image_guard.h"

extern "C" void __register_frame(void *begin);
extern "C" void __deregister_frame(void *begin);

extern "C" [[noreturn]] void FwPeBoundaryCaught(_Unwind_Exception *exception);
extern "C" void FwPeBoundaryLanding();

// Entered with the stack pointer of the image's frame and the exception in RAX (the unwinder
// installs that context); realigns the stack and hands over to C++.
asm(R"(
  .text
  .p2align 4
  .globl FwPeBoundaryLanding
  .type FwPeBoundaryLanding, @function
FwPeBoundaryLanding:
  mov %rax, %rdi
  and $-16, %rsp
  call FwPeBoundaryCaught
  ud2
  .size FwPeBoundaryLanding, .-FwPeBoundaryLanding
)");

namespace {

_Unwind_Reason_Code Personality(int version, _Unwind_Action actions, _Unwind_Exception_Class,
                                _Unwind_Exception *exception, _Unwind_Context *context) {
  if (version != 1) return _URC_FATAL_PHASE1_ERROR;
  if (actions & _UA_SEARCH_PHASE) return _URC_HANDLER_FOUND;
  if (actions & _UA_HANDLER_FRAME) {
    _Unwind_SetGR(context, __builtin_eh_return_data_regno(0), reinterpret_cast<_Unwind_Word>(exception));
    _Unwind_SetIP(context, reinterpret_cast<_Unwind_Ptr>(&FwPeBoundaryLanding));
    return _URC_INSTALL_CONTEXT;
  }
  return _URC_CONTINUE_UNWIND;
}

void Put8(std::vector<uint8_t> &out, uint8_t v) {
  out.push_back(v);
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
  const auto *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + 4);
}
void Put64(std::vector<uint8_t> &out, uint64_t v) {
  const auto *p = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), p, p + 8);
}
void PatchLength(std::vector<uint8_t> &out, size_t start) {
  while ((out.size() - start) % 8 != 0) out.push_back(0);  // DW_CFA_nop
  const uint32_t length = static_cast<uint32_t>(out.size() - start - 4);
  std::memcpy(out.data() + start, &length, 4);
}

}  // namespace

extern "C" void FwPeBoundaryCaught(_Unwind_Exception *exception) {
  __cxxabiv1::__cxa_begin_catch(exception);
  std::exception_ptr caught = std::current_exception();
  __cxxabiv1::__cxa_end_catch();
  sim::LeaveImage(std::move(caught));
}

namespace sim {

UnwindBoundary::UnwindBoundary(uint64_t codeBase, uint64_t codeSize) {
  // CIE: version 1, augmentation "zPR" (personality and FDE pointers absolute), code alignment
  // 1, data alignment -8, return address in column 16; CFA = RSP + 8, return address at CFA-8.
  // Only the personality is ever used: the image's frames are never stepped over.
  const size_t cie = frame_.size();
  Put32(frame_, 0);
  Put32(frame_, 0);  // CIE id
  Put8(frame_, 1);
  for (char c : {'z', 'P', 'R', '\0'}) Put8(frame_, static_cast<uint8_t>(c));
  Put8(frame_, 1);     // code alignment
  Put8(frame_, 0x78);  // data alignment -8 (SLEB128)
  Put8(frame_, 16);    // return address column
  Put8(frame_, 1 + 8 + 1);
  Put8(frame_, 0x00);  // DW_EH_PE_absptr
  Put64(frame_, reinterpret_cast<uint64_t>(&Personality));
  Put8(frame_, 0x00);  // FDE pointers: DW_EH_PE_absptr
  Put8(frame_, 0x0C);  // DW_CFA_def_cfa RSP, 8
  Put8(frame_, 7);
  Put8(frame_, 8);
  Put8(frame_, 0x80 | 16);  // DW_CFA_offset r16, 1 * -8
  Put8(frame_, 1);
  PatchLength(frame_, cie);

  const size_t fde = frame_.size();
  Put32(frame_, 0);
  Put32(frame_, static_cast<uint32_t>(fde + 4 - cie));  // back to the CIE
  Put64(frame_, codeBase);
  Put64(frame_, codeSize);
  Put8(frame_, 0);  // augmentation data length
  PatchLength(frame_, fde);
  Put32(frame_, 0);  // end of the table
  __register_frame(frame_.data());
}

UnwindBoundary::~UnwindBoundary() {
  __deregister_frame(frame_.data());
}

}  // namespace sim
