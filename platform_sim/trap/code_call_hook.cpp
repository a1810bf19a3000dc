/*
 * Keeps one hook per thread, empty until someone sets it.
 */
#include "platform_sim/trap/code_call_hook.h"

namespace sim {

CodeCallHook &CodeCalls() {
  static thread_local CodeCallHook hook;
  return hook;
}

}  // namespace sim
