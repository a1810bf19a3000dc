#include "boot_manager/core/handoff/driver_options.h"

#include "boot_manager/core/consoles/console_steps.h"
#include "boot_manager/core/entry/boot_manager_state.h"
#include "boot_manager/core/load_options/boot_option_list.h"
#include "boot_manager/core/load_options/load_option_format.h"
#include "boot_manager/core/memory_and_capsules/secure_boot_state.h"
#include "boot_manager/core/variables/read_variable.h"
#include "firmware_support/memory.h"
#include "firmware_support/pool.h"
#include "firmware_support/services.h"
#include "firmware_support/uefi/protocols/loaded_image.h"

namespace {

inline constexpr UINT32 kRunNone = 3;
inline constexpr UINT32 kRunWithSecureBootOnly = 1;

// Prefix and four upper-case hexadecimal digits, in a buffer of the given length.
struct OptionKind {
  const CHAR16 *OrderName;
  const CHAR16 *Prefix;
  UINTN PrefixLength;
};
constexpr OptionKind kDriverOptions = {u"DriverOrder", u"Driver", 6};
constexpr OptionKind kSysPrepOptions = {u"SysPrepOrder", u"SysPrep", 7};
inline constexpr UINTN kOptionNameChars = 24;

void FormatOptionName(const OptionKind &Kind, UINT16 Number, CHAR16 (&Name)[kOptionNameChars]) {
  constexpr char kHex[] = "0123456789ABCDEF";
  UINTN i = 0;
  for (; i < Kind.PrefixLength; ++i) Name[i] = Kind.Prefix[i];
  for (int shift = 12; shift >= 0; shift -= 4) Name[i++] = static_cast<CHAR16>(kHex[(Number >> shift) & 0xF]);
  Name[i] = 0;
}

// What became of one option.
enum class Outcome { NotRun, Started, StartedWithReconnect };

// Loads one option's image and starts it when its code type is one of the wanted; an image that
// is not started is unloaded again, so an option of the wrong kind costs nothing every boot.
// ClearLoadOptions: the image stays resident (a driver), so its LoadOptions must not point into
// the buffer freed after the call.
Outcome RunOption(const LoadOptionFields &Option, const EFI_MEMORY_TYPE (&CodeTypes)[2],
                  BOOLEAN ClearLoadOptions) {
  EFI_BOOT_SERVICES *bs = gServices.BootServices;
  EFI_HANDLE image = NULL;
  EFI_STATUS status =
      bs->LoadImage(FALSE, gServices.ImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Option.FilePathList),
                    NULL, 0, &image);
  if (EFI_ERROR(status)) {
    if (status == EFI_SECURITY_VIOLATION && image != NULL) bs->UnloadImage(image);
    return Outcome::NotRun;
  }
  void *iface = NULL;
  if (EFI_ERROR(bs->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface))) {
    bs->UnloadImage(image);
    return Outcome::NotRun;
  }
  auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface);
  if (loaded->ImageCodeType != CodeTypes[0] && loaded->ImageCodeType != CodeTypes[1]) {
    bs->UnloadImage(image);
    return Outcome::NotRun;
  }
  const BOOLEAN withData = Option.OptionalDataSize != 0;
  if (withData) {
    loaded->LoadOptions = const_cast<UINT8 *>(Option.OptionalData);
    loaded->LoadOptionsSize = static_cast<UINT32>(Option.OptionalDataSize);
  }
  status = bs->StartImage(image, NULL, NULL);
  if (withData && ClearLoadOptions) {
    loaded->LoadOptions = NULL;
    loaded->LoadOptionsSize = 0;
  }
  if (EFI_ERROR(status)) return Outcome::NotRun;
  return (Option.Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0 ? Outcome::StartedWithReconnect
                                                                : Outcome::Started;
}

// Walks the order variable: each active option that is a valid load option is run.
BOOLEAN RunOptions(const OptionKind &Kind, const EFI_MEMORY_TYPE (&CodeTypes)[2], BOOLEAN ClearLoadOptions) {
  void *order = NULL;
  UINTN orderSize = 0;
  if (EFI_ERROR(ReadVariableInto(Kind.OrderName, &EFI_GLOBAL_VARIABLE_GUID, NULL, &orderSize, &order))) {
    PoolFree(order);
    return FALSE;
  }
  BOOLEAN reconnect = FALSE;
  void *option = NULL;
  UINTN optionSize = 0;
  for (UINTN i = 0; i < orderSize / sizeof(UINT16); ++i) {
    UINT16 number = 0;
    CopyMem(&number, static_cast<const UINT8 *>(order) + i * sizeof(UINT16), sizeof(number));
    CHAR16 name[kOptionNameChars];
    FormatOptionName(Kind, number, name);
    UINTN size = optionSize;
    if (EFI_ERROR(ReadVariableInto(name, &EFI_GLOBAL_VARIABLE_GUID, NULL, &size, &option))) {
      optionSize = option != NULL ? optionSize : 0;
      continue;
    }
    optionSize = size > optionSize ? size : optionSize;
    // An OS may have written any bytes here: the option is decoded within what was read.
    LoadOptionFields fields = {};
    if (!DecodeLoadOption(option, size, &fields) || (fields.Attributes & LOAD_OPTION_ACTIVE) == 0) continue;
    if (RunOption(fields, CodeTypes, ClearLoadOptions) == Outcome::StartedWithReconnect) reconnect = TRUE;
  }
  PoolFree(option);
  PoolFree(order);
  return reconnect;
}

void ReconnectEveryHandle() {
  const HandleSnapshot &all = gBootManager.AllHandlesAtEntry;
  for (UINTN i = 0; i < all.Count; ++i)
    gServices.BootServices->DisconnectController(all.Handles[i], NULL, NULL);
  ConnectAllHandles();
}

}  // namespace

BOOLEAN MayRunDriverOptions(UINT32 DriverOptionPolicy, BOOLEAN SecureBootEnabled) {
  const UINT32 gate = DriverOptionPolicy & 3;
  if (gate == kRunNone) return FALSE;
  if (gate == kRunWithSecureBootOnly && !SecureBootEnabled) return FALSE;
  return TRUE;
}

void RunDriverOptions() {
  if (!MayRunDriverOptions(gBootManager.DriverOptionPolicy, IsSecureBootEnabled())) return;
  constexpr EFI_MEMORY_TYPE kDriverCode[2] = {EfiBootServicesCode, EfiRuntimeServicesCode};
  if (RunOptions(kDriverOptions, kDriverCode, TRUE)) ReconnectEveryHandle();
}

void RunSysPrepOptions() {
  if (!MayRunDriverOptions(gBootManager.DriverOptionPolicy, IsSecureBootEnabled())) return;
  constexpr EFI_MEMORY_TYPE kApplicationCode[2] = {EfiLoaderCode, EfiLoaderCode};
  RunOptions(kSysPrepOptions, kApplicationCode, FALSE);
}
