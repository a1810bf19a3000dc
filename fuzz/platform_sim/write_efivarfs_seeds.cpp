// Seeds for efivarfs_file_fuzz: each efivarfs file given becomes "<file name>\0<bytes>" in the
// seed directory.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: write_efivarfs_seeds SEED_DIR FILE...\n";
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];
  std::filesystem::create_directories(out_dir);
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << file.string() << ": cannot be read\n";
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last path component names the seed, so of two inputs with the same file name the
    // later replaces the earlier.
    const std::string name = file.filename().string();
    std::ofstream out(out_dir / name, std::ios::binary | std::ios::trunc);
    // The NUL is streamed as a char because a "\0" literal would print as an empty string and lose
    // the separator; a 3-byte file named db gives 6 bytes.
    out << name << '\0' << bytes;
    if (!out) {
      std::cerr << (out_dir / name).string() << ": cannot be written\n";
      return 1;
    }
  }
  return 0;
}
