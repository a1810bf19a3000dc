/*
 * Builds the result of a run as JSON and renders the text report from that JSON alone. ImageJson
 * makes one record per image, and RunJson wraps the records with settings, databases and counts.
 * ReportText reads the keys back by name, including decided_by, signatures and db_digests, which
 * reach the record from VerdictReason. A key renamed on the building side must be renamed on the
 * text side too, because operator[] on a const json requires the key to exist.
 */
#include "tools/sbcheck/report.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "image_security/signature_list.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"
#include "tools/sbcheck/execution_table.h"
#include "tools/sbcheck/verdict_reason.h"

namespace sbcheck {

namespace {

using nlohmann::json;

struct StatusRow {
  EFI_STATUS status;
  const char *name;
};
// A status without a row still prints, as hex from StatusText.
constexpr StatusRow kStatuses[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
};

// The text report leaves out the owner line of a signature whose owner equals this.
const EFI_GUID kZeroGuid{};

// Count(1, "entry", "entries") gives "1 entry" and Count(0, "list") gives "0 lists"; `many` is for
// words where adding an s is wrong.
std::string Count(size_t n, const char *one, const char *many = nullptr) {
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + (many != nullptr ? std::string(many) : std::string(one) + "s");
}

// An entry's data, read as its list's type says.
json EntryJson(const SignatureList &list, const SignatureEntry &entry) {
  // The hex data is written whatever the type. A certificate gets its subject as well when one can
  // be read, and the text report then shows the subject in place of the data.
  json j = {{"offset", entry.offset}, {"owner", GuidText(entry.owner)}, {"data", HexText(entry.data)}};
  if (std::memcmp(&list.type, &EFI_CERT_X509_GUID, sizeof list.type) == 0) {
    if (auto subject = CertificateSubject(entry.data)) j["subject"] = *subject;
  }
  return j;
}

json ListJson(const SignatureList &list) {
  json entries = json::array();
  for (const auto &entry : list.entries) entries.push_back(EntryJson(list, entry));
  return {{"type", GuidText(list.type)},
          {"type_name", SignatureTypeName(list.type)},
          {"signature_size", list.signature_size},
          {"entries", entries}};
}

// Gives null when the outcome names no db entry, the bare offset and size when the platform has no
// db, and otherwise what stands in db at that offset. Whatever does not match becomes a note, so
// the report is still produced.
json DbEntryJson(const PlatformInput &platform, const CheckOutcome &outcome) {
  if (!outcome.db_entry_offset) return nullptr;
  // Both values are read here, so an outcome that sets the offset must set the size as well.
  json j = {{"offset", *outcome.db_entry_offset}, {"size", *outcome.db_entry_size}};
  if (!platform.db) return j;
  const FoundEntry found = FindEntry(platform.db->lists, *outcome.db_entry_offset);
  if (found.entry == nullptr) {
    j["note"] = "no entry of db starts at this offset";
    return j;
  }
  j["type"] = GuidText(found.list->type);
  j["type_name"] = SignatureTypeName(found.list->type);
  j["owner"] = GuidText(found.entry->owner);
  // The size in the outcome is compared with the list's own, and a difference is reported without
  // dropping the entry's details.
  if (found.list->signature_size != *outcome.db_entry_size)
    j["note"] = "the entry's list has SignatureSize " + std::to_string(found.list->signature_size);
  // Unlike EntryJson this writes either a subject or the data: an X.509 entry whose subject cannot
  // be read gets neither.
  if (std::memcmp(&found.list->type, &EFI_CERT_X509_GUID, sizeof(EFI_GUID)) == 0) {
    if (auto subject = CertificateSubject(found.entry->data)) j["subject"] = *subject;
  } else {
    j["data"] = HexText(found.entry->data);
  }
  return j;
}

// The signature takes one of three forms that DetailedImageText tells apart: null for none, `data`
// with `error` when it did not parse, and `lists` when it did.
json RecordJson(const ExecutionRecord &r) {
  // The path's text conversion is given no length, so the path needs its end node;
  // DecodeExecutionTable refuses an entry without one.
  json j = {{"action", r.action},
            {"action_text", ActionText(r.action)},
            {"info_size", r.info_size},
            {"name", tools::Utf16ToUtf8(r.name)},
            {"device_path", tools::DevicePathText(
                                reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(r.device_path.data()))}};
  if (r.signature.empty()) {
    j["signature"] = nullptr;
  } else if (!r.signature_error.empty()) {
    j["signature"] = {{"data", HexText(r.signature)}, {"error", r.signature_error}};
  } else {
    json lists = json::array();
    for (const auto &list : r.lists) lists.push_back(ListJson(list));
    j["signature"] = {{"lists", lists}};
  }
  return j;
}

}  // namespace

std::string StatusText(EFI_STATUS status) {
  for (const auto &row : kStatuses)
    if (row.status == status) return row.name;
  // 0x, up to 16 hex digits and the terminator take 19 bytes.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

// An absent database gives null, which the text shows as (none); one that is present but empty
// gives counts of 0. The distinction matters to callers, who must test for null before reading any
// key.
json DatabaseJson(const std::optional<Database> &database) {
  if (!database) return nullptr;
  size_t entries = 0;
  for (const auto &list : database->lists) entries += list.entries.size();
  json sources = json::array();
  std::string format;
  for (const auto &source : database->sources) {
    json j = {{"path", source.path}, {"format", source.format}};
    // Only sources with a signing time get these keys, and VariablesText tests for signed_at
    // alone. signature_checked is written out as false so that the time is not taken for a
    // verified one.
    if (source.signed_at) {
      j["signed_at"] = *source.signed_at;
      j["signature_checked"] = false;
      j["unchecked_signature_size"] = source.unchecked_signature_size;
    }
    sources.push_back(j);
    // Sources with formats A and B are joined as "A + B", so a single source shows its format
    // unchanged.
    format += (format.empty() ? "" : " + ") + source.format;
  }
  return {{"sources", sources},
          {"format", format},
          {"attributes", database->attributes},
          {"lists", database->lists.size()},
          {"entries", entries}};
}

// Must run while image.bytes is still valid, since VerdictReason reads the image again. The order
// of the steps counts as well: a later assignment to a key replaces an earlier one.
json ImageJson(const PlatformInput &platform, const ImageInput &image, const CheckOutcome &outcome) {
  json report;
  report["image"] = {{"path", image.path}, {"size", image.bytes.size()}};
  report["origin"] = OriginName(image.origin);
  report["device_path"] =
      tools::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(outcome.device_path.data()));
  report["boot_policy"] = outcome.boot_policy;
  report["signature_service"] = outcome.signature_service;
  // Only EFI_SUCCESS is allowed; any other status, named in the table or not, counts as refused.
  report["allowed"] = outcome.status == EFI_SUCCESS;
  report["status"] = StatusText(outcome.status);

  json records = json::array();
  for (const auto &r : outcome.records) records.push_back(RecordJson(r));
  // Null stands for no table at all. A malformed table is still an object, with `error` next to
  // whatever entries the outcome holds.
  json table = nullptr;
  if (outcome.execution_table_present) {
    table = json::object();
    if (!outcome.execution_table_error.empty()) table["error"] = outcome.execution_table_error;
    table["entries"] = records;
  }
  // The action of the verdict: the last record the driver added for this image (the refusal,
  // or in audit mode the last finding); none when nothing was recorded.
  if (records.empty()) {
    // action_text is left out in this case, so readers must test `action` for null first, as
    // DetailedImageText does.
    report["action"] = nullptr;
  } else {
    report["action"] = records.back()["action"];
    report["action_text"] = records.back()["action_text"];
  }
  report["verified_by"] = DbEntryJson(platform, outcome);
  const json reason = VerdictReason(platform, image.bytes, outcome);
  // The reason's keys go in at the top level of the record. One that shares a name with a key set
  // above replaces it, and the keys set below would replace the reason's.
  for (const auto &[key, value] : reason.items()) report[key] = value;

  json digests = json::array();
  json authenticode = json::object();
  // The array keeps every computation, failed and repeated ones included, while `authenticode`
  // keeps one digest per algorithm: the last that is not empty.
  for (const auto &d : outcome.digests) {
    digests.push_back(
        {{"algorithm", d.algorithm}, {"status", StatusText(d.status)}, {"digest", HexText(d.digest)}});
    if (!d.digest.empty()) authenticode[d.algorithm] = HexText(d.digest);
  }
  report["digests_computed"] = digests;
  report["authenticode"] = authenticode;
  report["execution_table"] = table;
  report["notes"] = outcome.notes;
  return report;
}

// The short form that Run stores as after_update. AfterUpdateText needs `allowed` and `decided_by`
// from it, and `action` may be null here as in the full record.
json VerdictJson(const json &record) {
  json j = {{"allowed", record["allowed"]},
            {"status", record["status"]},
            {"action", record["action"]},
            {"decided_by", record["decided_by"]}};
  return j;
}

// Takes the images by value and moves them into the result at the end, so the counting has to come
// before that. The update's keys are added only when `dbx_update` is not null, and the text side
// tests for their presence.
json RunJson(const PlatformInput &platform, json images, const json &dbx_update) {
  json run;
  run["driver"] = platform.driver_path;
  run["secure_boot"] = platform.secure_boot;
  run["audit_mode"] = platform.audit_mode;
  run["databases"] = {{"db", DatabaseJson(platform.db)},
                      {"dbx", DatabaseJson(platform.dbx)},
                      {"dbt", DatabaseJson(platform.dbt)}};
  if (!dbx_update.is_null()) run["dbx_update"] = dbx_update;
  // Three images, one allowed before the update and none after, give allowed 1, refused 2,
  // allowed_after 0 and refused_after 3. Without an update the last two stay 0 and are not
  // written.
  size_t allowed = 0, refused = 0, allowed_after = 0, refused_after = 0;
  for (const auto &image : images) {
    (image["allowed"].get<bool>() ? allowed : refused)++;
    if (image.contains("after_update"))
      (image["after_update"]["allowed"].get<bool>() ? allowed_after : refused_after)++;
  }
  run["summary"] = {{"images", images.size()}, {"allowed", allowed}, {"refused", refused}};
  if (!dbx_update.is_null()) {
    run["summary"]["allowed_after_update"] = allowed_after;
    run["summary"]["refused_after_update"] = refused_after;
    run["summary"]["changed_by_update"] = dbx_update["changed"].size();
  }
  run["images"] = std::move(images);
  return run;
}

namespace {

void VariablesText(std::ostringstream &out, const json &run) {
  out << "variables:    SecureBoot=" << run["secure_boot"].get<int>()
      << " AuditMode=" << run["audit_mode"].get<int>();
  for (const char *name : {"db", "dbx", "dbt"}) {
    const json &d = run["databases"][name];
    out << " " << name;
    if (d.is_null()) {
      out << " (none)";
    } else {
      out << " (" << d["format"].get<std::string>() << ", " << Count(d["lists"].get<size_t>(), "list") << ", "
          << Count(d["entries"].get<size_t>(), "entry", "entries") << ")";
    }
  }
  out << "\n";
  // A second loop, so that the three databases share one line and the notes on signed sources
  // follow below it.
  for (const char *name : {"db", "dbx", "dbt"}) {
    const json &d = run["databases"][name];
    if (d.is_null()) continue;
    for (const auto &source : d["sources"])
      if (source.contains("signed_at"))
        out << "              " << name << " " << source["path"].get<std::string>()
            << ": an authenticated variable signed " << source["signed_at"].get<std::string>()
            << "; its header is skipped, its signature is not checked\n";
  }
}

// What decided the verdict, each signature's finding when there are several, and the db
// digests the image's is not among; `indent` starts every line.
void ReasonText(std::ostringstream &out, const json &r, const std::string &indent) {
  const json &signatures = r["signatures"];
  // A lone signature without a timestamp is not listed; two or more are listed each, whether or
  // not they have one.
  for (const auto &s : signatures)
    if (signatures.size() > 1 || s.contains("timestamp"))
      out << indent << s["text"].get<std::string>() << "\n";
  for (const auto &d : r["db_digests"]) {
    out << indent << d["text"].get<std::string>() << "\n";
    out << indent << "  image   " << (d["image"].is_null() ? "(not computed)" : d["image"].get<std::string>())
        << "\n";
    // List and entry are printed as a dotted pair, so entry 3 of list 0 reads "db 0.3".
    for (const auto &e : d["db"])
      out << indent << "  db " << e["list"].get<size_t>() << "." << e["entry"].get<size_t>() << "  "
          << e["digest"].get<std::string>() << "\n";
  }
}

// Takes the whole run as well as the record, because the variables line comes from the run. Labels
// such as "image:" and "verdict:" are padded to 14 columns, the same width as the indent of their
// continuation lines, so a longer label would need both changed.
void DetailedImageText(std::ostringstream &out, const json &run, const json &r) {
  out << "image:        " << r["image"]["path"].get<std::string>() << " (" << r["image"]["size"].get<size_t>()
      << " bytes)\n";
  out << "origin:       " << r["origin"].get<std::string>() << ", " << r["device_path"].get<std::string>()
      << "\n";
  VariablesText(out, run);
  // A record without this key counts as having the service, so the line appears only for an
  // explicit false.
  if (!r.value("signature_service", true)) out << "              no signature service\n";
  out << "verdict:      " << (r["allowed"].get<bool>() ? "allowed" : "refused") << " ("
      << r["status"].get<std::string>() << ")\n";
  if (r["action"].is_null()) {
    out << "action:       none recorded\n";
  } else {
    out << "action:       " << r["action"].get<uint32_t>() << " " << r["action_text"].get<std::string>()
        << "\n";
  }
  const json &v = r["verified_by"];
  if (v.is_null()) {
    out << "verified by:  no db entry\n";
  } else {
    out << "verified by:  db entry at offset " << v["offset"].get<uint32_t>() << ", SignatureSize "
        << v["size"].get<uint32_t>();
    // The keys from here on are optional: DbEntryJson writes none of them without a db, and only a
    // note when no entry starts at the offset.
    if (v.contains("type_name")) out << ", " << v["type_name"].get<std::string>();
    if (v.contains("owner")) out << ", owner " << v["owner"].get<std::string>();
    out << "\n";
    if (v.contains("subject")) out << "              subject " << v["subject"].get<std::string>() << "\n";
    if (v.contains("data")) out << "              data " << v["data"].get<std::string>() << "\n";
    if (v.contains("note")) out << "              " << v["note"].get<std::string>() << "\n";
  }
  out << "decided by:   " << r["decided_by"]["text"].get<std::string>() << "\n";
  ReasonText(out, r, "              ");
  out << "digests:      " << r["digests_computed"].size() << " computed by the driver\n";
  for (const auto &d : r["digests_computed"])
    out << "              " << d["algorithm"].get<std::string>() << " " << d["status"].get<std::string>()
        << " " << d["digest"].get<std::string>() << "\n";
  const json &t = r["execution_table"];
  if (t.is_null()) {
    out << "execution table: none\n";
  } else {
    out << "execution table: " << Count(t["entries"].size(), "entry", "entries") << "\n";
    if (t.contains("error")) out << "  malformed: " << t["error"].get<std::string>() << "\n";
    size_t index = 0;
    for (const auto &e : t["entries"]) {
      out << "  [" << index++ << "] action " << e["action"].get<uint32_t>() << " "
          << e["action_text"].get<std::string>() << "\n";
      // The driver names an image by its device path's text: then the path is shown once.
      if (e["name"] == e["device_path"]) {
        out << "      name and device path: " << e["name"].get<std::string>() << "\n";
      } else {
        out << "      name:        " << e["name"].get<std::string>() << "\n";
        out << "      device path: " << e["device_path"].get<std::string>() << "\n";
      }
      // Tested in this order because the null form has no keys and the error form has no `lists`.
      const json &s = e["signature"];
      if (s.is_null()) {
        out << "      signature:   none\n";
      } else if (s.contains("error")) {
        out << "      signature:   " << s["data"].get<std::string>() << " (" << s["error"].get<std::string>()
            << ")\n";
      } else {
        for (const auto &list : s["lists"]) {
          const std::string name = list["type_name"].get<std::string>();
          // A type without a name is shown by its GUID.
          out << "      signature:   " << (name.empty() ? list["type"].get<std::string>() : name) << "\n";
          for (const auto &entry : list["entries"]) {
            // The owner is already text in the JSON, so it is compared with the text of the zero
            // GUID.
            if (entry["owner"].get<std::string>() != GuidText(kZeroGuid))
              out << "                   owner " << entry["owner"].get<std::string>() << "\n";
            if (entry.contains("subject"))
              out << "                   subject " << entry["subject"].get<std::string>() << "\n";
            else
              out << "                   " << entry["data"].get<std::string>() << "\n";
          }
        }
      }
    }
  }
  for (const auto &note : r["notes"]) out << "note: " << note.get<std::string>() << "\n";
}

void AfterUpdateText(std::ostringstream &out, const json &r, const std::string &indent) {
  if (!r.contains("after_update")) return;
  const json &a = r["after_update"];
  // An unchanged verdict prints nothing here, even when the reason for it is a different one after
  // the update.
  if (a["allowed"] == r["allowed"]) return;
  out << indent << "after the dbx update: " << (a["allowed"].get<bool>() ? "allowed" : "refused") << ", "
      << a["decided_by"]["text"].get<std::string>() << "\n";
}

void DbxUpdateText(std::ostringstream &out, const json &run) {
  if (!run.contains("dbx_update")) return;
  const json &u = run["dbx_update"];
  // Each entry of the update is either new or present already, so the two numbers add up to the
  // entry count. An entry repeated within the update counts as present from its second occurrence
  // on.
  out << "dbx update:   " << u["path"].get<std::string>() << " (" << u["format"].get<std::string>() << ", "
      << Count(u["entries"].get<size_t>(), "entry", "entries") << ": " << u["added"].get<size_t>() << " new, "
      << u["already_present"].get<size_t>() << " in dbx already)\n";
  if (u.contains("signed_at"))
    out << "              signed " << u["signed_at"].get<std::string>()
        << "; its authentication header is skipped, its signature is not checked\n";
}

}  // namespace

// Chooses between two layouts: full detail for a single image, or the variables, one verdict line
// per image with its reasons, and a closing summary.
std::string ReportText(const json &run) {
  std::ostringstream out;
  const json &images = run["images"];
  // The detailed layout never reads after_update, so a run with an update takes the list layout
  // even for one image.
  const bool one = images.size() == 1 && !run.contains("dbx_update");
  if (one) {
    DetailedImageText(out, run, images[0]);
    return out.str();
  }
  VariablesText(out, run);
  DbxUpdateText(out, run);
  for (const auto &r : images) {
    const bool allowed = r["allowed"].get<bool>();
    std::string verdict = allowed ? "allowed" : "refused";
    if (r.contains("after_update") && r["after_update"]["allowed"] != r["allowed"])
      verdict += r["after_update"]["allowed"].get<bool>() ? " -> allowed" : " -> refused";
    // The verdict column is 19 wide, like the indent of the lines below it. "refused -> allowed"
    // has 18 characters and so still leaves one space; anything of 19 or more would get a single
    // space and lose the alignment.
    out << verdict << std::string(verdict.size() < 19 ? 19 - verdict.size() : 1, ' ')
        << r["image"]["path"].get<std::string>() << ": " << r["decided_by"]["text"].get<std::string>()
        << "\n";
    ReasonText(out, r, "                   ");
    AfterUpdateText(out, r, "                   ");
    for (const auto &note : r["notes"]) out << "                   note: " << note.get<std::string>() << "\n";
  }
  const json &s = run["summary"];
  // These counts are the verdicts before the update, while the exit code of a run with an update
  // follows the ones after it.
  out << "summary:      " << Count(s["images"].get<size_t>(), "image") << ", " << s["allowed"].get<size_t>()
      << " allowed, " << s["refused"].get<size_t>() << " refused";
  if (s.contains("changed_by_update"))
    out << "; after the dbx update " << s["allowed_after_update"].get<size_t>() << " allowed, "
        << s["refused_after_update"].get<size_t>() << " refused, "
        << Count(s["changed_by_update"].get<size_t>(), "image") << " change verdict";
  out << "\n";
  return out.str();
}

}  // namespace sbcheck
