/*
 * Serves an extended text input protocol through static functions that recover their device object
 * from the interface pointer. The constructor fills the function table and stores a back pointer
 * beside it. Only SetState uses that pointer: it records the call, then updates the toggle state,
 * while the other entry points answer with fixed statuses.
 */
#include "platform_sim/console/text_input_ex_device.h"

namespace sim {

inline constexpr EFI_KEY_TOGGLE_STATE kSettableToggles =
    EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE | EFI_KEY_STATE_EXPOSED;

TextInputExDevice::TextInputExDevice() {
  instance_.protocol.Reset = Reset;
  instance_.protocol.ReadKeyStrokeEx = ReadKeyStrokeEx;
  instance_.protocol.SetState = SetState;
  instance_.protocol.RegisterKeyNotify = RegisterKeyNotify;
  instance_.protocol.UnregisterKeyNotify = UnregisterKeyNotify;
  instance_.owner = this;
}

EFI_STATUS EFIAPI TextInputExDevice::Reset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, BOOLEAN) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInputExDevice::ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *Key) {
  return Key == nullptr ? EFI_INVALID_PARAMETER : EFI_NOT_READY;
}

EFI_STATUS EFIAPI TextInputExDevice::SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                              EFI_KEY_TOGGLE_STATE *State) {
  if (This == nullptr || State == nullptr) return EFI_INVALID_PARAMETER;
  TextInputExDevice *self = reinterpret_cast<Instance *>(This)->owner;
  // Recorded before the validity check, so a refused state shows up in the history while toggle_
  // stays as it was.
  self->setStateCalls_.push_back(*State);
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  // Bits outside the settable set are dropped silently: 0x8C is stored as 0x84, which is valid
  // plus caps lock.
  self->toggle_ = static_cast<EFI_KEY_TOGGLE_STATE>(EFI_TOGGLE_STATE_VALID | (*State & kSettableToggles));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInputExDevice::RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, EFI_KEY_DATA *,
                                                       EFI_KEY_NOTIFY_FUNCTION, void **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TextInputExDevice::UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, void *) {
  return EFI_INVALID_PARAMETER;
}

}  // namespace sim
