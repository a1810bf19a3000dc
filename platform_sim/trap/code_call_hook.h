// A hook the core runs before each call into code that may be an image's (RunCodeAt and
// RunGuarded in image_guard.h). Set while unloaded images' mappings stay accessible for a
// moment (a platform's teardown, see pe_mapping_cache.h), to take that access away before any
// code could use it. Per thread; empty most of the time.
#pragma once

namespace sim {

struct CodeCallHook {
  void (*before)() = nullptr;
};
CodeCallHook &CodeCalls();

}  // namespace sim
