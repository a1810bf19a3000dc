#include "tools/sbcheck/report.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "image_security/signature_list.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"
#include "tools/sbcheck/execution_table.h"

namespace sbcheck {

namespace {

using nlohmann::json;

struct StatusRow {
  EFI_STATUS status;
  const char *name;
};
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

const EFI_GUID kZeroGuid{};

std::string Count(size_t n, const char *one, const char *many = nullptr) {
  if (n == 1) return "1 " + std::string(one);
  return std::to_string(n) + " " + (many != nullptr ? std::string(many) : std::string(one) + "s");
}

// An entry's data, read as its list's type says.
json EntryJson(const SignatureList &list, const SignatureEntry &entry) {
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

json DatabaseJson(const std::optional<Database> &database) {
  if (!database) return nullptr;
  size_t entries = 0;
  for (const auto &list : database->lists) entries += list.entries.size();
  return {{"path", database->path},
          {"format", database->format},
          {"attributes", database->attributes},
          {"lists", database->lists.size()},
          {"entries", entries}};
}

json DbEntryJson(const CheckInput &input, const CheckOutcome &outcome) {
  if (!outcome.db_entry_offset) return nullptr;
  json j = {{"offset", *outcome.db_entry_offset}, {"size", *outcome.db_entry_size}};
  if (!input.db) return j;
  const FoundEntry found = FindEntry(input.db->lists, *outcome.db_entry_offset);
  if (found.entry == nullptr) {
    j["note"] = "no entry of db starts at this offset";
    return j;
  }
  j["type"] = GuidText(found.list->type);
  j["type_name"] = SignatureTypeName(found.list->type);
  j["owner"] = GuidText(found.entry->owner);
  if (found.list->signature_size != *outcome.db_entry_size)
    j["note"] = "the entry's list has SignatureSize " + std::to_string(found.list->signature_size);
  if (std::memcmp(&found.list->type, &EFI_CERT_X509_GUID, sizeof(EFI_GUID)) == 0) {
    if (auto subject = CertificateSubject(found.entry->data)) j["subject"] = *subject;
  } else {
    j["data"] = HexText(found.entry->data);
  }
  return j;
}

json RecordJson(const ExecutionRecord &r) {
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
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(status));
  return text;
}

json ReportJson(const CheckInput &input, const CheckOutcome &outcome) {
  json report;
  report["image"] = {{"path", input.image_path}, {"size", input.image.size()}};
  report["origin"] = OriginName(input.origin);
  report["device_path"] =
      tools::DevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(outcome.device_path.data()));
  report["boot_policy"] = outcome.boot_policy;
  report["secure_boot"] = input.secure_boot;
  report["audit_mode"] = input.audit_mode;
  report["driver"] = input.driver_path;
  report["signature_service"] = outcome.signature_service;
  report["databases"] = {
      {"db", DatabaseJson(input.db)}, {"dbx", DatabaseJson(input.dbx)}, {"dbt", DatabaseJson(input.dbt)}};
  report["allowed"] = outcome.status == EFI_SUCCESS;
  report["status"] = StatusText(outcome.status);

  json records = json::array();
  json table = nullptr;
  if (outcome.execution_table_present) {
    table = json::object();
    std::string why;
    if (outcome.execution_table.empty()) {
      table["error"] = "not read";
    } else if (auto decoded = DecodeExecutionTable(outcome.execution_table, why)) {
      for (const auto &r : *decoded) records.push_back(RecordJson(r));
    } else {
      table["error"] = why;
    }
    table["entries"] = records;
  }
  // The action of the verdict: the last record the driver added (the refusal, or in audit mode
  // the last finding); none when nothing was recorded.
  if (records.empty()) {
    report["action"] = nullptr;
  } else {
    report["action"] = records.back()["action"];
    report["action_text"] = records.back()["action_text"];
  }
  report["verified_by"] = DbEntryJson(input, outcome);

  json digests = json::array();
  json authenticode = json::object();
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

std::string ReportText(const json &r) {
  std::ostringstream out;
  out << "image:        " << r["image"]["path"].get<std::string>() << " (" << r["image"]["size"].get<size_t>()
      << " bytes)\n";
  out << "origin:       " << r["origin"].get<std::string>() << ", " << r["device_path"].get<std::string>()
      << "\n";
  out << "variables:    SecureBoot=" << r["secure_boot"].get<int>()
      << " AuditMode=" << r["audit_mode"].get<int>();
  for (const char *name : {"db", "dbx", "dbt"}) {
    const json &d = r["databases"][name];
    out << " " << name;
    if (d.is_null()) {
      out << " (none)";
    } else {
      out << " (" << d["format"].get<std::string>() << ", " << Count(d["lists"].get<size_t>(), "list") << ", "
          << Count(d["entries"].get<size_t>(), "entry", "entries") << ")";
    }
  }
  out << "\n";
  if (!r["signature_service"].get<bool>()) out << "              no signature service\n";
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
    if (v.contains("type_name")) out << ", " << v["type_name"].get<std::string>();
    if (v.contains("owner")) out << ", owner " << v["owner"].get<std::string>();
    out << "\n";
    if (v.contains("subject")) out << "              subject " << v["subject"].get<std::string>() << "\n";
    if (v.contains("data")) out << "              data " << v["data"].get<std::string>() << "\n";
    if (v.contains("note")) out << "              " << v["note"].get<std::string>() << "\n";
  }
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
      const json &s = e["signature"];
      if (s.is_null()) {
        out << "      signature:   none\n";
      } else if (s.contains("error")) {
        out << "      signature:   " << s["data"].get<std::string>() << " (" << s["error"].get<std::string>()
            << ")\n";
      } else {
        for (const auto &list : s["lists"]) {
          const std::string name = list["type_name"].get<std::string>();
          out << "      signature:   " << (name.empty() ? list["type"].get<std::string>() : name) << "\n";
          for (const auto &entry : list["entries"]) {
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
  return out.str();
}

}  // namespace sbcheck
