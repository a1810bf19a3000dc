/*
 * Provides the functions behind the UEFI boot services table and fills the table with them. UEFI
 * services carry no context argument, so the wrappers look up the current platform at the time of
 * the call and forward to the part of it that does the work: memory, events, handles, images,
 * connector, configuration tables or miscellaneous services. Few do more than forward: the
 * variadic pair collects its arguments first, and CopyMem and SetMem work without the platform.
 * FillBootServices must write the CRC after all other fields.
 */
#include "platform_sim/boot/boot_services_table.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform_sim/boot/misc_services.h"
#include "platform_sim/platform.h"

namespace sim {
namespace {

// Looked up anew on each call and not kept, so a table filled earlier follows whichever platform
// is current when a service is called.
Platform &P() {
  return Platform::Current();
}

EFI_TPL EFIAPI RaiseTpl(EFI_TPL tpl) {
  return P().Events().RaiseTpl(tpl);
}
void EFIAPI RestoreTpl(EFI_TPL tpl) {
  P().Events().RestoreTpl(tpl);
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS *memory) {
  return P().Memory().AllocatePages(type, memoryType, pages, memory);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return P().Memory().FreePages(memory, pages);
}
// UEFI has a loader pass the key from here back to ExitBootServices, which goes to Misc() and not
// to Memory(). A change to how keys work has to consider both.
EFI_STATUS EFIAPI GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *descriptorSize,
                               UINT32 *version) {
  return P().Memory().GetMemoryMap(size, map, key, descriptorSize, version);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  return P().Memory().AllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI FreePool(void *buffer) {
  return P().Memory().FreePool(buffer);
}

// Shares Events().CreateEvent with CreateEventEx below; the null argument is the group, so an
// event made here belongs to none.
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context,
                              EFI_EVENT *event) {
  return P().Events().CreateEvent(type, tpl, notify, context, nullptr, event);
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time) {
  return P().Events().SetTimer(event, type, time);
}
EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT *events, UINTN *index) {
  return P().Events().WaitForEvent(count, events, index);
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  return P().Events().SignalEvent(event);
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  return P().Events().CloseEvent(event);
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  return P().Events().CheckEvent(event);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                           EFI_INTERFACE_TYPE type, void *interface) {
  return P().Handles().InstallProtocolInterface(handle, protocol, type, interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *oldInterface,
                                             void *newInterface) {
  return P().Handles().ReinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *protocol, void *interface) {
  return P().Handles().UninstallProtocolInterface(handle, protocol, interface);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface) {
  return P().Handles().HandleProtocol(handle, protocol, interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID *protocol, EFI_EVENT event, void **registration) {
  return P().Handles().RegisterProtocolNotify(protocol, event, registration);
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key, UINTN *size,
                               EFI_HANDLE *buffer) {
  return P().Handles().LocateHandle(type, protocol, key, size, buffer);
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **path,
                                   EFI_HANDLE *device) {
  return P().Handles().LocateDevicePath(protocol, path, device);
}
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *guid, void *table) {
  return P().ConfigTables().Install(guid, table);
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *path,
                            void *source, UINTN size, EFI_HANDLE *image) {
  return P().Images().LoadImage(bootPolicy, parent, path, source, size, image);
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE image, UINTN *exitDataSize, CHAR16 **exitData) {
  return P().Images().StartImage(image, exitDataSize, exitData);
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE image, EFI_STATUS status, UINTN size, CHAR16 *data) {
  return P().Images().Exit(image, status, size, data);
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE image) {
  return P().Images().UnloadImage(image);
}
// The return address has to be taken in this wrapper, where it points into the program that called
// the service. Taken one level down, it would point back into this function. A boot's end may be
// thrown as BootEnded through these frames, so the wrappers must not catch it or be made noexcept.
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE image, UINTN key) {
  return P().Misc().ExitBootServices(image, key, __builtin_return_address(0));
}

EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64 *count) {
  return P().Misc().GetNextMonotonicCount(count);
}
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  return P().Misc().Stall(microseconds);
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN size, CHAR16 *data) {
  return P().Misc().SetWatchdogTimer(timeout, code, size, data);
}

// Connecting and disconnecting drivers goes to Connector(), while the protocol opens and closes
// that drivers make go to Handles().
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE *drivers,
                                    EFI_DEVICE_PATH_PROTOCOL *remaining, BOOLEAN recursive) {
  return P().Connector().Connect(controller, drivers, remaining, recursive);
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  return P().Connector().Disconnect(controller, driver, child);
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, void **interface,
                               EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  return P().Handles().OpenProtocol(handle, protocol, interface, agent, controller, attributes);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, EFI_HANDLE agent,
                                EFI_HANDLE controller) {
  return P().Handles().CloseProtocol(handle, protocol, agent, controller);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **entries, UINTN *count) {
  return P().Handles().OpenProtocolInformation(handle, protocol, entries, count);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***protocols, UINTN *count) {
  return P().Handles().ProtocolsPerHandle(handle, protocols, count);
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, void *key,
                                     UINTN *count, EFI_HANDLE **buffer) {
  return P().Handles().LocateHandleBuffer(type, protocol, key, count, buffer);
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *protocol, void *registration, void **interface) {
  return P().Handles().LocateProtocol(protocol, registration, interface);
}

// The variadic pair lists end with a NULL GUID pointer. A list that runs on without one is
// cut at this many pairs (no real call comes near it).
constexpr int kMaxProtocolPairs = 64;

// Reads the GUID and interface pairs into a vector, then installs them with one call. For example,
// the arguments &A, a, &B, b, NULL after the handle give two pairs. A list that starts with NULL
// gives an empty vector, which is still passed on.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...) {
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  // EFIAPI functions use the Microsoft x64 calling convention here, so the arguments need the ms
  // variants of the va_list tools. The ordinary va_list of a System V build expects another
  // register and stack layout and would read wrong values.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  for (int n = 0; n < kMaxProtocolPairs; ++n) {
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    // Checked before the interface is read, because the closing NULL has no interface after it.
    if (guid == nullptr) break;
    void *interface = __builtin_va_arg(args, void *);
    pairs.emplace_back(guid, interface);
  }
  __builtin_ms_va_end(args);
  // The whole list is read before any protocol is touched, and what happens when one pair fails is
  // decided in InstallMultiple.
  return P().Handles().InstallMultiple(handle, pairs);
}

// Collects its pairs as the install version does, with the same end rule and the same limit. The
// handle comes by value here, because removal never has to hand a new one back, whereas installing
// takes a pointer so that UEFI callers can ask for a new handle.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  std::vector<std::pair<const EFI_GUID *, void *>> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  for (int n = 0; n < kMaxProtocolPairs; ++n) {
    const EFI_GUID *guid = __builtin_va_arg(args, const EFI_GUID *);
    if (guid == nullptr) break;
    void *interface = __builtin_va_arg(args, void *);
    pairs.emplace_back(guid, interface);
  }
  __builtin_ms_va_end(args);
  return P().Handles().UninstallMultiple(handle, pairs);
}

EFI_STATUS EFIAPI CalculateCrc32(const void *data, UINTN size, UINT32 *crc) {
  return P().Misc().CalculateCrc32(data, size, crc);
}
void EFIAPI CopyMem(void *destination, const void *source, UINTN length) {
  // UEFI allows the two ranges to overlap, which memmove handles and memcpy would not. The length
  // test keeps null pointers with length 0 away from the C library, where they are not allowed.
  if (length != 0) std::memmove(destination, source, length);
}
void EFIAPI SetMem(void *buffer, UINTN size, UINT8 value) {
  if (size != 0) std::memset(buffer, value, size);
}
// Passes the caller's group through; otherwise the same path as CreateEvent.
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void *context,
                                const EFI_GUID *group, EFI_EVENT *event) {
  return P().Events().CreateEvent(type, tpl, notify, context, group, event);
}

}  // namespace

// Fills the table from scratch, so calling it again on the same table gives the same contents. To
// add a service, write its wrapper above and assign it here before the CRC line. The compiler
// rejects a wrapper whose signature does not fit its slot, but SignalEvent, CloseEvent and
// CheckEvent share one signature, so a swap among them would go unnoticed.
void FillBootServices(EFI_BOOT_SERVICES &t) {
  // Leaves a slot that is not assigned below as null, and clears padding and the CRC field, which
  // the checksum at the end relies on.
  std::memset(&t, 0, sizeof t);
  t.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  // The major version is in the upper 16 bits and the minor, times ten, in the lower: 2 and 70
  // give 0x00020046, UEFI 2.7.
  t.Hdr.Revision = (2u << 16) | 70u;
  // The same extent that the CRC covers, so a reader who checks HeaderSize bytes gets the same
  // sum.
  t.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  t.RaiseTPL = RaiseTpl;
  t.RestoreTPL = RestoreTpl;
  t.AllocatePages = AllocatePages;
  t.FreePages = FreePages;
  t.GetMemoryMap = GetMemoryMap;
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SetTimer = SetTimer;
  t.WaitForEvent = WaitForEvent;
  t.SignalEvent = SignalEvent;
  t.CloseEvent = CloseEvent;
  t.CheckEvent = CheckEvent;
  t.InstallProtocolInterface = InstallProtocolInterface;
  t.ReinstallProtocolInterface = ReinstallProtocolInterface;
  t.UninstallProtocolInterface = UninstallProtocolInterface;
  t.HandleProtocol = HandleProtocol;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.LocateHandle = LocateHandle;
  t.LocateDevicePath = LocateDevicePath;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.LoadImage = LoadImage;
  t.StartImage = StartImage;
  t.Exit = Exit;
  t.UnloadImage = UnloadImage;
  t.ExitBootServices = ExitBootServices;
  t.GetNextMonotonicCount = GetNextMonotonicCount;
  t.Stall = Stall;
  t.SetWatchdogTimer = SetWatchdogTimer;
  t.ConnectController = ConnectController;
  t.DisconnectController = DisconnectController;
  t.OpenProtocol = OpenProtocol;
  t.CloseProtocol = CloseProtocol;
  t.OpenProtocolInformation = OpenProtocolInformation;
  t.ProtocolsPerHandle = ProtocolsPerHandle;
  t.LocateHandleBuffer = LocateHandleBuffer;
  t.LocateProtocol = LocateProtocol;
  t.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t.CalculateCrc32 = CalculateCrc32;
  t.CopyMem = CopyMem;
  t.SetMem = SetMem;
  t.CreateEventEx = CreateEventEx;
  // Must stay last: the sum covers all the pointers above and is taken while the CRC field is
  // still zero, as UEFI defines it. Code that replaces a table entry later has to set the field to
  // zero and compute the sum again, or a check of the table will fail.
  t.Hdr.CRC32 = UefiCrc32(&t, sizeof t);
}

}  // namespace sim
