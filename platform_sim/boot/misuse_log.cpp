/*
 * Collects misuse reports as text lines for tests to read, or stops the process at the first one
 * in strict mode.
 */
#include "platform_sim/boot/misuse_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

MisuseLog::MisuseLog() {
  const char *strict = std::getenv("FW_SIM_STRICT");
  // Exactly "1" turns it on; unset, "0" or "true" leave it off.
  strict_ = strict != nullptr && std::strcmp(strict, "1") == 0;
}

void MisuseLog::Report(const std::string &service, const std::string &what) {
  lines_.push_back(service + ": " + what);
  if (strict_) {
    std::fprintf(stderr, "platform_sim misuse (FW_SIM_STRICT=1): %s\n", lines_.back().c_str());
    std::abort();
  }
}

std::string MisuseLog::Text() const {
  std::string text;
  for (const std::string &line : lines_) text += line + "\n";
  return text;
}

}  // namespace sim
