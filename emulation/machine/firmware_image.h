#pragma once

// The firmware images the emulated devices take. The library never looks
// inside an image; the emulated device that receives one checks it as real
// firmware would, and refuses one that is incomplete, made for another
// device or damaged. Every emulated device that takes firmware uses this
// one format:
//
//   offset  size  field
//   0       8     magic "ZXFWIMG1"
//   8       4     kind, little-endian: 1 array controller, 2 physical drive,
//                 3 enclosure processor, 4 cache module, 5 drive carrier
//   12      4     the image's whole length in bytes, header included,
//                 little-endian
//   16      40    target, text padded with NULs: for a controller its board
//                 id (PCI subsystem id, then subsystem vendor id) as 8
//                 upper-case hexadecimal digits ("53037A31": the model), for
//                 a drive its model, for an enclosure processor its product
//                 id, for a cache module its controller's board id as for the
//                 controller, for a drive carrier kCarrierFirmwareTarget
//   56      8     version, text padded with NULs (a controller's firmware
//                 revision has 4 characters, "2.00"; a carrier's is a decimal
//                 number from 0 to 255)
//   64      4     checksum: FNV-1a (32-bit) of the whole image with these
//                 four bytes zero, little-endian
//   68      ...   payload, any bytes
//
// Test support builds images with buildFirmwareImage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

enum class FirmwareKind : std::uint32_t {
    Controller = 1,
    PhysicalDrive = 2,
    EnclosureProcessor = 3,
    CacheModule = 4,
    DriveCarrier = 5,
};

// The target of every drive carrier's image: the carriers are of one model.
inline constexpr const char* kCarrierFirmwareTarget = "ZX CARRIER";

// Why a device refuses an image; a refusal's sense INFORMATION carries it.
enum class FirmwareVerdict : std::uint32_t {
    Accepted = 0,
    Incomplete = 1,   // fewer or more bytes than the image's length, or not every chunk arrived
    NotAnImage = 2,   // no magic, or an unknown kind
    OtherTarget = 3,  // made for another kind of device or another model
    BadChecksum = 4,
};

constexpr std::size_t kFirmwareHeaderSize = 68;
constexpr std::size_t kFirmwareTargetSize = 40;
constexpr std::size_t kFirmwareVersionSize = 8;

struct FirmwareImageInfo {
    FirmwareKind kind = FirmwareKind::Controller;
    std::string target;
    std::string version;
};

// Checks the bytes as an image for that kind and target; fills `info` when
// accepted.
FirmwareVerdict checkFirmwareImage(const std::uint8_t* bytes, std::size_t length, FirmwareKind kind,
                                   const std::string& target, FirmwareImageInfo* info);

// A controller's target text for its board id.
std::string controllerFirmwareTarget(std::uint32_t boardId);

// Test support: an image of `length` bytes (at least the header) with a
// filler payload; `goodChecksum` false stores a wrong checksum.
std::vector<std::uint8_t> buildFirmwareImage(FirmwareKind kind, const std::string& target, const std::string& version,
                                             std::size_t length, bool goodChecksum = true);

}  // namespace Emulator
