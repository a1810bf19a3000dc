// The reader of HII package lists the simulated HII database uses: string packages (their
// language and string blocks) are read with every length checked against the bytes given; a
// damaged list is refused as a whole, as the database would refuse to add it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct HiiStringPackage {
  std::string language;                        // RFC 4646 code
  std::map<uint16_t, std::u16string> strings;  // by string id (ids start at 1)
};

struct HiiPackageListContents {
  uint8_t guid[16] = {};
  std::vector<HiiStringPackage> stringPackages;
  size_t otherPackages = 0;  // packages of other types, kept as the database keeps them
};

// Reads the package list in `data` (its header's length must fit in `size`). False, with a
// reason in *error, for anything malformed: a length that leaves the list or its package, a
// language without terminator, a string without terminator, an unknown block type, a list
// without end package.
bool ReadHiiPackageList(const uint8_t *data, size_t size, HiiPackageListContents *contents,
                        std::string *error);

}  // namespace sim
