// Variable directories in the efivarfs format. The fixtures were written by Debian's efivar
// tool (efivar -w -n GUID-Name -f DATA -t ATTRIBUTES with EFIVARFS_PATH pointing at the
// fixture folder), so they are the files a Linux machine's /sys/firmware/efi/efivars holds.
#include "platform_sim/variables/efivarfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform_sim/variables/text.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";
constexpr EFI_GUID kSetupGuid =
    FW_GUID(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
constexpr EFI_GUID kImageSecurityDatabaseGuid =
    FW_GUID(0xD719B2CB, 0x3D3A, 0x4596, 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F);

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "efivarfs-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }
  void Write(const std::string &name, const Bytes &bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }

 private:
  fs::path path_;
};

Bytes ReadFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Capture(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(EfivarfsTest, ImportsFilesWrittenByEfivar) {
  VariableStore store;
  EfivarfsResult result = ImportEfivarfs(store, kFixtures);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.count, 8u);
  EXPECT_TRUE(store.Journal().empty()) << "an import is the starting state, not a change";

  const Variable *order = store.Find(u"BootOrder", EFI_GLOBAL_VARIABLE_GUID);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->attributes, 7u);
  EXPECT_EQ(order->data, (Bytes{0, 0, 1, 0}));
  const Variable *setup = store.Find(u"Setup", kSetupGuid);
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->attributes, 3u);
  EXPECT_EQ(setup->data.size(), 64u);
  const Variable *db = store.Find(u"db", kImageSecurityDatabaseGuid);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->attributes, 0x27u);

  // What the drivers then read is the file's data after the attribute word.
  const Variable *boot0000 = store.Find(u"Boot0000", EFI_GLOBAL_VARIABLE_GUID);
  ASSERT_NE(boot0000, nullptr);
  Bytes file = ReadFile(kFixtures / "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(boot0000->data, Bytes(file.begin() + 4, file.end()));
}

TEST(EfivarfsTest, ExportRoundTripsAndEfivarReadsIt) {
  VariableStore store;
  ASSERT_TRUE(ImportEfivarfs(store, kFixtures).ok);
  ASSERT_EQ(store.Set(u"Lang\u00e9", EFI_GLOBAL_VARIABLE_GUID, 6, Bytes{'f', 'r', 0}), EFI_SUCCESS);

  TempDir dir;
  EfivarfsResult written = ExportEfivarfs(store, dir.path());
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(written.count, 9u);
  for (const auto &entry : fs::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left behind";
  // Byte-identical to the files efivar wrote.
  for (const auto &entry : fs::directory_iterator(kFixtures))
    EXPECT_EQ(ReadFile(dir.path() / entry.path().filename()), ReadFile(entry.path())) << entry.path();

  VariableStore again;
  ASSERT_TRUE(ImportEfivarfs(again, dir.path()).ok);
  ASSERT_EQ(again.Variables().size(), store.Variables().size());
  for (const Variable &v : store.Variables()) {
    const Variable *w = again.Find(v.name, v.guid);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->attributes, v.attributes);
    EXPECT_EQ(w->data, v.data);
  }

  if (!fs::exists("/usr/bin/efivar")) GTEST_SKIP() << "Debian's efivar is not installed";
  const std::string env = "EFIVARFS_PATH=" + dir.path().string() + "/ ";
  const std::string listing = Capture(env + "efivar -l");
  EXPECT_NE(listing.find("8be4df61-93ca-11d2-aa0d-00e098032b8c-Lang\u00e9"), std::string::npos) << listing;
  const std::string shown = Capture(env + "efivar -p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-BootOrder");
  EXPECT_NE(shown.find("Runtime Service Access"), std::string::npos) << shown;
  EXPECT_NE(shown.find("00 00 01 00"), std::string::npos) << shown;
}

TEST(EfivarfsTest, MalformedFilesAreNamedAndChangeNothing) {
  struct Case {
    const char *what;
    std::string file;
    Bytes content;
    const char *reason;
  };
  const std::string guid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  const std::vector<Case> cases = {
      {"no GUID", "Timeout", {7, 0, 0, 0, 1}, "file name"},
      {"bad GUID", "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8g", {7, 0, 0, 0, 1}, "file name"},
      {"no name", guid, {7, 0, 0, 0, 1}, "file name"},
      {"short", "Timeout" + guid, {7, 0}, "4-byte attribute header"},
      {"no data", "Timeout" + guid, {7, 0, 0, 0}, "no data"},
      {"no access", "Timeout" + guid, {1, 0, 0, 0, 1}, "no access"},
      {"runtime only", "Timeout" + guid, {5, 0, 0, 0, 1}, "runtime access without boot-service"},
      {"undefined bits", "Timeout" + guid, {7, 1, 0, 0, 1}, "undefined bits"},
      {"duplicate", "Keep-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", {7, 0, 0, 0, 1}, "same variable"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Keep" + guid, {7, 0, 0, 0, 0x42});
    dir.Write(c.file, c.content);
    VariableStore store;
    ASSERT_EQ(store.Set(u"Before", EFI_GLOBAL_VARIABLE_GUID, 7, Bytes{1}), EFI_SUCCESS);

    EfivarfsResult result = ImportEfivarfs(store, dir.path());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.what == std::string("duplicate") ? "Keep" : c.file), std::string::npos)
        << result.error;
    EXPECT_EQ(store.Variables().size(), 1u) << "nothing may be imported from a faulty directory";
  }
  VariableStore store;
  EXPECT_FALSE(ImportEfivarfs(store, kFixtures / "missing").ok);
}

TEST(EfivarfsTest, ExportRefusesNamesThatCannotBeFiles) {
  const std::vector<std::u16string> bad = {u"Boot/0001", u".hidden", std::u16string(1, char16_t(0xD800)),
                                           std::u16string(240, u'x')};
  for (const auto &name : bad) {
    SCOPED_TRACE(Utf16ToUtf8(name).value_or("<surrogate>"));
    VariableStore store;
    ASSERT_EQ(store.Set(u"Good", EFI_GLOBAL_VARIABLE_GUID, 7, Bytes{1}), EFI_SUCCESS);
    ASSERT_EQ(store.Set(name, EFI_GLOBAL_VARIABLE_GUID, 7, Bytes{1}), EFI_SUCCESS);
    TempDir dir;
    EfivarfsResult result = ExportEfivarfs(store, dir.path());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("cannot be an efivarfs file name"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the export is refused before anything is written";
  }
}

TEST(EfivarfsTest, ExportCanDropVolatileAndStaleFiles) {
  TempDir dir;
  const std::string guid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  dir.Write("Deleted" + guid, {7, 0, 0, 0, 1});
  VariableStore store;
  ASSERT_EQ(store.Set(u"Kept", EFI_GLOBAL_VARIABLE_GUID, 7, Bytes{1}), EFI_SUCCESS);
  ASSERT_EQ(store.Set(u"BootCurrent", EFI_GLOBAL_VARIABLE_GUID, 6, Bytes{1, 0}), EFI_SUCCESS);

  EfivarfsResult result =
      ExportEfivarfs(store, dir.path(), {.non_volatile_only = true, .remove_stale = true});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.count, 1u);
  EXPECT_TRUE(fs::exists(dir.path() / ("Kept" + guid)));
  EXPECT_FALSE(fs::exists(dir.path() / ("BootCurrent" + guid)));
  EXPECT_FALSE(fs::exists(dir.path() / ("Deleted" + guid)));
}

}  // namespace
}  // namespace sim
