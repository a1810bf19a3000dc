// Region lines of the _ORVPFAT header: what is read, and every limit that refuses a header.
#include "boot_manager/bios_guard/image_format/pfat_header.h"

#include "pfat_test_support.h"

namespace {

using PfatHeaderTest = PfatPoolTest;

// The lines go in as raw text, so a case can leave out a blank or a CR LF that a well-formed line
// needs.
std::vector<uint8_t> Header(const std::string &lines, const std::string &first = "") {
  return sim::BuildPfatImageFromText('f', first, lines, {});
}

TEST_F(PfatHeaderTest, ReadsFlagNameCountAndPackageSlots) {
  // COUNT: leading spaces, tabs and zeros skipped; a count of 0 still takes one slot.
  const std::vector<uint8_t> image =
      Header("1 BIOS 3 rest of line\r\n9:ME  \t0002 x\r\n2 EC 0 x\r\n1 GBE 1 x\r\n");
  PfatRegionTable table;
  // The diagnostic is optional: nullptr is passed where only the status matters. ASSERT stops the
  // test here, so the rows below are not read from a refused table.
  ASSERT_EQ(ParsePfatHeader(ViewOf(image), &table, nullptr), EFI_SUCCESS);
  ASSERT_EQ(table.Count, 4u);
  struct Row {
    const char *name;
    UINT8 flag, count, first;
  } expected[] = {{"BIOS", 1, 3, 0}, {"ME", 9, 2, 3}, {"EC", 2, 0, 5}, {"GBE", 1, 1, 6}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(table.Regions[i].Name, expected[i].name);
    EXPECT_EQ(table.Regions[i].NameLength, strlen(expected[i].name));
    EXPECT_EQ(table.Regions[i].Flag, expected[i].flag);
    EXPECT_EQ(table.Regions[i].PackageCount, expected[i].count);
    EXPECT_EQ(table.Regions[i].FirstPackage, expected[i].first);
  }
  // The total adds the counts as written, 3 + 2 + 0 + 1 = 6. The slots come to 7, because EC's
  // count of 0 still occupies slot 5 and pushes GBE to slot 6.
  EXPECT_EQ(table.TotalPackages, 6u);
  EXPECT_EQ(PfatPackagesReferenced(table), 7u);
  EmptyPfatRegionTable(&table);
  EXPECT_EQ(table.Count, 0u);
}

struct HeaderCase {
  const char *what;
  std::vector<uint8_t> image;
  EFI_STATUS status;
  PfatFault fault;
  size_t regions;  // on success
};

// Overwrites the header size in the first four bytes and leaves the image's length alone, so the
// two can be made to disagree. The image must hold at least four bytes.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> image, uint32_t size) {
  memcpy(image.data(), &size, 4);
  return image;
}

// The size field keeps its old value, so a shortened image also claims more header than it has.
// The 15-byte case therefore shows that the image's own length is judged first.
std::vector<uint8_t> Truncated(std::vector<uint8_t> image, size_t size) {
  image.resize(size);
  return image;
}

std::vector<HeaderCase> HeaderCases() {
  std::vector<uint8_t> valid = Header(RegionLines(2));
  std::vector<uint8_t> no_signature = valid;
  // Changing one byte inside the signature is enough to have the header refused.
  no_signature[9] = 'X';
  std::vector<uint8_t> short_header = valid;  // the header ends inside the second line
  // Limits come in pairs, the last accepted value beside the first refused one: 50 and 51 lines,
  // 60 + 40 = 100 and 60 + 41 = 101 packages. A count of 256 cut to eight bits would become 0,
  // which is accepted as one slot, so the limit has to apply before narrowing. The 20-digit count
  // exceeds even 64 bits and must not wrap into range. A name has to end within its own line: the
  // blank in the line after ABC does not count.
  return {
      {"50 region lines", Header(RegionLines(50)), EFI_SUCCESS, PfatFault::None, 50},
      {"51 region lines", Header(RegionLines(51)), EFI_INVALID_PARAMETER, PfatFault::TooManyRegions, 0},
      {"100 packages", Header(RegionLines(1, "1 A 60") + RegionLines(1, "1 B 40")), EFI_SUCCESS,
       PfatFault::None, 2},
      {"101 packages", Header(RegionLines(1, "1 A 60") + RegionLines(1, "1 B 41")), EFI_INVALID_PARAMETER,
       PfatFault::TooManyPackages, 0},
      {"a count of 256 is not a count of 0", Header(RegionLines(1, "1 A 256")), EFI_INVALID_PARAMETER,
       PfatFault::CountAbove255, 0},
      {"a count of 20 digits", Header(RegionLines(1, "1 A 99999999999999999999")), EFI_INVALID_PARAMETER,
       PfatFault::CountAbove255, 0},
      {"a count without digits", Header(RegionLines(1, "1 A x")), EFI_INVALID_PARAMETER, PfatFault::BadCount,
       0},
      {"no space after the count", Header("1 A 5\r\n"), EFI_INVALID_PARAMETER, PfatFault::CountNotEnded, 0},
      {"no space after the name", Header("1 ABC\r\n1 B 1 x\r\n"), EFI_INVALID_PARAMETER,
       PfatFault::NameNotEnded, 0},
      {"a flag that is no digit", Header("X A 1 x\r\n"), EFI_INVALID_PARAMETER, PfatFault::BadFlag, 0},
      {"the name would start at the header's end", Header("1 "), EFI_INVALID_PARAMETER,
       PfatFault::NameAtHeaderEnd, 0},
      {"a line without CR LF", Header("1 A 1 x"), EFI_INVALID_PARAMETER, PfatFault::LineNotEnded, 0},
      {"the header size cuts the last line", WithHeaderSize(short_header, short_header.size() - 1),
       EFI_INVALID_PARAMETER, PfatFault::LineNotEnded, 0},
      {"a header size beyond the image", WithHeaderSize(valid, valid.size() + 1), EFI_INVALID_PARAMETER,
       PfatFault::HeaderBeyondImage, 0},
      {"no CR LF in the header", WithHeaderSize(valid, 17), EFI_INVALID_PARAMETER, PfatFault::NoFirstLineEnd,
       0},
      {"no signature", no_signature, EFI_INVALID_PARAMETER, PfatFault::NoSignature, 0},
      {"an image of 15 bytes", Truncated(valid, 15), EFI_INVALID_PARAMETER, PfatFault::ImageTooShort, 0},
      {"no region lines", Header(""), EFI_SUCCESS, PfatFault::None, 0},
  };
}

TEST_F(PfatHeaderTest, LimitsAndMalformedLines) {
  for (const HeaderCase &c : HeaderCases()) {
    SCOPED_TRACE(c.what);
    PfatRegionTable table;
    // Cleared for each case, so a fault left by the previous one cannot satisfy this one's
    // expectation.
    PfatDiagnostic diagnostic = {};
    EXPECT_EQ(ParsePfatHeader(ViewOf(c.image), &table, &diagnostic), c.status);
    EXPECT_EQ(diagnostic.Fault, c.fault) << PfatFaultText(diagnostic.Fault);
    EXPECT_EQ(table.Count, c.regions);  // a refused header leaves the table empty
    // Runs after refusals too, so emptying has to accept a table that holds no regions.
    EmptyPfatRegionTable(&table);
  }
}

TEST_F(PfatHeaderTest, FaultOffsetsPointAtTheLine) {
  const std::string good = "1 A 1 x\r\n";
  const std::vector<uint8_t> image = Header(good + "1 B 5\r\n");
  PfatRegionTable table;
  PfatDiagnostic diagnostic = {};
  ASSERT_EQ(ParsePfatHeader(ViewOf(image), &table, &diagnostic), EFI_INVALID_PARAMETER);
  // The image ends with its header, so the second line, five characters plus CR LF, starts seven
  // bytes before the end.
  const size_t second_line = image.size() - 7;
  EXPECT_EQ(diagnostic.Fault, PfatFault::CountNotEnded);
  // Offset 5 within the line is the CR, found where the blank after the count was due. The
  // reported offset counts from the start of the image, not of the line.
  EXPECT_EQ(diagnostic.Offset, second_line + 5);
}

TEST_F(PfatHeaderTest, OutOfPoolFreesTheNamesAlreadyCopied) {
  const std::vector<uint8_t> image = Header(RegionLines(3));
  // Two allocations succeed and the third fails, while the parser is still working on three
  // regions. The test does not empty the table itself, so the parser must give back what it took.
  FailAllocationsAfter(2);
  PfatRegionTable table;
  PfatDiagnostic diagnostic = {};
  EXPECT_EQ(ParsePfatHeader(ViewOf(image), &table, &diagnostic), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(diagnostic.Fault, PfatFault::OutOfResources);
  EXPECT_EQ(table.Count, 0u);
  // TearDown finds no pool block left.
}

}  // namespace
