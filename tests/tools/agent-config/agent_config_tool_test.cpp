// agent-config end to end on the built DLLs: what show reads, what set changes (those bytes and
// the PE checksum, nothing else), and the refusal of damaged files and of values that do not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/common/tool_process.h"

using nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {
using tool_test::ToolRun;

using tool_test::TemporaryPath;

// Runs the agent-config binary as a separate process on the built DLLs or on altered copies, and
// judges it by exit code, printed text and the files it leaves. Small helpers find markers and the
// PE checksum in the raw bytes, so edits are checked without relying on the tool's own reading. In
// these tests exit code 0 means done, perhaps with a warning, 1 means a damaged input file, and 2
// means bad usage, an unsuitable value or a path that cannot be read or written. Tests skip when
// the DLL they need was not built.
Bytes Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Write(const std::string &name, const std::vector<uint8_t> &data) {
  return tool_test::WriteTemporaryFile(name, data);
}

// stat follows symlinks, so a link whose target is missing counts as absent.
bool Exists(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// The arguments are joined to the binary's path as one command string; nothing is quoted here.
ToolRun RunTool(const std::string &args) {
  return tool_test::RunCommand(std::string(AGENT_CONFIG_BINARY) + " " + args);
}

// Finds the first occurrence of text including its terminating NUL, so text that merely begins
// with it does not match. A buffer shorter than the text, even an empty one, gives npos.
size_t Find(const Bytes &b, const char *text) {
  size_t length = strlen(text) + 1;
  for (size_t i = 0; i + length <= b.size(); ++i) {
    if (memcmp(b.data() + i, text, length) == 0) return i;
  }
  return std::string::npos;
}

// The 4 bytes at 0x3C hold the offset of the PE header. After it come a 4-byte signature, the
// 20-byte file header and, 64 bytes into the optional header, the checksum. That place is the same
// for 32-bit and 64-bit images; a PE header at 0x80 puts the checksum at 0xD8.
uint32_t ChecksumOffset(const Bytes &b) {
  uint32_t nt;
  memcpy(&nt, b.data() + 0x3C, 4);
  return nt + 24 + 64;
}

// machine is the name that show prints for the DLL's architecture.
struct Dll {
  const char *file;
  const char *machine;
};
const Dll kDlls[] = {{"FlashAgentX64.dll", "x64"}, {"FlashAgentIa32.dll", "ia32"}};

std::string DllPath(const Dll &dll) {
  return std::string(FLASH_AGENT_DLL_DIR) + "/" + dll.file;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself. Inside a loop over kDlls, a missing DLL therefore ends the remaining rounds as well.
#define REQUIRE_DLL(dll)                                                                 \
  if (!Exists(DllPath(dll))) {                                                           \
    GTEST_SKIP() << DllPath(dll) << " was not built (make build-mingw64 build-mingw32)"; \
  }
}  // namespace

TEST(AgentConfigTool, ShowsThisBuildsConfiguration) {
  for (const Dll &dll : kDlls) {
    REQUIRE_DLL(dll);
    ToolRun run = RunTool("show " + DllPath(dll) + " --json");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    json doc = json::parse(run.out);
    EXPECT_EQ(doc["machine"], dll.machine);
    // The offset is that of the start marker in the file, found here independently of the tool.
    EXPECT_EQ(doc["header_offset"], Find(Read(DllPath(dll)), "$MODIFYSIG$"));
    const json &h = doc["TevoWinBiosFirmwareHeader"];
    // These are the values compiled into the DLLs, so a change to their configuration has to be
    // made here too.
    const json expected = {
        {"FormatTag", 4},
        {"ModelName", "K7Q2RN"},
        {"ExtraTag", ""},
        {"FLASH_SIZE", 0x01300000},
        {"FlashPartSize", 0x02000000},
        {"FWCapImageSize", 0x02000800},
        {"BootBlockSize", 0x000D0000},
        {"RegionTable[0].Offset", 0x00D30000},
        {"RegionTable[0].Size", 0x00060000},
        {"RegionTable[3].Offset", 0x01120000},
        {"RegionTable[4].Offset", 0x00300000},
        {"RegionTable[4].Size", 0},
        {"BiosGuardSupport", 1},
        {"BIOS_GUARD_MEUD_SUPPORT", 1},
        {"BiosFlashTransferSmiNumber", 0},
        {"BiosGuardRecoveryImageSize", 0x02550000},
        {"BiosGuardMeUdRecoveryImageSize", 0x02520000},
        {"AplFlashSize", 0},
        {"AplFlashRegionSize", 0},
        {"EndSentinel", 0x12345678},
    };
    // Checks one member at a time, so a failure names the member. Members that are not in expected
    // are not compared.
    for (auto it = expected.begin(); it != expected.end(); ++it)
      EXPECT_EQ(h[it.key()], it.value()) << dll.file << " " << it.key();
    const json &g = doc["PEHEADER"];
    EXPECT_EQ(g["TVEX_mb"], "K7Q2RN");
    EXPECT_EQ(g["TVEX_minor_version"], "33");
    EXPECT_EQ(g["TVEX_hardware_compatible_version"], 0x80000001u);
    EXPECT_EQ(g["TVEX_date"], "01/23/2026");
    EXPECT_EQ(g["TVEX_caller_id"], 0xFFFFFFFFu);
    EXPECT_EQ(g["TVEX_Model_String"], "K7Q2RN");

    ToolRun text = RunTool("show " + DllPath(dll));
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_NE(text.out.find("  BiosGuardRecoveryImageSize = 0x02550000\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  TVEX_mb = \"K7Q2RN\"\n"), std::string::npos);
  }
}

// set changes the named members' bytes and the PE checksum, nothing else; the input stays as it was.
TEST(AgentConfigTool, SetRewritesOnlyTheNamedMembers) {
  for (const Dll &dll : kDlls) {
    REQUIRE_DLL(dll);
    Bytes original = Read(DllPath(dll));
    // The edit works on a copy, so the built DLL that other tests read stays as it is.
    std::string input = Write(std::string("in-") + dll.file, original);
    std::string out = TemporaryPath(std::string("out-") + dll.file);
    // Covers both groups of members, strings and integers, and both decimal and hexadecimal input.
    ToolRun run =
        RunTool("set " + input + " --out " + out +
                " ModelName=Z9TEST ExtraTag=EX BiosFlashTransferSmiNumber=0x40 RegionTable[4].Size=4096"
                " TVEX_hardware_compatible_version=0x80000005 TVEX_Model_String=Z9TEST");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Read(input), original) << "the input changed";
    Bytes rewritten = Read(out);
    // The byte loop below indexes both buffers with one counter, so their sizes must agree first.
    ASSERT_EQ(rewritten.size(), original.size());

    json doc = json::parse(RunTool("show " + out + " --json").out);
    EXPECT_EQ(doc["TevoWinBiosFirmwareHeader"]["ModelName"], "Z9TEST");
    EXPECT_EQ(doc["TevoWinBiosFirmwareHeader"]["ExtraTag"], "EX");
    EXPECT_EQ(doc["TevoWinBiosFirmwareHeader"]["BiosFlashTransferSmiNumber"], 0x40);
    EXPECT_EQ(doc["TevoWinBiosFirmwareHeader"]["RegionTable[4].Size"], 4096);
    EXPECT_EQ(doc["TevoWinBiosFirmwareHeader"]["RegionTable[4].Offset"], 0x00300000) << "its neighbour moved";
    EXPECT_EQ(doc["PEHEADER"]["TVEX_hardware_compatible_version"], 0x80000005u);
    EXPECT_EQ(doc["PEHEADER"]["TVEX_Model_String"], "Z9TEST");
    EXPECT_EQ(doc["PEHEADER"]["TVEX_mb"], "K7Q2RN");

    // Every changed byte lies in a named member or the checksum.
    size_t header = Find(original, "$MODIFYSIG$");
    struct Span {
      size_t at, length;
    };
    // Offsets count from the start marker, in the order of the assignments: ModelName with 30
    // bytes, ExtraTag right behind it at 16 + 30 = 46, the one-byte BiosFlashTransferSmiNumber and
    // the four-byte RegionTable[4].Size.
    std::vector<Span> allowed = {{header + 16, 30},
                                 {header + 46, 10},
                                 {header + 114, 1},
                                 {header + 108, 4},
                                 {ChecksumOffset(original), 4}};
    size_t peHeader = Find(original, "$PEHEADER$"), peEnd = Find(original, "$PEEND$");
    // Coarser than the spans above: a stray change elsewhere between these two markers would not
    // be noticed here.
    allowed.push_back({peHeader, peEnd - peHeader});  // the group's two variables
    size_t changed = 0;
    for (size_t i = 0; i < original.size(); ++i) {
      if (original[i] == rewritten[i]) continue;
      ++changed;
      bool inside = false;
      for (const Span &s : allowed) inside = inside || (i >= s.at && i < s.at + s.length);
      EXPECT_TRUE(inside) << dll.file << ": byte " << std::hex << i << " changed";
    }
    // Six bytes for ModelName, two for ExtraTag, one each for the SMI number, the region size and
    // the compatible version, and six for TVEX_Model_String make 17. At least one checksum byte
    // brings it to 18.
    EXPECT_GE(changed, 18u);
    EXPECT_NE(
        memcmp(original.data() + ChecksumOffset(original), rewritten.data() + ChecksumOffset(original), 4), 0)
        << "the PE checksum did not follow";

    // Setting the values back gives the original file, checksum included.
    std::string back = TemporaryPath(std::string("back-") + dll.file);
    // ExtraTag= stores an empty string. The result can equal the original only if the bytes EX had
    // occupied are cleared again.
    run = RunTool("set " + out + " --out " + back +
                  " ModelName=K7Q2RN ExtraTag= BiosFlashTransferSmiNumber=0 RegionTable[4].Size=0"
                  " TVEX_hardware_compatible_version=0x80000001 TVEX_Model_String=K7Q2RN");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Read(back), original) << dll.file;

    // In place: --out may name the input.
    EXPECT_EQ(RunTool("set " + out + " --out " + out + " FormatTag=5").exit_code, 0);
    EXPECT_EQ(json::parse(RunTool("show " + out + " --json").out)["TevoWinBiosFirmwareHeader"]["FormatTag"],
              5);
  }
}

TEST(AgentConfigTool, ValuesThatDoNotFitAreRefusedAndNothingIsWritten) {
  const Dll &dll = kDlls[0];
  REQUIRE_DLL(dll);
  std::string in = DllPath(dll);
  // Values sit just past a limit where there is one: 256 for one byte, 0x100000000 for four, 30
  // characters for the 30-byte ModelName and 10 for the 10-byte ExtraTag, which leave no room for
  // a terminator. EndSentinel is refused even when given the value it already has.
  struct Case {
    std::string assignments;
    // Part of the expected message; it is searched for in the error output.
    const char *error;
  } cases[] = {
      {"ModelNmae=X", "unknown member ModelNmae"},
      {"BiosGuardSupport=256", "member BiosGuardSupport: \"256\" does not fit the member (1-byte integer)"},
      {"FLASH_SIZE=0x100000000", "member FLASH_SIZE: \"0x100000000\" does not fit"},
      {"FLASH_SIZE=-1", "is not a decimal or 0x-hexadecimal number"},
      {"FLASH_SIZE=", "member FLASH_SIZE"},
      {"FLASH_SIZE=12k", "member FLASH_SIZE"},
      {"ModelName=123456789012345678901234567890", "member ModelName"},
      {"TVEX_mb=123456789012", "member TVEX_mb: \"123456789012\" is too long"},
      {"ExtraTag=0123456789", "member ExtraTag"},
      {"EndSentinel=0x12345678", "member EndSentinel is fixed"},
      {"FormatTag=1 FormatTag=2", "member FormatTag is given twice"},
      {"FormatTag", "not MEMBER=VALUE: FormatTag"},
      {"", "set needs at least one MEMBER=VALUE"},
      {"TVEX_pmbase=1", "unknown member TVEX_pmbase"},
  };
  for (const Case &c : cases) {
    std::string out = TemporaryPath("refused.dll");
    ToolRun run = RunTool("set " + in + " --out " + out + " " + c.assignments);
    EXPECT_EQ(run.exit_code, 2) << c.assignments;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.assignments << "\n" << run.err;
    // All cases share this path, so one file written by mistake would make the later cases fail
    // too.
    EXPECT_FALSE(Exists(out)) << c.assignments;
  }
}

// Markers or the sentinel missing or duplicated, or not a PE image: refused, nothing written.
TEST(AgentConfigTool, DamagedFilesAreRefused) {
  const Dll &dll = kDlls[1];
  REQUIRE_DLL(dll);
  const Bytes original = Read(DllPath(dll));
  size_t header = Find(original, "$MODIFYSIG$");
  size_t peHeader = Find(original, "$PEHEADER$");
  size_t peEnd = Find(original, "$PEEND$");
  // Takes the file by value, so each case damages its own copy. The terminator is written too,
  // since a marker includes it.
  auto put = [](Bytes b, size_t at, const char *text) {
    memcpy(b.data() + at, text, strlen(text) + 1);
    return b;
  };
  auto poke = [](Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  // Offset 0x50 lies behind the 4 bytes at 0x3C that locate the PE header, so a marker planted
  // there leaves that pointer intact. The sentinel's low byte is at header + 131, with the end
  // marker following at 131 + 4 = 135; cutting at 100 loses both. For group-outside, the real end
  // marker is broken and a new one put right after the 11 bytes of the start marker, which leaves
  // the variables outside. Markers are looked for before the PE check, so an empty file reports a
  // missing marker.
  struct Case {
    const char *name;
    Bytes file;
    const char *refusal;
  } cases[] = {
      {"no-start", poke(original, header + 1, 'X'), "marker \"$MODIFYSIG$\" is missing"},
      {"two-starts", put(original, 0x50, "$MODIFYSIG$"), "marker \"$MODIFYSIG$\" occurs 2 times"},
      {"no-end", poke(original, header + 135 + 3, 'X'), "marker \"$MODIFYSIGEND$\" is missing"},
      {"two-ends", put(original, 0x50, "$MODIFYSIGEND$"), "marker \"$MODIFYSIGEND$\" occurs 2 times"},
      {"sentinel", poke(original, header + 131, 0x79),
       "EndSentinel of TevoWinBiosFirmwareHeader is not 0x12345678"},
      {"no-peheader", poke(original, peHeader + 2, 'X'), "marker \"$PEHEADER$\" is missing"},
      {"two-peend", put(original, 0x50, "$PEEND$"), "marker \"$PEEND$\" occurs 2 times"},
      {"group-outside", put(poke(original, peEnd, 'X'), peHeader + 11, "$PEEND$"),
       "the variable TVEX_mb does not lie between \"$PEHEADER$\" and \"$PEEND$\""},
      {"not-pe", poke(original, 0, 'Z'), "not a PE image"},
      {"cut", Bytes(original.begin(), original.begin() + static_cast<long>(header) + 100),
       "marker \"$MODIFYSIGEND$\" is missing"},
      {"empty", Bytes(), "marker \"$MODIFYSIG$\" is missing"},
  };
  for (const Case &c : cases) {
    std::string in = Write(std::string(c.name) + ".dll", c.file);
    ToolRun show = RunTool("show " + in);
    EXPECT_EQ(show.exit_code, 1) << c.name;
    EXPECT_NE(show.err.find(std::string("refused: ") + in + ": " + c.refusal), std::string::npos)
        << c.name << "\n"
        << show.err;
    std::string out = TemporaryPath("damaged-out.dll");
    // set must refuse the same file that show refused, before it creates any output.
    EXPECT_EQ(RunTool("set " + in + " --out " + out + " FormatTag=5").exit_code, 1) << c.name;
    EXPECT_FALSE(Exists(out)) << c.name;
  }
}

TEST(AgentConfigTool, BadUsageAndUnwritableOutputExitTwo) {
  const Dll &dll = kDlls[0];
  REQUIRE_DLL(dll);
  std::string in = DllPath(dll);
  // The parent directory does not exist, so the output cannot be created there.
  std::string missingDir = TemporaryPath("no-such-dir") + "/out.dll";
  struct Case {
    std::string args;
    // A std::string rather than a pointer, because one message is put together from a path.
    std::string error;
  } cases[] = {
      {"", "a command (show or set) is required"},
      {"list " + in, "not expected"},
      {"show", "DLL is required"},
      {"show " + in + " --yaml", "not expected: --yaml"},
      {"show " + TemporaryPath("absent.dll"), "cannot read"},
      {"set " + in + " FormatTag=5", "--out is required"},
      {"set " + in + " --out", "--out: 1 required NEW.dll missing"},
      {"set " + TemporaryPath("absent.dll") + " --out " + TemporaryPath("x.dll") + " FormatTag=5",
       "cannot read"},
      {"set " + in + " --out " + missingDir + " FormatTag=5", "cannot write " + missingDir},
  };
  for (const Case &c : cases) {
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.args << "\n" << run.err;
  }
  // Asking for help is a success and prints to standard output, unlike the usage errors above.
  ToolRun help = RunTool("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: agent-config [OPTIONS] [SUBCOMMAND]"), std::string::npos);
}

// The output is replaced through a rename: only an absent path or a regular file may be there.
// A symlink's target is what an in-place edit changes, an existing file keeps its mode, and what
// is refused is left exactly as it was.
TEST(AgentConfigTool, OutputsThatAreNoRegularFileAreRefusedAndSymlinksFollowed) {
  const Dll &dll = kDlls[0];
  REQUIRE_DLL(dll);
  const Bytes original = Read(DllPath(dll));
  const std::string dir = TemporaryPath("outputs");
  std::filesystem::create_directories(dir);

  const std::string fifo = dir + "/fifo", subdir = dir + "/subdir";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(subdir);
  const std::string readOnly = dir + "/read-only.dll";
  // The temporary stream is closed at the end of the statement, so the data is on file before the
  // mode changes.
  std::ofstream(readOnly, std::ios::binary)
      .write(reinterpret_cast<const char *>(original.data()), original.size());
  // Replacing a file by rename needs write permission on the directory, not on the file. The
  // refusal therefore has to come from looking at the file's own mode.
  chmod(readOnly.c_str(), 0444);
  for (const std::string &out : {std::string("/dev/null"), fifo, subdir, readOnly}) {
    struct stat before, after;
    // lstat describes the entry at this very path, without following links.
    ASSERT_EQ(lstat(out.c_str(), &before), 0);
    ToolRun run = RunTool("set " + DllPath(dll) + " --out " + out + " FormatTag=5");
    EXPECT_EQ(run.exit_code, 2) << out << "\n" << run.err;
    EXPECT_NE(run.err.find("cannot write " + out), std::string::npos) << run.err;
    ASSERT_EQ(lstat(out.c_str(), &after), 0);
    // A rename would put a different inode at this path, even if the contents were equal.
    EXPECT_EQ(after.st_ino, before.st_ino) << out << " was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode) << out;
  }
  EXPECT_EQ(Read(readOnly), original);

  // An in-place edit through a symlink rewrites the target; the link stays a link.
  const std::string target = dir + "/target.dll", link = dir + "/link.dll";
  std::ofstream(target, std::ios::binary)
      .write(reinterpret_cast<const char *>(original.data()), original.size());
  // An explicit mode, so the comparison at the end does not depend on the umask.
  chmod(target.c_str(), 0640);
  // A relative target is resolved from the directory of the link, not from the working directory.
  ASSERT_EQ(symlink("target.dll", link.c_str()), 0);
  ToolRun run = RunTool("set " + link + " --out " + link + " FormatTag=5");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  struct stat info;
  // lstat shows the link itself; a rename onto the link's path would have left a regular file
  // here.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(json::parse(RunTool("show " + target + " --json").out)["TevoWinBiosFirmwareHeader"]["FormatTag"],
            5);
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type.
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the existing file's mode was not kept";
  std::filesystem::remove_all(dir);
}

// What the library would refuse at run time is refused when the DLL is written (nothing is
// written); what is only inconsistent is written with a warning.
TEST(AgentConfigTool, InconsistentValuesAreRefusedOrWarnedAbout) {
  const Dll &dll = kDlls[0];
  REQUIRE_DLL(dll);
  // FLASH_SIZE may equal FlashPartSize but not exceed it, and the check uses the file's value for
  // whichever is not given: FlashPartSize=0x800000 fails against the existing 0x1300000. Dates are
  // checked against the calendar, so 29 February passes in 2028 but not in 2027. Changing
  // ModelName alone draws a warning; changing TVEX_mb with it does not.
  struct Case {
    std::string assignments;
    int exit_code;
    const char *message;  // nullptr: no message at all
  } cases[] = {
      {"FLASH_SIZE=0x3000000", 2, "FLASH_SIZE 0x3000000 is larger than FlashPartSize 0x2000000"},
      {"FlashPartSize=0x800000", 2, "is larger than FlashPartSize 0x800000"},
      {"FLASH_SIZE=0x2000000", 0, nullptr},
      {"TVEX_date=02/30/2026", 0, "warning: TVEX_date \"02/30/2026\" is not a date (MM/DD/YYYY)"},
      {"TVEX_date=02/29/2027", 0, "is not a date"},
      {"TVEX_date=2026-01-23", 0, "is not a date"},
      {"TVEX_date=02/29/2028", 0, nullptr},
      {"TVEX_date=12/31/2026", 0, nullptr},
      {"ModelName=OTHER1", 0, "warning: ModelName \"OTHER1\" differs from TVEX_mb \"K7Q2RN\""},
      {"ModelName=OTHER1 TVEX_mb=OTHER1", 0, nullptr},
  };
  for (const Case &c : cases) {
    const std::string out = TemporaryPath("consistency.dll");
    // Cases that succeed leave a file at this shared path, which would make a later refusal look
    // as if it had written one.
    unlink(out.c_str());
    ToolRun run = RunTool("set " + DllPath(dll) + " --out " + out + " " + c.assignments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.assignments << "\n" << run.err;
    if (c.message)
      EXPECT_NE(run.err.find(c.message), std::string::npos) << c.assignments << "\n" << run.err;
    else
      EXPECT_EQ(run.err, "") << c.assignments;
    // A warning does not stop the write: the file exists exactly when the exit code is 0.
    EXPECT_EQ(Exists(out), c.exit_code == 0) << c.assignments;
  }
}
