/*
 * Fans one text console out to several devices and merges their keys into one input. Attach
 * publishes both protocols on a single handle and registers two install events, whose callbacks
 * run TakeNewDevices to fill outputs_ and inputs_ and record the device paths in variables. Output
 * calls that change state recover the splitter from This, repeat the call on the outputs and
 * update screen_ or mode_, so a program reads one state however many devices there are.
 * ReadKeyStroke tries the inputs in order of arrival and reports a hit or a miss to the platform's
 * input watch. Construction only fills the tables; programs see nothing before Attach.
 */
#include "platform_sim/console/console_splitter.h"

#include <algorithm>

#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/console/console_devices.h"
#include "platform_sim/console/input_wait.h"
#include "platform_sim/platform.h"
#include "platform_sim/variables/variable_store.h"

namespace sim {

namespace {

// Without the non-volatile attribute the variables written with this do not outlive a reset, so
// each boot lists its own devices.
constexpr UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr INT32 kDefaultAttribute = 0x07;

}  // namespace

// The tables hold the address of mode_ and back pointers to this object, so it must stay at one
// address for as long as programs can call it.
ConsoleSplitter::ConsoleSplitter(Platform &platform) : platform_(platform) {
  out_.protocol = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
                   SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &mode_};
  out_.owner = this;
  in_.protocol.Reset = InReset;
  in_.protocol.ReadKeyStroke = ReadKeyStroke;
  in_.owner = this;
  // One mode, so 0 is the only valid number; mode_.Mode is already 0 from value-initialisation.
  mode_.MaxMode = 1;
  mode_.Attribute = kDefaultAttribute;
  mode_.CursorVisible = TRUE;
}

ConsoleSplitter::~ConsoleSplitter() {
  EventManager &events = platform_.Events();
  // An Attach that stopped early leaves later events null, and an event may have been closed
  // already, so only live ones are closed here.
  for (EFI_EVENT e : {outputEvent_, inputEvent_, in_.protocol.WaitForKey})
    if (e != nullptr && events.IsLiveEvent(e)) platform_.BootServices()->CloseEvent(e);
}

EFI_STATUS ConsoleSplitter::Attach() {
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // The wait event is created before the input protocol is installed, so whoever finds the
  // interface finds WaitForKey filled in. CheckForKey runs when a program checks or waits on that
  // event.
  EFI_STATUS status = bs->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, this, &in_.protocol.WaitForKey);
  if (status != EFI_SUCCESS) return status;
  // handle_ starts null, which makes the first install create a handle; the second then adds the
  // input protocol to that same handle.
  status = bs->InstallProtocolInterface(&handle_, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        &out_.protocol);
  if (status == EFI_SUCCESS)
    status = bs->InstallProtocolInterface(&handle_, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                          &in_.protocol);
  if (status != EFI_SUCCESS) return status;
  struct Watch {
    EFI_EVENT *event;
    EFI_EVENT_NOTIFY notify;
    void **registration;
    const EFI_GUID *guid;
  };
  // Event and registration are written through these pointers into members, because the callbacks
  // need the registration later and the destructor needs the event.
  const Watch watches[] = {{&outputEvent_, OnOutputInstalled, &outputRegistration_, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
                           {&inputEvent_, OnInputInstalled, &inputRegistration_, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID}};
  for (const Watch &w : watches) {
    status = bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, w.notify, this, w.event);
    if (status == EFI_SUCCESS) status = bs->RegisterProtocolNotify(w.guid, *w.event, w.registration);
    if (status != EFI_SUCCESS) return status;
  }
  // The system table changes only once every step above has succeeded, and the CRC comes last
  // because it covers the fields set here.
  EFI_SYSTEM_TABLE *st = platform_.SystemTable();
  st->ConsoleOutHandle = st->StandardErrorHandle = st->ConsoleInHandle = handle_;
  st->ConOut = st->StdErr = &out_.protocol;
  st->ConIn = &in_.protocol;
  platform_.UpdateSystemTableCrc();
  return EFI_SUCCESS;
}

namespace {

// Nodes of at least four bytes filling `bytes` exactly, the last one an end-of-path node.
bool IsWholePath(const DevicePathBytes &bytes) {
  size_t at = 0;
  // A length is accepted only when it fits in the rest, so the subtraction cannot wrap. An 8-byte
  // node followed by a 4-byte end node moves `at` from 0 to 8 and gives true for 12 bytes; an
  // empty value gives false at once. End-of-instance nodes have another subtype and are stepped
  // over like any other node.
  while (bytes.size() - at >= 4) {
    const size_t length = bytes[at + 2] | bytes[at + 3] << 8;
    if (length < 4 || length > bytes.size() - at) return false;
    if (bytes[at] == END_DEVICE_PATH_TYPE && bytes[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return length == 4 && at + length == bytes.size();
    at += length;
  }
  return false;
}

}  // namespace

// The guid must belong to the Protocol type, since the interface comes back as an untyped pointer
// and is cast without a check.
template <typename Protocol>
void ConsoleSplitter::TakeNewDevices(const EFI_GUID &guid, void *registration, std::vector<Protocol *> &devices,
                                     const char16_t *variable) {
  EFI_BOOT_SERVICES *bs = platform_.BootServices();
  // One run of the callback may have several installs to handle, so handles are drawn one at a
  // time until LocateHandle has no more to give.
  for (;;) {
    UINTN size = sizeof(EFI_HANDLE);
    EFI_HANDLE handle = nullptr;
    if (bs->LocateHandle(ByRegisterNotify, &guid, registration, &size, &handle) != EFI_SUCCESS) return;
    void *path = nullptr, *iface = nullptr;
    // Only devices with a path are consoles; the splitter's own handle has none.
    if (bs->HandleProtocol(handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path) != EFI_SUCCESS ||
        bs->HandleProtocol(handle, &guid, &iface) != EFI_SUCCESS)
      continue;
    auto *device = static_cast<Protocol *>(iface);
    // An interface listed twice would receive every forwarded call twice and have its path
    // recorded twice.
    if (std::find(devices.begin(), devices.end(), device) != devices.end()) continue;
    devices.push_back(device);
    // The devices in use, as one multi-instance path: earlier instances, then this one.
    DevicePathBytes value;
    UINT32 attributes = 0;
    UINTN dataSize = 0;
    // A zero size with no buffer asks only for the length. A variable that does not exist gives
    // another status, so value stays empty and this device's path becomes the whole value.
    if (platform_.RuntimeServicesTable()->GetVariable(reinterpret_cast<const CHAR16 *>(variable),
                                                      &EFI_GLOBAL_VARIABLE_GUID, &attributes, &dataSize,
                                                      nullptr) == EFI_BUFFER_TOO_SMALL) {
      value.resize(dataSize);
      platform_.RuntimeServicesTable()->GetVariable(reinterpret_cast<const CHAR16 *>(variable),
                                                    &EFI_GLOBAL_VARIABLE_GUID, &attributes, &dataSize, value.data());
      // A value the splitter did not write (left by someone else, not a whole path) is not
      // carried on: the devices in use start with this one.
      if (IsWholePath(value))
        value[value.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;  // the old end node closes an instance now
      else
        value.clear();
    }
    // The copy has to bring its own end node, as IsWholePath looks for one when the next device
    // arrives. With a 24-byte old value, byte 21 was changed above, and a 20-byte path added here
    // makes 44 bytes.
    const DevicePathBytes instance = CopyDevicePath(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(path));
    value.insert(value.end(), instance.begin(), instance.end());
    platform_.RuntimeServicesTable()->SetVariable(reinterpret_cast<const CHAR16 *>(variable),
                                                  &EFI_GLOBAL_VARIABLE_GUID, kVolatileAttributes, value.size(),
                                                  value.data());
  }
}

void EFIAPI ConsoleSplitter::OnOutputInstalled(EFI_EVENT, void *Context) {
  auto *self = static_cast<ConsoleSplitter *>(Context);
  self->TakeNewDevices(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, self->outputRegistration_, self->outputs_, u"ConOutDev");
}

void EFIAPI ConsoleSplitter::OnInputInstalled(EFI_EVENT, void *Context) {
  auto *self = static_cast<ConsoleSplitter *>(Context);
  self->TakeNewDevices(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, self->inputRegistration_, self->inputs_, u"ConInDev");
}

ConsoleSplitter *ConsoleSplitter::Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  // The cast works because protocol is the first member of OutInstance. A null This comes back as
  // null, which the callers turn into an error status.
  return This == nullptr ? nullptr : reinterpret_cast<OutInstance *>(This)->owner;
}

// Programs read the cursor from mode_, not from screen_, so this has to run after whatever may
// move the cursor on screen_.
void ConsoleSplitter::SyncMode() {
  mode_.CursorColumn = static_cast<INT32>(screen_.CursorColumn());
  mode_.CursorRow = static_cast<INT32>(screen_.CursorRow());
}

EFI_STATUS EFIAPI ConsoleSplitter::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  for (auto *d : self->outputs_) d->Reset(d, Extended);
  self->screen_.Clear();
  self->mode_.Attribute = kDefaultAttribute;
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  // Device results are dropped, so one failing device does not silence the others, and with no
  // device attached the text still reaches screen_.
  for (auto *d : self->outputs_) d->OutputString(d, String);
  self->screen_.Write(reinterpret_cast<const char16_t *>(String));
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return Of(This) == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                             UINTN *Rows) {
  if (Of(This) == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode != 0) return EFI_UNSUPPORTED;
  *Columns = 80;
  *Rows = 25;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode != 0) return EFI_UNSUPPORTED;
  // Mode can only be 0 here. Devices with larger modes of their own are held to the one size
  // QueryMode reports.
  for (auto *d : self->outputs_) d->SetMode(d, 0);
  self->screen_.Clear();
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  ConsoleSplitter *self = Of(This);
  // UEFI puts the foreground in bits 0 to 3 and the background in bits 4 to 6, so 0x7F is the
  // largest attribute.
  if (self == nullptr || Attribute > 0x7F) return EFI_UNSUPPORTED;
  for (auto *d : self->outputs_) d->SetAttribute(d, Attribute);
  self->mode_.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  for (auto *d : self->outputs_) d->ClearScreen(d);
  self->screen_.Clear();
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                                     UINTN Row) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  // The splitter's own screen judges the position first, so a refused one reaches no device and
  // leaves mode_ as it was.
  if (!self->screen_.SetCursor(Column, Row)) return EFI_UNSUPPORTED;
  for (auto *d : self->outputs_) d->SetCursorPosition(d, Column, Row);
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  ConsoleSplitter *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  for (auto *d : self->outputs_) d->EnableCursor(d, Visible);
  self->mode_.CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) {
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleSplitter *self = reinterpret_cast<InInstance *>(This)->owner;
  for (auto *d : self->inputs_) d->Reset(d, Extended);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleSplitter::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  ConsoleSplitter *self = reinterpret_cast<InInstance *>(This)->owner;
  // The first device with a key wins and the rest are not asked, so one call takes at most one
  // key.
  for (auto *d : self->inputs_)
    if (d->ReadKeyStroke(d, Key) == EFI_SUCCESS) {
      self->platform_.Input().KeyDelivered();
      return EFI_SUCCESS;
    }
  // NoKey throws BootEnded once a program's patience has run out, so the return below is reached
  // only while waiting is still allowed.
  self->platform_.Input().NoKey("ReadKeyStroke(ConIn)");
  return EFI_NOT_READY;
}

void EFIAPI ConsoleSplitter::CheckForKey(EFI_EVENT Event, void *Context) {
  auto *self = static_cast<ConsoleSplitter *>(Context);
  EFI_BOOT_SERVICES *bs = self->platform_.BootServices();
  // A device's own wait event cannot be checked from inside this notification (its notification
  // would only be queued at this level), so the simulator's keyboards are asked directly.
  for (auto *d : self->inputs_) {
    TextInputDevice *model = TextInputDevice::FromProtocol(d);
    const bool ready = model != nullptr ? model->HasKey() : bs->CheckEvent(d->WaitForKey) == EFI_SUCCESS;
    // One ready device is enough. Signalling Event is what lets the check or wait that ran this
    // notification succeed.
    if (ready) {
      bs->SignalEvent(Event);
      return;
    }
  }
  // Reached only when no input was ready, so a key on one keyboard keeps the others from being
  // marked as waited on in vain.
  for (auto *d : self->inputs_)
    if (TextInputDevice *model = TextInputDevice::FromProtocol(d)) model->NoteWaitWithoutKey();
}

}  // namespace sim
