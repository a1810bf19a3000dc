/*
 * Rebuilds from a set of variables the option list a boot would start from, and writes two such
 * views, before and after the boot, as text or JSON. OptionOrderOf reads the two order variables,
 * decodes each option that BootOrder names and links the valid ones into a temporary list of
 * nodes. The boot manager's own functions work on those nodes: kind and hiding are settled node by
 * node, group tags in one pass once the list is complete. The nodes are gone when it returns, and
 * the writers see just the view.
 */
#include "tools/bootsim/report_options.h"

#include <algorithm>
#include <array>
#include <deque>

#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/platform/option_order/device_kind.h"
#include "boot_manager/platform/option_order/network_option_hiding.h"
#include "boot_manager/platform/option_order/option_tags.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/text_codec.h"
#include "tools/bootsim/report.h"
#include "tools/common/utf8.h"

namespace bootsim {

using nlohmann::ordered_json;

namespace {

const EFI_GUID kDefaultBootOrderGuid =
    FW_GUID(0x45CF35F6, 0x0D6E, 0x4D04, 0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53);

// Indexed by the numeric value of DeviceKind, so the order must follow that enum. The array takes
// its size from kDeviceKindCount: a kind added without a name here would leave a null pointer at
// the end.
constexpr std::array<const char *, kDeviceKindCount> kKindNames = {
    "legacy floppy",   "legacy hard disk", "legacy CD-ROM",        "legacy PCMCIA",
    "legacy USB",      "legacy network",   "legacy BEV",           "UEFI (floppy BBS entry)",
    "UEFI hard drive", "UEFI CD-ROM",      "UEFI (USB BBS entry)", "UEFI USB",
    "UEFI network",    "UEFI other",       "built-in shell",
};

// Tells an absent variable (nullopt) from one that holds no numbers (empty vector). Values are
// little-endian pairs: bytes 01 00 1A 00 give 0x0001 and 0x001A. An odd last byte is dropped.
std::optional<std::vector<uint16_t>> NumbersOf(const std::vector<VariableRecord> &variables,
                                               const std::string &name, const EFI_GUID &guid) {
  for (const VariableRecord &v : variables) {
    if (v.name != name || !(v.guid == guid)) continue;
    std::vector<uint16_t> numbers;
    for (size_t i = 0; i + 1 < v.value.data.size(); i += 2)
      numbers.push_back(static_cast<uint16_t>(v.value.data[i] | (v.value.data[i + 1] << 8)));
    return numbers;
  }
  return std::nullopt;
}

// Searches for the upper-case spelling first and then the lower-case one, so 0x001A finds Boot001A
// before Boot001a; a name of mixed case is not found. The result points into variables and holds
// as long as that vector is unchanged.
const VariableRecord *OptionVariable(const std::vector<VariableRecord> &variables, uint16_t number) {
  for (bool upper : {true, false}) {
    const std::string name = "Boot" + sim::HexNumber(number, 4).substr(2);
    std::string wanted = name;
    if (!upper)
      for (size_t i = 4; i < wanted.size(); ++i)
        if (wanted[i] >= 'A' && wanted[i] <= 'F') wanted[i] = static_cast<char>(wanted[i] - 'A' + 'a');
    for (const VariableRecord &v : variables)
      if (v.name == wanted && v.guid == EFI_GLOBAL_VARIABLE_GUID) return &v;
  }
  return nullptr;
}

// The platform's rules that account for Node being hidden, "" when none does. The known-controller
// rule hides an option that was active and nothing else and leaves it hidden and inactive, so it
// accounts only for an option left exactly so; the URI rule adds the hidden bit to whatever was
// there. Both may have hidden one option.
std::string HidingRules(const BootOptionNode &Node) {
  std::string rules;
  // The rules write to the node they are given, so each one runs on a copy and Node keeps its
  // stored attributes.
  BootOptionNode probe = Node;
  probe.Attributes = LOAD_OPTION_ACTIVE;
  probe.DeviceHandle = reinterpret_cast<EFI_HANDLE>(1);  // as when its controller is present
  HideKnownHttpOption(&probe);
  // Both sides are compared with the whole attribute word: stored attributes of 0x8 (hidden) can
  // be credited to this rule, 0x9 (hidden and active) cannot.
  if (Node.Attributes == LOAD_OPTION_HIDDEN && probe.Attributes == LOAD_OPTION_HIDDEN)
    rules = "HTTP option of a known network controller";
  probe = Node;
  // Starting from zero means that a hidden bit found afterwards can have come from this rule
  // alone.
  probe.Attributes = 0;
  HideHttpUriOption(&probe);
  if ((probe.Attributes & LOAD_OPTION_HIDDEN) != 0)
    rules += (rules.empty() ? "" : ", and ") + std::string("HTTP option with a URI or Wi-Fi node");
  return rules;
}

// Four hex digits per number, without prefix: {1, 26} becomes "0001 001A".
std::string NumbersText(const std::optional<std::vector<uint16_t>> &numbers) {
  if (!numbers) return "missing";
  if (numbers->empty()) return "(empty)";
  std::string text;
  for (size_t i = 0; i < numbers->size(); ++i)
    text += (i == 0 ? "" : " ") + sim::HexNumber((*numbers)[i], 4).substr(2);
  return text;
}

// A missing variable becomes null and an empty one []. The numbers are plain JSON integers, not
// the hex text of the other form.
ordered_json NumbersJson(const std::optional<std::vector<uint16_t>> &numbers) {
  return numbers ? ordered_json(*numbers) : ordered_json();
}

void WriteView(std::ostream &out, const char *when, const OptionOrderView &view) {
  out << "\nOption order " << when << ": BootOrder " << NumbersText(view.boot_order) << ", DefaultBootOrder "
      << NumbersText(view.default_boot_order) << "\n";
  for (const OptionOrderEntry &e : view.options) {
    out << "  " << e.name;
    // An entry whose variable is missing or does not decode still shows its place in BootOrder,
    // but has no further fields to print.
    if (!e.found) {
      out << "  (no valid option)\n";
      continue;
    }
    // "none" is padded to ten characters, the width of 0x and eight digits, to keep the columns
    // aligned.
    out << "  key " << sim::HexNumber(e.order_key, 8) << "  tag "
        << (e.tag ? sim::HexNumber(*e.tag, 8) : std::string("none      ")) << "  "
        << (e.kind.empty() ? "no kind" : e.kind) << "  \"" << e.description << "\"";
    if (e.hidden) out << "  hidden: " << e.hidden_by;
    out << "\n";
  }
}

ordered_json ViewJson(const OptionOrderView &view) {
  ordered_json j = {{"boot_order", NumbersJson(view.boot_order)},
                    {"default_boot_order", NumbersJson(view.default_boot_order)},
                    {"options", ordered_json::array()}};
  for (const OptionOrderEntry &e : view.options) {
    ordered_json o = {{"number", e.number}, {"name", e.name}, {"found", e.found}};
    // An entry that was not found ends after number, name and found. For the others, a kind, tag
    // or hiding rule that does not apply is null.
    if (e.found) {
      o["description"] = e.description;
      o["kind"] = e.kind.empty() ? ordered_json() : ordered_json(e.kind);
      o["tag"] = e.tag ? ordered_json(*e.tag) : ordered_json();
      o["order_key"] = e.order_key;
      o["hidden"] = e.hidden;
      o["hidden_by"] = e.hidden ? ordered_json(e.hidden_by) : ordered_json();
    }
    j["options"].push_back(o);
  }
  return j;
}

}  // namespace

OptionOrderView OptionOrderOf(const std::vector<VariableRecord> &variables) {
  OptionOrderView view;
  view.boot_order = NumbersOf(variables, "BootOrder", EFI_GLOBAL_VARIABLE_GUID);
  view.default_boot_order = NumbersOf(variables, "DefaultBootOrder", kDefaultBootOrderGuid);
  // Without BootOrder there is nothing to list, yet the view still carries DefaultBootOrder.
  if (!view.boot_order) return view;
  // The options as step 46 reads them, tagged by the boot manager's own step 58 code.
  std::deque<BootOptionNode> nodes;
  BootOptionList list{};
  std::vector<uint16_t> seen;
  for (uint16_t number : *view.boot_order) {
    // A number repeated in BootOrder counts at its first place: 1, 2, 1 gives two entries.
    if (std::find(seen.begin(), seen.end(), number) != seen.end()) continue;
    seen.push_back(number);
    OptionOrderEntry entry;
    entry.number = number;
    entry.name = "Boot" + sim::HexNumber(number, 4).substr(2);
    const VariableRecord *v = OptionVariable(variables, number);
    LoadOptionFields fields;
    // The entry is kept for display but gets no node, so it takes up no order key and plays no
    // part in tagging.
    if (v == nullptr || !DecodeLoadOption(v->value.data.data(), v->value.data.size(), &fields)) {
      view.options.push_back(entry);
      continue;
    }
    // Replaces the constructed upper-case name with the stored spelling, which may be lower case.
    entry.name = v->name;
    entry.found = true;
    // Has to be computed before the node is added. Keys count valid options, not raw places: with
    // a step of 256, if the second of three options is invalid, the third gets 512.
    entry.order_key = static_cast<uint32_t>(nodes.size() + 1) * kOrderKeyStep;
    // DescriptionSize is in bytes and includes the terminator: "Shell" takes 12 bytes, and 12 / 2
    // - 1 leaves 5 characters. A size below 2 would make the count wrap around.
    entry.description = tools::Utf16ToUtf8(std::u16string(
        reinterpret_cast<const char16_t *>(fields.Description), fields.DescriptionSize / 2 - 1));
    // A deque leaves its elements where they are when it grows at the end, which the Prev, Next,
    // Head and Tail pointers depend on; a vector could move them.
    BootOptionNode &node = nodes.emplace_back();
    node.Attributes = fields.Attributes;
    node.Description = const_cast<CHAR16 *>(fields.Description);
    node.FilePathList = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(fields.FilePathList);
    node.FilePathListSize = fields.FilePathListSize;
    node.OptionNumber = number;
    node.OrderKey = entry.order_key;
    node.GroupTag = kNoGroupTag;
    node.BbsIndex = -1;
    node.Prev = list.Tail;
    if (list.Tail != nullptr)
      list.Tail->Next = &node;
    else
      list.Head = &node;
    list.Tail = &node;
    ++list.Count;
    DeviceKind kind;
    if (OptionDeviceKind(&node, &kind)) entry.kind = kKindNames[static_cast<size_t>(kind)];
    entry.hidden = (fields.Attributes & LOAD_OPTION_HIDDEN) != 0;
    if (entry.hidden) {
      entry.hidden_by = HidingRules(node);
      // Used when the hidden bit is set but neither platform rule accounts for it.
      if (entry.hidden_by.empty()) entry.hidden_by = "stored hidden";
    }
    view.options.push_back(entry);
  }
  // Runs after the loop because tags are counted along the whole list in BootOrder order.
  AssignGroupTags(&list);
  size_t at = 0;
  for (OptionOrderEntry &entry : view.options) {
    if (!entry.found) continue;
    // Nodes were added in the order of the found entries, so the index advances for those alone;
    // counting skipped entries too would shift the tags.
    const UINT32 tag = nodes[at++].GroupTag;
    if (tag != kNoGroupTag) entry.tag = tag;
  }
  return view;
}

void WriteOptionOrder(std::ostream &out, const OptionOrderView &before, const OptionOrderView &after) {
  WriteView(out, "before the boot", before);
  if (after == before)
    out << "Option order after the boot: as before\n";
  else
    WriteView(out, "after the boot", after);
}

ordered_json OptionOrderJson(const OptionOrderView &before, const OptionOrderView &after) {
  return {{"before", ViewJson(before)}, {"after", ViewJson(after)}};
}

}  // namespace bootsim
