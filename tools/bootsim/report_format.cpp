/*
 * Turns a filled-in Report into two outputs: a text for people and an ordered JSON value for
 * tools. Both walk the same const Report in much the same order, and no state is kept between
 * calls, so either can be produced first or alone. Variable values and boot options have one
 * helper for each form, while statuses, attributes and status code types get their wording from
 * shared functions, so the two forms agree. Timeline, loader, platform firmware, boot device and
 * fast-boot parts are handed to formatters from other headers. The text shortens long data and
 * leaves out some empty sections; the JSON keeps full data and marks absent parts with null.
 */
#include "tools/bootsim/report_format.h"

#include <array>
#include <cstdio>
#include <sstream>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/machine/guid_text.h"
#include "tools/bootsim/report_loaders.h"
#include "tools/bootsim/report_options.h"
#include "tools/bootsim/report_platform.h"
#include "tools/bootsim/report_timeline.h"
#include "tools/bootsim/report_fast_boot.h"
#include "tools/bootsim/variable_decode.h"
#include "tools/common/known_guids.h"

namespace bootsim {

using sim::FormatHex;
using sim::HexNumber;

using nlohmann::ordered_json;
using tools::KnownGuidName;

namespace {

// DataPreview applies this limit to undecoded variable data and to a boot option's optional data.
// The JSON form ignores it and carries all the bytes.
constexpr size_t kTextDataLimit = 32;  // bytes of data shown in the text form

// The text is a plain pointer to a string literal, which lets the whole table be constexpr.
struct StatusName {
  EFI_STATUS status;
  const char *text;
};
// The length is written out, so a new entry needs the 30 raised as well or the initializer no
// longer compiles. A status without an entry, such as a UEFI warning code, is still reported, but
// as a number.
constexpr std::array<StatusName, 30> kStatusNames = {{
    {EFI_SUCCESS, "Success"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {EFI_UNSUPPORTED, "Unsupported"},
    {EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {EFI_NOT_READY, "Not Ready"},
    {EFI_DEVICE_ERROR, "Device Error"},
    {EFI_WRITE_PROTECTED, "Write Protected"},
    {EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {EFI_VOLUME_FULL, "Volume Full"},
    {EFI_NO_MEDIA, "No Media"},
    {EFI_MEDIA_CHANGED, "Media changed"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_ACCESS_DENIED, "Access Denied"},
    {EFI_NO_RESPONSE, "No Response"},
    {EFI_NO_MAPPING, "No mapping"},
    {EFI_TIMEOUT, "Time out"},
    {EFI_NOT_STARTED, "Not started"},
    {EFI_ALREADY_STARTED, "Already started"},
    {EFI_ABORTED, "Aborted"},
    {EFI_ICMP_ERROR, "ICMP Error"},
    {EFI_TFTP_ERROR, "TFTP Error"},
    {EFI_PROTOCOL_ERROR, "Protocol Error"},
    {EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {EFI_SECURITY_VIOLATION, "Security Violation"},
    {EFI_CRC_ERROR, "CRC Error"},
    {EFI_END_OF_MEDIA, "End of Media"},
    {EFI_END_OF_FILE, "End of File"},
}};

// Gives the GUID text, then a space and the known name. For a GUID without a known name the text
// stands alone, with no trailing space.
std::string GuidWithName(const EFI_GUID &guid) {
  const auto name = KnownGuidName(guid);
  return sim::GuidToString(guid) + (name.empty() ? "" : " " + std::string(name));
}

// "Security2 load, 8704 bytes, boot policy" and the like.
std::string AuthenticationText(const AuthenticationEvent &a) {
  // There is no default case, so a compiler that checks switches over enums can point out an
  // enumerator added later and not handled here.
  switch (a.kind) {
    case AuthenticationEvent::kLoad:
      return "Security2 load, " + std::to_string(a.file_size) + " bytes" +
             (a.boot_policy ? ", boot policy" : "");
    case AuthenticationEvent::kConnect:
      return "Security2 connect";
    case AuthenticationEvent::kFirmwareVolumeState:
      return "Security volume state " + HexNumber(a.authentication_status, 8);
  }
  // Reached when kind holds none of the three values above; it also gives the function a result on
  // that path.
  return "?";
}

// Data of exactly 32 bytes is shown whole. With 33 bytes the first 32 are shown and "..." follows,
// so the dots mean that at least one byte was left out.
std::string DataPreview(const Bytes &data) {
  if (data.size() <= kTextDataLimit) return FormatHex(data);
  // The iterator sum stays inside the data because the size is known to be above the limit here.
  return FormatHex(Bytes(data.begin(), data.begin() + kTextDataLimit)) + "...";
}

// Builds attributes, size and content as one line. Attributes of 7 give the eight-digit number
// followed by NV|BS|RT, then the byte count, then the decoded value or a preview of the raw bytes.
std::string ValueText(const std::string &name, const EFI_GUID &guid, const VariableValue &v) {
  std::string out = HexNumber(v.attributes, 8) + " " + VariableAttributesText(v.attributes) + ", " +
                    std::to_string(v.data.size()) + " bytes";
  // An empty result from the decoder means that there is no readable form, and the raw bytes are
  // shown instead. The size printed before it is that of the stored data, not of the decoded text.
  const auto decoded = DecodeVariable(name, guid, v.data);
  out += decoded.empty() ? ", data " + DataPreview(v.data) : ", value " + decoded;
  return out;
}

// A boot option's lines, indented by `indent`.
void WriteBootOption(std::ostream &out, const std::string &indent, const std::string &name,
                     const DecodedBootOption &o) {
  out << indent << name;
  // A malformed option gets its name and the problem, nothing else. The return keeps fields of an
  // option that failed to decode out of the report.
  if (!o.valid) {
    out << "  malformed: " << o.problem << "\n";
    return;
  }
  out << " \"" << o.description << "\" " << HexNumber(o.attributes, 8);
  for (const auto &a : o.attribute_names) out << " " << a;
  if (!o.firmware.empty()) out << ", " << o.firmware;
  out << "\n";
  for (const auto &p : o.paths) out << indent << "    path  " << p << "\n";
  // Members are boot options themselves, so the function calls itself with four more spaces of
  // indent, and the nesting in the text follows the nesting in the data. Numbering starts at 1:
  // o.members[0] is printed as "member 1".
  for (size_t i = 0; i < o.members.size(); ++i)
    WriteBootOption(out, indent + "    ", "member " + std::to_string(i + 1), o.members[i]);
  // Printed after the members, since it tells where the walk over them came to an end. An empty
  // string means there is nothing to tell.
  if (!o.members_end.empty()) out << indent << "    member walk ended at " << o.members_end << "\n";
  if (!o.optional_data.empty()) out << indent << "    optional data " << DataPreview(o.optional_data) << "\n";
}

// Writes the BootOrder line and then the options found. The two lists are independent: options
// appear in the order of set.options, and the count is that of the options, not of the BootOrder
// entries.
void WriteBootOptions(std::ostream &out, const char *when, const BootOptionSet &set) {
  out << "\nBoot options " << when << ": BootOrder ";
  // A missing BootOrder and one with no entries are different findings and get different words, so
  // the optional has to be tested before its content is looked at.
  if (!set.boot_order) {
    out << "missing";
  } else if (set.boot_order->empty()) {
    out << "(empty)";
  } else {
    // HexNumber puts a two-character prefix before the four digits, and substr(2) removes it to
    // form the variable name: entry 1 becomes Boot0001.
    for (size_t i = 0; i < set.boot_order->size(); ++i)
      out << (i == 0 ? "" : " ") << "Boot" << HexNumber((*set.boot_order)[i], 4).substr(2);
  }
  if (!set.boot_order_problem.empty()) out << " (" << set.boot_order_problem << ")";
  out << ", " << set.options.size() << (set.options.size() == 1 ? " option\n" : " options\n");
  for (const auto &o : set.options) WriteBootOption(out, "  ", o.name, o.option);
}

// For a malformed option the object holds just "valid" and "problem", so a reader has to check
// "valid" before it looks for the other keys. Members are converted by the same function, to any
// depth.
ordered_json BootOptionJson(const DecodedBootOption &o) {
  ordered_json j = {{"valid", o.valid}};
  if (!o.valid) {
    j["problem"] = o.problem;
    return j;
  }
  j["attributes"] = o.attributes;
  j["attribute_names"] = o.attribute_names;
  j["description"] = o.description;
  j["paths"] = o.paths;
  // A default-constructed ordered_json is null. An empty string in the record therefore becomes
  // null here, not "".
  j["firmware"] = o.firmware.empty() ? ordered_json() : ordered_json(o.firmware);
  j["members"] = ordered_json::array();
  for (const auto &m : o.members) j["members"].push_back(BootOptionJson(m));
  j["members_end"] = o.members_end.empty() ? ordered_json() : ordered_json(o.members_end);
  // The optional data is written in full here, where the text form cuts it after 32 bytes.
  j["optional_data"] = FormatHex(o.optional_data);
  return j;
}

ordered_json BootOptionsJson(const BootOptionSet &set) {
  ordered_json j;
  // Null stands for a missing BootOrder and an empty array for one that exists but has no entries.
  j["boot_order"] = set.boot_order ? ordered_json(*set.boot_order) : ordered_json();
  j["options"] = ordered_json::array();
  for (const auto &o : set.options) {
    ordered_json oj = {{"name", o.name}};
    // Merges the decoded fields into the object that already has the name, so an option is one
    // flat object with "name" as its first key.
    oj.update(BootOptionJson(o.option));
    j["options"].push_back(oj);
  }
  return j;
}

// Gives both the number and the text. On a 64-bit build error codes have the top bit set:
// EFI_INVALID_PARAMETER is 9223372036854775810, which a JSON reader that stores numbers as doubles
// rounds to 9223372036854775808. The text still tells such errors apart.
ordered_json StatusJson(EFI_STATUS s) {
  return {{"value", s}, {"text", StatusText(s)}};
}

// The "step" key exists just for phases of kind kStep. For other kinds it is left out, not set to
// null.
ordered_json PhaseJson(const Phase &p) {
  ordered_json j = {{"kind", PhaseKindName(p.kind)}};
  if (p.kind == Phase::kStep) j["step"] = p.step;
  j["text"] = PhaseText(p);
  return j;
}

// The JSON counterpart of ValueText. The full bytes are written even when a decoded form exists,
// and "value" is left out when there is none.
ordered_json ValueJson(const std::string &name, const EFI_GUID &guid, const VariableValue &v) {
  ordered_json j = {{"attributes", v.attributes},
                    {"attributes_text", VariableAttributesText(v.attributes)},
                    {"size", v.data.size()},
                    {"data", FormatHex(v.data)}};
  const auto decoded = DecodeVariable(name, guid, v.data);
  if (!decoded.empty()) j["value"] = decoded;
  return j;
}

}  // namespace

// Searches the table from the start and returns the first match. A status that is not listed comes
// back as 16 hex digits, so the result is not empty in either case and no code is lost.
std::string StatusText(EFI_STATUS status) {
  for (const auto &n : kStatusNames)
    if (n.status == status) return n.text;
  return HexNumber(status, 16);
}

// Names are joined in table order, which is also ascending bit order. An attribute value of 0x27
// gives NV|BS|RT|TA.
std::string VariableAttributesText(uint32_t attributes) {
  static constexpr std::array<std::pair<uint32_t, const char *>, 7> kNames = {{
      {EFI_VARIABLE_NON_VOLATILE, "NV"},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, "BS"},
      {EFI_VARIABLE_RUNTIME_ACCESS, "RT"},
      {EFI_VARIABLE_HARDWARE_ERROR_RECORD, "HR"},
      {EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "AT"},
      {EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "TA"},
      {EFI_VARIABLE_APPEND_WRITE, "AP"},
  }};
  std::string out;
  // Holds the bits not yet named. Each match clears its bit, and what is left at the end is added
  // as one hex number: 0x87 gives NV|BS|RT followed by the number 0x80.
  uint32_t rest = attributes;
  for (const auto &[bit, name] : kNames)
    if (attributes & bit) {
      out += (out.empty() ? "" : "|") + std::string(name);
      rest &= ~bit;
    }
  if (rest != 0) out += (out.empty() ? "" : "|") + HexNumber(rest);
  // An empty string here means that no bit was set at all, because unknown bits have already been
  // added above.
  return out.empty() ? "none" : out;
}

std::string StatusCodeTypeText(uint32_t type) {
  // The low byte of a status code type is its class; the severity of an error sits in the top
  // bits. Masking keeps the severity from hiding the class, so 0x80000002 is still seen as class
  // 2.
  switch (type & 0xFF) {
    case 1:
      return "progress";
    case 2:
      // This test has to come first: 0x90000000 contains the 0x80000000 bit, so an unrecovered
      // error would otherwise be reported as major. It compares all four top bits, while the two
      // tests below look at a single bit.
      if ((type & 0xF0000000) == 0x90000000) return "error (unrecovered)";
      if (type & 0x80000000) return "error (major)";
      if (type & 0x40000000) return "error (minor)";
      return "error";
    case 3:
      return "debug";
  }
  // Other classes are shown with the complete type, including the bits above the class byte.
  return "type " + HexNumber(type, 8);
}

// Collects the whole text in a string stream and returns it at the end. A section puts its blank
// line before its heading, so a section that is skipped leaves no gap behind. Optional parts are
// either dropped or given a sentence saying that they were absent.
std::string FormatReportText(const Report &r) {
  std::ostringstream out;
  out << "Boot report: " << (r.scenario_name.empty() ? "(unnamed scenario)" : r.scenario_name) << " ("
      << r.scenario_path << ")\n";

  if (!r.scenario_description.empty()) out << r.scenario_description << "\n";

  const auto &pf = r.platform;
  out << "\nPlatform\n";
  // The boot mode is read from the record only when there was a HOB list; without one the line
  // says "absent" and no mode is shown.
  out << "  HOB list      "
      << (pf.hob_list ? "boot mode " + HexNumber(pf.boot_mode, 2) : std::string("absent")) << "\n";
  std::string protocols;
  for (const auto &p : pf.protocols) protocols += (protocols.empty() ? "" : ", ") + p;
  out << "  protocols     " << (protocols.empty() ? "none" : protocols) << "\n";
  out << "  variables     " << pf.start_variables << " at start";
  if (pf.imported_variables != 0) out << " (" << pf.imported_variables << " from the variable directory)";
  out << "\n";
  if (!pf.skipped_variable_files.empty()) {
    out << "  skipped       in the variable directory, not named Name-guid:";
    for (const auto &f : pf.skipped_variable_files) out << " " << f;
    out << "\n";
  }
  for (const auto &d : pf.devices) {
    char line[160];
    // The snprintf calls write at most 159 characters and a terminator, so a very long device path
    // shortens the line. The 12 and 40 are minimum widths: a longer name or path moves the later
    // columns to the right. A root bridge gets no class numbers.
    if (d.root_bridge)
      std::snprintf(line, sizeof line, "  %-12s  %-40s  root bridge", d.name.c_str(), d.path.c_str());
    else
      std::snprintf(line, sizeof line, "  %-12s  %-40s  class %02X/%02X/%02X", d.name.c_str(), d.path.c_str(),
                    d.class_code, d.subclass, d.prog_if);
    out << line << "\n";
  }
  for (const auto &m : pf.media) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-12s  %-40s  %s", m.name.c_str(), m.path.c_str(),
                  m.removable ? "removable media" : "fixed media");
    out << line << "\n";
    for (const auto &f : m.files) out << "      file  " << f << "\n";
  }
  if (!pf.firmware_volume.empty()) out << "  DXE volume    " << pf.firmware_volume << "\n";
  if (pf.signature_service) out << "  signatures    SignatureServiceProtocol (OpenSSL)\n";

  out << "\nDrivers\n";
  for (const auto &d : r.drivers) {
    out << "  " << d.name << "  load " << StatusText(d.load_status);
    // A missing start status leaves the start part out, which is different from a start that
    // failed: that one is printed with its error text. The other lists of loaded images follow the
    // same rule.
    if (d.start_status) out << ", start " << StatusText(*d.start_status);
    out << "  (" << d.format << " " << d.path << ")\n";
    if (!d.image_path.empty()) out << "      from " << d.image_path << "\n";
  }
  for (const auto &d : r.dispatch_loads) {
    out << "  image from disk  load " << StatusText(d.load_status);
    if (d.start_status) out << ", start " << StatusText(*d.start_status);
    out << "\n      from " << d.path << "\n";
  }
  for (const auto &d : r.after_bds_loads) {
    out << "  image from disk after BDS  load " << StatusText(d.load_status);
    if (d.start_status) out << ", start " << StatusText(*d.start_status);
    out << "\n      from " << d.path << "\n";
  }

  // Unlike the Drivers section, this one disappears when the list is empty.
  if (!r.step_loads.empty()) {
    out << "\nImages the boot phase loaded: " << r.step_loads.size() << "\n";
    for (const auto &l : r.step_loads) {
      out << "  load " << StatusText(l.load_status);
      if (l.start_status) out << ", start " << StatusText(*l.start_status);
      out << "  [" << PhaseText(l.phase) << "]\n      from " << l.path << "\n";
    }
  }

  out << "\nFirmware identity in the system table\n";
  out << "  vendor    \"" << r.firmware_vendor << "\"\n";
  out << "  revision  " << HexNumber(r.firmware_revision, 8) << "\n";

  out << "\nBoot phase";
  // The order of the tests matters. Without a BDS entry point no steps were run, so a missing
  // step-progress protocol is worth reporting only after that case has been ruled out.
  if (!r.bds_found) {
    out << ": not run (no EFI_BDS_ARCH_PROTOCOL was installed)\n";
  } else if (!r.step_progress_present) {
    out << ": step-progress protocol absent, steps ran without progress calls\n";
  } else {
    out << ": " << r.progress_calls << " progress calls\n";
  }
  if (!r.steps.empty()) {
    size_t built = 0;
    for (const auto &s : r.steps) built += s.implemented ? 1 : 0;
    out << "  " << built << " of " << r.steps.size()
        << " steps implemented; '-' marks a step that does nothing yet\n";
  }
  for (const auto &s : r.steps) {
    char line[128];
    std::snprintf(line, sizeof line, "  %2d %c %-34s", s.index, s.implemented ? ' ' : '-', s.name.c_str());
    out << line;
    // Zero means that the step has no progress call to show; the JSON form turns the same zero
    // into null.
    if (s.progress_call != 0) out << "progress call " << s.progress_call;
    // The sum is tested so that both counts appear as soon as one of them is nonzero: 0 changed
    // and 3 unchanged is still printed.
    if (s.writes_changed + s.writes_unchanged != 0)
      out << "  writes " << s.writes_changed << " changed, " << s.writes_unchanged << " unchanged";
    out << "\n";
  }

  // The kind is used directly as an index, so this relies on created, changed and deleted having
  // the values 0, 1 and 2. A further kind needs a larger array here, or the increment writes
  // outside it.
  size_t counts[3] = {};
  for (const auto &v : r.variables) ++counts[v.kind];
  out << "\nVariables: " << counts[0] << " created, " << counts[1] << " changed, " << counts[2]
      << " deleted\n";
  for (const auto &v : r.variables) {
    out << "  " << VariableChangeKindName(v.kind) << "  " << v.name << " " << sim::GuidToString(v.guid);
    if (v.last_written) out << "  [" << PhaseText(*v.last_written) << "]";
    out << "\n";
    // The labels depend on the kind. A deleted variable has "was", a changed one "before" and
    // "after", a created one "now"; they are padded to six characters so that the values line up.
    // The old value is not shown for a created variable.
    if (v.before && v.kind != VariableChange::kCreated)
      out << "      " << (v.kind == VariableChange::kDeleted ? "was   " : "before") << " "
          << ValueText(v.name, v.guid, *v.before) << "\n";
    if (v.after)
      out << "      " << (v.kind == VariableChange::kChanged ? "after " : "now   ") << " "
          << ValueText(v.name, v.guid, *v.after) << "\n";
  }

  WriteBootOptions(out, "before the boot", r.boot_options_before);
  // Compares the complete sets, so any difference that their operator== sees causes the second
  // list to be printed in full.
  if (r.boot_options_after == r.boot_options_before)
    out << "Boot options after the boot: as before\n";
  else
    WriteBootOptions(out, "after the boot", r.boot_options_after);
  WriteOptionOrder(out, r.option_order_before, r.option_order_after);
  if (r.boot_devices) WriteBootDevicesText(out, *r.boot_devices);
  out << "\nVariable writes refused: "
      << (r.refused_variable_writes.empty() ? "none" : std::to_string(r.refused_variable_writes.size()))
      << "\n";
  for (const auto &w : r.refused_variable_writes)
    out << "  " << w.name << " " << sim::GuidToString(w.guid) << "  " << HexNumber(w.attributes, 8) << " "
        << VariableAttributesText(w.attributes) << ", " << w.size << " bytes: " << StatusText(w.status)
        << "  [" << PhaseText(w.phase) << "]\n";

  out << "\nProtocols installed and uninstalled: " << r.protocols.size() << "\n";
  for (const auto &p : r.protocols) {
    char kind[16];
    // Pads the event name to nine characters to line up the GUIDs; the buffer holds up to 15.
    std::snprintf(kind, sizeof kind, "%-9s", ProtocolEventKindName(p.kind).c_str());
    out << "  " << kind << " " << GuidWithName(p.guid) << " on handle " << p.handle
        << (p.by.empty() ? "" : " by " + p.by) << "  [" << PhaseText(p.phase) << "]\n";
  }

  out << "\nImage authentications: ";
  // Tells two cases apart: no Security2 protocol, so no request could be recorded, and a protocol
  // that was present but got 0 requests.
  if (!r.security_present) {
    out << "none (no Security2 protocol was installed)\n";
  } else {
    out << r.authentications.size() << "\n";
    for (const auto &a : r.authentications) {
      out << "  " << AuthenticationText(a) << "  " << StatusText(a.status) << "  [" << PhaseText(a.phase)
          << "]" << (a.by.empty() ? "" : " by " + a.by) << "\n";
      out << "      " << (a.path.empty() ? "(no device path)" : a.path) << "  origin " << a.origin << "\n";
    }
  }
  out << "\nDeferred images at the end: ";
  // An empty optional means that the protocol was not there to ask; an empty list means that it
  // was there and held no images.
  if (!r.deferred_images) {
    out << "no deferred image load protocol\n";
  } else {
    out << (r.deferred_images->empty() ? "none" : std::to_string(r.deferred_images->size())) << "\n";
    for (const auto &d : *r.deferred_images)
      out << "  " << d.path << "  origin " << d.origin << (d.boot_option ? ", boot option" : "") << "\n";
  }

  if (r.measurements) {
    size_t images = 0;
    // Counts the PE images, and the heading treats the remaining records as partition table
    // requests: 5 records with 3 images are reported as 3 and 2.
    for (const auto &m : *r.measurements) images += m.kind == MeasurementRecord::kPeImage ? 1 : 0;
    out << "\nMeasured boot: " << images << " image(s), " << r.measurements->size() - images
        << " partition table request(s)\n";
    for (const auto &m : *r.measurements) {
      if (m.kind == MeasurementRecord::kPeImage) {
        out << "  image  " << m.size << " bytes, base " << HexNumber(m.link_time_base) << ", subsystem "
            << m.image_type << "\n";
      } else {
        out << "  partition table  " << StatusText(m.status) << "\n";
      }
      out << "      " << (m.path.empty() ? "(no device path)" : m.path) << "\n";
    }
  }
  out << "\nImage execution information: ";
  if (!r.execution_info) {
    out << "no table\n";
  } else {
    out << r.execution_info->size() << " entr" << (r.execution_info->size() == 1 ? "y" : "ies") << "\n";
    for (const auto &e : *r.execution_info) {
      // The driver names an image by its device path's text: then the path is shown once.
      const bool same = !e.path.empty() && e.path == e.name;
      out << "  " << ExecutionActionText(e.action) << "  name \"" << e.name << "\""
          << (same ? " (also its device path)" : "") << "\n";
      // Skipped when the path equals the name, since the line above has already said so.
      if (!e.path.empty() && !same) out << "      " << e.path << "\n";
      // "No signature list" is printed for an entry without a problem. If a problem was noted, its
      // own line explains the entry instead, though a signature list that is present is shown in
      // both cases.
      if (e.signature_type)
        out << "      signature list " << GuidWithName(*e.signature_type) << ", " << e.signature_list_size
            << " bytes\n";
      else if (e.problem.empty())
        out << "      no signature list\n";
      if (!e.problem.empty()) out << "      (" << e.problem << ")\n";
    }
  }

  out << FormatPlatformFirmwareText(r.platform_firmware);
  out << FormatTimelineText(r.timeline);
  out << "\nStatus codes: " << r.status_codes.size() << "\n";
  for (const auto &c : r.status_codes)
    out << "  " << StatusCodeTypeText(c.type) << " " << HexNumber(c.value, 8) << " instance " << c.instance
        << "  [" << PhaseText(c.phase) << "]\n";

  if (r.bios_guard) {
    const BiosGuardRecord &bg = *r.bios_guard;
    out << "\nBIOS Guard update (handed to SetImage before step " << bg.before_step << "): ";
    // When the update was not handed over, its outcome fields are skipped. The flash size and hash
    // are printed after this block and so appear either way.
    if (!bg.handed_over) {
      out << "not handed over\n";
    } else {
      out << (bg.hooked ? "hooked" : "not hooked") << ", " << bg.image_size << " bytes, SetImage "
          << bg.status << "\n";
      if (!bg.abort_reason.empty()) out << "  abort reason: \"" << bg.abort_reason << "\"\n";
      out << "  SMM validation: " << bg.validation_pieces << " piece(s), then "
          << (bg.validation_status.empty() ? "no validate call" : "validate: " + bg.validation_status)
          << "\n";
      std::string progress;
      for (uint64_t p : bg.progress) progress += (progress.empty() ? "" : " ") + std::to_string(p);
      out << "  progress: " << (progress.empty() ? "none" : progress) << "\n";
      for (const BiosGuardRunRecord &run : bg.runs) {
        // A negative package number means that the run could not be matched to a package. Its
        // region is then not shown either, while the status and the writes still are.
        out << "  run " << run.sequence << ": "
            << (run.package < 0 ? std::string("unknown package")
                                : "region " + run.region + ", package " + std::to_string(run.package))
            << ": " << run.status << "\n";
        for (const auto &[offset, length] : run.writes)
          out << "    wrote " << HexNumber(length) << " bytes at " << HexNumber(offset) << "\n";
      }
    }
    out << "  flash: " << HexNumber(bg.flash_size) << " bytes, SHA-256 " << bg.flash_sha256 << "\n";
  }
  if (r.fast_boot) WriteFastBootText(out, *r.fast_boot);

  // Indexed by the reset type, so the order has to follow EFI_RESET_TYPE: cold 0, warm 1, shutdown
  // 2, platform-specific 3. The loop below checks that the type is under 4 before it uses the
  // table and prints a larger one as a number.
  static constexpr const char *kResetNames[] = {"cold", "warm", "shutdown", "platform-specific"};
  out << "\nResets requested: " << (r.resets.empty() ? "none" : std::to_string(r.resets.size())) << "\n";
  for (const auto &x : r.resets)
    out << "  " << (x.type < 4 ? kResetNames[x.type] : "type " + std::to_string(x.type)) << " reset, status "
        << StatusText(x.status) << "  [" << PhaseText(x.phase) << "]\n";

  WriteLoaderReportText(out, r.loaders);

  // This line is printed even when there were no reports, so that "none" is stated outright. The
  // notes below are left out when there are none.
  out << "\nSimulator misuse reports: " << (r.misuse.empty() ? "none" : std::to_string(r.misuse.size()))
      << "\n";
  for (const auto &m : r.misuse) out << "  " << m << "\n";

  if (!r.notes.empty()) {
    out << "\nNotes\n";
    for (const auto &n : r.notes) out << "  " << n << "\n";
  }
  return out.str();
}

// The top-level keys are the same for all reports: a part that is absent is set to null, not
// dropped, so a reader can look it up without testing for the key. Inside the entries some keys do
// depend on the kind. Since ordered_json keeps insertion order, the order of the assignments is
// the order in the output.
ordered_json ReportToJson(const Report &r) {
  ordered_json j;
  j["scenario"] = {
      {"path", r.scenario_path}, {"name", r.scenario_name}, {"description", r.scenario_description}};
  const auto &pf = r.platform;
  // The boot mode is null without a HOB list, because a 0 would look like a real mode.
  ordered_json platform = {{"hob_list", pf.hob_list},
                           {"boot_mode", pf.hob_list ? ordered_json(pf.boot_mode) : ordered_json()},
                           {"protocols", pf.protocols},
                           {"start_variables", pf.start_variables},
                           {"imported_variables", pf.imported_variables},
                           {"skipped_variable_files", pf.skipped_variable_files},
                           {"devices", ordered_json::array()}};
  for (const auto &d : pf.devices) {
    ordered_json dj = {{"name", d.name}, {"path", d.path}, {"root_bridge", d.root_bridge}};
    // A root bridge has no class keys; "root_bridge" tells the reader whether to expect them.
    if (!d.root_bridge) {
      dj["class"] = d.class_code;
      dj["subclass"] = d.subclass;
      dj["prog_if"] = d.prog_if;
    }
    platform["devices"].push_back(dj);
  }
  platform["media"] = ordered_json::array();
  for (const auto &m : pf.media)
    platform["media"].push_back(
        {{"name", m.name}, {"path", m.path}, {"removable", m.removable}, {"files", m.files}});
  platform["firmware_volume"] = pf.firmware_volume;
  platform["signature_service"] = pf.signature_service;
  j["platform"] = platform;
  // Starting from an explicit array makes an empty list come out as []. An untouched ordered_json
  // would be null, which here stands for something absent. The other lists are set up in the same
  // way.
  j["drivers"] = ordered_json::array();
  for (const auto &d : r.drivers) {
    ordered_json dj = {{"name", d.name},
                       {"path", d.path},
                       {"format", d.format},
                       {"image_path", d.image_path},
                       {"load_status", StatusJson(d.load_status)}};
    dj["start_status"] = d.start_status ? StatusJson(*d.start_status) : ordered_json();
    j["drivers"].push_back(dj);
  }
  j["dispatch_loads"] = ordered_json::array();
  for (const auto &d : r.dispatch_loads) {
    ordered_json dj = {{"path", d.path}, {"load_status", StatusJson(d.load_status)}};
    dj["start_status"] = d.start_status ? StatusJson(*d.start_status) : ordered_json();
    j["dispatch_loads"].push_back(dj);
  }
  j["after_bds_loads"] = ordered_json::array();
  for (const auto &d : r.after_bds_loads) {
    ordered_json dj = {{"path", d.path}, {"load_status", StatusJson(d.load_status)}};
    dj["start_status"] = d.start_status ? StatusJson(*d.start_status) : ordered_json();
    j["after_bds_loads"].push_back(dj);
  }
  j["step_loads"] = ordered_json::array();
  for (const auto &l : r.step_loads) {
    ordered_json lj = {
        {"phase", PhaseJson(l.phase)}, {"path", l.path}, {"load_status", StatusJson(l.load_status)}};
    lj["start_status"] = l.start_status ? StatusJson(*l.start_status) : ordered_json();
    j["step_loads"].push_back(lj);
  }
  j["firmware"] = {{"vendor", r.firmware_vendor}, {"revision", r.firmware_revision}};
  j["bds_entry_called"] = r.bds_found;
  j["step_progress_present"] = r.step_progress_present;
  j["progress_calls"] = r.progress_calls;
  j["steps"] = ordered_json::array();
  for (const auto &s : r.steps) {
    ordered_json sj = {{"index", s.index}, {"name", s.name}, {"implemented", s.implemented}};
    sj["progress_call"] = s.progress_call != 0 ? ordered_json(s.progress_call) : ordered_json();
    sj["variable_writes"] = {{"changed", s.writes_changed}, {"unchanged", s.writes_unchanged}};
    j["steps"].push_back(sj);
  }
  j["variables"] = ordered_json::array();
  for (const auto &v : r.variables) {
    ordered_json vj = {
        {"change", VariableChangeKindName(v.kind)}, {"name", v.name}, {"guid", sim::GuidToString(v.guid)}};
    // Both sides are present as keys, with null where there is no value on that side. The kind of
    // change is given in "change", so it need not be worked out from the nulls.
    vj["before"] = v.before ? ValueJson(v.name, v.guid, *v.before) : ordered_json();
    vj["after"] = v.after ? ValueJson(v.name, v.guid, *v.after) : ordered_json();
    vj["last_written"] = v.last_written ? PhaseJson(*v.last_written) : ordered_json();
    j["variables"].push_back(vj);
  }
  j["boot_options"] = {{"before", BootOptionsJson(r.boot_options_before)},
                       {"after", BootOptionsJson(r.boot_options_after)}};
  j["option_order"] = OptionOrderJson(r.option_order_before, r.option_order_after);
  j["boot_devices"] = r.boot_devices ? BootDevicesJson(*r.boot_devices) : ordered_json();
  j["refused_variable_writes"] = ordered_json::array();
  for (const auto &w : r.refused_variable_writes)
    j["refused_variable_writes"].push_back({{"name", w.name},
                                            {"guid", sim::GuidToString(w.guid)},
                                            {"attributes", w.attributes},
                                            {"attributes_text", VariableAttributesText(w.attributes)},
                                            {"size", w.size},
                                            {"status", StatusJson(w.status)},
                                            {"phase", PhaseJson(w.phase)}});
  j["protocols"] = ordered_json::array();
  for (const auto &p : r.protocols) {
    const auto name = KnownGuidName(p.guid);
    j["protocols"].push_back({{"event", ProtocolEventKindName(p.kind)},
                              {"guid", sim::GuidToString(p.guid)},
                              {"name", name.empty() ? ordered_json() : ordered_json(std::string(name))},
                              {"handle", p.handle},
                              {"by", p.by},
                              {"phase", PhaseJson(p.phase)}});
  }
  // Kept next to the list so that an empty array can be read correctly: without the protocol no
  // request could be recorded, with it there simply were none.
  j["security_present"] = r.security_present;
  j["authentications"] = ordered_json::array();
  for (const auto &a : r.authentications) {
    ordered_json aj = {{"request", AuthenticationKindName(a.kind)},
                       {"path", a.path.empty() ? ordered_json() : ordered_json(a.path)},
                       {"origin", a.origin},
                       {"boot_policy", a.boot_policy}};
    // The size belongs to load requests and the authentication status to firmware volume state
    // requests. For other kinds the key is missing, not null.
    if (a.kind == AuthenticationEvent::kLoad) aj["file_size"] = a.file_size;
    if (a.kind == AuthenticationEvent::kFirmwareVolumeState)
      aj["authentication_status"] = a.authentication_status;
    aj["status"] = StatusJson(a.status);
    aj["by"] = a.by;
    aj["phase"] = PhaseJson(a.phase);
    j["authentications"].push_back(aj);
  }
  // Null means that there was no deferred image load protocol and [] that it held nothing, the
  // same distinction that the text form makes in words.
  if (r.deferred_images) {
    j["deferred_images"] = ordered_json::array();
    for (const auto &d : *r.deferred_images)
      j["deferred_images"].push_back(
          {{"path", d.path}, {"origin", d.origin}, {"boot_option", d.boot_option}});
  } else {
    j["deferred_images"] = ordered_json();
  }
  if (r.measurements) {
    j["measurements"] = ordered_json::array();
    for (const auto &m : *r.measurements) {
      ordered_json mj = {{"kind", m.kind == MeasurementRecord::kPeImage ? "pe_image" : "gpt_disk"},
                         {"path", m.path.empty() ? ordered_json() : ordered_json(m.path)}};
      // The keys follow the kind: an image has its size, base and type, a partition table request
      // has a status.
      if (m.kind == MeasurementRecord::kPeImage) {
        mj["size"] = m.size;
        mj["link_time_base"] = m.link_time_base;
        mj["image_type"] = m.image_type;
      } else {
        mj["status"] = StatusJson(m.status);
      }
      j["measurements"].push_back(mj);
    }
  } else {
    j["measurements"] = ordered_json();
  }
  if (r.execution_info) {
    j["image_execution_info"] = ordered_json::array();
    for (const auto &e : *r.execution_info) {
      ordered_json ej = {{"action", e.action},
                         {"action_text", ExecutionActionText(e.action)},
                         {"name", e.name},
                         {"path", e.path}};
      // The list is described by its type and size, with a null "type_name" for a GUID that has no
      // known name. "problem" is added just for entries that have one.
      if (e.signature_type) {
        const auto name = KnownGuidName(*e.signature_type);
        ej["signature_list"] = {
            {"type", sim::GuidToString(*e.signature_type)},
            {"type_name", name.empty() ? ordered_json() : ordered_json(std::string(name))},
            {"size", e.signature_list_size}};
      } else {
        ej["signature_list"] = ordered_json();
      }
      if (!e.problem.empty()) ej["problem"] = e.problem;
      j["image_execution_info"].push_back(ej);
    }
  } else {
    j["image_execution_info"] = ordered_json();
  }
  j["status_codes"] = ordered_json::array();
  for (const auto &c : r.status_codes)
    j["status_codes"].push_back({{"type", c.type},
                                 {"type_text", StatusCodeTypeText(c.type)},
                                 {"value", c.value},
                                 {"instance", c.instance},
                                 {"phase", PhaseJson(c.phase)}});
  j["resets"] = ordered_json::array();
  for (const auto &x : r.resets)
    j["resets"].push_back(
        {{"type", x.type}, {"status", StatusJson(x.status)}, {"phase", PhaseJson(x.phase)}});
  if (r.bios_guard) {
    const BiosGuardRecord &bg = *r.bios_guard;
    // The runs are built before the surrounding object because they need loops, and are then
    // placed in it as a finished array. Without any runs this stays [].
    ordered_json runs = ordered_json::array();
    for (const BiosGuardRunRecord &run : bg.runs) {
      ordered_json writes = ordered_json::array();
      for (const auto &[offset, length] : run.writes)
        writes.push_back({{"offset", offset}, {"length", length}});
      // The region means nothing without a known package, so a negative package number makes both
      // of them null.
      runs.push_back({{"sequence", run.sequence},
                      {"region", run.package < 0 ? ordered_json() : ordered_json(run.region)},
                      {"package", run.package < 0 ? ordered_json() : ordered_json(run.package)},
                      {"status", run.status},
                      {"writes", writes}});
    }
    // These fields are written even if the update was not handed over, unlike in the text form. A
    // reader should check "handed_over" before using the outcome. Empty strings for the abort
    // reason and the validation status become null.
    j["bios_guard"] = {
        {"before_step", bg.before_step},
        {"handed_over", bg.handed_over},
        {"hooked", bg.hooked},
        {"image_size", bg.image_size},
        {"set_image_status", bg.status},
        {"abort_reason", bg.abort_reason.empty() ? ordered_json() : ordered_json(bg.abort_reason)},
        {"validation_pieces", bg.validation_pieces},
        {"validation_status",
         bg.validation_status.empty() ? ordered_json() : ordered_json(bg.validation_status)},
        {"progress", bg.progress},
        {"runs", runs},
        {"flash_size", bg.flash_size},
        {"flash_sha256", bg.flash_sha256}};
  } else {
    j["bios_guard"] = ordered_json();
  }
  j["platform_firmware"] = PlatformFirmwareToJson(r.platform_firmware);
  j["timeline"] = TimelineToJson(r.timeline);
  j["loaders"] = LoaderReportJson(r.loaders);
  // The record exists just for scenarios with a fast-boot part; otherwise the key is null, while
  // the text form leaves the section out.
  j["fast_boot"] = r.fast_boot ? FastBootJson(*r.fast_boot) : ordered_json();
  j["misuse"] = r.misuse;
  j["notes"] = r.notes;
  return j;
}

}  // namespace bootsim
