// The boot manager booted on the laptop with the variables an operating system can leave behind,
// read from the input (os_variable_records.h); OS_VARIABLES_SCENARIO=FILE boots another scenario; each run checks what os_variable_boot.h lists and
// aborts on the first input that breaks a check, so libFuzzer keeps it.
//
// A kept input replays on the shipped .efi files through bootsim:
//   os_variables_fuzz --emit-vars DIR INPUT
//   bootsim --real-binaries --vars DIR scenarios/laptop.json
// --emit-vars writes the input's variables as an efivarfs directory (they replace the
// scenario's of the same name, as they do here), prints that command and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/boot_manager/os_variable_boot.h"
#include "fuzz/boot_manager/os_variable_records.h"
#include "platform_sim/variables/efivarfs.h"

namespace {

// Never destroyed: the machine outlives the static registries of the simulator that its parts
// leave when they go, and the process ends at exit().
fuzz::OsVariableBoot *gBoot = nullptr;
size_t gReportedOutsideTable = 0;

// `--emit-vars DIR INPUT`: exits 0 when written, 2 on bad usage or input.
[[noreturn]] void EmitVars(int argc, char **argv, int at) {
  if (at + 2 >= argc) {
    std::fprintf(stderr, "usage: %s --emit-vars DIR INPUT\n", argv[0]);
    std::exit(2);
  }
  std::ifstream in(argv[at + 2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[at + 2]);
    std::exit(2);
  }
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<sim::Variable> variables = fuzz::DecodeOsVariables(input.data(), input.size());
  const sim::EfivarfsResult written = sim::WriteEfivarfs(variables, argv[at + 1], {.remove_stale = true});
  if (!written.ok) {
    std::fprintf(stderr, "%s\n", written.error.c_str());
    std::exit(2);
  }
  std::printf("%zu variables in %s; replay with:\n  bootsim --real-binaries --vars %s %s\n", written.count,
              argv[at + 1], argv[at + 1], fuzz::BuildsOwnFiles().scenario.c_str());
  std::exit(0);
}

void ReportNewReadsOutsideTheTable() {
  const auto &outside = gBoot->ReadsOutsideTheTable();
  if (outside.size() == gReportedOutsideTable) return;
  for (const auto &name : outside)
    std::fprintf(stderr, "os_variables_fuzz: the boot manager read %s, which no record can write\n", name.c_str());
  gReportedOutsideTable = outside.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strcmp((*argv)[i], "--emit-vars") == 0) EmitVars(*argc, *argv, i);
  try {
    gBoot = new fuzz::OsVariableBoot(fuzz::BuildsOwnFiles());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "os_variables_fuzz: the laptop cannot be built: %s\n", e.what());
    std::exit(1);
  }
  // The laptop as its scenario has it: a sound boot, and every variable the boot manager reads on
  // the way is one the input can write.
  const fuzz::OsVariableBootResult laptop = gBoot->Run({});
  for (const auto &f : laptop.faults) std::fprintf(stderr, "os_variables_fuzz: the laptop's own boot: %s\n", f.c_str());
  ReportNewReadsOutsideTheTable();
  if (!laptop.faults.empty() || !gBoot->ReadsOutsideTheTable().empty()) std::exit(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const fuzz::OsVariableBootResult result = gBoot->Run(fuzz::DecodeOsVariables(data, size));
  ReportNewReadsOutsideTheTable();
  if (result.faults.empty()) return 0;
  for (const auto &f : result.faults) std::fprintf(stderr, "os_variables_fuzz: %s\n", f.c_str());
  std::abort();
}
