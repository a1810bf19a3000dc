/*
 * Works out which stored boot option goes with which boot device, and what became of the options
 * over a boot. Just before step 49 the watch takes down the device handles and BBS entries with
 * their paths and media. After the boot the builder offers those devices to the options that
 * survived, through a matcher that compares raw device-path nodes, then gives newly made options
 * to devices by exact path and lists the options' outcomes. The record and the watch list devices
 * in the same order, so one index serves both. The text and JSON writers read nothing but the
 * finished record.
 */
#include "tools/bootsim/report_devices.h"

#include <algorithm>
#include <cstring>

#include "firmware_support/uefi/protocols/block_io.h"
#include "firmware_support/uefi/protocols/file.h"
#include "firmware_support/uefi/protocols/legacy_bios.h"
#include "firmware_support/uefi/protocols/load_file.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"
#include "platform_sim/platform.h"
#include "tools/bootsim/boot_device_watch.h"
#include "tools/bootsim/boot_option_decode.h"
#include "tools/common/device_path_text.h"
#include "tools/common/utf8.h"

namespace bootsim {

namespace {

using sim::Bytes;

// Holds offsets into the byte vector it was read from, so a node is meaningful only together with
// that vector.
struct Node {
  size_t offset = 0;
  size_t length = 0;
  UINT8 type = 0, subtype = 0;
};

// The nodes of the first instance of a path, without its end node; empty for a path that does
// not walk inside its bytes.
std::vector<Node> NodesOf(const Bytes &path) {
  std::vector<Node> nodes;
  // A node starts with a 4-byte header: type, subtype and a little-endian length that counts the
  // header too, so bytes 2A 00 mean 42. A length of 0 would keep the walk in place and one past
  // the end would read outside the vector; both give an empty result.
  for (size_t at = 0; at + 4 <= path.size();) {
    const size_t length = path[at + 2] | (path[at + 3] << 8);
    if (length < 4 || at + length > path.size()) return {};
    // Either end subtype stops the walk here, which is why nodes of a second instance are not
    // returned.
    if (path[at] == 0x7F) return nodes;
    nodes.push_back({at, length, path[at], path[at + 1]});
    at += length;
  }
  // Reached when the bytes run out before an end node; the nodes gathered so far are dropped, so
  // callers never work on an unfinished path.
  return {};
}

// The lengths are compared first so that memcmp stays inside both nodes. The header is part of the
// compared bytes, so type and subtype must agree too.
bool SameNode(const Bytes &a, const Node &na, const Bytes &b, const Node &nb) {
  return na.length == nb.length && std::memcmp(&a[na.offset], &b[nb.offset], na.length) == 0;
}

// The first device path of a load option's path list (end node included), or empty.
Bytes FirstPath(const Bytes &option) {
  // Six fixed bytes come first: four of attributes and the two-byte length of the path list. The
  // description follows as UTF-16 up to a zero unit.
  if (option.size() < 6) return {};
  const size_t listLength = option[4] | (option[5] << 8);
  size_t at = 6;
  while (at + 1 < option.size() && (option[at] != 0 || option[at + 1] != 0)) at += 2;
  // Steps over the terminator: with the description "A" the loop stops at 8 and the list starts at
  // 10. Without a terminator this puts `at` beyond the vector, so the next test returns empty.
  at += 2;
  if (at + listLength > option.size()) return {};
  const Bytes list(option.begin() + static_cast<std::ptrdiff_t>(at),
                   option.begin() + static_cast<std::ptrdiff_t>(at + listLength));
  for (size_t p = 0; p + 4 <= list.size();) {
    const size_t length = list[p + 2] | (list[p + 3] << 8);
    if (length < 4 || p + length > list.size()) return {};
    // Subtype 0xFF ends the whole path. An end-of-instance node is stepped over, so a path of
    // several instances comes back with all of them.
    if (list[p] == 0x7F && list[p + 1] == 0xFF) return Bytes(list.begin(), list.begin() + p + length);
    p += length;
  }
  return {};
}

// Tests one device against option paths. It keeps a reference to the device, and nodes_ holds
// offsets into that device's path, so the watch's list must stay unchanged while this object is in
// use.
class Rules {
 public:
  Rules(sim::Platform &platform, const BootDeviceWatch::Device &device)
      : platform_(platform), device_(device), nodes_(NodesOf(device.path)) {}

  // The first rule of the boot manager's order that pairs `option`'s first path with the device.
  std::string Match(const Bytes &option) {
    const std::vector<Node> nodes = NodesOf(option);
    // `option` is the path that FirstPath took out, not the variable's full bytes. Past this test
    // the rules may read nodes[0], and a BBS entry with a null handle pairs with nothing.
    if (nodes.empty() || device_.handle == nullptr) return "";
    // The order decides which rule is reported when more than one fits, so the exact comparison
    // comes before the looser forms.
    if (ByDevicePath(option, nodes)) return "device path";
    if (HdShortForm(option, nodes)) return "hard-drive short form";
    if (nodes[0].type == 4 && nodes[0].subtype == 4 && FileOpens(option, nodes[0])) return "file path";
    if (UsbClassWildcard(option, nodes)) return "USB class wildcard";
    if (Uri(option, nodes)) return "URI";
    return "";
  }

 private:
  bool ByDevicePath(const Bytes &option, const std::vector<Node> &nodes) {
    if (nodes_.size() > nodes.size()) return false;
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (!SameNode(device_.path, nodes_[i], option, nodes[i])) return false;
    if (nodes.size() == nodes_.size()) return true;
    // After the device's own nodes the option may go on with a file path (subtype 4) or a firmware
    // file (subtype 6). A partition's path followed by \EFI\BOOT\BOOTX64.EFI thus pairs with that
    // partition, without the file being looked up.
    const Node &rest = nodes[nodes_.size()];
    return rest.type == 4 && (rest.subtype == 4 || rest.subtype == 6);
  }

  bool HdShortForm(const Bytes &option, const std::vector<Node> &nodes) {
    const Node &hd = nodes[0];
    // A short form begins at the hard-drive node instead of the root of the path. The node is 42
    // bytes long, and the comparisons below read up to offset 41.
    if (hd.type != 4 || hd.subtype != 1 || hd.length < 42 || nodes_.empty()) return false;
    const Node &own = nodes_.back();
    if (own.type != 4 || own.subtype != 1 || own.length < 42) return false;
    const auto same = [&](size_t from, size_t size) {
      return std::memcmp(&option[hd.offset + from], &device_.path[own.offset + from], size) == 0;
    };
    // Partition number, signature and signature type must agree. The start and size at offsets 8
    // to 23 are not compared, so a partition that was resized still pairs.
    if (!same(4, 4) || !same(24, 16) || !same(41, 1)) return false;
    // The first file-path node settles the answer; a short form without one does not pair.
    for (const Node &n : nodes)
      if (n.type == 4 && n.subtype == 4) return FileOpens(option, n);
    return false;
  }

  bool UsbClassWildcard(const Bytes &option, const std::vector<Node> &nodes) {
    const Node &c = nodes[0];
    if (c.type != 3 || c.subtype != 15 || c.length < 11) return false;
    // Bytes 4 to 10 hold vendor, product, class, subclass and protocol; all of them 0xFF means any
    // USB device.
    const UINT8 *b = &option[c.offset];
    if (!std::all_of(b + 4, b + 11, [](UINT8 v) { return v == 0xFF; })) return false;
    return std::any_of(nodes_.begin(), nodes_.end(), [](const Node &n) {
      return n.type == 3 && (n.subtype == 5 || n.subtype == 15 || n.subtype == 16);
    });
  }

  // The result points into `nodes`, so that vector must outlive it. It is null when the path has
  // no messaging node.
  static const Node *LastMessaging(const std::vector<Node> &nodes) {
    const Node *last = nullptr;
    for (const Node &n : nodes)
      if (n.type == 3) last = &n;
    return last;
  }

  bool Uri(const Bytes &option, const std::vector<Node> &nodes) {
    const Node *mine = LastMessaging(nodes);
    const Node *theirs = LastMessaging(nodes_);
    if (mine == nullptr || theirs == nullptr || mine->subtype != 24 || theirs->subtype != 24) return false;
    // An option that starts at its URI node names no network card. The device fits if its own URI
    // is empty (length 4, the header alone) or identical.
    if (mine == &nodes[0]) return theirs->length == 4 || SameNode(option, *mine, device_.path, *theirs);
    if (nodes.size() != nodes_.size()) return false;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Full paths are compared node by node. IPv4 and IPv6 nodes (subtypes 12 and 13) may differ,
      // and so may a URI that is empty on the device's side; any other difference, such as another
      // MAC address, fails the match.
      if (SameNode(option, nodes[i], device_.path, nodes_[i])) continue;
      const bool sameKind = nodes[i].type == nodes_[i].type && nodes[i].subtype == nodes_[i].subtype;
      const bool address = nodes[i].subtype == 12 || nodes[i].subtype == 13;
      const bool emptyUri = nodes[i].subtype == 24 && nodes_[i].length == 4;
      if (!sameKind || nodes[i].type != 3 || !(address || emptyUri)) return false;
    }
    return true;
  }

  bool FileOpens(const Bytes &option, const Node &file) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    if (EFI_ERROR(platform_.BootServices()->HandleProtocol(
            device_.handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void **>(&fs))))
      return false;
    std::u16string name;
    // The name starts after the 4-byte header and may reach the node's end without a zero unit.
    // Collecting it in a string gives Open a terminated name either way.
    for (size_t i = file.offset + 4; i + 1 < file.offset + file.length; i += 2) {
      const char16_t c = static_cast<char16_t>(option[i] | (option[i + 1] << 8));
      if (c == 0) break;
      name.push_back(c);
    }
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(fs->OpenVolume(fs, &root))) return false;
    EFI_FILE_PROTOCOL *opened = nullptr;
    // Asks the volume itself, so the answer depends on the file being there when the record is
    // built, not at step 49.
    const bool ok = root->Open(root, &opened, name.data(), EFI_FILE_MODE_READ, 0) == EFI_SUCCESS;
    if (ok) opened->Close(opened);
    root->Close(root);
    return ok;
  }

  sim::Platform &platform_;
  const BootDeviceWatch::Device &device_;
  std::vector<Node> nodes_;
};

const BootVariable *Find(const std::vector<BootVariable> &set, const std::string &name) {
  for (const auto &v : set)
    if (v.name == name) return &v;
  return nullptr;
}

bool Listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string HandleText(sim::Platform &platform, EFI_HANDLE handle) {
  const UINT64 id = platform.Handles().HandleId(handle);
  return id == 0 ? "" : "#" + std::to_string(id);
}

}  // namespace

void BootDeviceWatch::BeforeStep(int step) {
  if (step != 49) return;
  seen_ = true;
  // A second pass through step 49 replaces the first list instead of adding to it.
  devices_.clear();
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // In the order the boot manager meets them: load-file handles, then file systems.
  for (const auto &[guid, kind] : {std::pair{&EFI_LOAD_FILE_PROTOCOL_GUID, "load file"},
                                   std::pair{&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "file system"}}) {
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, guid, nullptr, &count, &handles))) continue;
    for (UINTN i = 0; i < count; ++i) {
      // A handle with both protocols was already added in the load-file round and keeps that kind.
      if (std::any_of(devices_.begin(), devices_.end(),
                      [&](const Device &d) { return d.handle == handles[i]; }))
        continue;
      Device d;
      d.handle = handles[i];
      d.kind = kind;
      void *path = nullptr;
      if (!EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_DEVICE_PATH_PROTOCOL_GUID, &path)))
        d.path = sim::CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
      EFI_BLOCK_IO_PROTOCOL *block = nullptr;
      if (!EFI_ERROR(bs->HandleProtocol(handles[i], &EFI_BLOCK_IO_PROTOCOL_GUID,
                                        reinterpret_cast<void **>(&block))) &&
          block->Media != nullptr)
        d.media = block->Media->RemovableMedia ? "removable" : "fixed";
      devices_.push_back(std::move(d));
    }
    bs->FreePool(handles);
  }
  // The handles found above stay in the list when there is no legacy BIOS or no BBS table.
  EFI_LEGACY_BIOS_PROTOCOL *legacy = nullptr;
  if (EFI_ERROR(
          bs->LocateProtocol(&EFI_LEGACY_BIOS_PROTOCOL_GUID, nullptr, reinterpret_cast<void **>(&legacy))))
    return;
  UINT16 hddCount = 0, bbsCount = 0;
  void *hddInfo = nullptr;
  BBS_TABLE *table = nullptr;
  if (EFI_ERROR(legacy->GetBbsInfo(legacy, &hddCount, &hddInfo, &bbsCount, &table)) || table == nullptr)
    return;
  for (UINT16 i = 0; i < bbsCount; ++i) {
    BBS_TABLE entry;
    std::memcpy(&entry, &table[i], sizeof entry);
    // Priority 0xFFFF marks an entry to be ignored. `i` still counts it, so the number in the kind
    // text is the table index.
    if (entry.BootPriority == 0xFFFF) continue;
    Device d;
    // The handle is split over two 32-bit fields: IBV2 0x1 and IBV1 0x2000 give 0x100002000.
    d.handle =
        reinterpret_cast<EFI_HANDLE>(static_cast<UINTN>(static_cast<UINT64>(entry.IBV2) << 32 | entry.IBV1));
    d.kind = "BBS entry " + std::to_string(i);
    devices_.push_back(std::move(d));
  }
}

BootDevicesRecord BuildBootDevicesRecord(sim::Platform &platform, const BootDeviceWatch &watch,
                                         const std::vector<BootVariable> &before,
                                         const std::vector<BootVariable> &after,
                                         const std::vector<std::string> &written_changed,
                                         const std::vector<std::string> &written_same,
                                         const std::vector<std::string> &deleted) {
  // An option survived the boot when it was never deleted on the way.
  const auto survived = [&](const std::string &name) {
    // Being present afterwards is not enough, since a deleted number can be used again. Such a
    // name is listed twice below: "deleted" with its old bytes and "created" with its new ones.
    return Find(after, name) != nullptr && !Listed(deleted, name);
  };
  BootDevicesRecord record;
  for (const auto &d : watch.Devices())
    record.devices.push_back({HandleText(platform, d.handle), d.kind,
                              d.path.empty() ? "" : tools::DevicePathText(sim::AsDevicePath(d.path)), d.media,
                              "", ""});
  // Options the boot kept were paired with a device at step 53; the devices are offered to them
  // in list order, and an option pairs once.
  std::vector<std::string> paired;
  for (size_t i = 0; i < watch.Devices().size(); ++i) {
    Rules rules(platform, watch.Devices()[i]);
    for (const auto &option : before) {
      // One option goes to the first device that fits, while one device may collect several
      // options.
      if (!survived(option.name) || Listed(paired, option.name)) continue;
      if (DecodeBootOption(option.data).firmware == "firmware group") continue;
      const std::string rule = rules.Match(FirstPath(option.data));
      if (rule.empty()) continue;
      paired.push_back(option.name);
      BootDeviceEntry &entry = record.devices[i];
      // Names are joined with spaces, as in "Boot0001 Boot0003"; the rule shown is that of the
      // first one.
      entry.option += (entry.option.empty() ? "" : " ") + option.name;
      if (entry.rule.empty()) entry.rule = rule;
    }
  }
  // An option made this boot starts with its device's own path.
  for (const auto &option : after) {
    if (Find(before, option.name) != nullptr && survived(option.name)) continue;
    const Bytes first = FirstPath(option.data);
    for (size_t i = 0; i < watch.Devices().size(); ++i) {
      // The whole path must be equal byte for byte. Devices that already have an option are passed
      // over, so of two devices with equal paths the second can still take the next option.
      if (first.empty() || watch.Devices()[i].path != first || !record.devices[i].option.empty()) continue;
      record.devices[i].option = option.name;
      record.devices[i].rule = "created";
      break;
    }
  }
  const auto outcome = [&](const BootVariable &v, const char *what) {
    const DecodedBootOption decoded = DecodeBootOption(v.data);
    const std::string written = Listed(written_changed, v.name) ? "new bytes"
                                : Listed(written_same, v.name)  ? "same bytes"
                                                                : "";
    record.options.push_back({v.name, decoded.valid ? decoded.description : "", what, written});
  };
  for (const auto &v : before) {
    if (survived(v.name)) {
      outcome(v, "kept");
    } else {
      // The written column stays empty here, because a write listed under this name may belong to
      // the new option that took the number.
      record.options.push_back({v.name,
                                DecodeBootOption(v.data).valid ? DecodeBootOption(v.data).description : "",
                                "deleted", ""});
    }
  }
  for (const auto &v : after)
    if (Find(before, v.name) == nullptr || !survived(v.name)) outcome(v, "created");
  return record;
}

void WriteBootDevicesText(std::ostream &out, const BootDevicesRecord &record) {
  out << "\nBoot devices found at step 49: " << record.devices.size() << "\n";
  for (const auto &d : record.devices) {
    out << "  " << (d.handle.empty() ? "-" : d.handle) << " " << d.kind;
    if (!d.media.empty()) out << ", " << d.media << " media";
    out << "\n";
    if (!d.path.empty()) out << "      path    " << d.path << "\n";
    // "created" is not a path rule but a marker set by the builder; changing the word there would
    // send these options to the "paired by" line.
    if (d.rule == "created") {
      out << "      option  " << d.option << " made for it\n";
    } else if (!d.option.empty()) {
      out << "      option  " << d.option << " paired by " << d.rule << "\n";
    } else {
      out << "      option  none" << (d.media == "fixed" ? " (fixed media gets none)" : "") << "\n";
    }
  }
  out << "\nBoot options kept, made and deleted: " << record.options.size() << "\n";
  for (const auto &o : record.options) {
    out << "  " << o.name << " " << o.outcome << "  \"" << o.description << "\"";
    if (!o.written.empty()) out << "  written at step 69 with " << o.written;
    out << "\n";
  }
}

nlohmann::ordered_json BootDevicesJson(const BootDevicesRecord &record) {
  nlohmann::ordered_json j;
  j["devices"] = nlohmann::ordered_json::array();
  for (const auto &d : record.devices) {
    nlohmann::ordered_json e;
    // A default-made JSON value is null, so missing texts become null. The path is the exception
    // and stays an empty string.
    e["handle"] = d.handle.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.handle);
    e["kind"] = d.kind;
    e["path"] = d.path;
    e["media"] = d.media.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.media);
    e["option"] = d.option.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.option);
    e["rule"] = d.rule.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.rule);
    j["devices"].push_back(e);
  }
  j["options"] = nlohmann::ordered_json::array();
  for (const auto &o : record.options) {
    nlohmann::ordered_json e;
    e["name"] = o.name;
    e["description"] = o.description;
    e["outcome"] = o.outcome;
    e["written_at_step_69"] =
        o.written.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.written);
    j["options"].push_back(e);
  }
  return j;
}

}  // namespace bootsim
