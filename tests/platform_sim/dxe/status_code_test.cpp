// Status codes reported through the protocol interface are kept whole.
#include "platform_sim/dxe/status_code.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {
namespace {

// Sends two reports through the protocol's function pointer and reads them back from the recorder:
// a bare one without caller or data, and one with both. The recorder stamps reports from the
// virtual clock it was given.
constexpr EFI_GUID kCaller =
    FW_GUID(0xA1B2C3D4, 0x0001, 0x0002, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A);
constexpr EFI_GUID kDataType =
    FW_GUID(0x9A4E9246, 0xD553, 0x11D5, 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9);

TEST(StatusCodeRecorderTest, RecordsEveryReportWithItsData) {
  VirtualClock clock;
  StatusCodeRecorder recorder(&clock);
  EFI_STATUS_CODE_PROTOCOL *protocol = recorder.Interface();

  // Moved off zero first, so that the 42 checked below must come from the clock.
  clock.Advance(42);
  EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0x03051005, 0, nullptr, nullptr), EFI_SUCCESS);

  // A data block whose header is longer than EFI_STATUS_CODE_DATA: the data follows HeaderSize.
  struct {
    EFI_STATUS_CODE_DATA header;
    uint32_t extra;
    uint8_t payload[3];
  } block{};
  // 20 + 4 puts the payload at byte 24. A reader that assumed the plain 20-byte header would pick
  // up the zeros of extra instead of "abc".
  block.header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA) + 4;
  block.header.Size = 3;
  block.header.Type = kDataType;
  std::memcpy(block.payload, "abc", 3);
  EXPECT_EQ(
      protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x01030005, 2, &kCaller, &block.header),
      EFI_SUCCESS);

  const auto &reports = recorder.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(reports[0].value, 0x03051005u);
  // Null pointers in the call become empty optionals in the record.
  EXPECT_FALSE(reports[0].caller);
  EXPECT_FALSE(reports[0].data_type);
  EXPECT_EQ(reports[0].time_us, 42u);
  EXPECT_EQ(reports[1].type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ(reports[1].instance, 2u);
  ASSERT_TRUE(reports[1].caller);
  EXPECT_TRUE(*reports[1].caller == kCaller);
  ASSERT_TRUE(reports[1].data_type);
  EXPECT_TRUE(*reports[1].data_type == kDataType);
  EXPECT_EQ(reports[1].data, (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace sim
