// A prepared machine for testing boot-phase steps one at a time: the boot manager's driver entry
// has run and the boot phase is prepared as Entry prepares it, but no step has run. A test sets up
// variables and protocols, runs one step (or a range) and looks at what changed. A case table
// feeds TEST_P suites built on it, so a new step gets a table rather than a new copied file.
#pragma once

#include <string>
#include <vector>

#include "tests/boot_manager/boot_manager_fixture.h"

class BootStepTest : public BootManagerTest {
 protected:
  void SetUp() override;
  // Runs before the driver starts: the devices and variables the boot phase begins with, so that
  // AllHandlesAtEntry holds them.
  virtual void BuildMachine() {}

  // Runs step `number` (1..76) of the driver's table, with the progress call before it.
  void RunStep(UINTN number);
  // Steps first..last, both included, in table order.
  void RunSteps(UINTN first, UINTN last);
};
