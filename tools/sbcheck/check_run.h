// Checks on one simulated platform: the real image security driver dispatched on it, the
// Secure Boot variables and the signature service in place, set up once; then each image is
// authenticated through the driver's Security2 protocol in turn. What the driver answered,
// computed, asked the signature service and published for that image is returned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware_support/uefi/base.h"
#include "tools/sbcheck/command_line.h"
#include "tools/sbcheck/execution_table.h"
#include "tools/sbcheck/signature_db.h"

namespace sbcheck {

// The check could not be set up (the driver is missing or did not start, a variable was
// refused, the driver faulted): bad input, not a verdict.
class CheckSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PlatformInput {
  std::optional<Database> db, dbx, dbt;
  uint8_t secure_boot = 1, audit_mode = 0;
  std::string driver_path;  // ImageSecurityDxe.efi
};

struct ImageInput {
  std::string path;     // as the user named it
  std::u16string file;  // the file path node's text, e.g. \EFI\BOOT\BOOTX64.EFI
  std::span<const uint8_t> bytes;
  Origin origin = Origin::kFixed;
};

// A digest the driver had the signature service compute (HashRegions), in call order.
struct DigestComputed {
  std::string algorithm;  // sha1, sha256, sha384, sha512, or the GUID's text
  EFI_STATUS status = 0;
  std::vector<uint8_t> digest;
};

// A question the driver asked the signature service about one of the image's signatures.
struct Pkcs7Question {
  size_t signature_offset = 0;  // of the PKCS#7 data in the image
  uint8_t operation = 0;
  std::vector<uint8_t> trusted;  // the database entry's data it was asked against (may be empty)
  EFI_STATUS status = 0;
  uint64_t data_size = 0;    // what the service answered in *DataSize (a signing time for 16)
  uint8_t algorithm = 0xFF;  // the answer to 6
};

struct CheckOutcome {
  EFI_STATUS status = 0;                                   // FileAuthentication's answer
  std::vector<uint8_t> device_path;                        // the path the image was authenticated with
  bool boot_policy = false;                                // FileAuthentication's BootPolicy
  bool signature_service = false;                          // the OpenSSL signature service was installed
  std::optional<uint32_t> db_entry_offset, db_entry_size;  // VerifiedDbEntryTable, as this image set it
  bool execution_table_present = false;
  std::vector<ExecutionRecord> records;  // the entries this image added to the execution table
  std::string execution_table_error;     // why the table could not be decoded
  std::vector<DigestComputed> digests;
  std::vector<Pkcs7Question> questions;
  std::vector<std::string> notes;  // what the platform noticed (misuse of services)
};

class CheckSession {
 public:
  // Builds the machine, dispatches the driver and signals variables ready and end of DXE.
  explicit CheckSession(const PlatformInput &input);
  ~CheckSession();
  CheckSession(const CheckSession &) = delete;
  CheckSession &operator=(const CheckSession &) = delete;

  CheckOutcome Check(const ImageInput &image);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sbcheck
