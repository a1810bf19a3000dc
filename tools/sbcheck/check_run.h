// One check: the simulated platform with the real image security driver dispatched on it, the
// Secure Boot variables and the signature service in place, and the image authenticated
// through the driver's Security2 protocol. What the driver answered and published is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "tools/sbcheck/command_line.h"
#include "tools/sbcheck/signature_db.h"

namespace sbcheck {

// The check could not be set up (the driver is missing or did not start, a variable was
// refused, the driver faulted): bad input, not a verdict.
class CheckSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CheckInput {
  std::string image_path;
  std::vector<uint8_t> image;
  std::optional<Database> db, dbx, dbt;
  uint8_t secure_boot = 1, audit_mode = 0;
  Origin origin = Origin::kFixed;
  std::string driver_path;  // ImageSecurityDxe.efi
};

// A digest the driver had the signature service compute (HashRegions), in call order.
struct DigestComputed {
  std::string algorithm;  // sha1, sha256, sha384, sha512, or the GUID's text
  EFI_STATUS status = 0;
  std::vector<uint8_t> digest;
};

struct CheckOutcome {
  EFI_STATUS status = 0;                                   // FileAuthentication's answer
  std::vector<uint8_t> device_path;                        // the path the image was authenticated with
  bool boot_policy = false;                                // FileAuthentication's BootPolicy
  bool signature_service = false;                          // the OpenSSL signature service was installed
  std::optional<uint32_t> db_entry_offset, db_entry_size;  // VerifiedDbEntryTable
  bool execution_table_present = false;
  std::vector<uint8_t> execution_table;  // its bytes, copied out of the platform
  std::vector<DigestComputed> digests;
  std::vector<std::string> notes;  // what the platform noticed (misuse of services)
};

CheckOutcome RunCheck(const CheckInput &input);

}  // namespace sbcheck
