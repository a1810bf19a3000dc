// Writes the seed inputs of the text fuzz targets: every path of the shared device-path
// corpus (behind the flags byte), and format strings using every conversion.
#include <fstream>
#include <string>

#include "device_path_corpus.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const std::string paths = argv[1], formats = argv[2];
  int i = 0;
  for (const CorpusPath &c : DevicePathCorpus()) {
    std::ofstream out(paths + "/" + c.Name, std::ios::binary);
    out.put(static_cast<char>(i++ % 4));
    out.write(reinterpret_cast<const char *>(c.Path.data()), static_cast<std::streamsize>(c.Path.size()));
  }
  const char *samples[] = {"Boot%04X",   "%-8a|%5s|%c", "%+05d %,ld % x %lX", "%*.*d %.3a",
                           "%g %t %r\n", "%p %%%k",     "a\r\nb\n\rc\r"};
  i = 0;
  for (const char *s : samples) {
    std::ofstream out(formats + "/sample" + std::to_string(i), std::ios::binary);
    out.put(static_cast<char>(i++ % 4 & 2));  // narrow format, either output width
    out << s;
  }
  return 0;
}
