/*
 * Runs the external disk tools through a shell and turns their printed text into structures that
 * tests can compare with. The queries quote the image path, run one command, record a non-fatal
 * test failure if it exits with an error, and then parse whatever was printed, so a caller may get
 * empty or zero fields after such a failure. The file helpers supply repeatable contents and a
 * folder for each Scratch object.
 */
#include "disk_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace storage_test {

// The status is the shell's exit code, 128 if the shell was ended by a signal, and -1 if it could
// not be started.
CommandResult Shell(const std::string &command) {
  CommandResult result;
  // The parentheses make 2>&1 cover a whole chain such as "a && b", not just its last command.
  FILE *pipe = popen(("( " + command + " ) 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

// A single quote cannot be escaped inside single quotes, so it closes the text, adds an escaped
// quote and reopens: it's becomes 'it'\''s'.
std::string Quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Scratch::Scratch() {
  const auto *test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "storage";
  for (char &c : name)
    if (c == '/') c = '_';
  // Tells apart several folders of one test; the process id does so for test programs running at
  // once.
  static int made = 0;
  dir_ =
      testing::TempDir() + "/storage_" + std::to_string(getpid()) + "_" + std::to_string(++made) + "_" + name;
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
}

Scratch::~Scratch() {
  // The overload with an error code does not throw on a file system error, which in a destructor
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Scratch::WriteFile(const std::string &name, const std::vector<uint8_t> &bytes) const {
  std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
  WriteBytes(Path(name), bytes);
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The + 1 keeps seed 0 from giving state 0, which the shifts and XORs below would never leave.
  uint32_t x = seed * 2654435761U + 1;
  for (auto &b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so the position is its size. A file that cannot be opened gives
  // an empty vector.
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The label is used as a regular expression, so callers escape its parentheses. The first match
// counts, up to the end of its line.
std::string Field(const std::string &text, const std::string &label) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(label + R"(: ([^\n]*))"))) return m[1];
  return {};
}

// The byte offset of the character `n` of a UTF-8 line (past the end: more than its size).
size_t CharacterOffset(const std::string &line, size_t n) {
  size_t at = 0;
  for (; n > 0; --n) {
    // One more than the size tells "too short" from "ends exactly here", so the caller's `split <=
    // line.size()` rejects short lines.
    if (at >= line.size()) return line.size() + 1;
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

}  // namespace

SgdiskPartition SgdiskInfo(const std::string &image, int number) {
  const CommandResult r = Shell("sgdisk -i " + std::to_string(number) + " " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  SgdiskPartition p;
  // The GUID's 36 characters are followed by a description of the type.
  p.typeGuid = Field(r.out, "Partition GUID code").substr(0, 36);
  p.uniqueGuid = Field(r.out, "Partition unique GUID");
  // The leading "0" lets an absent field parse as 0, where std::stoull would throw on empty text.
  p.firstLba =
      std::stoull("0" + Field(r.out, "First sector").substr(0, Field(r.out, "First sector").find(' ')));
  p.lastLba = std::stoull("0" + Field(r.out, "Last sector").substr(0, Field(r.out, "Last sector").find(' ')));
  std::string name = Field(r.out, "Partition name");
  if (name.size() >= 2) p.name = name.substr(1, name.size() - 2);  // quoted
  return p;
}

std::string SgdiskDiskGuid(const std::string &image) {
  const CommandResult r = Shell("sgdisk -p " + Quote(image));
  EXPECT_EQ(r.status, 0) << r.out;
  return Field(r.out, R"(Disk identifier \(GUID\))");
}

MdirListing Mdir(const std::string &image, uint64_t offset) {
  const CommandResult r =
      Shell("MTOOLS_SKIP_CHECK=1 mdir -a -/ -i " + Quote(image + "@@" + std::to_string(offset)) + " ::");
  EXPECT_EQ(r.status, 0) << r.out;
  MdirListing listing;
  std::istringstream lines(r.out);
  std::string line, directory;
  // After the short name's 8 + 1 + 3 characters (code-page letters arrive as UTF-8).
  const std::regex entry(R"(^ +(<DIR>|\d+) +\d{4}-\d\d-\d\d +\d+:\d\d  ?(.*)$)");
  const std::regex label(R"(^ Volume in drive . is (.*?) *$)");
  const std::regex dir(R"(^Directory for (.*)$)");
  const std::regex freeBytes(R"(^ +([\d ]+) bytes free$)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, label)) {
      listing.label = m[1];
    } else if (std::regex_match(line, m, dir)) {
      directory = m[1];
      // "::/EFI/" loses its slash; the root "::/", three characters, keeps it.
      if (directory.size() > 3 && directory.back() == '/') directory.pop_back();
    } else if (std::regex_match(line, m, freeBytes)) {
      std::string digits = m[1];
      // mdir groups digits with spaces: "8 123 392" has to become 8123392.
      std::erase(digits, ' ');
      listing.freeBytes = std::stoull(digits);
    } else if (size_t split = CharacterOffset(line, 12);
               split <= line.size() &&
               std::regex_match(line.cbegin() + static_cast<std::ptrdiff_t>(split), line.cend(), m, entry)) {
      MdirEntry e;
      e.directory = directory;
      // Columns are counted in characters: 8 of name, a separator, 3 of extension. "BOOTX64  EFI"
      // gives "BOOTX64.EFI".
      std::string base = line.substr(0, CharacterOffset(line, 8));
      std::string ext = line.substr(CharacterOffset(line, 9), split - CharacterOffset(line, 9));
      while (!base.empty() && base.back() == ' ') base.pop_back();
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      e.shortName = ext.empty() ? base : base + "." + ext;
      e.isDirectory = m[1] == "<DIR>";
      e.size = e.isDirectory ? 0 : std::stoull(m[1]);
      e.longName = m[2].length() != 0 ? std::string(m[2]) : e.shortName;
      listing.entries.push_back(e);
    }
  }
  return listing;
}

}  // namespace storage_test
