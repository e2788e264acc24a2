/*
 * Builds the names and fixed-layout answers that drive and extent nodes give about themselves.
 * Constructors copy the identity values in, so later reads work from the object's own fields. A
 * logical drive's SCSI address is the exception: it comes from a handler higher in the request
 * chain and is then kept in the drive, which makes that read change the object. Extents collect
 * mount paths through addMountPath, and a path has to be added before the information read that
 * should report it.
 */
#include "platform/windows/hardware/drives.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace Hardware {

namespace {

std::string formatted(const char* format, std::int32_t value) {
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// "<prefix> %d" without the formatting machinery: every rediscovery names
// each drive it builds again.
std::string numbered(const char* prefix, std::int32_t value) {
    // Sixteen characters hold the longest value, -2147483648 with its 11, so the conversion cannot
    // run out of room. to_chars writes no terminating NUL, which is why the length is taken from
    // written.ptr.
    char digits[16];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(prefix);
    text.append(digits, static_cast<std::size_t>(written.ptr - digits));
    return text;
}

// A non-null value must point to at least size readable bytes; the callers pass the size of the
// destination field, 16 or 8.
void copyOrZero(std::uint8_t* field, const std::uint8_t* value, std::size_t size) {
    if (value != nullptr) {
        std::memcpy(field, value, size);
    } else {
        std::memset(field, 0, size);
    }
}

}  // namespace

WindowsLogicalDrive::WindowsLogicalDrive(ContextRef context, ChainRef parent, std::int32_t number,
                                         const std::uint8_t* uniqueIdentifier, std::uint8_t external,
                                         const std::uint8_t* productIdentification,
                                         const std::uint8_t* enclosureIdentifier, const std::uint8_t* lun)
    : DefaultLogicalDrive(context, parent), number_(number), external_(external) {
    copyOrZero(uniqueIdentifier_, uniqueIdentifier, sizeof(uniqueIdentifier_));
    copyOrZero(productIdentification_, productIdentification, sizeof(productIdentification_));
    copyOrZero(enclosureIdentifier_, enclosureIdentifier, sizeof(enclosureIdentifier_));
    copyOrZero(lun_, lun, sizeof(lun_));
    // Three 0xFF bytes mean that no address has been fetched yet.
    std::memset(cachedAddress_, 0xFF, sizeof(cachedAddress_));
}

DexmoStatus WindowsLogicalDrive::read(void*, std::string& name) {
    name = numbered("ldrive ", number_);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsLogicalDrive::read(void*, _DEXMO_BMIC_INFO& info) {
    info.value = static_cast<std::uint32_t>(number_);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsLogicalDrive::read(void*, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    // One byte other than 0xFF is enough to count as cached: 0/255/255 is served from here, while
    // 255/255/255 would be asked for again.
    if (!(cachedAddress_[0] == 0xFF && cachedAddress_[1] == 0xFF && cachedAddress_[2] == 0xFF)) {
        address.pathId = cachedAddress_[0];
        address.targetId = cachedAddress_[1];
        address.lun = cachedAddress_[2];
        return kDXSInfoNoErr;
    }
    // Zeroing first gives the caller 0/0/0 when the chain holds no handler, instead of whatever
    // the record contained.
    address.pathId = 0;
    address.targetId = 0;
    address.lun = 0;
    typedef ReadOp<DefaultLogicalDrive, _DEXMO_SCSI_ADDRESSING_INFO> Handler;
    if (Handler* handler = RequestChainNode::findInChain<Handler>(this)) {
        handler->read(this, address);
    }
    cachedAddress_[0] = address.pathId;
    cachedAddress_[1] = address.targetId;
    cachedAddress_[2] = address.lun;
    return kDXSInfoNoErr;
}

// An identifier that was null at construction comes back as 16 zero bytes, still with true.
bool WindowsLogicalDrive::uniqueIdentifier(std::uint8_t (&out)[16]) const {
    std::memcpy(out, uniqueIdentifier_, sizeof(out));
    return true;
}

bool WindowsLogicalDrive::productIdentification(std::uint8_t (&out)[16]) const {
    std::memcpy(out, productIdentification_, sizeof(out));
    return true;
}

bool WindowsLogicalDrive::enclosureIdentifier(std::uint8_t (&out)[8]) const {
    std::memcpy(out, enclosureIdentifier_, sizeof(out));
    return true;
}

WindowsPhysicalDrive::WindowsPhysicalDrive(std::int32_t number, ContextRef context, ChainRef parent)
    : DefaultPhysicalDrive(context, parent), number_(number) {}

DexmoStatus WindowsPhysicalDrive::read(void*, std::string& name) {
    name = numbered("pdrive ", number_);
    return kDXSInfoNoErr;
}

WindowsTapeDrive::WindowsTapeDrive(std::int32_t number, ContextRef context, ChainRef parent)
    : DefaultTapeDrive(context, parent), number_(number) {}

DexmoStatus WindowsTapeDrive::read(void*, std::string& name) {
    name = formatted("tape %x", number_);
    return kDXSInfoNoErr;
}

WindowsDiskExtent::WindowsDiskExtent(ContextRef context, ChainRef parent, std::int32_t index,
                                     std::int64_t startOffset, std::int64_t length)
    : DefaultDiskExtent(context, parent), index_(index), startOffset_(startOffset), length_(length) {}

DexmoStatus WindowsDiskExtent::read(void*, std::string& name) {
    name = numbered("extent ", index_);
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDiskExtent::read(void*, _DEXMO_DISK_EXTENT_INFO& info) {
    // The caller's slot count says how many 256-byte name slots follow the
    // fixed part of its record.
    std::uint8_t* bytes = reinterpret_cast<std::uint8_t*>(&info);
    std::memcpy(bytes + 0, &index_, 4);
    std::memcpy(bytes + 8, &startOffset_, 8);
    std::memcpy(bytes + 16, &length_, 8);
    // The count at offset 24 works both ways: slots available on entry, slots filled on return.
    std::uint32_t slots = 0;
    std::memcpy(&slots, bytes + 24, 4);
    if (slots == 0) {
        return kDXSInfoNoErr;
    }
    std::uint32_t copied = 0;
    for (const std::string& path : mountPaths_) {
        if (copied >= slots) {
            break;
        }
        // The third path, with copied at 2, goes to 28 + 512 = 540. Clearing the slot ends shorter
        // paths with zeros; a path of 256 bytes or more fills it with no terminator.
        std::uint8_t* slot = bytes + 28 + 256 * static_cast<std::size_t>(copied);
        std::memset(slot, 0, 256);
        std::memcpy(slot, path.data(), path.size() < 256 ? path.size() : 256);
        ++copied;
    }
    std::memcpy(bytes + 24, &copied, 4);
    return kDXSInfoNoErr;
}

}  // namespace Hardware
