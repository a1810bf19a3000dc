// Address space for pages that only stand for something in the memory map and that nothing ever
// reads or writes (an image that runs from a mapping of its own is accounted by such pages).
// They are carved from one range reserved without access for the whole process, so handing them
// out and back costs no system call, and a touch of one still faults as a touch of freed memory
// would. Addresses are unique while taken; a range may be given back in parts.
#pragma once

#include <cstdint>

namespace sim {

// The base of `pages` untouched pages; 0 when the reserved range has no room (the caller then
// maps host pages as for any allocation).
uint64_t TakeUntouchedPages(uint64_t pages);
// True when [base, base + pages) lies in the reserved range, and gives it back; false (and
// nothing done) for any other address.
bool GiveBackUntouchedPages(uint64_t base, uint64_t pages);

}  // namespace sim
