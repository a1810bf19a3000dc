// The simulated processor as the firmware's CPU seam reaches it (through the backend table).
#include "platform_sim/cpu/cpu_sim.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sim {
namespace {

class CpuSimTest : public ::testing::Test {
 protected:
  // The backend table is shared and reaches whichever instance was activated last, so without this
  // call hw_ would not be tied to cpu_.
  CpuSimTest() : cpu_(clock_) { cpu_.Activate(); }
  const CpuAccessBackend &hw_ = CpuSim::Backend();
  // Must be declared before cpu_: members are constructed in that order, and the processor takes
  // its time from this clock.
  VirtualClock clock_;
  CpuSim cpu_;
};

TEST_F(CpuSimTest, PortsPostCodesAndCmosBanks) {
  hw_.IoWrite(0x80, 2, 0x00FB);
  ASSERT_EQ(cpu_.PostCodes().size(), 1u);
  EXPECT_EQ(cpu_.PostCodes()[0].width, 2);
  EXPECT_EQ(cpu_.PostCodes()[0].value, 0xFBu);

  // Extended bank behind 0x72/0x73, standard bank behind 0x70/0x71 (bit 7 of the index masks NMI).
  cpu_.SetCmos(1, 3, 1);
  cpu_.SetCmos(0, 3, 0x55);
  hw_.IoWrite(0x72, 1, 3);
  EXPECT_EQ(hw_.IoRead(0x73, 1), 1u);
  // 0x83 is the NMI mask bit plus index 3, and must select the same byte as plain 3.
  hw_.IoWrite(0x70, 1, 0x83);
  EXPECT_EQ(hw_.IoRead(0x71, 1), 0x55u);
  // Port 0x72 still holds index 3 although 0x70 was written since, so the two banks must latch
  // their indexes separately.
  hw_.IoWrite(0x73, 1, 0x7A);
  EXPECT_EQ(cpu_.Cmos(1, 3), 0x7A);
  EXPECT_EQ(cpu_.Cmos(0, 3), 0x55);

  // Ports nobody decodes float high; a device model can claim any range.
  EXPECT_EQ(hw_.IoRead(0x1234, 2), 0xFFFFu);
  EXPECT_FALSE(cpu_.AccessLog().back().claimed);
  uint64_t triggered = 0;
  // Claims one port starting at 0xB2, with a read handler and a write handler.
  cpu_.MapPorts(
      0xB2, 1, [](uint16_t, uint8_t) { return uint64_t{0}; },
      [&](uint16_t, uint8_t, uint64_t value) { triggered = value; });
  hw_.IoWrite(0xB2, 1, 0x1D);
  EXPECT_EQ(triggered, 0x1Du);
  EXPECT_TRUE(cpu_.AccessLog().back().claimed);
}

TEST_F(CpuSimTest, TimersFollowTheVirtualClock) {
  // With free reads the clock moves only by Advance, which makes exact comparisons possible.
  cpu_.SetTimerReadCost(0);
  clock_.Advance(1'000'000);
  EXPECT_EQ(hw_.IoRead(CpuSim::kDefaultPmTimerPort, 4), 3579545u);
  clock_.Advance(4'000'000);
  // Five seconds give 17897725 ticks, which is past 2^24 = 16777216, so the counter has wrapped to
  // 1120509.
  EXPECT_EQ(hw_.IoRead(CpuSim::kDefaultPmTimerPort, 4), (5 * 3579545u) & 0xFFFFFF)
      << "the PM timer is 24 bits";
  EXPECT_EQ(hw_.ReadTimeStampCounter(), 5 * 2'400'000'000ULL);
  // The new rate applies to all the time elapsed, not just from now on: 5 s at 1 GHz gives
  // 5,000,000,000.
  cpu_.SetTscFrequency(1'000'000'000);
  EXPECT_EQ(hw_.ReadMsr(0x10), 5'000'000'000ULL) << "IA32_TIME_STAMP_COUNTER reads the TSC";

  cpu_.SetPmTimerPort(0x408);
  EXPECT_EQ(hw_.IoRead(0x408, 4), (5 * 3579545u) & 0xFFFFFF);
  EXPECT_EQ(hw_.IoRead(CpuSim::kDefaultPmTimerPort, 4), 0xFFFFFFFFu) << "the old port no longer decodes";

  // A driver that busy-waits 50 ms on the PM timer finishes, because reads cost time.
  cpu_.SetTimerReadCost(1);
  const uint32_t start = static_cast<uint32_t>(hw_.IoRead(0x408, 4));
  // 3579545 / 20 is 178977 ticks. Masking the difference to 24 bits keeps it right if the timer
  // wraps during the wait; with a read cost of zero the loop would never end.
  while (((static_cast<uint32_t>(hw_.IoRead(0x408, 4)) - start) & 0xFFFFFF) < 3579545 / 20) {
  }
  EXPECT_GE(clock_.Microseconds(), 5'050'000u);
}

TEST_F(CpuSimTest, MsrsCpuidAndInterrupts) {
  EXPECT_NE(hw_.ReadMsr(0xCE) & (uint64_t{1} << 35), 0u) << "BIOS Guard available";
  EXPECT_NE(hw_.ReadMsr(0x110) & 0x2, 0u) << "BIOS Guard enabled";
  cpu_.SetMsr(0x110, 0);
  EXPECT_EQ(hw_.ReadMsr(0x110), 0u);
  hw_.WriteMsr(0x1A0, 0x1);
  EXPECT_EQ(cpu_.Msr(0x1A0), 0x1u);
  // An MSR the model does not know faults, as on hardware, instead of reading as zero.
  EXPECT_THROW(hw_.ReadMsr(0xDEAD), CpuFault);
  EXPECT_THROW(hw_.WriteMsr(0xDEAD, 1), CpuFault);
  EXPECT_FALSE(cpu_.AccessLog().back().claimed);

  const CpuidResult vendor = hw_.Cpuid(0, 0);
  char name[13] = {};
  // CPUID leaf 0 spells the vendor in the order EBX, EDX, ECX, and the thirteenth byte of the
  // buffer stays zero as terminator.
  std::memcpy(name, &vendor.Ebx, 4), std::memcpy(name + 4, &vendor.Edx, 4),
      std::memcpy(name + 8, &vendor.Ecx, 4);
  EXPECT_STREQ(name, "GenuineIntel");
  // The mask drops the stepping in the low four bits, so 0xB06F2 below compares as 0xB06F0.
  EXPECT_EQ(hw_.Cpuid(1, 0).Eax & 0x0FFF0FF0, 0x906A0u);
  cpu_.SetProcessorSignature(0xB06F2);
  EXPECT_EQ(hw_.Cpuid(1, 0).Eax & 0x0FFF0FF0, 0xB06F0u);
  cpu_.SetCpuid(7, 1, {1, 2, 3, 4});
  EXPECT_EQ(hw_.Cpuid(7, 1).Ecx, 3u);
  EXPECT_EQ(hw_.Cpuid(0x40000000, 0).Eax, 0u);

  // The return value is the state before the call: enabled at first, then disabled twice.
  // Disabling what is already disabled does not count again, hence the count of one at the end.
  EXPECT_TRUE(hw_.SetInterruptsEnabled(FALSE));
  EXPECT_FALSE(hw_.SetInterruptsEnabled(FALSE));
  EXPECT_FALSE(hw_.SetInterruptsEnabled(TRUE));
  EXPECT_TRUE(cpu_.InterruptsEnabled());
  EXPECT_EQ(cpu_.InterruptDisableCount(), 1u);
}

TEST_F(CpuSimTest, TraceHubWindowAndUnclaimedMemory) {
  cpu_.SetTraceHubByte(0xE8, 0x05);
  EXPECT_EQ(hw_.MmioRead(0xFE1000E8, 1), 0x05u);
  // Same byte read at a wider size: the three neighbours that were not set read as zero.
  EXPECT_EQ(hw_.MmioRead(0xFE1000E8, 4), 0x05u);
  hw_.MmioWrite(0xFE100010, 4, 0x12345678);
  hw_.MmioWrite(0xFE100018, 8, 0x1122334455667788);
  ASSERT_EQ(cpu_.TraceHubWrites().size(), 2u);
  // Writes are recorded by offset within the window, which starts at 0xFE100000.
  EXPECT_EQ(cpu_.TraceHubWrites()[0].offset, 0x10u);
  EXPECT_EQ(cpu_.TraceHubWrites()[1].value, 0x1122334455667788u);
  EXPECT_EQ(hw_.MmioRead(0xD0000000, 2), 0xFFFFu);
  EXPECT_FALSE(cpu_.AccessLog().back().claimed);
}

TEST_F(CpuSimTest, HaltNeverReturnsAndTheActiveInstanceServes) {
  EXPECT_THROW(hw_.Halt(), CpuHalted);
  int handled = 0;
  cpu_.SetHaltHandler([&] { ++handled; });
  // The handler cannot make Halt return; the exception follows it, and both halts are counted.
  EXPECT_THROW(hw_.Halt(), CpuHalted) << "a handler that returns still ends the run";
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(cpu_.HaltCount(), 2u);

  VirtualClock other_clock;
  CpuSim other(other_clock);
  // Activation moves the shared table to the second processor, so hw_ now reaches it and the first
  // one sees no post code.
  other.Activate();
  hw_.IoWrite(0x80, 1, 0x42);
  EXPECT_EQ(other.PostCodes().size(), 1u);
  EXPECT_TRUE(cpu_.PostCodes().empty());
}

}  // namespace
}  // namespace sim
