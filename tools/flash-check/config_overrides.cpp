/*
 * Parses a JSON text into member names and values, encodes each value to the member's kind and
 * width, and copies the bytes into the live configuration. ApplyConfigOverrides first queues every
 * write as a PendingWrite and copies after the last member has passed, so a refusal midway changes
 * nothing. Names are looked up among the header members first, then in the group.
 */
#include "tools/flash-check/config_overrides.h"

#include <string.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "flash_agent/config_members.h"
#include "platform_sim/machine/repeated_json_key.h"

namespace {
constexpr const char *kHeaderSection = "TevoWinBiosFirmwareHeader";
constexpr const char *kGroupSection = "PEHEADER";

struct PendingWrite {
  UINT8 *target;
  std::vector<UINT8> bytes;
};

// Fills bytes with exactly width bytes, or sets error and returns false. The buffer starts as
// zeros, and strings and numbers go through different encoders, so "0x40" as a string is left to
// EncodeMemberText to interpret.
bool Encode(const std::string &name, MemberKind kind, UINT32 width, const nlohmann::json &value,
            std::vector<UINT8> &bytes, std::string &error) {
  bytes.assign(width, 0);
  EncodeStatus status;
  if (value.is_string()) {
    status = EncodeMemberText(kind, width, value.get<std::string>().c_str(), bytes.data());
  } else if (value.is_number_unsigned()) {
    // Negative integers miss this branch and land in the next one, which refuses them without a
    // conversion to unsigned.
    status = EncodeMemberNumber(kind, width, value.get<uint64_t>(), bytes.data());
  } else if (value.is_number_integer()) {
    status = EncodeStatus::TooLarge;  // negative
  } else {
    error = "member " + name + ": the value must be a number or a string";
    return false;
  }
  if (status != EncodeStatus::Ok) {
    error = "member " + name + ": " + value.dump() + " " + EncodeStatusText(status) + " (" +
            std::to_string(width) + (kind == MemberKind::Text ? "-byte text)" : "-byte integer)");
    return false;
  }
  return true;
}
}  // namespace

bool ApplyConfigOverrides(const std::string &text, std::string &error) {
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    error = "must be a JSON object of member names and values";
    return false;
  }
  // Looks at the raw text because the parsed object holds one value per key, so a repetition can
  // no longer be seen in it.
  if (const std::optional<std::string> repeated = sim::FirstRepeatedKey(text)) {
    error = "member " + *repeated + " is given twice";
    return false;
  }
  // `agent-config show --json` output: the members of its two sections, the file it describes
  // left aside. Its fixed members must hold this build's values, since they cannot change.
  const bool showOutput = doc.contains(kHeaderSection);
  nlohmann::json members = nlohmann::json::object();
  if (showOutput) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      const bool section = it.key() == kHeaderSection || it.key() == kGroupSection;
      if (!section && it.key() != "file" && it.key() != "machine" && it.key() != "header_offset") {
        error =
            "unknown key " + it.key() + " beside " + kHeaderSection + " (agent-config show --json output)";
        return false;
      }
      // The three descriptive keys are accepted but contribute no members.
      if (!section) continue;
      if (!it.value().is_object()) {
        error = it.key() + " must be an object of member names and values";
        return false;
      }
      for (auto m = it.value().begin(); m != it.value().end(); ++m) members[m.key()] = m.value();
    }
  } else {
    members = doc;
  }
  std::vector<PendingWrite> writes;
  for (auto it = members.begin(); it != members.end(); ++it) {
    const std::string &name = it.key();
    PendingWrite write{};
    if (const HeaderMember *m = FindHeaderMember(name.c_str())) {
      if (!Encode(name, m->Kind, m->Width, it.value(), write.bytes, error)) return false;
      write.target = LiveHeaderBytes() + m->Offset;
      if (m->Fixed) {
        // A fixed member that already holds the encoded bytes is skipped, not queued. Outside show
        // output even an equal value is refused.
        if (showOutput && memcmp(write.target, write.bytes.data(), write.bytes.size()) == 0) continue;
        error = "member " + name + " is fixed and cannot be overridden";
        return false;
      }
    } else if (const GroupMember *g = FindGroupMember(name.c_str())) {
      if (!Encode(name, g->Kind, g->Width, it.value(), write.bytes, error)) return false;
      write.target = static_cast<UINT8 *>(g->HostAddress);
    } else {
      error = "unknown member " + name;
      return false;
    }
    writes.push_back(std::move(write));
  }
  for (const PendingWrite &w : writes) memcpy(w.target, w.bytes.data(), w.bytes.size());
  return true;
}
