// The boot manager's variables of a whole efivarfs directory (a copy of
// /sys/firmware/efi/efivars, or the directory itself), listed as efibootmgr -v lists them:
// BootNext, BootCurrent, Timeout, BootOrder, DriverOrder, then each Boot#### and Driver####
// decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/devpath/load_option.h"

struct ListedOption {
  std::string Variable;  // "Boot0001"
  DecodedLoadOption Option;
};

struct BootVariables {
  bool Valid = true;
  std::string Problem;  // a directory that cannot be read, or the first malformed variable
  std::optional<uint16_t> BootCurrent, BootNext, Timeout;
  std::optional<std::vector<uint16_t>> BootOrder, DriverOrder;
  std::vector<ListedOption> Boot, Driver;  // by number
  std::vector<std::string> Malformed;      // "Boot0003: <why>", listed rather than shown
  std::vector<std::string> Skipped;        // entries not named Name-GUID
};

// Reads the global-GUID variables of `Dir`; the other files are left out, as efibootmgr does.
BootVariables ReadBootVariables(const std::string &Dir);

// efibootmgr -v's layout: "BootCurrent: 0001", "Timeout: 5 seconds", "BootOrder: 0001,0000",
// "Boot0001* debian\tHD(...)/File(...)\troot=/dev/sda2 quiet" (* for ACTIVE).
std::string BootVariablesText(const BootVariables &Vars);
std::string BootVariablesJson(const BootVariables &Vars);
