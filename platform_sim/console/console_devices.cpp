/*
 * Implements the UEFI text output, text input and graphics output protocols over an in-memory
 * screen, key queue and framebuffer. The protocol functions are static and get just the protocol
 * pointer, so the protocol sits in an Instance whose owner field leads back to the device. Text
 * calls change screen_ and then copy its cursor into mode_, which programs read directly.
 * ReadKeyStroke takes keys from the queue that CheckForKey polls for the wait event. Graphics
 * calls work on one fixed mode.
 */
#include "platform_sim/console/console_devices.h"

#include <cstring>

#include "platform_sim/platform.h"

namespace sim {

namespace {

struct TextMode {
  UINTN columns, rows;
};
// Zero columns mark a mode number that is refused: UEFI reserves mode 1 for 80x50, so 100x31 has
// to sit at index 2.
constexpr TextMode kTextModes[] = {{80, 25}, {0, 0}, {100, 31}};  // mode 1 unsupported
// Keep equal to the length of kTextModes: it bounds the index in QueryMode and SetMode and is
// reported as MaxMode.
constexpr INT32 kTextModeCount = 3;
constexpr INT32 kDefaultAttribute = 0x07;  // light grey on black

}  // namespace

// --- Text output -----------------------------------------------------------------------------

TextOutputDevice::TextOutputDevice() {
  // Of casts the protocol pointer straight to Instance, so protocol must stay its first member.
  instance_.protocol = {Reset,        OutputString, TestString,        QueryMode,    SetMode,
                        SetAttribute, ClearScreen,  SetCursorPosition, EnableCursor, &mode_};
  instance_.owner = this;
  mode_.MaxMode = kTextModeCount;
  mode_.Attribute = kDefaultAttribute;
  mode_.CursorVisible = TRUE;
}

TextOutputDevice *TextOutputDevice::Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<Instance *>(This)->owner;
}

// Must run after a change of screen_ that can move the cursor; otherwise programs reading mode_
// see the old position.
void TextOutputDevice::SyncMode() {
  mode_.CursorColumn = static_cast<INT32>(screen_.CursorColumn());
  mode_.CursorRow = static_cast<INT32>(screen_.CursorRow());
}

EFI_STATUS EFIAPI TextOutputDevice::Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->mode_.Attribute = kDefaultAttribute;
  return SetMode(This, 0);
}

EFI_STATUS EFIAPI TextOutputDevice::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  self->screen_.Write(reinterpret_cast<const char16_t *>(String));
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  return Of(This) == nullptr || String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode, UINTN *Columns,
                                              UINTN *Rows) {
  if (Of(This) == nullptr || Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  // The range test comes first so that the table is not indexed past its end: mode 3 fails there,
  // mode 1 on its zero columns.
  if (Mode >= static_cast<UINTN>(kTextModeCount) || kTextModes[Mode].columns == 0) return EFI_UNSUPPORTED;
  *Columns = kTextModes[Mode].columns;
  *Rows = kTextModes[Mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Mode) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode >= static_cast<UINTN>(kTextModeCount) || kTextModes[Mode].columns == 0) return EFI_UNSUPPORTED;
  self->screen_.Resize(kTextModes[Mode].columns, kTextModes[Mode].rows);
  self->mode_.Mode = static_cast<INT32>(Mode);
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr || Attribute > 0x7F) return EFI_UNSUPPORTED;
  // Bits 0-3 are the foreground and 4-6 the background, so 0x1F is white on blue. The value is
  // kept in mode_ and not passed to screen_.
  self->mode_.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->screen_.Clear();
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column,
                                                      UINTN Row) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (!self->screen_.SetCursor(Column, Row)) return EFI_UNSUPPORTED;
  self->SyncMode();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutputDevice::EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  TextOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  self->mode_.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// --- Text input --------------------------------------------------------------------------------

TextInputDevice::TextInputDevice(Platform &platform) : platform_(platform) {
  instance_.protocol.Reset = Reset;
  instance_.protocol.ReadKeyStroke = ReadKeyStroke;
  instance_.owner = this;
  // A wait-type event runs CheckForKey when it is waited on or checked while unsignaled. The
  // context is this, so the device must stay at its address while the event lives.
  platform_.BootServices()->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, CheckForKey, this,
                                        &instance_.protocol.WaitForKey);
}

TextInputDevice::~TextInputDevice() {
  // The event is closed here just if it was created and is still live, so one closed earlier is
  // not closed twice.
  if (instance_.protocol.WaitForKey != nullptr && platform_.Events().IsLiveEvent(instance_.protocol.WaitForKey))
    platform_.BootServices()->CloseEvent(instance_.protocol.WaitForKey);
}

TextInputDevice *TextInputDevice::FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *protocol) {
  // The function pointer identifies the protocol as this class's own before the cast, which would
  // read a wrong owner from a foreign one. A protocol whose ReadKeyStroke was replaced yields
  // nullptr too.
  if (protocol == nullptr || protocol->ReadKeyStroke != ReadKeyStroke) return nullptr;
  return reinterpret_cast<Instance *>(protocol)->owner;
}

EFI_STATUS EFIAPI TextInputDevice::Reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextInputDevice::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  TextInputDevice *self = reinterpret_cast<Instance *>(This)->owner;
  if (self->keys_.empty()) {
    // Notes that a key was asked for when none was queued; CheckForKey sets the same flag for a
    // wait.
    self->waitedEmpty_ = true;
    return EFI_NOT_READY;
  }
  *Key = self->keys_.front();
  self->keys_.pop_front();
  return EFI_SUCCESS;
}

void EFIAPI TextInputDevice::CheckForKey(EFI_EVENT Event, void *Context) {
  auto *self = static_cast<TextInputDevice *>(Context);
  if (self->keys_.empty()) {
    self->waitedEmpty_ = true;
    return;
  }
  // Signals without taking the key, which stays queued until ReadKeyStroke removes it.
  self->platform_.BootServices()->SignalEvent(Event);
}

// --- Graphics output ---------------------------------------------------------------------------

GraphicsOutputDevice::GraphicsOutputDevice(UINT32 width, UINT32 height) : framebuffer_(size_t{width} * height) {
  instance_.protocol = {QueryMode, SetMode, Blt, &mode_};
  instance_.owner = this;
  info_.Version = 0;
  info_.HorizontalResolution = width;
  info_.VerticalResolution = height;
  info_.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  info_.PixelsPerScanLine = width;
  mode_.MaxMode = 1;
  mode_.Mode = 0;
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof(info_);
  // Programs get the host address of the pixels, so the storage must not move while the device is
  // in use. At 800x600 the size is 480000 * 4 = 1920000 bytes.
  mode_.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(framebuffer_.data());
  mode_.FrameBufferSize = framebuffer_.size() * sizeof(uint32_t);
}

GraphicsOutputDevice *GraphicsOutputDevice::Of(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return This == nullptr ? nullptr : reinterpret_cast<Instance *>(This)->owner;
}

EFI_STATUS EFIAPI GraphicsOutputDevice::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode,
                                                  UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  GraphicsOutputDevice *self = Of(This);
  if (self == nullptr || SizeOfInfo == nullptr || Info == nullptr || Mode >= self->mode_.MaxMode)
    return EFI_INVALID_PARAMETER;
  void *copy = nullptr;
  // The caller frees the information with FreePool.
  EFI_STATUS status = Platform::Current().BootServices()->AllocatePool(EfiBootServicesData, sizeof(self->info_), &copy);
  // On failure SizeOfInfo and Info are left unwritten.
  if (status != EFI_SUCCESS) return status;
  std::memcpy(copy, &self->info_, sizeof(self->info_));
  *SizeOfInfo = sizeof(self->info_);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(copy);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutputDevice::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
  GraphicsOutputDevice *self = Of(This);
  if (self == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode >= self->mode_.MaxMode) return EFI_UNSUPPORTED;
  self->framebuffer_.Clear();  // a mode set clears the screen
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutputDevice::Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                                            EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY,
                                            UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                                            UINTN Delta) {
  GraphicsOutputDevice *self = Of(This);
  if (self == nullptr || Operation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0)
    return EFI_INVALID_PARAMETER;
  const UINTN screenWidth = self->info_.HorizontalResolution, screenHeight = self->info_.VerticalResolution;
  // Subtracting from the screen size instead of adding x + Width keeps huge values from wrapping.
  // On a screen 800 wide, x = 790 takes a Width of 10 but not 11.
  auto fits = [&](UINTN x, UINTN y) { return x <= screenWidth && Width <= screenWidth - x && y <= screenHeight &&
                                             Height <= screenHeight - y; };
  // Rectangles are checked on the screen side: the destination for operations that write video,
  // the source for those that read it. Video to video must pass both tests.
  if (Operation != EfiBltVideoToBltBuffer && !fits(DestinationX, DestinationY)) return EFI_INVALID_PARAMETER;
  if (Operation != EfiBltVideoFill && Operation != EfiBltBufferToVideo && !fits(SourceX, SourceY))
    return EFI_INVALID_PARAMETER;
  if (Operation != EfiBltVideoToVideo && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Zero means rows packed without gaps: a Width of 10 gives 40 bytes a row.
  if (Delta == 0) Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  ++self->blts_;
  uint32_t *fb = self->framebuffer_.data();
  auto *bytes = reinterpret_cast<UINT8 *>(Buffer);
  for (UINTN row = 0; row < Height; ++row) {
    for (UINTN col = 0; col < Width; ++col) {
      switch (Operation) {
        case EfiBltVideoFill:
          std::memcpy(&fb[(DestinationY + row) * screenWidth + DestinationX + col], Buffer, 4);
          break;
        case EfiBltVideoToBltBuffer:
          // Delta counts bytes while screenWidth counts pixels: with Delta 40, buffer pixel (3, 2)
          // is at byte 2 * 40 + 3 * 4 = 92.
          std::memcpy(bytes + (DestinationY + row) * Delta + (DestinationX + col) * 4,
                      &fb[(SourceY + row) * screenWidth + SourceX + col], 4);
          break;
        case EfiBltBufferToVideo:
          std::memcpy(&fb[(DestinationY + row) * screenWidth + DestinationX + col],
                      bytes + (SourceY + row) * Delta + (SourceX + col) * 4, 4);
          break;
        default:
          // Video to video is copied after the loop.
          break;
      }
    }
  }
  if (Operation == EfiBltVideoToVideo) {
    // The snapshot is taken before the first write so that overlapping rectangles copy correctly:
    // moving rows 0-2 down to 1-3 in place would spread row 0 over all three.
    const std::vector<uint32_t> copy(self->framebuffer_.data(), self->framebuffer_.data() + self->framebuffer_.size());
    for (UINTN row = 0; row < Height; ++row)
      std::memcpy(&fb[(DestinationY + row) * screenWidth + DestinationX], &copy[(SourceY + row) * screenWidth + SourceX],
                  Width * 4);
  }
  return EFI_SUCCESS;
}

}  // namespace sim
