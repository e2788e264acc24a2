/*
 * Checks firmware images for the emulated devices and builds matching ones for tests. Both sides
 * share the field offsets, the little-endian helpers and the checksum, so a change to one of these
 * changes what is built and what is accepted together. The check goes from the header's shape to
 * its length, its target and last its checksum, and the first failure decides the verdict.
 */
#include "emulation/machine/firmware_image.h"

#include <cstring>
#include <stdexcept>

namespace Emulator {

namespace {

constexpr char kMagic[8] = {'Z', 'X', 'F', 'W', 'I', 'M', 'G', '1'};
constexpr std::size_t kKindAt = 8;
constexpr std::size_t kLengthAt = 12;
constexpr std::size_t kTargetAt = 16;
constexpr std::size_t kVersionAt = 56;
constexpr std::size_t kChecksumAt = 64;

std::uint32_t read32(const std::uint8_t* bytes) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed
    // int. Reading by bytes also needs no alignment.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void write32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t checksumOf(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        // The checksum's own four bytes are hashed as zeros, not skipped, so the result is the
        // same before and after the checksum is stored.
        const std::uint8_t b = i >= kChecksumAt && i < kChecksumAt + 4 ? 0 : bytes[i];
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

std::string paddedText(const std::uint8_t* bytes, std::size_t size) {
    std::size_t end = 0;
    // A text that fills its whole field has no NUL, so the size ends the loop.
    while (end < size && bytes[end] != 0) {
        ++end;
    }
    return std::string(reinterpret_cast<const char*>(bytes), end);
}

}  // namespace

FirmwareVerdict checkFirmwareImage(const std::uint8_t* bytes, std::size_t length, FirmwareKind kind,
                                   const std::string& target, FirmwareImageInfo* info) {
    if (bytes == nullptr || length < kFirmwareHeaderSize) {
        // With 8 to 67 bytes the magic can already be judged; with fewer, even wrong bytes count
        // as incomplete.
        return length >= sizeof(kMagic) && bytes != nullptr && std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0
                   ? FirmwareVerdict::NotAnImage
                   : FirmwareVerdict::Incomplete;
    }
    const std::uint32_t rawKind = read32(bytes + kKindAt);
    if (std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0 || rawKind < 1 || rawKind > 5) {
        return FirmwareVerdict::NotAnImage;
    }
    // As this precedes the target test, a cut image for another device is reported as incomplete.
    if (read32(bytes + kLengthAt) != length) {
        return FirmwareVerdict::Incomplete;
    }
    const std::string imageTarget = paddedText(bytes + kTargetAt, kFirmwareTargetSize);
    if (rawKind != static_cast<std::uint32_t>(kind) || imageTarget != target) {
        return FirmwareVerdict::OtherTarget;
    }
    if (read32(bytes + kChecksumAt) != checksumOf(bytes, length)) {
        return FirmwareVerdict::BadChecksum;
    }
    if (info != nullptr) {
        info->kind = kind;
        info->target = imageTarget;
        info->version = paddedText(bytes + kVersionAt, kFirmwareVersionSize);
    }
    return FirmwareVerdict::Accepted;
}

std::string controllerFirmwareTarget(std::uint32_t boardId) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 0; i < 8; ++i) {
        // Digits are filled from the right, lowest first, and leading zeros stay: 0x1234 gives
        // "00001234". They must be upper case because the target is compared exactly.
        text[7 - i] = digits[(boardId >> (4 * i)) & 0xF];
    }
    return text;
}

std::vector<std::uint8_t> buildFirmwareImage(FirmwareKind kind, const std::string& target, const std::string& version,
                                             std::size_t length, bool goodChecksum) {
    if (length < kFirmwareHeaderSize || length > 0xFFFFFFFFu || target.size() > kFirmwareTargetSize ||
        version.size() > kFirmwareVersionSize) {
        throw std::invalid_argument("a firmware image needs its header, a target and a version that fit");
    }
    std::vector<std::uint8_t> image(length, 0);
    std::memcpy(image.data(), kMagic, sizeof(kMagic));
    write32(image.data() + kKindAt, static_cast<std::uint32_t>(kind));
    write32(image.data() + kLengthAt, static_cast<std::uint32_t>(length));
    std::memcpy(image.data() + kTargetAt, target.data(), target.size());
    std::memcpy(image.data() + kVersionAt, version.data(), version.size());
    for (std::size_t i = kFirmwareHeaderSize; i < length; ++i) {
        // The filler depends only on the position, so equal arguments give equal images; the first
        // payload byte, at 68, is 2115 mod 256 = 67.
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    // This must come after all other fields and the payload, which it covers. The XOR with a
    // nonzero constant makes sure the wrong checksum differs from the right one.
    const std::uint32_t checksum = checksumOf(image.data(), length);
    write32(image.data() + kChecksumAt, goodChecksum ? checksum : checksum ^ 0x5A5A5A5Au);
    return image;
}

}  // namespace Emulator
