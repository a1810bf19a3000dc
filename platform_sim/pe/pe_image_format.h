// The PE/COFF format of the simulated core's LoadImage: real .efi files (the shipped drivers,
// the EFI test applications, Debian's signed loaders) are validated, placed and relocated by
// LoadPeImage and registered as image code, so the trap handler emulates their privileged
// instructions and MMIO accesses and the core's calls into them (the entry point from
// StartImage, notification functions, driver-binding and security members) run under the
// image guard: faults end the call with sim::ImageFault naming the image and the address.
//
// From LoadImage on, the loaded-image protocol describes the placed image (ImageBase, ImageSize
// of SizeOfImage, accounted in pages of the image's code type) and the image's HII package
// list, when its resource section has one, is on the image handle as
// EFI_HII_PACKAGE_LIST_PROTOCOL; the list is removed with the image.
#pragma once

#include <memory>
#include <string>

#include "platform_sim/boot/image_format.h"

namespace sim {

class Platform;

std::unique_ptr<ImageFormat> MakePeImageFormat();

// Adds the format to `platform`'s LoadImage and arms the traps: after this, LoadImage takes the
// bytes of a .efi file, from a buffer or a device path.
void AddPeImageFormat(Platform &platform);

// Why the last PE image was refused (empty when the last one loaded).
const std::string &LastPeRefusal();

}  // namespace sim
