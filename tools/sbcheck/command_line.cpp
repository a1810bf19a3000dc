/*
 * Builds a CLI11 parser whose options write either straight into an Options or into local strings,
 * then turns those strings into typed fields in a callback handed to the shared tool parser. The
 * callback also makes the checks that involve more than one option, and reports each bad value by
 * throwing CLI::ValidationError. The caller gets filled options or an exit code, not both. One
 * table of origins serves both the parsing of --origin and the printing of an origin's name.
 */
#include "tools/sbcheck/command_line.h"

#include "tools/common/command_line.h"

namespace sbcheck {

namespace {

struct OriginRow {
  Origin origin;
  const char *name;
};
// The names are matched exactly by --origin and returned by OriginName. The option's help text
// spells them out separately, so a new row needs a change there too.
constexpr OriginRow kOrigins[] = {
    {Origin::kFixed, "fixed"},       {Origin::kRemovable, "removable"}, {Origin::kOptionRom, "option-rom"},
    {Origin::kFirmware, "firmware"}, {Origin::kUnknown, "unknown"},
};

constexpr const char *kDescription =
    "Decides whether UEFI Secure Boot lets images run, with the firmware's own code: the real\n"
    "ImageSecurityDxe.efi is dispatched once from a trusted firmware volume of the simulated\n"
    "platform, given the variables and the OpenSSL signature service, told that variable\n"
    "services are ready and that the DXE phase has ended; then each image is authenticated\n"
    "through the Security2 protocol with a device path of the chosen origin. For each image it\n"
    "prints the verdict, the action, what decided it (the dbx entry that refused, the db entry\n"
    "that allowed, the dbt timestamp that saved a revoked signer, the db digests the image's is\n"
    "not among, what each signature met) and the image execution table entries the driver\n"
    "added; one image is shown in full, several one line each with a summary.\n"
    "\n"
    "A database option takes an efivarfs variable file (4 attribute bytes, then\n"
    "EFI_SIGNATURE_LIST records), the records alone, a DER or PEM certificate (one X.509\n"
    "entry), an authenticated-variable file (EFI_VARIABLE_AUTHENTICATION_2 header, as\n"
    "sign-efi-sig-list and published revocation updates write them: the header is skipped, its\n"
    "signature is not checked), or none for no such variable. Given several times, the files\n"
    "add up in order.";

constexpr const char *kExitStatus =
    "Exit status: 0 every image may run; 1 an image is refused (with --dbx-update: once the\n"
    "update is applied); 2 bad usage or unreadable input.";

// Only the exact strings pass: "01", "true" and an empty value all throw, with the option's name
// attached to the error.
uint8_t ParseFlag(const std::string &option, const std::string &value) {
  if (value == "0") return 0;
  if (value == "1") return 1;
  throw CLI::ValidationError(option, "takes 0 or 1 (got '" + value + "')");
}

}  // namespace

const char *OriginName(Origin origin) {
  for (const auto &row : kOrigins)
    if (row.origin == origin) return row.name;
  // Reached only for an enum value that has no row in kOrigins.
  return "?";
}

ParsedCommandLine ParseCommandLine(int argc, const char *const *argv) {
  CLI::App app{kDescription, "sbcheck"};
  tools::UseToolStyle(app);
  app.footer(kExitStatus);
  Options o;
  // These defaults are text because they go through the same conversion as user input, so "fixed"
  // has to stay a name in kOrigins.
  std::string secure_boot = "1", audit_mode = "0", origin = "fixed";
  std::string esp, dbx_update, binaries;
  app.add_option("IMAGE", o.images, "PE/COFF images to check")
      ->type_name("FILE")
      ->check(tools::NonEmpty("a file"));
  app.add_option("--esp", esp, "check every PE file under DIR (an EFI system partition),\nin path order")
      ->option_text("DIR")
      ->check(tools::NonEmpty("a directory"));
  // A vector option in CLI11 would otherwise take every value that follows it. With extra
  // arguments off, each --db takes one, so "--db a.esl boot.efi" leaves boot.efi to IMAGE, and
  // repeating the option appends in order.
  app.add_option("--db", o.db, "the allowed-signature database (required unless --secure-boot 0)")
      ->option_text("FILE|none")
      ->allow_extra_args(false)
      ->check(tools::NonEmpty("a file or none"));
  app.add_option("--dbx", o.dbx, "the forbidden-signature database (default: none)")
      ->option_text("FILE|none")
      ->allow_extra_args(false)
      ->check(tools::NonEmpty("a file or none"));
  app.add_option("--dbt", o.dbt, "the timestamp database (default: none)")
      ->option_text("FILE|none")
      ->allow_extra_args(false)
      ->check(tools::NonEmpty("a file or none"));
  app.add_option(
         "--dbx-update", dbx_update,
         "append this revocation update to dbx as firmware would,\nand report which images change verdict")
      ->option_text("FILE")
      ->check(tools::NonEmpty("a file"));
  app.add_option("--secure-boot", secure_boot, "the SecureBoot variable (default 1)")->option_text("0|1");
  app.add_option("--audit-mode", audit_mode, "the AuditMode variable (default 0)")->option_text("0|1");
  app.add_option("--origin", origin,
                 "where the images are loaded from (default fixed): a file\non a fixed or removable disk, a "
                 "PCI option ROM, a file of a\ntrusted firmware volume, or a path on no known device")
      ->option_text("fixed|removable|option-rom|firmware|unknown");
  app.add_flag("--json", o.json, "print the result as JSON: the run, with one record per image");
  app.add_option("--binaries", binaries,
                 "where ImageSecurityDxe.efi is (default: the directory\nabove the one sbcheck is in)")
      ->option_text("DIR")
      ->check(tools::NonEmpty("a directory"));
  ParsedCommandLine parsed;
  // The lambda reads locals that CLI11 fills through references, so its conversions make sense
  // only once the arguments have been parsed.
  const std::optional<int> done = tools::ParseToolCommandLine(app, argc, argv, [&] {
    o.secure_boot = ParseFlag("--secure-boot", secure_boot);
    o.audit_mode = ParseFlag("--audit-mode", audit_mode);
    bool known = false;
    for (const auto &row : kOrigins)
      if (origin == row.name) {
        o.origin = row.origin;
        known = true;
      }
    if (!known) throw CLI::ValidationError("--origin", "unknown kind '" + origin + "'");
    // Counting occurrences, not testing the string, keeps the optional fields absent when the
    // option was not given.
    if (app.count("--esp")) o.esp = esp;
    if (app.count("--dbx-update")) o.dbx_update = dbx_update;
    if (app.count("--binaries")) o.binaries_dir = binaries;
    if (o.images.empty() && !o.esp)
      throw CLI::ValidationError("IMAGE", "no image given (IMAGE... or --esp DIR)");
    // Needs o.secure_boot already converted above. An empty list means --db was never given, which
    // differs from {"none"}, an explicit choice that passes.
    if (o.db.empty() && o.secure_boot == 1)
      throw CLI::ValidationError("--db", "--db is required with Secure Boot on (give none for an empty db)");
  });
  // A value here means the run ends now; parsed.options stays empty so the caller can tell.
  if (done) {
    parsed.exit_code = *done;
    return parsed;
  }
  parsed.options = std::move(o);
  return parsed;
}

}  // namespace sbcheck
