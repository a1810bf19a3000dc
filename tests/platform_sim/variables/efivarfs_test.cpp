// Variable directories in the efivarfs format. The fixtures were written by Debian's efivar
// tool (efivar -w -n GUID-Name -f DATA -t ATTRIBUTES with EFIVARFS_PATH pointing at the
// fixture folder), so they are the files a Linux machine's /sys/firmware/efi/efivars holds.
#include "platform_sim/variables/efivarfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// Found through __FILE__, so the source tree must still be at its compile-time path when the test
// runs.
const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";
constexpr EFI_GUID kSetupGuid =
    FW_GUID(0xEC87D643, 0xEBA4, 0x4BB5, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9);
constexpr EFI_GUID kImageSecurityDatabaseGuid =
    FW_GUID(0xD719B2CB, 0x3D3A, 0x4596, 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F);

// A fresh directory for each instance, deleted with all its contents at the end of the scope.
// Write stores the bytes as given, without adding an attribute word, so a test can also make
// malformed files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "efivarfs-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets the string's own
    // writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }
  void Write(const std::string &name, const Bytes &bytes) const {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // Write returns.
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }

 private:
  fs::path path_;
};

// The dash is part of the suffix: 37 characters in all, 36 of them the GUID. The length cases
// further down count on this.
const std::string kGlobalSuffix = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Hidden entries count too, so a leftover stage with a leading dot changes the number.
size_t EntriesIn(const fs::path &dir) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir)) ++entries;
  return entries;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of throwing.
Bytes ReadFile(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns standard output only. The exit status is dropped, and a failed popen gives an empty
// string, so callers have to check the text.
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
  // The attribute bits are 1 non-volatile, 2 boot-service access and 4 runtime access, so 7 is all
  // three and Setup's 3 lacks runtime access. The 0x27 of db adds 0x20, time-based authenticated
  // write access.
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
  // A file starts with the attributes as a 32-bit little-endian word; the variable's data begins
  // at byte 4.
  Bytes file = ReadFile(kFixtures / "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(boot0000->data, Bytes(file.begin() + 4, file.end()));
}

TEST(EfivarfsTest, ExportRoundTripsAndEfivarReadsIt) {
  VariableStore store;
  ASSERT_TRUE(ImportEfivarfs(store, kFixtures).ok);
  // Adds a name outside ASCII, so the export also has to turn UTF-16 into a UTF-8 file name.
  // Attributes 6 make it volatile, and the default export still writes it: 8 fixtures and this one
  // give the 9 below.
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
  // With equal counts, finding each variable of the first store in the second is enough to show
  // that the two hold the same set.
  for (const Variable &v : store.Variables()) {
    const Variable *w = again.Find(v.name, v.guid);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->attributes, v.attributes);
    EXPECT_EQ(w->data, v.data);
  }

  // Everything above has already been checked at this point; only the comparison with the real
  // tool is skipped.
  if (!fs::exists("/usr/bin/efivar")) GTEST_SKIP() << "Debian's efivar is not installed";
  const std::string env = "EFIVARFS_PATH=" + dir.path().string() + "/ ";
  const std::string listing = Capture(env + "efivar -l");
  EXPECT_NE(listing.find("8be4df61-93ca-11d2-aa0d-00e098032b8c-Lang\u00e9"), std::string::npos) << listing;
  const std::string shown = Capture(env + "efivar -p -n 8be4df61-93ca-11d2-aa0d-00e098032b8c-BootOrder");
  // BootOrder has attributes 7, which include runtime access, and its data is the two
  // little-endian numbers 0 and 1, hence the bytes 00 00 01 00.
  EXPECT_NE(shown.find("Runtime Service Access"), std::string::npos) << shown;
  EXPECT_NE(shown.find("00 00 01 00"), std::string::npos) << shown;
}

// Each case puts one faulty file beside the good Keep file and imports into a store that already
// holds Before. A store size of 1 afterwards shows that Keep was not taken over either, so the
// import has to check the whole directory before it changes the store.
TEST(EfivarfsTest, MalformedFilesAreNamedAndChangeNothing) {
  struct Case {
    const char *what;
    std::string file;
    Bytes content;
    const char *reason;
  };
  const std::string guid = kGlobalSuffix;
  // C0 AF is an overlong encoding of a slash, which UTF-8 forbids. Attributes 1 are non-volatile
  // alone, 5 adds runtime access without boot-service access, and the bytes 7, 1 read as 0x107,
  // whose bit 0x100 is not defined. The duplicate differs from Keep only in the letter case of its
  // GUID, so the test needs a file system that tells case apart.
  const std::vector<Case> cases = {
      {"no name", guid, {7, 0, 0, 0, 1}, "not a variable file"},
      {"bad UTF-8", "Time\xC0\xAFout" + guid, {7, 0, 0, 0, 1}, "not valid UTF-8"},
      {"short", "Timeout" + guid, {7, 0}, "shorter than its 4-byte attribute header"},
      {"no data", "Timeout" + guid, {7, 0, 0, 0}, "has attributes but no data"},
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
    // Either of two duplicate files may be the one named, so that case looks only for the name
    // they share. The std::string makes this a comparison of text rather than of pointers.
    EXPECT_NE(result.error.find(c.what == std::string("duplicate") ? "Keep" : c.file), std::string::npos)
        << result.error;
    EXPECT_EQ(store.Variables().size(), 1u) << "nothing may be imported from a faulty directory";
  }
  VariableStore store;
  EfivarfsResult missing = ImportEfivarfs(store, kFixtures / "missing");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("missing: not a directory"), std::string::npos) << missing.error;

  // A FIFO would block a reader: refused by name, never waited on.
  TempDir dir;
  dir.Write("Keep" + guid, {7, 0, 0, 0, 0x42});
  ASSERT_EQ(mkfifo((dir.path() / ("Pipe" + guid)).c_str(), 0600), 0);
  EfivarfsDirectory read = ReadEfivarfs(dir.path());
  EXPECT_FALSE(read.ok);
  EXPECT_NE(read.error.find("Pipe" + guid + ": not a regular file"), std::string::npos) << read.error;
  // The valid Keep file is not returned either: a read that fails hands out no partial set.
  EXPECT_TRUE(read.variables.empty());
}

// Entries that are not named Name-guid are no variables: skipped and listed, never opened (a
// FIFO of such a name does not block), while the variable files beside them are read.
TEST(EfivarfsTest, EntriesNotNamedLikeVariablesAreSkippedAndListed) {
  TempDir dir;
  dir.Write("Keep" + kGlobalSuffix, {7, 0, 0, 0, 0x42});
  dir.Write("README", {'x'});
  // The content would be valid; it is the missing GUID in the name that makes this no variable.
  dir.Write("Timeout", {7, 0, 0, 0, 1});
  dir.Write("Bad-8be4df61-93ca-11d2-aa0d-00e098032b8x", {7, 0, 0, 0, 1});  // no GUID at the end
  dir.Write("Short-8be4df61-93ca-11d2-aa0d-00e098032b8", {7, 0, 0, 0, 1});
  dir.Write(".hidden", {1});
  fs::create_directories(dir.path() / "backup");
  ASSERT_EQ(mkfifo((dir.path() / "notes").c_str(), 0600), 0);
  EfivarfsDirectory read = ReadEfivarfs(dir.path());
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.variables.size(), 1u);
  EXPECT_EQ(read.variables[0].name, u"Keep");
  // The list is in byte order, capitals before lower case. The .hidden entry is absent: names with
  // a leading dot are passed over without being listed.
  EXPECT_EQ(read.skipped, (std::vector<std::string>{"Bad-8be4df61-93ca-11d2-aa0d-00e098032b8x", "README",
                                                    "Short-8be4df61-93ca-11d2-aa0d-00e098032b8", "Timeout",
                                                    "backup", "notes"}));
}

TEST(EfivarfsTest, FileParserAcceptsWhatAWriteProducesAndNothingElse) {
  struct Case {
    std::string file;
    Bytes content;
    const char *error;  // nullptr: accepted
  };
  // The Nul case gives its length, 4, because a plain literal would end at the zero byte. The long
  // name has 219 + 37 = 256 bytes, one more than the 255 a Linux file name may have.
  const std::vector<Case> cases = {
      {"Timeout" + kGlobalSuffix, {7, 0, 0, 0, 5, 0}, nullptr},
      {"Boot-Odd-Name-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", {3, 0, 0, 0, 1}, nullptr},  // either case
      {".Timeout" + kGlobalSuffix, {7, 0, 0, 0, 1}, "cannot name a variable"},           // a read skips it
      {"Boot/1" + kGlobalSuffix, {7, 0, 0, 0, 1}, "cannot name a variable"},
      {std::string("Nul\0", 4) + kGlobalSuffix, {7, 0, 0, 0, 1}, "cannot name a variable"},
      {std::string(219, 'x') + kGlobalSuffix, {7, 0, 0, 0, 1}, "cannot name a variable"},  // 256 bytes
      {"Timeout" + kGlobalSuffix, {}, "4-byte attribute header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    EfivarfsFile parsed = ParseEfivarfsFile(c.file, c.content);
    if (!c.error) {
      ASSERT_TRUE(parsed.variable) << parsed.error;
      // An accepted file must also come back out: the same content byte for byte, and the same
      // name except that the GUID is written in lower case. Cutting 36 characters removes the GUID
      // and keeps the dash before it.
      EXPECT_EQ(EfivarfsFileContent(*parsed.variable), c.content);
      auto name = EfivarfsFileName(parsed.variable->name, parsed.variable->guid);
      ASSERT_TRUE(name);
      EXPECT_EQ(*name, c.file.substr(0, c.file.size() - 36) + FormatGuidLower(parsed.variable->guid));
    } else {
      EXPECT_FALSE(parsed.variable);
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
  }
}

TEST(EfivarfsTest, ReadSkipsHiddenEntriesAndSubdirectoriesAndSortsByFileName) {
  TempDir dir;
  // Listed with Timeout first, while the read below must return Boot-Odd-Name first, so the order
  // comes from the file names and not from the order of writing.
  const std::vector<Variable> vars = {
      {u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {5, 0}},
      {u"Boot-Odd-Name", kSetupGuid, 3, {1, 2, 3}},
  };
  EfivarfsResult written = WriteEfivarfs(vars, dir.path());
  ASSERT_TRUE(written.ok) << written.error;
  // The file layout a Linux machine's /sys/firmware/efi/efivars has.
  EXPECT_EQ(ReadFile(dir.path() / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 5, 0}));
  EXPECT_EQ(EntriesIn(dir.path()), 2u) << "nothing of the staging is left behind";

  dir.Write(".hidden", {1, 2, 3});
  fs::create_directories(dir.path() / "backup");
  // A well-formed variable file inside a subdirectory: were the read to descend, it would return a
  // third variable.
  dir.Write("backup/Stray" + kGlobalSuffix, {7, 0, 0, 0, 1});
  fs::create_directories(dir.path() / ".efivarfs-stage-1");
  dir.Write(".efivarfs-stage-1/Junk", {1});

  EfivarfsDirectory back = ReadEfivarfs(dir.path());
  ASSERT_TRUE(back.ok) << back.error;
  ASSERT_EQ(back.variables.size(), 2u);
  EXPECT_EQ(back.variables[0].name, u"Boot-Odd-Name");  // a dash in the name survives
  EXPECT_TRUE(back.variables[0].guid == kSetupGuid);
  EXPECT_EQ(back.variables[0].attributes, 3u);
  EXPECT_EQ(back.variables[0].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(back.variables[1].name, u"Timeout");
  EXPECT_EQ(back.variables[1].data, (Bytes{5, 0}));
}

// The first variable of each write is a valid update and the second is the one at fault. Timeout
// must still hold its old value 5, so a write has to find the fault before it replaces any file.
TEST(EfivarfsTest, RefusedWriteLeavesTheDirectoryAsItWas) {
  const Variable original{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {5, 0}};
  const Variable updated{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {9, 0}};
  struct Case {
    const char *what;
    Variable second;
    const char *reason;
  };
  const std::vector<Case> cases = {
      {"no such file name", {u"a/b", EFI_GLOBAL_VARIABLE_GUID, 7, {1}}, "cannot be an efivarfs file name"},
      {"no data", {u"Empty", EFI_GLOBAL_VARIABLE_GUID, 7, {}}, "no data"},
      {"no access", {u"Locked", EFI_GLOBAL_VARIABLE_GUID, 1, {1}}, "no access"},
      {"twice", updated, "twice"},
      {"directory in the way", {u"InTheWay", EFI_GLOBAL_VARIABLE_GUID, 7, {1}}, "not a regular file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(WriteEfivarfs(std::vector<Variable>{original}, dir.path()).ok);
    // Made for every case, not only the last one, and so the second of the two entries counted at
    // the end.
    fs::create_directories(dir.path() / ("InTheWay" + kGlobalSuffix));
    EfivarfsResult result = WriteEfivarfs(std::vector<Variable>{updated, c.second}, dir.path());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    EXPECT_EQ(ReadFile(dir.path() / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 5, 0}));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
  }
}

// Lowers the file-size limit so that writing a large file fails part-way through the staging.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it again.
  // SIGXFSZ would end the process by default, and ignoring it makes the oversized write return an
  // error instead. Limit and handler apply to the whole process, so the object should live only
  // around the write under test.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    set_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // False if the limit could not be lowered; a test has to check this first, or the write it
  // expects to fail would succeed.
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
  bool set_ = false;
};

TEST(EfivarfsTest, WriteFailingWhileStagingChangesNothing) {
  TempDir dir;
  const Variable original{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {5, 0}};
  ASSERT_TRUE(WriteEfivarfs(std::vector<Variable>{original}, dir.path()).ok);
  // Under the limit of 4096 bytes Timeout fits with its 6 bytes, while Big needs 4 + 8192. The
  // failure thus comes when one new file is already staged, and the old Timeout must survive that.
  const std::vector<Variable> next = {
      {u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {9, 0}},         // staged first
      {u"Big", EFI_GLOBAL_VARIABLE_GUID, 7, Bytes(8192, 0xAA)},  // fails under the limit
  };
  // Declared outside the block so that it outlives the limit, which must be lifted before the
  // second write.
  EfivarfsResult result;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.set());
    result = WriteEfivarfs(next, dir.path(), {.remove_stale = true});
  }
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("Big" + kGlobalSuffix), std::string::npos) << result.error;
  EXPECT_NE(result.error.find("nothing was changed"), std::string::npos) << result.error;
  EXPECT_EQ(ReadFile(dir.path() / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 5, 0}));
  EXPECT_EQ(EntriesIn(dir.path()), 1u) << "the stage is removed";

  // Without the limit the same write goes through.
  ASSERT_TRUE(WriteEfivarfs(next, dir.path()).ok);
  EXPECT_EQ(ReadFile(dir.path() / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 9, 0}));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// The stage of a write lies beside the directory. One left by a process that is gone is removed
// by the next write; one of a live process is not. A directory holding a subdirectory, which the
// exchange could not carry over, is refused untouched; one reached through a symlink is replaced
// where it is, the link kept.
TEST(EfivarfsTest, StagesBesideTheDirectoryAndWhatAWholeDirectoryWriteRefuses) {
  // The directory under test is a child of this one, so that stages placed beside it can be
  // counted and are cleaned up with it.
  TempDir parent;
  const fs::path dir = parent.path() / "vars";
  const std::vector<Variable> set = {{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {5, 0}}};
  // A child that has exited and been reaped: its pid names no process.
  const pid_t gone = fork();
  // _exit leaves the child without running exit handlers or flushing the stdio buffers it copied
  // from the test process.
  if (gone == 0) _exit(0);
  int status = 0;
  waitpid(gone, &status, 0);
  // A stage is named after its directory and the pid of its writer: .vars.stage-123 for process
  // 123 writing vars. The parent's pid serves as the live one because it belongs to a running
  // process other than this test.
  const fs::path dead_stage = parent.path() / (".vars.stage-" + std::to_string(gone));
  const fs::path live_stage = parent.path() / (".vars.stage-" + std::to_string(getppid()));
  fs::create_directories(dead_stage);
  fs::create_directories(live_stage);
  ASSERT_TRUE(WriteEfivarfs(set, dir).ok);
  EXPECT_FALSE(fs::exists(dead_stage)) << "a dead process's stage stays";
  EXPECT_TRUE(fs::exists(live_stage)) << "a live process's stage was removed";
  EXPECT_EQ(EntriesIn(parent.path()), 2u) << "vars and the live stage; this write's stage is gone";
  // The write left it in place as intended, so the test removes it; from here on vars is the only
  // entry expected in the parent.
  fs::remove_all(live_stage);

  fs::create_directories(dir / "backup");
  EfivarfsResult refused =
      WriteEfivarfs(std::vector<Variable>{{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {9, 0}}}, dir);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("backup: a subdirectory"), std::string::npos) << refused.error;
  EXPECT_EQ(ReadFile(dir / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 5, 0}));
  EXPECT_EQ(EntriesIn(parent.path()), 1u);
  fs::remove_all(dir / "backup");

  const fs::path link = parent.path() / "link";
  // The target is relative and resolves beside the link, to the same vars directory.
  fs::create_directory_symlink("vars", link);
  // The write exchanges the whole directory for a new one, so the mode has to be carried over; the
  // check below compares it with this value.
  chmod(dir.c_str(), 0750);
  ASSERT_TRUE(
      WriteEfivarfs(std::vector<Variable>{{u"Timeout", EFI_GLOBAL_VARIABLE_GUID, 7, {9, 0}}}, link).ok);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(dir / ("Timeout" + kGlobalSuffix)), (Bytes{7, 0, 0, 0, 9, 0}));
  struct stat info;
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u) << "the directory's mode was not kept";
  // The function returns the reason a path cannot be written to, or an empty string. A path that
  // does not exist is acceptable, since a write creates the directory, as the first one in this
  // test did.
  EXPECT_EQ(EfivarfsWriteTargetFault(dir / ("Timeout" + kGlobalSuffix)), "not a directory");
  EXPECT_EQ(EfivarfsWriteTargetFault(parent.path() / "absent"), "");
}

TEST(EfivarfsTest, ExportRefusesNamesThatCannotBeFiles) {
  // A path separator, a leading dot that a read would skip, a lone surrogate with no UTF-8 form,
  // and a name of 240 + 37 = 277 bytes, above the 255 allowed.
  const std::vector<std::u16string> bad = {u"Boot/0001", u".hidden", std::u16string(1, char16_t(0xD800)),
                                           std::u16string(240, u'x')};
  for (const auto &name : bad) {
    // The lone surrogate cannot be converted, so its trace shows a placeholder.
    SCOPED_TRACE(Utf16ToUtf8(name).value_or("<surrogate>"));
    VariableStore store;
    // Good could be exported by itself; the empty directory at the end shows that it was not
    // written before the bad name was found.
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
  // A variable file whose variable is not in the store, which is what remove_stale deletes.
  dir.Write("Deleted" + guid, {7, 0, 0, 0, 1});
  // The export writes Kept with a lower-case GUID, which is a different file name. This one has to
  // go, or the next import would find the same variable twice and refuse the directory.
  dir.Write("Kept-8BE4DF61-93CA-11D2-AA0D-00E098032B8C", {7, 0, 0, 0, 1});  // would read as a duplicate
  dir.Write(".hidden", {1, 2, 3});
  dir.Write("README", {'x'});  // not a variable file: not ours to remove
  VariableStore store;
  ASSERT_EQ(store.Set(u"Kept", EFI_GLOBAL_VARIABLE_GUID, 7, Bytes{1}), EFI_SUCCESS);
  // Attributes 6 lack the non-volatile bit, so non_volatile_only leaves this variable out and the
  // count is 1.
  ASSERT_EQ(store.Set(u"BootCurrent", EFI_GLOBAL_VARIABLE_GUID, 6, Bytes{1, 0}), EFI_SUCCESS);

  EfivarfsResult result =
      ExportEfivarfs(store, dir.path(), {.non_volatile_only = true, .remove_stale = true});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.count, 1u);
  EXPECT_TRUE(fs::exists(dir.path() / ("Kept" + guid)));
  EXPECT_FALSE(fs::exists(dir.path() / ("BootCurrent" + guid)));
  EXPECT_FALSE(fs::exists(dir.path() / ("Deleted" + guid)));
  EXPECT_FALSE(fs::exists(dir.path() / "Kept-8BE4DF61-93CA-11D2-AA0D-00E098032B8C"));
  // Removal is limited to names that read as variable files, so hidden files and other entries
  // stay.
  EXPECT_TRUE(fs::exists(dir.path() / ".hidden"));
  EXPECT_TRUE(fs::exists(dir.path() / "README"));
}

}  // namespace
}  // namespace sim
