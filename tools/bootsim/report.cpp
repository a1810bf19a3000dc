/*
 * Gives the report's enums their fixed words and works out which variables differ between two
 * snapshots. PhaseText builds the wording for readers, step number included, while PhaseKindName
 * gives only the kind. DiffVariables lines the snapshots up by name and GUID and keeps just the
 * differences. The functions hold no state between calls.
 */
#include "tools/bootsim/report.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform_sim/machine/guid_text.h"
#include "tools/bootsim/step_names.h"
#include "tools/common/execution_action.h"

namespace bootsim {

using sim::HexNumber;

std::string PhaseText(const Phase &phase) {
  // There is no default case, so a compiler that warns about switches can point out a new
  // enumerator; a value outside the enum ends at the question mark.
  switch (phase.kind) {
    case Phase::kDriverEntry:
      return "driver entry";
    case Phase::kBdsEntry:
      return "BDS entry";
    case Phase::kStep:
      return "step " + std::to_string(phase.step) + " " + std::string(BootStepName(phase.step));
    case Phase::kAfterBds:
      return "after BDS";
  }
  return "?";
}

std::string PhaseKindName(Phase::Kind kind) {
  switch (kind) {
    case Phase::kDriverEntry:
      return "driver_entry";
    case Phase::kBdsEntry:
      return "bds_entry";
    case Phase::kStep:
      return "step";
    case Phase::kAfterBds:
      return "after_bds";
  }
  return "?";
}

std::string ExecutionActionText(uint32_t action) {
  return tools::ExecutionActionText(action);
}

std::string VariableChangeKindName(VariableChange::Kind kind) {
  switch (kind) {
    case VariableChange::kCreated:
      return "created";
    case VariableChange::kChanged:
      return "changed";
    case VariableChange::kDeleted:
      return "deleted";
  }
  return "?";
}

std::string ProtocolEventKindName(ProtocolEvent::Kind kind) {
  switch (kind) {
    case ProtocolEvent::kInstalled:
      return "install";
    case ProtocolEvent::kReinstalled:
      return "reinstall";
    case ProtocolEvent::kUninstalled:
      return "uninstall";
  }
  return "?";
}

std::string AuthenticationKindName(AuthenticationEvent::Kind kind) {
  switch (kind) {
    case AuthenticationEvent::kLoad:
      return "load";
    case AuthenticationEvent::kConnect:
      return "connect";
    case AuthenticationEvent::kFirmwareVolumeState:
      return "fv_state";
  }
  return "?";
}

std::vector<VariableChange> DiffVariables(const std::vector<VariableRecord> &before,
                                          const std::vector<VariableRecord> &after) {
  struct Key {
    std::string name;
    EFI_GUID guid;
    bool operator<(const Key &o) const {
      // The GUID decides only between equal names. The map's order is also the order of the
      // result.
      if (name != o.name) return name < o.name;
      return sim::GuidTextLess(guid, o.guid);
    }
  };
  // operator[] starts both pointers as null, so a side that stays null means the variable is
  // missing from that snapshot. The pointers refer to the caller's vectors, which outlive the map.
  std::map<Key, std::pair<const VariableValue *, const VariableValue *>> merged;
  for (const auto &v : before) merged[{v.name, v.guid}].first = &v.value;
  for (const auto &v : after) merged[{v.name, v.guid}].second = &v.value;
  std::vector<VariableChange> changes;
  for (const auto &[key, pair] : merged) {
    const auto [old_value, new_value] = pair;
    // last_written stays unset, since two snapshots cannot tell when a write happened.
    VariableChange c;
    c.name = key.name;
    c.guid = key.guid;
    if (old_value) c.before = *old_value;
    if (new_value) c.after = *new_value;
    // Both cannot be null, as each key came from a snapshot. With A=1, B=2 before and B=2, C=3
    // after, A is deleted, B is skipped and C is created.
    if (!old_value) {
      c.kind = VariableChange::kCreated;
    } else if (!new_value) {
      c.kind = VariableChange::kDeleted;
    } else if (old_value->attributes != new_value->attributes || old_value->data != new_value->data) {
      // Different attributes count as a change even when the data is the same.
      c.kind = VariableChange::kChanged;
    } else {
      continue;
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

}  // namespace bootsim
