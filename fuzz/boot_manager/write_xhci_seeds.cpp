// Seeds for the capability-walk fuzzer: a sound register space (legacy support, USB 2, USB 3.1,
// debug), one whose list never ends, and all ones.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Put(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Write(const std::string &dir, const char *name, const std::vector<uint8_t> &bytes) {
  const std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The 16-byte prefix (HCCPARAMS1, HCSPARAMS1, HCSPARAMS2, PAGESIZE), then the registers.
std::vector<uint8_t> Prefix(uint32_t firstCapability) {
  std::vector<uint8_t> bytes;
  Put(bytes, 0, (firstCapability / 4) << 16 | 1);
  Put(bytes, 4, 0x08000120);
  Put(bytes, 8, 2u << 27);
  Put(bytes, 12, 1);
  return bytes;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  std::vector<uint8_t> sound = Prefix(0x100);
  Put(sound, 16 + 0x100, 0x00010401);
  Put(sound, 16 + 0x104, 0xE0002001);
  Put(sound, 16 + 0x110, 0x02000802);
  Put(sound, 16 + 0x114, 0x20425355);
  Put(sound, 16 + 0x118, 0x00000401);
  Put(sound, 16 + 0x130, 0x03100402);
  Put(sound, 16 + 0x134, 0x20425355);
  Put(sound, 16 + 0x140, 0x0000000A);
  Write(dir, "sound", sound);
  std::vector<uint8_t> endless = Prefix(0x20);
  Put(endless, 16, 0x000001C0);
  Write(dir, "endless", endless);
  std::vector<uint8_t> ones = Prefix(0x20);
  Put(ones, 16, 0xFFFFFFFF);
  Write(dir, "all_ones", ones);
  return 0;
}
