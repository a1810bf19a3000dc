// The simulated consoles: the text screen's cursor rules, the splitter's device discovery and
// "ConOutDev"/"ConInDev", forwarding, and the scripted key queue.
#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "../boot/boot_fixture.h"
#include "platform_sim/boot/device_path_bytes.h"
#include "platform_sim/console/console_devices.h"
#include "platform_sim/console/console_splitter.h"

namespace sim::test {
namespace {

TEST(TextScreen, WrapsScrollsAndFollowsCarriageReturnLineFeedAndBackspace) {
  TextScreen screen(10, 3);
  // Twelve characters on a ten-column screen: a to j fill row 0, K and L land on row 1 and leave
  // the cursor at column 2.
  screen.Write(u"abcdefghijKL");  // wraps after ten columns
  EXPECT_EQ(screen.Dump(), (std::vector<std::string>{"abcdefghij", "KL"}));
  // The first line feed moves to row 2, where y overwrites x after the backspace. The next two
  // line feeds happen on the bottom row, so each scrolls by one and pushes out "abcdefghij" and
  // then "KL".
  screen.Write(u"\r\nx\by\r\nlast\r\nscrolled");
  EXPECT_EQ(screen.Dump(), (std::vector<std::string>{"y", "last", "scrolled"})) << "the first two rows scrolled away";
  EXPECT_EQ(screen.CursorRow(), 2u);
  EXPECT_EQ(screen.CursorColumn(), 8u);
  // The transcript keeps what has scrolled away. It shows neither the automatic wrap nor the
  // carriage returns and backspaces, so the overwritten x is still there beside y.
  EXPECT_EQ(screen.Transcript(), "abcdefghijKL\nxy\nlast\nscrolled");
  // Columns count from 0, so 10 is one past the edge and 9 is the last valid one.
  EXPECT_FALSE(screen.SetCursor(10, 0));
  EXPECT_TRUE(screen.SetCursor(9, 2));
  // "scrolled" fills columns 0 to 7 and the cursor was set to 9, so column 8 appears as a space in
  // the dump.
  screen.Write(u"ö");
  EXPECT_EQ(screen.Dump().back(), "scrolled ö") << "UTF-8 out";
}

class ConsoleTest : public BootTest {
 protected:
  // Attaching comes before a test adds devices, so each device reaches the splitter as a new
  // arrival.
  void SetUp() override { ASSERT_EQ(splitter.Attach(), EFI_SUCCESS); }

  // Puts a device path and a console protocol on one new handle, as a driver would for a real
  // device.
  EFI_HANDLE AddDevice(const DevicePathBytes &path, const EFI_GUID &guid, void *iface) {
    EFI_HANDLE handle = nullptr;
    // The installed interface points into the stored copy, so the bytes outlive a temporary path
    // passed by the caller.
    paths.push_back(path);
    // Both protocols go on in one call, and the trailing null ends the argument list. The handle
    // therefore has its path when the splitter learns of the console protocol.
    EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, paths.back().data(),
                                                    &guid, iface, nullptr),
              EFI_SUCCESS);
    return handle;
  }
  // Reads a global variable whole, or returns empty bytes when it is not there.
  DevicePathBytes Variable(const char16_t *name) {
    UINT32 attributes = 0;
    UINTN size = 0;
    DevicePathBytes value;
    // With a size of zero an existing variable answers EFI_BUFFER_TOO_SMALL and reports the size
    // needed; another status is taken to mean there is nothing to read.
    if (platform.RuntimeServicesTable()->GetVariable(reinterpret_cast<const CHAR16 *>(name), &EFI_GLOBAL_VARIABLE_GUID,
                                                     &attributes, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
      return value;
    value.resize(size);
    platform.RuntimeServicesTable()->GetVariable(reinterpret_cast<const CHAR16 *>(name), &EFI_GLOBAL_VARIABLE_GUID,
                                                 &attributes, &size, value.data());
    // An exact comparison: the non-volatile bit must be absent too, since these variables describe
    // the devices of the current boot.
    EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
    return value;
  }

  ConsoleSplitter splitter{platform};
  std::vector<DevicePathBytes> paths;
};

TEST_F(ConsoleTest, DevicesWithAPathJoinTheSplitterAndItsVariables) {
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  // With no device present the text can only reach the splitter's own screen, which is compared
  // further down; the devices added later do not get it replayed.
  st->ConOut->OutputString(st->ConOut, u"before any device\r\n");
  TextOutputDevice first, second;
  const DevicePathBytes a = DevicePathBuilder().PciRoot(0).Pci(2, 0).Build();
  const DevicePathBytes b = DevicePathBuilder().PciRoot(0).Pci(0x1E, 0).Build();
  AddDevice(a, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, first.Protocol());
  AddDevice(b, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, second.Protocol());
  TextOutputDevice pathless;
  NewHandle(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, pathless.Protocol());  // no console without a path

  EXPECT_EQ(splitter.OutputDevices(), 2u);
  DevicePathBytes expected(a.begin(), a.end());
  // The last node of a path is four bytes: type, subtype and a two-byte length. Third from the end
  // is thus the subtype, changed here from end of the entire path to end of an instance so that
  // the second path can follow.
  expected[expected.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Variable(u"ConOutDev"), expected);
  EXPECT_TRUE(Variable(u"ConInDev").empty());

  st->ConOut->OutputString(st->ConOut, u"Hello");
  EXPECT_EQ(first.Screen().Dump(), std::vector<std::string>{"Hello"});
  EXPECT_EQ(second.Screen().Dump(), std::vector<std::string>{"Hello"});
  EXPECT_TRUE(pathless.Screen().Dump().empty());
  EXPECT_EQ(splitter.Screen().Dump(), (std::vector<std::string>{"before any device", "Hello"}));
  // The mode data of the splitter follows its own cursor: the earlier line ended with a line feed,
  // so "Hello" leaves column 5.
  EXPECT_EQ(st->ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ(st->ConOut->OutputString(st->ConOut, nullptr), EFI_INVALID_PARAMETER);
}

// A "ConOutDev" the splitter did not write (an OS can leave one: a non-whole path, a value too
// short for an end node) is not carried on: the variable names the devices in use alone.
TEST_F(ConsoleTest, AForeignDeviceVariableIsReplacedNotExtended) {
  const DevicePathBytes device = DevicePathBuilder().PciRoot(0).Pci(2, 0).Build();
  DevicePathBytes unterminated = device;
  // Four bytes is the whole end node, so the remaining nodes are intact but the path is not
  // terminated.
  unterminated.resize(unterminated.size() - 4);
  DevicePathBytes trailing = device;
  trailing.push_back(0);
  const std::vector<std::pair<const char *, DevicePathBytes>> planted = {
      {"one byte", {0x7F}}, {"two bytes", {0x7F, 0xFF}}, {"no end node", unterminated}, {"bytes after the end", trailing}};
  // A list, because the protocol pointers handed to AddDevice must stay valid as more devices are
  // added, and a growing vector would move its elements.
  std::list<TextOutputDevice> outputs;
  // Counts up from 3 so that no added path equals the planted one, which uses device 2, or that of
  // another round.
  UINT8 pciDevice = 3;
  for (const auto &[what, value] : planted) {
    ASSERT_EQ(platform.RuntimeServicesTable()->SetVariable(u"ConOutDev", &EFI_GLOBAL_VARIABLE_GUID,
                                                           EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                                                           value.size(), const_cast<UINT8 *>(value.data())),
              EFI_SUCCESS)
        << what;
    const DevicePathBytes added = DevicePathBuilder().PciRoot(0).Pci(pciDevice++, 0).Build();
    AddDevice(added, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, outputs.emplace_back().Protocol());
    // The value is the path added in this round alone, although the outputs of the earlier rounds
    // are still installed: the planted value is replaced rather than merged with.
    EXPECT_EQ(Variable(u"ConOutDev"), added) << what;
  }
}

TEST_F(ConsoleTest, KeysComeFromTheScriptedQueueAndWaitForKeyFollowsIt) {
  TextInputDevice keyboard(platform);
  AddDevice(DevicePathBuilder().PciRoot(0).Pci(0x1F, 0).Acpi(EISA_PNP_ID(0x0303), 0).Build(),
            EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, keyboard.Protocol());
  EXPECT_FALSE(Variable(u"ConInDev").empty());
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = platform.SystemTable()->ConIn;

  EFI_INPUT_KEY key = {};
  // Checked before reading, so both ways of asking agree that an empty queue has no key.
  EXPECT_EQ(bs->CheckEvent(in->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
  EXPECT_TRUE(keyboard.WaitedWithNoKeyLeft());

  // The fields are the scan code and then the character; a key normally carries one of the two and
  // leaves the other zero.
  keyboard.QueueKey({0, u'y'});
  keyboard.QueueKey({0x17, 0});  // Esc
  // Starts at a value the call cannot return for a single event, so the later check for 0 proves
  // it was written.
  UINTN index = 9;
  ASSERT_EQ(bs->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'y');
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, 0x17);
  // Two keys were queued and two were read in order, so the queue is empty again.
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
}

TEST_F(ConsoleTest, TextModesAsUefiAllows) {
  TextOutputDevice device;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = device.Protocol();
  UINTN columns = 0, rows = 0;
  ASSERT_EQ(out->QueryMode(out, 0, &columns, &rows), EFI_SUCCESS);
  EXPECT_EQ(columns, 80u);
  EXPECT_EQ(rows, 25u);
  EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED) << "80x50 is optional";
  ASSERT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
  EXPECT_EQ(device.Screen().Columns(), 100u);
  EXPECT_EQ(out->Mode->Mode, 2);
  // Mode 2 has 100 columns, numbered 0 to 99, so 100 is refused. Row 30 in the next call would not
  // fit the 25 rows of mode 0.
  EXPECT_EQ(out->SetCursorPosition(out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(out->SetCursorPosition(out, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(out->Mode->CursorRow, 30);
}

TEST_F(ConsoleTest, GraphicsBltStaysInsideTheFramebuffer) {
  GraphicsOutputDevice gop(64, 32);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *g = gop.Protocol();
  // The members are blue, green, red and a reserved byte, which makes the third one red.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL red = {0, 0, 0xFF, 0};
  // A fill of 4 by 2 at (60, 30) ends exactly at 64 by 32, so the largest position that still fits
  // is accepted.
  EXPECT_EQ(g->Blt(g, &red, EfiBltVideoFill, 0, 0, 60, 30, 4, 2, 0), EFI_SUCCESS);
  // Row 31, column 63 is the last pixel. The four bytes of the Blt pixel read as one little-endian
  // word, which puts red in bits 16 to 23.
  EXPECT_EQ(gop.Framebuffer()[31 * 64 + 63], 0x00FF0000u);
  EXPECT_EQ(g->Blt(g, &red, EfiBltVideoFill, 0, 0, 61, 30, 4, 2, 0), EFI_INVALID_PARAMETER) << "one column past";
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL back[2] = {};
  // Here the source is the screen: two pixels starting at (62, 31), so the second element is the
  // corner pixel that the fill reached.
  EXPECT_EQ(g->Blt(g, back, EfiBltVideoToBltBuffer, 62, 31, 0, 0, 2, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(back[1].Red, 0xFF);
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  ASSERT_EQ(g->QueryMode(g, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(info->HorizontalResolution, 64u);
  EXPECT_EQ(bs->FreePool(info), EFI_SUCCESS) << "the caller frees the information";
  // Mode 0 is the one mode offered, so 1 is already out of range.
  EXPECT_EQ(g->QueryMode(g, 1, &size, &info), EFI_INVALID_PARAMETER);
}

// The framebuffer as a driver sees it through FrameBufferBase: every pixel from the first to
// the last reads zero on a new device and after a mode set, whatever was drawn before, at sizes
// that fill whole pages and sizes that do not.
TEST_F(ConsoleTest, GraphicsFramebufferStartsBlackAndAModeSetClearsIt) {
  struct Size {
    UINT32 width, height;
  };
  // At four bytes a pixel, 65x33 takes 8580 bytes, two 4 KiB pages and part of a third, while
  // 1024x768 fills 768 pages and 1920x1080 fills 2025 exactly.
  for (const Size size : {Size{1, 1}, Size{65, 33}, Size{1024, 768}, Size{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    GraphicsOutputDevice gop(size.width, size.height);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *g = gop.Protocol();
    const size_t pixels = size_t{size.width} * size.height;
    ASSERT_EQ(g->Mode->FrameBufferSize, pixels * 4);
    auto *fb = reinterpret_cast<uint32_t *>(g->Mode->FrameBufferBase);
    ASSERT_EQ(gop.Framebuffer().size(), pixels);
    EXPECT_EQ(gop.Framebuffer().data(), fb);
    EXPECT_TRUE(std::all_of(fb, fb + pixels, [](uint32_t p) { return p == 0; }));
    // First, middle and last pixel, so a clear that stops short is noticed. At 1x1 all three are
    // the same pixel and the last write wins, which the next check relies on.
    fb[0] = 0x00123456;
    fb[pixels / 2] = 0x00ABCDEF;
    fb[pixels - 1] = 0x00FFFFFF;
    EXPECT_EQ(gop.Framebuffer()[pixels - 1], 0x00FFFFFFu);
    ASSERT_EQ(g->SetMode(g, 0), EFI_SUCCESS);
    // The pointer taken before the mode set is used again, so the framebuffer must stay at the
    // same address across it.
    EXPECT_TRUE(std::all_of(fb, fb + pixels, [](uint32_t p) { return p == 0; })) << "a mode set clears the screen";
    fb[pixels - 1] = 1;
    EXPECT_EQ(gop.Framebuffer()[pixels - 1], 1u) << "drawable again after the clear";
  }
  // A machine built again after a reset takes over the display's memory of the last one: what
  // that one drew is gone.
  for (const Size size : {Size{65, 33}, Size{1024, 768}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const size_t pixels = size_t{size.width} * size.height;
    // The device is destroyed at the end of each pass, so the second build meets memory that the
    // first one has just drawn on.
    for (int build = 0; build < 2; ++build) {
      GraphicsOutputDevice gop(size.width, size.height);
      auto *fb = reinterpret_cast<uint32_t *>(gop.Protocol()->Mode->FrameBufferBase);
      EXPECT_TRUE(std::all_of(fb, fb + pixels, [](uint32_t p) { return p == 0; })) << "build " << build;
      fb[0] = fb[pixels / 2] = fb[pixels - 1] = 0x00FFFFFF;
    }
  }
}

}  // namespace
}  // namespace sim::test
