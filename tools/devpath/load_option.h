// Decodes one EFI_LOAD_OPTION: attributes, description, the device paths of its file path
// list and its optional data. Input is the raw option or an efivarfs file (4 attribute bytes
// first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LoadOptionInput { Auto, Raw, Efivarfs };

struct DecodedPath {
  std::vector<uint8_t> Bytes;
  std::u16string Text;  // DevicePathToText with DisplayOnly FALSE, AllowShortcuts TRUE
};

struct DecodedLoadOption {
  bool Valid;
  std::string Problem;  // what is wrong, when not valid
  bool FromEfivarfs;
  uint32_t VariableAttributes;  // efivarfs only
  uint32_t Attributes;
  std::u16string Description;
  std::vector<DecodedPath> Paths;
  std::vector<uint8_t> OptionalData;
};

// With Auto, a file that decodes only without its first 4 bytes is taken as efivarfs.
DecodedLoadOption DecodeLoadOption(const std::vector<uint8_t> &Data, LoadOptionInput Input);

// "ACTIVE", "FORCE_RECONNECT", "HIDDEN" for the set bits, then the category ("BOOT", "APP" or
// the number).
std::vector<std::string> AttributeNames(uint32_t Attributes);

// Optional data as a user reads it, when it is text: UCS-2 (even length, printable characters,
// an optional terminating 0, as a Linux loader's command line "root=/dev/sda2 quiet") or ASCII
// (printable bytes, an optional terminating 0). Empty Text when it is neither.
struct OptionalDataText {
  std::string Text;      // UTF-8
  const char *Encoding;  // "UCS-2" or "ASCII"; nullptr when not text
};
OptionalDataText OptionalDataAsText(const std::vector<uint8_t> &Data);
