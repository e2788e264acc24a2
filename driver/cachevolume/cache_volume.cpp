/*
 * Talks to the caching driver through byte buffers laid out by hand, and finds the physical disks
 * that can take part in caching. Create, delete and list share one path: a zeroed buffer gets a
 * header and a payload, sendCacheControl exchanges it in place, then the status word in the same
 * buffer decides the result. A request can therefore fail in two ways, as a failed control call or
 * as a nonzero driver status, and the status counts only after the call succeeded. The disk
 * listing does not use the cache device; it opens each physical drive itself.
 */
#include "driver/cachevolume/cache_volume.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include "driver/log/my_log.h"

const char* const kCacheControlDevice = "\\\\.\\ZxCache";

namespace {

// Header words sit at 0 (code), 4 (input length), 8 (output length), 84 (driver status) and 88
// (returned byte count). The 72 bytes from 12 to 84 hold exactly one descriptor, which the delete
// request uses.
constexpr std::size_t kHeaderSize = 92;
constexpr std::size_t kDescriptorSize = 72;
// Three 72-byte descriptors (cache at 0, backend at 72, accelerated volume at 144) take 216 bytes;
// words at 216, 220 and 224 carry algorithm, cache line size and state.
constexpr std::size_t kConfigurationSize = 232;
// Header plus one configuration: 92 + 232 = 324.
constexpr std::size_t kCreateSize = 324;
// Header, a count word and 64 configurations: 92 + 4 + 64 * 232 = 14944. Must change together with
// kMaxConfigurations, or the listing loop would read past the buffer.
constexpr std::size_t kListSize = 14944;
constexpr int kMaxConfigurations = 64;
constexpr std::uint32_t kDescriptorKindScsiAddress = 2;

// Copies rather than casts, so a word may be read at any byte offset without alignment or aliasing
// trouble; the byte order is the host's.
std::uint32_t getWord(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void putWord(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

void fillHeader(std::uint8_t* buffer, std::uint32_t code, std::uint32_t inputLength, std::uint32_t outputLength) {
    putWord(buffer + 0, code);
    putWord(buffer + 4, inputLength);
    putWord(buffer + 8, outputLength);
}

// Leaves the word at offset 4 untouched, so it goes out as the zero set by allocateRequest.
void fillDescriptor(std::uint8_t* descriptor, std::uint32_t address) {
    putWord(descriptor + 0, kDescriptorKindScsiAddress);
    putWord(descriptor + 8, address);
}

// Meaningful only after sendCacheControl returned true; before that the word is still the zero
// from allocation and would read as success.
std::uint32_t driverStatus(const std::uint8_t* buffer) {
    return getWord(buffer + 84);
}

template <class T>
std::string text(const char* prefix, T value) {
    std::ostringstream out;
    out << prefix << value;
    return out.str();
}

// The request buffers are zeroed: bytes the exchange does not name go out as 0.
std::uint8_t* allocateRequest(std::size_t size) {
    std::uint8_t* buffer = new (std::nothrow) std::uint8_t[size];
    if (buffer != nullptr) {
        std::memset(buffer, 0, size);
    }
    return buffer;
}

// Text at an offset inside a device answer, cut before its first blank and
// kept within the answer even when the device left it unterminated.
void copyIdentification(const std::uint8_t* answer, std::size_t answerSize, std::uint32_t offset, char* field,
                        std::size_t fieldSize) {
    // Offset 0 means the device reports no such text, so the field stays an empty string.
    field[0] = '\0';
    if (offset == 0 || offset >= answerSize) {
        return;
    }
    std::size_t length = 0;
    // Keeps one byte for the terminator: a 16-byte field takes at most 15 characters. A text that
    // starts with a blank gives an empty field.
    while (offset + length < answerSize && length + 1 < fieldSize) {
        char c = static_cast<char>(answer[offset + length]);
        if (c == '\0' || c == ' ') {
            break;
        }
        field[length++] = c;
    }
    field[length] = '\0';
}

struct VendorEntry {
    const char* text;
    std::uint32_t code;
};
// Code 0 is kept out of this table because listOsDisks uses it for "no match". Entries are tried
// in order and the first hit wins.
const VendorEntry kVendors[] = {{"ZX", 1}, {"Fusion", 2}, {"Quorbyte", 1}};

// Expects a zeroed record. Only a failed open or a missing SCSI address rejects the disk; the
// later queries are optional and leave their fields zero on failure.
bool queryDisk(int number, OsDiskRecord& record) {
    char path[32];
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", number);
    HANDLE disk = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD returned = 0;
    std::uint8_t address[8] = {};
    if (!DeviceIoControl(disk, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, sizeof address, &returned, nullptr)) {
        CloseHandle(disk);
        return false;
    }
    // The answer starts with a 4-byte length; port, bus, target and LUN follow as single bytes.
    std::memcpy(record.address, address + 4, 4);

    std::uint8_t partition[32] = {};
    if (DeviceIoControl(disk, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, partition, sizeof partition, &returned,
                        nullptr)) {
        // The partition length follows the 8-byte starting offset.
        std::memcpy(&record.size, partition + 8, sizeof record.size);
    }
    std::uint8_t geometry[24] = {};
    if (DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof geometry, &returned,
                        nullptr)) {
        // The media type follows the 8-byte cylinder count.
        record.mediaType = getWord(geometry + 8);
    }
    // An all-zero query asks for the standard device descriptor, whose words at 12 and 16 are the
    // offsets of the vendor and product texts.
    std::uint8_t query[12] = {};
    std::uint8_t descriptor[128] = {};
    if (DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, descriptor, sizeof descriptor,
                        &returned, nullptr)) {
        copyIdentification(descriptor, sizeof descriptor, getWord(descriptor + 12), record.vendor, sizeof record.vendor);
        copyIdentification(descriptor, sizeof descriptor, getWord(descriptor + 16), record.product,
                           sizeof record.product);
    }
    CloseHandle(disk);
    return true;
}

}  // namespace

// Failure comes back as INVALID_HANDLE_VALUE, not as null, so callers must compare against that.
HANDLE openCacheDevice() {
    HANDLE handle = CreateFileA(kCacheControlDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        (void)GetLastError();
    }
    return handle;
}

void closeCacheDevice(HANDLE handle) {
    if (handle != nullptr) {
        CloseHandle(handle);
    }
}

// The buffer must be at least as large as the greater of the two lengths in its header, since the
// driver's answer overwrites the request.
bool sendCacheControl(HANDLE handle, std::uint8_t* buffer) {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(handle, kCacheControlCode, buffer, getWord(buffer + 4), buffer, getWord(buffer + 8),
                              &returned, nullptr);
    if (!ok) {
        (void)GetLastError();
        return false;
    }
    // Stored after the call, so it replaces whatever the answer held in the last header word.
    putWord(buffer + 88, returned);
    return true;
}

// The parts are read as decimal: "1:2:3:4" gives 1 + 512 + 196608 + 67108864 = 0x04030201.
std::uint32_t parseVolumeAddress(const char* text) {
    int part[4];
    if (text == nullptr || std::sscanf(text, "%d:%d:%d:%d", &part[0], &part[1], &part[2], &part[3]) != 4) {
        return kBadVolumeAddress;
    }
    // Computed in 32 bits without checking that each number fits a byte.
    return static_cast<std::uint32_t>(part[0]) + static_cast<std::uint32_t>(part[1]) * 256u +
           static_cast<std::uint32_t>(part[2]) * 65536u + static_cast<std::uint32_t>(part[3]) * 16777216u;
}

// Prints hexadecimal while parseVolumeAddress reads decimal, so the result is for display and must
// not be fed back: 10:0:0:0 comes out as "0A:00:00:00".
std::string formatVolumeAddress(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X", address & 0xFF, (address >> 8) & 0xFF,
                  (address >> 16) & 0xFF, (address >> 24) & 0xFF);
    return text;
}

DexmoStatus createCacheVolume(HANDLE handle, const char* backendAddress, const char* cacheAddress, std::uint8_t mode) {
    dexmoTrace(__LINE__, "Attempting to create CVA");
    std::uint8_t* request = allocateRequest(kCreateSize);
    std::uint32_t backend = parseVolumeAddress(backendAddress);
    std::uint32_t cache = parseVolumeAddress(cacheAddress);
    if (request == nullptr || backend == kBadVolumeAddress || cache == kBadVolumeAddress) {
        dexmoTrace(__LINE__, "Error: Memory allocation or bad backend/cache address");
        // An address that did not parse shows here as 4294967295, which tells it apart from a
        // failed allocation.
        dexmoTrace(__LINE__, text("Backend Addr = ", backend));
        dexmoTrace(__LINE__, text("Cache Addr   = ", cache));
        delete[] request;
        return kDXSErrGeneral;
    }
    // Only the header is asked back, enough to read the driver status.
    fillHeader(request, kCvaCreate, kCreateSize, kHeaderSize);
    std::uint8_t* configuration = request + kHeaderSize;
    // The cache descriptor comes first in the configuration, the reverse of the parameter order.
    fillDescriptor(configuration + 0, cache);
    fillDescriptor(configuration + kDescriptorSize, backend);
    // Widened to a full word; getAllCacheVolumes reads the same offset back as the algorithm.
    putWord(configuration + 216, mode);
    DexmoStatus result;
    if (!sendCacheControl(handle, request)) {
        dexmoTrace(__LINE__, "Error (other)");
        result = kDXSErrGeneral;
    } else if (driverStatus(request) != 0) {
        dexmoTrace(__LINE__, text("Error in CREATE_CVA IOCTL: error = ", driverStatus(request)));
        // Shifting by the base keeps the driver's own number recoverable from the returned status.
        result = driverStatus(request) + kDXSDriverStatusBase;
    } else {
        dexmoTrace(__LINE__, "CVA creation successful");
        result = kDXSInfoNoErr;
    }
    delete[] request;
    return result;
}

// A bad address or failed allocation returns kDXSErrUnsupported here, where createCacheVolume
// returns kDXSErrGeneral.
DexmoStatus deleteCacheVolume(HANDLE handle, const char* addressText) {
    dexmoTrace(__LINE__, "Attempting to delete CVA");
    std::uint8_t* request = allocateRequest(kHeaderSize);
    std::uint32_t address = parseVolumeAddress(addressText);
    if (request == nullptr || address == kBadVolumeAddress) {
        delete[] request;
        return kDXSErrUnsupported;
    }
    fillHeader(request, kCvaDelete, kHeaderSize, kHeaderSize);
    // The descriptor lies inside the header, from 12 up to the status word at 84, so the request
    // needs no payload.
    fillDescriptor(request + 12, address);
    DexmoStatus result;
    if (!sendCacheControl(handle, request)) {
        dexmoTrace(__LINE__, "Error: Memory allocation or bad target CVA address");
        dexmoTrace(__LINE__, text("target CVA Addr = ", address));
        result = kDXSErrGeneral;
    } else if (driverStatus(request) != 0) {
        dexmoTrace(__LINE__, text("Error in DELETE_CVA IOCTL: error = ", driverStatus(request)));
        result = driverStatus(request) + kDXSDriverStatusBase;
    } else {
        dexmoTrace(__LINE__, "CVA deletion successful");
        result = kDXSInfoNoErr;
    }
    delete[] request;
    return result;
}

// Appends to the list without clearing it. The summary is printed on failure too, with both counts
// at 0.
DexmoStatus getAllCacheVolumes(HANDLE handle, std::list<CacheVolumeRecord>& volumes) {
    dexmoPlainLine("\n\n---------- Enumerating Accelerated Cache Volumes ----------");
    int found = 0;
    int added = 0;
    // Stays the result only when the buffer cannot be allocated.
    DexmoStatus result = kDXSErrUnsupported;
    std::uint8_t* buffer = allocateRequest(kListSize);
    if (buffer != nullptr) {
        fillHeader(buffer, kCvaGetAllConfig, kHeaderSize, kListSize);
        if (!sendCacheControl(handle, buffer)) {
            dexmoTrace(__LINE__, "Error (other)");
            result = kDXSErrGeneral;
        } else if (driverStatus(buffer) != 0) {
            dexmoTrace(__LINE__, text("Error in GET_ALL_CVA_CONFIG IOCTL: error = ", driverStatus(buffer)));
            result = driverStatus(buffer) + kDXSDriverStatusBase;
        } else {
            result = kDXSInfoNoErr;
            // Read as signed, so a negative count runs the loop zero times. A count above 64 is
            // reported as found but cut when adding: 70 found, 64 added.
            found = static_cast<std::int32_t>(getWord(buffer + kHeaderSize));
            for (int i = 0; i < found && i < kMaxConfigurations; ++i) {
                // Entries start at 96, after the header and the count word. Entry 1 is at 328;
                // entry 63 starts at 14712 and ends at 14944, the end of the buffer.
                const std::uint8_t* configuration = buffer + 96 + static_cast<std::size_t>(i) * kConfigurationSize;
                CacheVolumeRecord record;
                std::memset(&record, 0, sizeof record);
                std::memcpy(record.backend.bytes, configuration + 72, kDescriptorSize);
                std::memcpy(record.cache.bytes, configuration + 0, kDescriptorSize);
                std::memcpy(record.accelerated.bytes, configuration + 144, kDescriptorSize);
                // Offset 152 is the address word of the accelerated descriptor, 144 + 8.
                record.address = getWord(configuration + 152);
                record.cacheLineSize = getWord(configuration + 220);
                std::string node = formatVolumeAddress(record.address);
                std::memcpy(record.deviceNode, node.c_str(), node.size() + 1);
                record.state = getWord(configuration + 224);
                record.algorithm = getWord(configuration + 216);
                volumes.push_back(record);
                ++added;
            }
        }
    }
    delete[] buffer;
    char summary[96];
    std::snprintf(summary, sizeof summary, "\nPotential CVs Found = %d, Actually added = %d", found, added);
    dexmoPlainLine(summary);
    dexmoPlainLine("---------------------------------------------------------\n");
    return result;
}

// Appends only disks with a known vendor; the handle is ignored. Finding none is not an error.
DexmoStatus listOsDisks(HANDLE, std::list<OsDiskRecord>& disks) {
    for (int number = 0; number <= 63; ++number) {
        OsDiskRecord record;
        std::memset(&record, 0, sizeof record);
        if (!queryDisk(number, record)) {
            // Disk numbers may have gaps, so a failed query skips one number instead of ending the
            // scan.
            continue;
        }
        std::uint32_t vendorCode = 0;
        for (const VendorEntry& entry : kVendors) {
            // A case-sensitive match anywhere in the vendor text. A disk whose identification
            // query failed has an empty vendor and drops out below.
            if (std::strstr(record.vendor, entry.text) != nullptr) {
                vendorCode = entry.code;
                break;
            }
        }
        if (vendorCode == 0) {
            continue;
        }
        record.vendorCode = vendorCode;
        std::snprintf(record.name, sizeof record.name, "Disk%d", number);
        std::uint32_t address;
        // Port lands in the lowest byte on a little-endian host, so the formatted text reads port,
        // bus, target, LUN.
        std::memcpy(&address, record.address, sizeof address);
        std::string addressText = formatVolumeAddress(address);
        std::memcpy(record.addressText, addressText.c_str(), addressText.size() + 1);
        disks.push_back(record);
    }
    dexmoTrace(__LINE__, text("# OS Disks enumerated: ", disks.size()));
    return 0;
}
