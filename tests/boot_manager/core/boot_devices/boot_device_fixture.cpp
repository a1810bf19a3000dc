/*
 * Builds the devices that the boot device tests enumerate and name, and keeps alive the memory
 * their handles point to. Device paths, file system interfaces and naming drivers are stored in
 * deques owned by the fixture, because installed protocols hold raw pointers into them. Appending
 * to a deque does not move its existing elements, so those pointers stay valid as a test adds
 * devices. The path helpers return byte strings that can be extended node by node before a handle
 * is made from them.
 */
#include "tests/boot_manager/core/boot_devices/boot_device_fixture.h"

#include "boot_manager/core/boot_devices/string_lookup.h"
#include "firmware_support/uefi/protocols/simple_file_system.h"

void BootDeviceTest::BuildMachine() {
  if (!WithHiiDatabase()) return;
  hii = std::make_unique<sim::HiiDatabase>(platform);
  ASSERT_EQ(hii->Install(), EFI_SUCCESS);
}

EFI_HANDLE BootDeviceTest::AddHandle(const sim::DevicePathBytes &path, Protocols protocols) {
  paths_.push_back(path);
  // The protocol points at the stored copy, not at the caller's path, which may be a temporary.
  protocols.push_back({&EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back().data()});
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(platform.Handles().InstallMultiple(&handle, protocols), EFI_SUCCESS);
  return handle;
}

EFI_HANDLE BootDeviceTest::AddFileSystem(const sim::DevicePathBytes &path, bool removable, bool partition) {
  // The media model creates the handle with its block device; the file system is then added to
  // that same handle.
  EFI_HANDLE handle = partition ? media.AddPartition(path, removable) : media.AddBlockDevice(path, removable);
  // Zeroed storage of the right size gives the handle a distinct, non-null interface.
  fileSystems_.emplace_back(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL), 0);
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                         fileSystems_.back().data()),
            EFI_SUCCESS);
  return handle;
}

sim::NamedDriver &BootDeviceTest::AddNamedDriver(sim::NamedDriver::Versions versions,
                                                 std::string languages2) {
  drivers_.push_back(std::make_unique<sim::NamedDriver>(platform, versions, std::move(languages2)));
  EXPECT_EQ(drivers_.back()->Install(), EFI_SUCCESS);
  return *drivers_.back();
}

void BootDeviceTest::RegisterStrings() {
  ASSERT_EQ(RegisterHiiStrings(), EFI_SUCCESS);
}

NamedDevice BootDeviceTest::DeviceAt(EFI_HANDLE handle) {
  return NamedDevice{handle, -1, nullptr, nullptr, 0};
}

std::u16string BootDeviceTest::TextOf(DeviceTextProvider provider, const NamedDevice &device, UINTN *length) {
  CHAR16 buffer[kDeviceTextChars];
  buffer[0] = u'?';
  const UINTN written = provider(&device, buffer, kDeviceTextChars);
  // The reported length is handed out separately from the text, so a test can compare the two.
  if (length != nullptr) *length = written;
  return std::u16string(buffer);
}

sim::DevicePathBytes BootDeviceTest::Pci(UINT8 device, UINT8 function) {
  return sim::DevicePathBuilder().PciRoot(0).Pci(device, function).Build();
}

sim::DevicePathBytes BootDeviceTest::Extend(const sim::DevicePathBytes &path,
                                            const sim::DevicePathBytes &nodes) {
  return sim::AppendDevicePath(path, nodes);
}

sim::DevicePathBytes BootDeviceTest::Partition(const sim::DevicePathBytes &disk, UINT32 number) {
  // The partition number is the last byte of the signature and also sets the start block, 2048 for
  // partition 1 and 4096 for partition 2. Partitions of one disk therefore get different paths.
  const UINT8 signature[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, static_cast<UINT8>(number)};
  return sim::DevicePathBuilder().Append(disk).HardDrive(number, 2048 * number, 204800, signature).Build();
}

std::string Utf8(const std::u16string &text) {
  std::string out;
  // Every code unit from 0x80 up becomes a single '?', so the result has as many characters as the
  // text has units.
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
