// Console devices of the simulated machine: a text output device that keeps its screen, a text
// input device fed from a scripted key queue, and a graphics output device with a framebuffer.
// Each answers as the UEFI protocol says and nothing more.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "firmware_support/uefi/protocols/graphics_output.h"
#include "firmware_support/uefi/system_table.h"
#include "platform_sim/console/frame_buffer_memory.h"
#include "platform_sim/console/text_screen.h"

namespace sim {

class Platform;

// Modes 0 (80x25) and 2 (100x31); mode 1 (80x50) is not supported, as UEFI allows.
class TextOutputDevice {
 public:
  TextOutputDevice();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &instance_.protocol; }
  const TextScreen &Screen() const { return screen_; }

 private:
  struct Instance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol;  // first: This is the instance
    TextOutputDevice *owner;
  };
  static TextOutputDevice *Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns, UINTN *Rows);
  static EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode);
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  void SyncMode();

  Instance instance_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode_{};
  TextScreen screen_;
};

// Keys come from a queue a scenario scripts; WaitForKey is signalled while one is queued.
class TextInputDevice {
 public:
  // Creates WaitForKey through the platform's boot services.
  explicit TextInputDevice(Platform &platform);
  ~TextInputDevice();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &instance_.protocol; }

  // The model behind a protocol instance, when it is one of these; NULL otherwise.
  static TextInputDevice *FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *protocol);

  void QueueKey(EFI_INPUT_KEY key) { keys_.push_back(key); }
  bool HasKey() const { return !keys_.empty(); }
  // ReadKeyStroke or WaitForKey met an empty queue: a program waited for input nobody will give.
  bool WaitedWithNoKeyLeft() const { return waitedEmpty_; }
  void NoteWaitWithoutKey() { waitedEmpty_ = true; }

 private:
  struct Instance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL protocol;  // first: This is the instance
    TextInputDevice *owner;
  };
  static EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended);
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static void EFIAPI CheckForKey(EFI_EVENT Event, void *Context);

  Platform &platform_;
  Instance instance_{};
  std::deque<EFI_INPUT_KEY> keys_;
  bool waitedEmpty_ = false;
};

// One mode of Width x Height, BGR with 8 bits a colour, over a framebuffer in host memory.
class GraphicsOutputDevice {
 public:
  GraphicsOutputDevice(UINT32 width = 1024, UINT32 height = 768);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &instance_.protocol; }
  std::span<const uint32_t> Framebuffer() const { return framebuffer_.Pixels(); }
  size_t BltCalls() const { return blts_; }

 private:
  struct Instance {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;  // first: This is the instance
    GraphicsOutputDevice *owner;
  };
  static GraphicsOutputDevice *Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This);
  static EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode, UINTN *SizeOfInfo,
                                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  static EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode);
  static EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                               EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                               UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

  Instance instance_{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  FrameBufferMemory framebuffer_;
  size_t blts_ = 0;
};

}  // namespace sim
