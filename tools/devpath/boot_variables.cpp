/*
 * Picks the boot manager's variables out of an efivarfs directory and renders them as text or
 * JSON. ReadBootVariables sorts each variable by name into a number, an order list or a decoded
 * load option, and a malformed one is recorded without stopping the rest. Both renderers work from
 * the resulting BootVariables alone. Decoding an option also produces its path texts, so the pool
 * services must be installed before reading.
 */
#include "tools/devpath/boot_variables.h"

#include <cstdio>

#include "platform_sim/variables/efivarfs.h"
#include "tools/devpath/text_utf.h"

namespace {

constexpr EFI_GUID kGlobalVariableGuid =
    FW_GUID(0x8BE4DF61, 0x93CA, 0x11D2, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C);

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// "Boot" + four upper-case hexadecimal digits, as UEFI names load options.
std::optional<uint16_t> OptionNumber(const std::u16string &name, const std::u16string &prefix) {
  // The exact length keeps longer names out, and the digit test refuses "BootNext", which has the
  // right length but no hexadecimal digit at N. Lower-case digits are refused too.
  if (name.size() != prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  uint16_t number = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char16_t c = name[i];
    const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // "Boot001A" builds up as 0, 0, 1, then 1 * 16 + 10 = 26.
    number = static_cast<uint16_t>(number * 16 + digit);
  }
  return number;
}

std::string OrderText(const std::vector<uint16_t> &order) {
  std::string text;
  for (size_t i = 0; i < order.size(); ++i) text += (i ? "," : "") + Hex4(order[i]);
  return text;
}

// Readable text is shown as it is and other data as hexadecimal after "0x". No data gives an empty
// string, which tells BootVariablesText to leave the column out.
std::string OptionalText(const std::vector<uint8_t> &data) {
  if (data.empty()) return "";
  const OptionalDataText text = OptionalDataAsText(data);
  if (text.Encoding != nullptr) return text.Text;
  return "0x" + HexOf(data.data(), data.size());
}

}  // namespace

BootVariables ReadBootVariables(const std::string &Dir) {
  BootVariables out;
  const sim::EfivarfsDirectory read = sim::ReadEfivarfs(Dir);
  // An unreadable directory leaves Malformed empty, which is how RunVars tells it from a directory
  // with bad variables.
  if (!read.ok) {
    out.Valid = false;
    out.Problem = read.error;
    return out;
  }
  out.Skipped = read.skipped;
  for (const sim::Variable &v : read.variables) {
    // The same name under another vendor GUID is a different variable, so the GUID is tested
    // before the name.
    if (!(v.guid == kGlobalVariableGuid)) continue;
    const std::string name = Utf16ToUtf8(v.name);
    auto malformed = [&](const std::string &why) {
      out.Malformed.push_back(name + ": " + why);
      // Valid is tested before it is cleared, so Problem keeps the first malformed variable while
      // Malformed collects them all.
      if (out.Valid) out.Problem = name + ": " + why;
      out.Valid = false;
    };
    auto u16 = [&](std::optional<uint16_t> &field) {
      // The value is little-endian: the bytes 05 00 give 5. With another size the field stays
      // unset and is shown as absent.
      if (v.data.size() != 2) return malformed(std::to_string(v.data.size()) + " bytes, a UINT16 has 2");
      field = static_cast<uint16_t>(v.data[0] | (v.data[1] << 8));
    };
    auto order = [&](std::optional<std::vector<uint16_t>> &field) {
      if (v.data.size() % 2 != 0)
        return malformed(std::to_string(v.data.size()) + " bytes, not a whole number of UINT16");
      // The field is set before the loop, so an empty variable becomes a present but empty order,
      // distinct from a missing one. The bytes 01 00 00 00 give {1, 0}.
      field.emplace();
      for (size_t i = 0; i < v.data.size(); i += 2)
        field->push_back(static_cast<uint16_t>(v.data[i] | (v.data[i + 1] << 8)));
    };
    if (v.name == u"BootCurrent") {
      u16(out.BootCurrent);
    } else if (v.name == u"BootNext") {
      u16(out.BootNext);
    } else if (v.name == u"Timeout") {
      u16(out.Timeout);
    } else if (v.name == u"BootOrder") {
      order(out.BootOrder);
    } else if (v.name == u"DriverOrder") {
      order(out.DriverOrder);
    } else {
      // The test is whether OptionNumber returned a value, not what it is, so Boot0000 counts as
      // an option.
      std::vector<ListedOption> *list = OptionNumber(v.name, u"Boot")     ? &out.Boot
                                        : OptionNumber(v.name, u"Driver") ? &out.Driver
                                                                          : nullptr;
      // Other global variables are passed over silently; they are not errors.
      if (list == nullptr) continue;
      // Raw, since the option is taken to start at the first byte of v.data, with no variable
      // attributes to step over.
      DecodedLoadOption option = DecodeLoadOption(v.data, LoadOptionInput::Raw);
      if (!option.Valid) {
        malformed("malformed load option: " + option.Problem);
        continue;
      }
      // Options are appended in the order of read.variables, so the order of the listing rests on
      // that one.
      list->push_back({name, std::move(option)});
    }
  }
  return out;
}

std::string BootVariablesText(const BootVariables &Vars) {
  std::string out;
  // An absent variable gets no line at all, whereas an empty order still prints its label.
  if (Vars.BootNext) out += "BootNext: " + Hex4(*Vars.BootNext) + "\n";
  if (Vars.BootCurrent) out += "BootCurrent: " + Hex4(*Vars.BootCurrent) + "\n";
  if (Vars.Timeout) out += "Timeout: " + std::to_string(*Vars.Timeout) + " seconds\n";
  if (Vars.BootOrder) out += "BootOrder: " + OrderText(*Vars.BootOrder) + "\n";
  if (Vars.DriverOrder) out += "DriverOrder: " + OrderText(*Vars.DriverOrder) + "\n";
  for (const std::vector<ListedOption> *list : {&Vars.Boot, &Vars.Driver}) {
    for (const ListedOption &listed : *list) {
      const DecodedLoadOption &o = listed.Option;
      // Bit 0 is ACTIVE. The two spaces used without it keep the descriptions aligned.
      out += listed.Variable + ((o.Attributes & 0x1) ? "* " : "  ") + Utf16ToUtf8(o.Description) + "\t";
      for (size_t i = 0; i < o.Paths.size(); ++i) out += (i ? "," : "") + Utf16ToUtf8(o.Paths[i].Text);
      const std::string optional = OptionalText(o.OptionalData);
      if (!optional.empty()) out += "\t" + optional;
      out += "\n";
    }
  }
  for (const std::string &m : Vars.Malformed) out += "malformed: " + m + "\n";
  if (!Vars.Skipped.empty()) {
    out += "skipped, not named Name-GUID:";
    for (const std::string &s : Vars.Skipped) out += " " + s;
    out += "\n";
  }
  return out;
}

// Unlike the text form, each key is present even without a value: a missing variable is null and
// an empty order is []. Numbers are decimal, so option 000A appears in boot_order as 10.
std::string BootVariablesJson(const BootVariables &Vars) {
  auto number = [](const std::optional<uint16_t> &v) { return v ? std::to_string(*v) : std::string("null"); };
  auto order = [](const std::optional<std::vector<uint16_t>> &v) {
    if (!v) return std::string("null");
    std::string text = "[";
    for (size_t i = 0; i < v->size(); ++i) text += (i ? ", " : "") + std::to_string((*v)[i]);
    return text + "]";
  };
  auto strings = [](const std::vector<std::string> &v) {
    std::string text = "[";
    for (size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + JsonQuoted(v[i]);
    return text + "]";
  };
  std::string out = "{\"boot_current\": " + number(Vars.BootCurrent) +
                    ", \"boot_next\": " + number(Vars.BootNext) + ", \"timeout\": " + number(Vars.Timeout) +
                    ", \"boot_order\": " + order(Vars.BootOrder) +
                    ", \"driver_order\": " + order(Vars.DriverOrder);
  for (const auto &[key, list] : {std::pair{"boot", &Vars.Boot}, std::pair{"driver", &Vars.Driver}}) {
    out += std::string(", \"") + key + "\": [";
    for (size_t i = 0; i < list->size(); ++i) {
      const ListedOption &listed = (*list)[i];
      const DecodedLoadOption &o = listed.Option;
      // Encoding decides between a string and null below; the hexadecimal form is written either
      // way, so no data is lost when it is not text.
      const OptionalDataText text = OptionalDataAsText(o.OptionalData);
      std::vector<std::string> paths;
      for (const DecodedPath &p : o.Paths) paths.push_back(Utf16ToUtf8(p.Text));
      out += std::string(i ? ", " : "") + "{\"variable\": " + JsonQuoted(listed.Variable) +
             ", \"attributes\": " + std::to_string(o.Attributes) +
             ", \"attribute_names\": " + strings(AttributeNames(o.Attributes)) +
             ", \"description\": " + JsonQuoted(Utf16ToUtf8(o.Description)) +
             ", \"file_paths\": " + strings(paths) +
             ", \"optional_data\": " + JsonQuoted(HexOf(o.OptionalData.data(), o.OptionalData.size())) +
             ", \"optional_data_text\": " + (text.Encoding ? JsonQuoted(text.Text) : "null") + "}";
    }
    out += "]";
  }
  out += ", \"malformed\": " + strings(Vars.Malformed) + ", \"skipped\": " + strings(Vars.Skipped) + "}\n";
  return out;
}
