// Load options as the bytes a Boot#### variable holds, built field by field for tests: plain
// options, the firmware prefixes and group member records, and typical device paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot_manager/core/load_options/boot_option_list.h"
#include "platform_sim/boot/device_path_bytes.h"

namespace load_option_test {

using Bytes = std::vector<UINT8>;

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes U32(UINT32 value);
Bytes U16(UINT16 value);
// The text and its terminator, as CHAR16.
Bytes Text(const std::u16string &text);

// Attributes, FilePathListLength (PathListLength when given, else the size of PathList), the
// description, the path list and the optional data.
Bytes LoadOption(UINT32 attributes, const std::u16string &description, const Bytes &pathList,
                 const Bytes &optionalData = {}, int pathListLength = -1);

Bytes FirmwarePrefix();  // 00 00 42 4F
Bytes GroupPrefix();     // 00 00 47 4F
// GroupMemberSignature, Length (the record's size unless given), then Nested.
Bytes MemberRecord(const Bytes &nested, int length = -1);
// A member's nested option: the firmware prefix, then its own optional data.
Bytes MemberOption(UINT32 attributes, const std::u16string &description, const Bytes &pathList,
                   const Bytes &memberData = {});

// Typical paths.
Bytes HardDiskFilePath(UINT32 partition, const std::u16string &file, UINT8 signatureSeed = 0x11);
Bytes UsbPath(UINT8 port);
Bytes PxePath();
Bytes BbsPath(UINT16 deviceType, const std::string &description = "");
Bytes HiddenMarkerPath();

// What a node holds, for comparing with expectations.
struct NodeView {
  UINT32 attributes;
  std::u16string description;
  Bytes pathList;
  Bytes optionalData;
  UINT16 number;
  UINT32 orderKey;
  bool firmware;
  bool header;
  bool operator==(const NodeView &) const = default;
};
NodeView View(const BootOptionNode &node);
std::vector<NodeView> Views(const BootOptionList &list);

}  // namespace load_option_test
