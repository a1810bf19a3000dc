// pfat-inspect: the report of a good image, the reason and offset of a malformed header, the
// refusals that come after the header, usage, and exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform_sim/bios_guard/pfat_image_builder.h"
#include "tests/tools/common/tool_process.h"

namespace {

using tool_test::RunCommand;
using tool_test::ToolRun;
using tool_test::WriteTemporaryFile;

// The argument string is appended without quoting, so a single string can carry a path and
// options, as in path + " --json".
ToolRun Inspect(const std::string &args) {
  return RunCommand(std::string(PFAT_INSPECT_BINARY) + " " + args);
}

// Builds a package with a single write of size bytes, all 0x5A. The size can be read back from the
// report: the 40 bytes given to EC come out as data_size 40.
sim::SimPackageSpec WriteAt(uint32_t offset, size_t size) {
  return {{{offset, std::vector<uint8_t>(size, 0x5A)}}, false};
}

// The image most tests start from. Packages are numbered across regions in header order: BIOS has
// 0 and 1, ME has 2, EC has 3. The type letter changes which regions are written: b leaves EC out,
// f includes it.
std::vector<uint8_t> ThreeRegions(char type = 'b') {
  sim::PfatImageSpec spec;
  spec.type = type;
  spec.regions = {{1, "BIOS", {WriteAt(0x1000, 10), WriteAt(0x2000, 20)}, {}},
                  {9, "ME", {WriteAt(0x3000, 30)}, {}},
                  {2, "EC", {WriteAt(0x4000, 40)}, {}}};
  // Entry i is the position of region i, so BIOS is at 2, ME at 1 and EC at 0. This reverses the
  // header order, so a tool that ignored the positions would put BIOS before ME and fail the write
  // order checks.
  spec.positions = {2, 1, 0};
  return sim::BuildPfatImage(spec);
}

TEST(PfatInspectToolTest, TextReportShowsRegionsOrderAndPackages) {
  const std::string path = WriteTemporaryFile("three.pfat", ThreeRegions());
  const ToolRun run = Inspect(path);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Each text is searched for as a substring, so other report lines may change freely. Packages 2
  // 0 1 follow from ME (package 2) being written before BIOS (packages 0 and 1).
  for (const char *line :
       {"type: b (flash order)", "regions: 3, packages: 4", "write order: ME (#1), BIOS (#0)",
        "  packages: 2 0 1", "write order with Top Swap active: BIOS (#0)",
        "flash order (position of each region): 2 1 0",
        "update: EFI_SUCCESS when BIOS Guard accepts every package"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_EQ(Inspect(path).out, run.out);  // reproducible
}

TEST(PfatInspectToolTest, JsonCarriesTheSameFacts) {
  const std::vector<uint8_t> image = ThreeRegions();
  const ToolRun run = Inspect(WriteTemporaryFile("three.json.pfat", image) + " --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["type"], "b");
  ASSERT_EQ(j["regions"].size(), 3u);
  EXPECT_EQ(j["regions"][1]["name"], "ME");
  EXPECT_EQ(j["regions"][1]["flag"], 9);
  // BIOS has two packages and ME one, so EC starts at 2 + 1 = 3.
  EXPECT_EQ(j["regions"][2]["first_package"], 3);
  EXPECT_EQ(j["flash_order"]["positions"], nlohmann::json::parse("[2,1,0]"));
  EXPECT_EQ(j["write_order"]["packages"], nlohmann::json::parse("[2,0,1]"));
  EXPECT_EQ(j["write_order_top_swap"]["regions"], nlohmann::json::parse("[0]"));
  ASSERT_EQ(j["packages"].size(), 4u);
  // The first package begins right where the header ends.
  EXPECT_EQ(j["packages"][0]["offset"], j["header_size"]);
  EXPECT_EQ(j["packages"][3]["data_size"], 40);
  EXPECT_TRUE(j["refusal"].is_null());
}

// Names are image bytes; the reports stay valid text (found by the fuzzer: JSON refused them).
TEST(PfatInspectToolTest, NamesThatAreNotTextAreEscaped) {
  // The name holds the byte 0xC2 followed by 'I', which is not valid UTF-8, and ends in a
  // backslash.
  const std::vector<uint8_t> image =
      sim::BuildPfatImageFromText('f', "", "1 B\xC2IOS\\ 1 x\r\n", sim::BuildSimPackage(WriteAt(0, 4)));
  const ToolRun run = Inspect(WriteTemporaryFile("escaped.pfat", image) + " --json");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The backslash is escaped too, as \x5C; otherwise a name that literally contains the characters
  // \xC2 would read the same as one holding that byte.
  EXPECT_EQ(nlohmann::json::parse(run.out)["regions"][0]["name"], "B\\xC2IOS\\x5C");
}

TEST(PfatInspectToolTest, MalformedHeadersExit2WithReasonAndOffset) {
  struct Row {
    const char *what;
    std::vector<uint8_t> image;
    const char *reason;
    // Zero means the offset is not compared, as in the row with 51 regions.
    uint64_t offset;
  };
  // The count 5 is followed directly by \r. The expected offset, size minus 2, is that \r, the
  // place where the space was due.
  std::vector<uint8_t> cut = sim::BuildPfatImageFromText('f', "", "1 A 5\r\n", {});
  std::vector<uint8_t> type_g = ThreeRegions();
  // Replaces the type letter in a valid image with the first letter past the accepted range,
  // leaving the rest intact.
  type_g[16] = 'g';
  const std::vector<Row> rows = {
      {"no space after the count", cut, "no space follows the package count", cut.size() - 2},
      {"type g", type_g, "the type letter at offset 16 is not 'a' to 'f'", 16},
      {"too short", {1, 2, 3}, "the image ends before the field read there", 3},
      {"51 regions",
       sim::BuildPfatImageFromText('f', "",
                                   [] {
                                     std::string s;
                                     // Produces R0 to R50, which is 51 lines and so one over the
                                     // limit of 50.
                                     for (int i = 0; i < 51; ++i) s += "1 R" + std::to_string(i) + " 1 x\r\n";
                                     return s;
                                   }(),
                                   {}),
       "more than 50 region lines", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The row's index, taken from its address within the vector, gives each image its own file
    // name. This needs r to be a reference, not a copy.
    const std::string path =
        WriteTemporaryFile(std::string("bad_") + std::to_string(&r - rows.data()), r.image);
    const ToolRun run = Inspect(path + " --json");
    EXPECT_EQ(run.exit_code, 2);
    // Even on failure, standard output must be parseable JSON; the reason is expected there and
    // again on standard error.
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["malformed"]["reason"], r.reason);
    if (r.offset != 0) EXPECT_EQ(j["malformed"]["offset"], r.offset);
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
  }
}

TEST(PfatInspectToolTest, RefusalsAfterTheHeaderExit1) {
  // EC's package is cut short: refused when EC would be written (type f), not otherwise.
  std::vector<uint8_t> cut = ThreeRegions('f');
  // EC's package is the last in the image, so dropping the final byte shortens package 3 and no
  // other.
  cut.pop_back();
  std::vector<uint8_t> cut_unwritten = ThreeRegions('b');
  cut_unwritten.pop_back();
  const ToolRun unwritten = Inspect(WriteTemporaryFile("cut_unwritten", cut_unwritten));
  EXPECT_EQ(unwritten.exit_code, 0) << unwritten.out;
  EXPECT_EQ(unwritten.out.find("package 3 at"), std::string::npos);
  sim::PfatImageSpec unordered;
  unordered.type = 'a';
  // Leaves out the line that the flash order is read from, so the header parses but the order is
  // reported as unreadable.
  unordered.configuration_line = false;
  unordered.regions = {{1, "BIOS", {WriteAt(0, 4)}, {}}};
  const struct {
    const char *what;
    std::vector<uint8_t> image;
    const char *text;
  } rows[] = {
      {"a package cut short", cut, "update: refused before writing: a package the regions count on"},
      {"no packages", sim::BuildPfatImageFromText('f', "", "1 A 0 x\r\n", {}),
       "the regions count no package"},
      {"no flash order", sim::BuildPfatImage(unordered), "flash order: unreadable: no \"ORV_BIOS_GUARD"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const ToolRun run = Inspect(WriteTemporaryFile("refused_" + std::to_string(&r - rows), r.image));
    // Status 1 separates these from malformed headers, which exit with 2. The explanation is
    // looked for in the report on standard output.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find(r.text), std::string::npos) << run.out;
  }
}

TEST(PfatInspectToolTest, UsageAndUnreadableFiles) {
  const ToolRun help = Inspect("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("exit status"), std::string::npos);
  // Running with no file and running with an unknown option both give 2, the same status as a
  // malformed header or an unreadable file.
  EXPECT_EQ(Inspect("").exit_code, 2);
  EXPECT_EQ(Inspect("--frobnicate x").exit_code, 2);
  const ToolRun missing = Inspect("/nonexistent/image.pfat");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
