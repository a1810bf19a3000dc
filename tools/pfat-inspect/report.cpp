/*
 * Renders a finished Inspection in two forms without parsing anything itself. TextReport and
 * JsonReport both test malformed first and then stop early, since the later fields are not filled
 * in that case. Otherwise they walk the regions, flash order, write orders, packages and refusal
 * in the same sequence, with the small helpers above them shaping single values and lists.
 */
#include "tools/pfat-inspect/report.h"

#include <cstdio>
#include <sstream>

namespace pfat {

namespace {

std::string Hex(uint64_t value) {
  // The longest result is 0x, 16 digits and the terminator, 19 bytes in all.
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string TypeText(char type) {
  if (type == 'f') return "f (every region, no flash order)";
  if (type >= 'a' && type <= 'e') return std::string(1, type) + " (flash order)";
  return type == 0 ? "none" : std::string(1, type);
}

// The numbers index in.regions unchecked, so they must come from the same Inspection. The index is
// printed after each name because names may repeat.
std::string RegionList(const Inspection &in, const std::vector<unsigned> &regions) {
  if (regions.empty()) return "nothing";
  std::string out;
  for (unsigned r : regions) {
    if (!out.empty()) out += ", ";
    out += in.regions[r].name + " (#" + std::to_string(r) + ")";
  }
  return out;
}

std::string NumberList(const std::vector<unsigned> &values) {
  std::string out;
  // The separator depends on out being empty before the append, so 3 and 4 give "3 4" with no
  // leading space.
  for (unsigned v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out.empty() ? "none" : out;
}

nlohmann::ordered_json ProblemJson(const Problem &p) {
  // Each pair becomes a key and its value, and the ordered type keeps the keys in this sequence.
  // Offsets stay numbers here, unlike in the text.
  return {{"status", StatusName(p.status)}, {"reason", p.reason}, {"offset", p.offset}};
}

nlohmann::ordered_json OrderJson(const WriteOrder &w) {
  return {{"regions", w.regions}, {"packages", w.packages}, {"result", StatusName(w.result)}};
}

}  // namespace

std::string TextReport(const Inspection &in, const std::string &name) {
  std::ostringstream out;
  out << "image: " << name << " (" << in.image_size << " bytes)\n";
  if (in.malformed) {
    out << "malformed: " << in.malformed->reason << " at offset " << Hex(in.malformed->offset) << " ("
        << StatusName(in.malformed->status) << ")\n";
    return out.str();
  }
  out << "type: " << TypeText(in.type) << "\n";
  out << "header size: " << Hex(in.header_size) << "\n";
  out << "regions: " << in.regions.size() << ", packages: " << in.total_packages << "\n";
  out << "  #  flag  packages  first  line at   name\n";
  for (size_t i = 0; i < in.regions.size(); ++i) {
    const Region &r = in.regions[i];
    char line[96];
    // Even with every number at its widest the row takes 78 characters, so it fits. The name is
    // streamed separately because its length has no such bound.
    snprintf(line, sizeof line, "%3zu  %4u  %8u  %5u  %-8s  ", i, r.flag, r.package_count, r.first_package,
             Hex(r.line_offset).c_str());
    out << line << r.name << "\n";
  }
  if (in.flash_order) {
    // A failed read prints the problem instead of the positions; the JSON form gives both.
    if (in.flash_order->problem)
      out << "flash order: unreadable: " << in.flash_order->problem->reason << " at offset "
          << Hex(in.flash_order->problem->offset) << " (" << StatusName(in.flash_order->problem->status)
          << "); the regions of flag 1 are written in table order\n";
    else
      out << "flash order (position of each region): " << NumberList(in.flash_order->positions) << "\n";
  }
  out << "write order: " << RegionList(in, in.write_order.regions) << "\n";
  out << "  packages: " << NumberList(in.write_order.packages) << "\n";
  out << "write order with Top Swap active: " << RegionList(in, in.write_order_top_swap.regions) << "\n";
  out << "package area:\n";
  for (const Package &p : in.packages)
    out << "  package " << p.index << " at " << Hex(p.offset) << ": script " << p.script_size
        << " bytes, data " << p.data_size << " bytes\n";
  // Without a refusal the line shows the result of the plan without Top Swap, which can itself be
  // an error status.
  if (in.refusal)
    out << "update: refused before writing: " << in.refusal->reason << " at offset "
        << Hex(in.refusal->offset) << " (" << StatusName(in.refusal->status) << ")\n";
  else
    out << "update: " << StatusName(in.write_order.result) << " when BIOS Guard accepts every package\n";
  return out.str();
}

nlohmann::ordered_json JsonReport(const Inspection &in, const std::string &name) {
  nlohmann::ordered_json j;
  j["image"] = name;
  j["size"] = in.image_size;
  if (in.malformed) {
    // A malformed image yields just image, size and malformed, so readers should test for that key
    // before using others.
    j["malformed"] = ProblemJson(*in.malformed);
    return j;
  }
  j["type"] = std::string(1, in.type);
  j["header_size"] = in.header_size;
  j["total_packages"] = in.total_packages;
  // Made an array explicitly, so that an image without regions gives [] and not null.
  nlohmann::ordered_json regions = nlohmann::ordered_json::array();
  for (const Region &r : in.regions)
    regions.push_back({{"name", r.name},
                       {"flag", r.flag},
                       {"package_count", r.package_count},
                       {"first_package", r.first_package},
                       {"line_offset", r.line_offset}});
  j["regions"] = regions;
  if (in.flash_order) {
    nlohmann::ordered_json order = {{"positions", in.flash_order->positions}};
    if (in.flash_order->problem) order["problem"] = ProblemJson(*in.flash_order->problem);
    j["flash_order"] = order;
  } else {
    // The key stays present as null when the type has no flash order, which tells it apart from an
    // order that could not be read.
    j["flash_order"] = nullptr;
  }
  j["write_order"] = OrderJson(in.write_order);
  j["write_order_top_swap"] = OrderJson(in.write_order_top_swap);
  nlohmann::ordered_json packages = nlohmann::ordered_json::array();
  for (const Package &p : in.packages)
    packages.push_back({{"index", p.index},
                        {"offset", p.offset},
                        {"script_size", p.script_size},
                        {"data_size", p.data_size}});
  j["packages"] = packages;
  // The explicit JSON null gives both branches one type and keeps the key present when nothing is
  // refused.
  j["refusal"] = in.refusal ? ProblemJson(*in.refusal) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace pfat
