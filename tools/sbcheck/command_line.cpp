#include "tools/sbcheck/command_line.h"

namespace sbcheck {

namespace {

struct OriginRow {
  Origin origin;
  const char *name;
};
constexpr OriginRow kOrigins[] = {
    {Origin::kFixed, "fixed"},       {Origin::kRemovable, "removable"}, {Origin::kOptionRom, "option-rom"},
    {Origin::kFirmware, "firmware"}, {Origin::kUnknown, "unknown"},
};

uint8_t ParseFlag(const std::string &option, const std::string &value) {
  if (value == "0") return 0;
  if (value == "1") return 1;
  throw UsageError(option + " takes 0 or 1 (got '" + value + "')");
}

}  // namespace

const char *OriginName(Origin origin) {
  for (const auto &row : kOrigins)
    if (row.origin == origin) return row.name;
  return "?";
}

std::string UsageText() {
  return "usage: sbcheck IMAGE --db FILE [--dbx FILE] [--dbt FILE] [--secure-boot 0|1]\n"
         "               [--audit-mode 0|1] [--origin fixed|removable|option-rom|firmware|unknown]\n"
         "               [--json] [--binaries DIR]\n"
         "\n"
         "Decides whether UEFI Secure Boot lets IMAGE run, with the firmware's own code: the real\n"
         "ImageSecurityDxe.efi is dispatched from a trusted firmware volume of the simulated\n"
         "platform, given the variables and the OpenSSL signature service, told that variable\n"
         "services are ready and that the DXE phase has ended; then IMAGE is authenticated through\n"
         "the Security2 protocol with a device path of the chosen origin. Prints the verdict, the\n"
         "action, the db entry that verified the image and the image execution table the driver\n"
         "published.\n"
         "\n"
         "  IMAGE              the PE/COFF image to check\n"
         "  --db FILE          the allowed-signature database\n"
         "  --dbx FILE         the forbidden-signature database (default: none)\n"
         "  --dbt FILE         the timestamp database (default: none)\n"
         "                     A database file is an efivarfs variable file (4 attribute bytes,\n"
         "                     then EFI_SIGNATURE_LIST records) or the records alone.\n"
         "  --secure-boot 0|1  the SecureBoot variable (default 1)\n"
         "  --audit-mode 0|1   the AuditMode variable (default 0)\n"
         "  --origin KIND      where the image is loaded from (default fixed): a file on a fixed\n"
         "                     or removable disk, a PCI option ROM, a file of a trusted firmware\n"
         "                     volume, or a path on no known device\n"
         "  --json             print the result as JSON\n"
         "  --binaries DIR     where ImageSecurityDxe.efi is (default: the directory above the\n"
         "                     one sbcheck is in)\n"
         "  --help             this text\n"
         "\n"
         "Exit status: 0 the image may run; 1 it is refused; 2 bad usage or unreadable input.\n";
}

Options ParseCommandLine(const std::vector<std::string> &args) {
  Options o;
  bool have_image = false, have_db = false, have_secure_boot = false, have_audit_mode = false,
       have_origin = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size() || args[i + 1].empty()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    auto once = [&](bool &seen) {
      if (seen) throw UsageError(a + " given twice");
      seen = true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--db") {
      once(have_db);
      o.db = value();
    } else if (a == "--dbx") {
      if (o.dbx) throw UsageError("--dbx given twice");
      o.dbx = value();
    } else if (a == "--dbt") {
      if (o.dbt) throw UsageError("--dbt given twice");
      o.dbt = value();
    } else if (a == "--secure-boot") {
      once(have_secure_boot);
      o.secure_boot = ParseFlag(a, value());
    } else if (a == "--audit-mode") {
      once(have_audit_mode);
      o.audit_mode = ParseFlag(a, value());
    } else if (a == "--origin") {
      once(have_origin);
      const std::string &kind = value();
      bool known = false;
      for (const auto &row : kOrigins)
        if (kind == row.name) {
          o.origin = row.origin;
          known = true;
        }
      if (!known) throw UsageError("--origin: unknown kind '" + kind + "'");
    } else if (a == "--binaries") {
      if (o.binaries_dir) throw UsageError("--binaries given twice");
      o.binaries_dir = value();
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      if (have_image) throw UsageError("one image at a time (got " + o.image + " and " + a + ")");
      have_image = true;
      o.image = a;
    }
  }
  if (o.help) return o;
  if (!have_image) throw UsageError("no image given");
  if (!have_db) throw UsageError("--db is required");
  return o;
}

}  // namespace sbcheck
