/*
 * Exercises WriteVarsDir and ReadVarsDir against a scratch directory on the real file system. Raw
 * helpers read and write the files without the code under test, so a mistake shared by writer and
 * reader still shows up in the bytes. The tests cover the round trip, removal of dropped
 * variables, a write that fails partway and the refusal of malformed files.
 */
#include "tools/bootsim/efivarfs_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "firmware_support/uefi/system_table.h"
#include "tools/bootsim/guid_text.h"

namespace bootsim {
namespace {

namespace fs = std::filesystem;

class VarsDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel out of each other's directory.
    dir_ = fs::temp_directory_path() / ("bootsim-vars-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run skips TearDown, and a later process can get the same id.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteRaw(const std::string &name, const Bytes &content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  // A file that cannot be opened yields empty Bytes, so the caller's comparison fails.
  Bytes ReadRaw(const std::string &name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

const std::string kGlobalSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

TEST_F(VarsDirTest, RoundTripsInTheEfivarfsLayout) {
  // On disk the attributes take four little-endian bytes before the data: 7 with {5, 0} becomes 07
  // 00 00 00 05 00.
  const std::vector<VariableRecord> vars = {
      {"Timeout", EFI_GLOBAL_VARIABLE_GUID, {7, {5, 0}}},
      {"Boot-Odd-Name", *ParseGuid("vendor_global"), {3, {1, 2, 3}}},
  };
  WriteVarsDir(dir_, vars, {});
  // The file layout a Linux machine's /sys/firmware/efi/efivars has.
  EXPECT_EQ(ReadRaw("Timeout" + kGlobalSuffix), (Bytes{7, 0, 0, 0, 5, 0}));
  const auto back = ReadVarsDir(dir_);
  // Fatal, because the lines below index both records; they are expected in name order, not in the
  // order written.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "Boot-Odd-Name");  // a dash in the name survives
  EXPECT_TRUE(back[0].guid == vars[1].guid);
  EXPECT_EQ(back[0].value.attributes, 3u);
  EXPECT_EQ(back[0].value.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(back[1].name, "Timeout");
  EXPECT_EQ(back[1].value.data, (Bytes{5, 0}));
  // Nothing of the staging is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(VarsDirTest, WriteBackRemovesDeletedVariablesOnly) {
  const VariableRecord kept{"Kept", EFI_GLOBAL_VARIABLE_GUID, {7, {1}}};
  const VariableRecord gone{"Gone", EFI_GLOBAL_VARIABLE_GUID, {7, {2}}};
  WriteVarsDir(dir_, {kept, gone}, {});
  WriteRaw(".hidden", {1, 2, 3});
  // "Gone" is in the previous set but not the new one, so its file goes; ".hidden" is in neither
  // and must stay.
  WriteVarsDir(dir_, {kept}, {kept, gone});
  EXPECT_TRUE(fs::exists(dir_ / ("Kept" + kGlobalSuffix)));
  EXPECT_FALSE(fs::exists(dir_ / ("Gone" + kGlobalSuffix)));
  EXPECT_TRUE(fs::exists(dir_ / ".hidden"));
}

TEST_F(VarsDirTest, FailedWriteLeavesTheDirectoryAsItWas) {
  const VariableRecord original{"Timeout", EFI_GLOBAL_VARIABLE_GUID, {7, {5, 0}}};
  WriteVarsDir(dir_, {original}, {});
  const VariableRecord updated{"Timeout", EFI_GLOBAL_VARIABLE_GUID, {7, {9, 0}}};
  const VariableRecord unwritable{"a/b", EFI_GLOBAL_VARIABLE_GUID, {7, {1}}};  // no such file name
  // The good update comes first, so replacing files one by one would already have left 9 in
  // "Timeout".
  EXPECT_THROW(WriteVarsDir(dir_, {updated, unwritable}, {original}), VarsDirError);
  EXPECT_EQ(ReadRaw("Timeout" + kGlobalSuffix), (Bytes{7, 0, 0, 0, 5, 0}));
  size_t entries = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(VarsDirTest, RefusesMalformedFilesByName) {
  struct Case {
    std::string file;
    Bytes content;
    std::string problem;
  };
  const Case cases[] = {
      {"NoGuid", {7, 0, 0, 0, 1}, "not a variable file"},
      {"Bad-8be4df61-93ca-11d2-aa0d-00e098032b8x", {7, 0, 0, 0, 1}, "the name does not end in a GUID"},
      {"Short" + kGlobalSuffix, {7, 0}, "shorter than its 4 attribute bytes"},
      {"Empty" + kGlobalSuffix, {7, 0, 0, 0}, "has attributes but no data"},
  };
  for (const auto &c : cases) {
    // Otherwise the previous case's bad file could be the one reported.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteRaw(c.file, c.content);
    try {
      ReadVarsDir(dir_);
      ADD_FAILURE() << "accepted " << c.file;
    } catch (const VarsDirError &e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.file), std::string::npos) << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << what;
    }
  }
  // A missing directory is an error, not an empty set of variables.
  EXPECT_THROW(ReadVarsDir(dir_ / "missing"), VarsDirError);
}

}  // namespace
}  // namespace bootsim
