// What a boot report holds about fast boot (report_fast_boot.h builds and prints it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_sim/machine/boot_timeline.h"

namespace bootsim {

struct FastBootWrite {
  std::string variable;  // "LastBoot", "FastBootOption", "LastBootFailed", "BootFlow"
  std::string kind;      // "created", "changed", "unchanged", "deleted"
  std::string value;     // what it holds after the write, decoded where known
  sim::BootPhase phase;
};

struct FastBootPostCode {
  uint8_t width = 0;
  uint64_t value = 0;
  uint64_t time_us = 0;
};

struct FastBootRecord {
  // The policy as the provider published it for this boot.
  bool enabled = false;
  bool record_accepted = false;  // LastBootValid
  uint16_t last_boot_option = 0;
  bool boot_is_uefi = false;
  uint32_t record_size = 0;  // bytes of the FastBootOption copy the policy points at
  bool service = false;
  // "fast": the fast path started the boot loader (itself or through the engine); "normal".
  std::string path;
  std::string decision;   // the decision check that stopped the fast path, or that all passed
  std::string fast_path;  // how the fast path ended (empty when it did not start)
  std::vector<FastBootWrite> writes;
  std::vector<FastBootPostCode> post_codes;
  std::vector<std::string> trace_hub_messages;
  std::vector<uint64_t> interrupt_polls_us;  // when each poll came, from the BDS entry
  bool interrupted = false;
  size_t engine_runs = 0;
  // The PCI functions whose drivers started (their simulated initialisation), with the step.
  std::vector<std::pair<std::string, int>> device_starts;
  std::optional<std::string> loader;        // the first boot loader started in the BDS phase
  std::optional<uint64_t> loader_start_us;  // from the BDS entry
  uint64_t decision_us = 0;                 // step 20's length (the fast path runs in it)
};

}  // namespace bootsim
