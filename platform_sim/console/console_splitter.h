// The console splitter and platform console driver of the simulated machine: the system table's
// ConOut, StdErr and ConIn from the start, forwarding to every text device that appears with a
// device path, whose paths it adds to the volatile "ConOutDev" and "ConInDev" variables as the
// firmware's console drivers do. Its own screen is what a user would have seen.
#pragma once

#include <vector>

#include "firmware_support/uefi/system_table.h"
#include "platform_sim/console/text_screen.h"

namespace sim {

class Platform;

class ConsoleSplitter {
 public:
  explicit ConsoleSplitter(Platform &platform);
  ~ConsoleSplitter();
  ConsoleSplitter(const ConsoleSplitter &) = delete;
  ConsoleSplitter &operator=(const ConsoleSplitter &) = delete;

  // Points the system table at the splitter (its CRC updated) and starts watching for devices.
  EFI_STATUS Attach();

  const TextScreen &Screen() const { return screen_; }
  size_t OutputDevices() const { return outputs_.size(); }
  size_t InputDevices() const { return inputs_.size(); }

 private:
  struct OutInstance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;  // first: This is the instance
    ConsoleSplitter *owner;
  };
  struct InInstance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;  // first
    ConsoleSplitter *owner;
  };
  static ConsoleSplitter *Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  static EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static void EFIAPI CheckForKey(EFI_EVENT Event, void *Context);
  static void EFIAPI OnOutputInstalled(EFI_EVENT Event, void *Context);
  static void EFIAPI OnInputInstalled(EFI_EVENT Event, void *Context);

  void SyncMode();
  // Devices with the protocol found through Registration; their paths go into Variable.
  template <typename Protocol>
  void TakeNewDevices(const EFI_GUID &guid, void *registration, std::vector<Protocol *> &devices,
                      const char16_t *variable);

  Platform &platform_;
  OutInstance out_{};
  InInstance in_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode_{};
  TextScreen screen_;
  EFI_HANDLE handle_ = nullptr;
  EFI_EVENT outputEvent_ = nullptr, inputEvent_ = nullptr;
  void *outputRegistration_ = nullptr, *inputRegistration_ = nullptr;
  std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *> outputs_;
  std::vector<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *> inputs_;
};

}  // namespace sim
