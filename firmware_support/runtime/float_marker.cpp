// The Microsoft x64 ABI has every object that uses floating point refer to _fltused, the
// marker a C library would define to pull in its floating-point support. The drivers need none
// (x64 firmware runs with SSE enabled), so the marker alone is enough.
extern "C" {
int _fltused = 0;
}
