// A keyboard's extended text input: it keeps the toggle state (scroll, num and caps lock) it is
// given and refuses a state without EFI_TOGGLE_STATE_VALID, as keyboard drivers do. No keys are
// produced and WaitForKeyEx is not provided.
#pragma once

#include <vector>

#include "firmware_support/uefi/protocols/simple_text_input_ex.h"

namespace sim {

class TextInputExDevice {
 public:
  TextInputExDevice();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Protocol() { return &instance_.protocol; }

  EFI_KEY_TOGGLE_STATE ToggleState() const { return toggle_; }
  // Every state SetState was handed, refused ones included.
  const std::vector<EFI_KEY_TOGGLE_STATE> &SetStateCalls() const { return setStateCalls_; }

 private:
  struct Instance {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL protocol;  // first: This is the instance
    TextInputExDevice *owner;
  };
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key);
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State);
  static EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *Key,
                                             EFI_KEY_NOTIFY_FUNCTION Function, void **Handle);
  static EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, void *Handle);

  Instance instance_{};
  EFI_KEY_TOGGLE_STATE toggle_ = EFI_TOGGLE_STATE_VALID;
  std::vector<EFI_KEY_TOGGLE_STATE> setStateCalls_;
};

}  // namespace sim
