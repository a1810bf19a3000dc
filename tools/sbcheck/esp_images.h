// The PE files of an EFI system partition, as a boot manager's fallback search and the OS
// loaders find them: every regular file under the directory that starts with the MZ header and
// has the PE signature where e_lfanew points, in path order (so that two runs agree).
#pragma once

#include <string>
#include <vector>

namespace sbcheck {

struct EspImage {
  std::string path;     // the file on the host
  std::u16string file;  // its path on the partition, e.g. \EFI\BOOT\BOOTX64.EFI
};

// false with `error` when the directory cannot be listed.
bool FindEspImages(const std::string &directory, std::vector<EspImage> &images, std::string &error);

// The partition path of an image named on its own: \EFI\BOOT\ and its file name.
std::u16string BootDirectoryPath(const std::string &path);

}  // namespace sbcheck
