/*
 * Answers the control requests of an emulated SSD cache driver from the "cacheDriver" section of
 * the JSON machine, keeping no state of its own. cacheDriverControl takes a request: a list is
 * built from the volumes in the section, while a create or delete goes through changeVolumes,
 * which edits the section in place, so the next list shows the change. cacheDiskControl answers
 * queries put to the disks that the section names, and a create accepts only those disks. The
 * helpers that read addresses and numbers convert JSON without checking it, so validateCacheDriver
 * has to accept the machine first.
 */
#include "emulation/machine/cache_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_index.h"

namespace Emulator {

namespace {

using nlohmann::json;

constexpr std::uint32_t kCacheControlCode = 0x72004;
constexpr std::uint32_t kGetAllConfigurations = 2;
constexpr std::uint32_t kCreateVolume = 3;
constexpr std::uint32_t kDeleteVolume = 4;
// A create carries one configuration straight after the header: 92 + 232 = 324 bytes.
constexpr std::size_t kCreateSize = 324;
// A delete's descriptor lies inside the header, with its kind at bytes 12 to 15 and its address at
// 20 to 23, so a delete needs no more than the 92 header bytes.
constexpr std::size_t kDeleteDescriptor = 12;
// The kStatus values travel in byte 84 of an answered header; the kError codes instead fail the
// request as a whole.
constexpr std::uint32_t kStatusNotFound = 2;
constexpr std::uint32_t kStatusNoRoom = 8;
constexpr std::uint32_t kStatusInvalid = 87;
constexpr std::uint32_t kStatusInUse = 170;
constexpr std::size_t kHeaderSize = 92;
constexpr std::size_t kCountOffset = 92;
// A list puts its 32-bit count between the header and the first configuration, hence 92 + 4 = 96.
constexpr std::size_t kFirstConfiguration = 96;
constexpr std::size_t kConfigurationSize = 232;
constexpr std::size_t kMaxVolumes = 64;

// Descriptors of one configuration: the cache volume, the data volume, the
// accelerated volume; each holds its address at byte 8.
constexpr std::size_t kCacheDescriptor = 0;
// Descriptors are 72 bytes apart (0, 72, 144), and the numbers follow the third one at 144 + 72 =
// 216.
constexpr std::size_t kBackendDescriptor = 72;
constexpr std::size_t kAcceleratedDescriptor = 144;
constexpr std::size_t kDescriptorAddress = 8;
constexpr std::uint32_t kDescriptorKindScsiAddress = 2;
constexpr std::size_t kAlgorithm = 216;
constexpr std::size_t kCacheLineSize = 220;
constexpr std::size_t kState = 224;

// Copies bytes instead of casting the pointer, so the position needs no alignment; the value is
// stored in the host's byte order.
void put32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The result points into the machine, so it must not be kept across a change to the JSON. Null
// means no section or no list; that the list is an array is checked in validateCacheDriver, not
// here.
const json* volumesOf(const json& machine) {
    const auto driver = machine.find("cacheDriver");
    if (driver == machine.end() || !driver->is_object()) {
        return nullptr;
    }
    const auto volumes = driver->find("acceleratedVolumes");
    return volumes == driver->end() ? nullptr : &*volumes;
}

// Expects a zeroed descriptor: a volume that lacks the named address still gets the kind, and its
// address bytes are left as they were.
void putDescriptor(std::uint8_t* descriptor, const json& volume, const char* name) {
    put32(descriptor, kDescriptorKindScsiAddress);
    const auto address = volume.find(name);
    if (address != volume.end()) {
        for (std::size_t i = 0; i < 4; ++i) {
            descriptor[kDescriptorAddress + i] = (*address)[i].get<std::uint8_t>();
        }
    }
}

std::uint32_t numberOf(const json& volume, const char* name) {
    const auto value = volume.find(name);
    return value == volume.end() ? 0 : value->get<std::uint32_t>();
}

constexpr std::uint32_t kPartitionInfo = 0x00074004u;
constexpr std::uint32_t kDriveGeometry = 0x00070000u;
constexpr std::uint32_t kQueryProperty = 0x002D1400u;
constexpr std::size_t kPartitionBytes = 32;
constexpr std::size_t kGeometryBytes = 24;
constexpr std::size_t kDescriptorBytes = 128;
// The product text starts 16 bytes after the vendor text, so a limit of 15 characters leaves at
// least one zero byte between them.
constexpr std::size_t kVendorAt = 64;
constexpr std::size_t kProductAt = 80;
constexpr std::size_t kIdentityText = 15;

const json* osDiskEntry(const json& machine, std::uint32_t disk) {
    const auto driver = machine.find("cacheDriver");
    if (driver == machine.end() || !driver->is_object()) {
        return nullptr;
    }
    const auto disks = driver->find("osDisks");
    if (disks == driver->end() || !disks->is_array()) {
        return nullptr;
    }
    for (const json& entry : *disks) {
        // The first entry naming the disk wins, so a later duplicate has no effect. An entry
        // without a number reads as 0xFFFFFFFF, which keeps it from passing for disk 0.
        if (entry.is_object() && entry.value("disk", 0xFFFFFFFFu) == disk) {
            return &entry;
        }
    }
    return nullptr;
}

typedef std::array<std::uint8_t, 4> Address;

// A missing field reads as four zeros, the same address putDescriptor shows for it in a list.
Address addressOf(const json& volume, const char* name) {
    Address address{};
    const auto field = volume.find(name);
    if (field != volume.end()) {
        for (std::size_t i = 0; i < 4; ++i) {
            address[i] = (*field)[i].get<std::uint8_t>();
        }
    }
    return address;
}

// The descriptor's address when it names a volume by SCSI address.
bool descriptorAddress(const std::uint8_t* descriptor, Address& address) {
    // The kind is tested first because the bytes at 8 are read as a SCSI address under kind 2
    // alone; on false, the caller's address is left unchanged.
    if (get32(descriptor) != kDescriptorKindScsiAddress) {
        return false;
    }
    std::copy_n(descriptor + kDescriptorAddress, 4, address.begin());
    return true;
}

// The disks the driver lists: those "osDisks" names that the machine has.
bool listedDisk(const MachineIndex& index, const Address& address) {
    const json& machine = index.machine();
    for (const OsDiskFact& disk : index.osDisks()) {
        // Both tests are needed: the index supplies the machine's disks and their SCSI addresses,
        // and the section decides which of them the driver knows.
        if (osDiskEntry(machine, disk.disk) != nullptr && osDiskScsiAddress(disk) == address) {
            return true;
        }
    }
    return false;
}

// The driver's status for a create of (cache, backend); 0 when it takes.
std::uint32_t createRefusal(const MachineIndex& index, const std::uint8_t* configuration, Address& cache,
                            Address& backend) {
    // The order of the checks decides which status a request with several faults gets: one
    // unlisted disk given as both volumes yields 87, not 2. Both addresses are filled in once this
    // test has passed, so the caller may use them after a 0.
    if (!descriptorAddress(configuration + kCacheDescriptor, cache) ||
        !descriptorAddress(configuration + kBackendDescriptor, backend) || cache == backend) {
        return kStatusInvalid;
    }
    if (!listedDisk(index, cache) || !listedDisk(index, backend)) {
        return kStatusNotFound;
    }
    const json* volumes = volumesOf(index.machine());
    if (volumes == nullptr) {
        return 0;
    }
    // Comes before the search for disks in use, so a full list answers 8 even when one of the
    // disks is also taken.
    if (volumes->size() >= kMaxVolumes) {
        return kStatusNoRoom;
    }
    for (const json& volume : *volumes) {
        // Compares both sides of a volume with both requested disks, since a disk may serve in one
        // volume and one role only: a disk that caches one volume cannot become the data disk of
        // another.
        for (const char* side : {"cache", "backend"}) {
            const Address taken = addressOf(volume, side);
            if (taken == cache || taken == backend) {
                return kStatusInUse;
            }
        }
    }
    return 0;
}

// [the data disk's port, path 1, the lowest target free there, LUN 0].
Address newVolumeAddress(const json* volumes, const Address& backend) {
    Address address{backend[0], 1, 0, 0};
    // With a data disk at [2, 0, 5, 0] and a volume already at [2, 1, 0, 0], target 0 is taken and
    // the result is [2, 1, 1, 0]. A create is refused from 64 volumes on, so one of the 256
    // targets is free and the loop ends at the break.
    for (unsigned target = 0; target < 256; ++target) {
        address[2] = static_cast<std::uint8_t>(target);
        bool taken = false;
        for (std::size_t i = 0; volumes != nullptr && i < volumes->size() && !taken; ++i) {
            taken = addressOf((*volumes)[i], "address") == address;
        }
        if (!taken) {
            break;
        }
    }
    return address;
}

// A create or delete on the machine; the driver's status, 0 when it took.
std::uint32_t changeVolumes(const MachineIndex& index, json& machine, std::uint32_t code, const std::uint8_t* request,
                            bool& changed) {
    // Any code other than a create is handled as a delete, so the caller must pass one of the two.
    // A refusal leaves both the machine and `changed` as they were.
    if (code == kCreateVolume) {
        // A create has no count field, so its configuration starts at byte 92, not at 96 as in a
        // list.
        const std::uint8_t* configuration = request + kHeaderSize;
        Address cache{}, backend{};
        // Runs before the first write to the JSON, because operator[] below would add a missing
        // list even for a create that is then refused.
        const std::uint32_t refusal = createRefusal(index, configuration, cache, backend);
        if (refusal != 0) {
            return refusal;
        }
        // A missing list comes back from operator[] as null and is turned into an array. The
        // section itself exists by now, since the disks were found in its "osDisks".
        json& volumes = machine["cacheDriver"]["acceleratedVolumes"];
        if (!volumes.is_array()) {
            volumes = json::array();
        }
        const Address address = newVolumeAddress(&volumes, backend);
        // Beyond the two addresses, the algorithm is the one value taken from the request, at byte
        // 92 + 216 = 308.
        volumes.push_back(json{{"address", address},
                               {"backend", backend},
                               {"cache", cache},
                               {"cacheLineSize", 64u},
                               {"state", 0u},
                               {"algorithm", get32(configuration + kAlgorithm)}});
        changed = true;
        return 0;
    }
    Address address{};
    if (!descriptorAddress(request + kDeleteDescriptor, address)) {
        return kStatusInvalid;
    }
    const auto driver = machine.find("cacheDriver");
    if (driver == machine.end() || !driver->is_object()) {
        return kStatusNotFound;
    }
    const auto volumes = driver->find("acceleratedVolumes");
    if (volumes != driver->end() && volumes->is_array()) {
        for (std::size_t i = 0; i < volumes->size(); ++i) {
            if (addressOf((*volumes)[i], "address") == address) {
                // Erasing shifts the later volumes down, so the loop must not go on; one delete
                // removes one volume, even if another has the same address.
                volumes->erase(i);
                changed = true;
                return 0;
            }
        }
    }
    return kStatusNotFound;
}

}  // namespace

// Looks at the request code alone, so true does not promise a change: cacheDriverControl may still
// reject the buffer or the driver refuse the request. Four bytes are enough to read the code.
bool cacheDriverMayChange(std::uint32_t controlCode, const void* in, std::uint32_t inLength) {
    if (controlCode != kCacheControlCode || in == nullptr || inLength < 4) {
        return false;
    }
    const std::uint32_t code = get32(static_cast<const std::uint8_t*>(in));
    return code == kCreateVolume || code == kDeleteVolume;
}

// False means the request is not handled here and `answer` is untouched. True means it was
// answered, which includes the failure for a buffer that is too small.
bool cacheDiskControl(const json& machine, std::uint32_t disk, std::uint32_t controlCode, void* out,
                      std::uint32_t outLength, ControlAnswer& answer) {
    const json* entry = osDiskEntry(machine, disk);
    if (entry == nullptr || (controlCode != kPartitionInfo && controlCode != kDriveGeometry && controlCode != kQueryProperty)) {
        return false;
    }
    const std::size_t size = controlCode == kPartitionInfo   ? kPartitionBytes
                             : controlCode == kDriveGeometry ? kGeometryBytes
                                                             : kDescriptorBytes;
    answer = ControlAnswer();
    if (out == nullptr || outLength < size) {
        answer.error = kErrorInsufficientBuffer;
        return true;
    }
    // Starts from zeros, so fields not set below read as zero and the identity texts end in a zero
    // byte.
    std::vector<std::uint8_t> reply(size, 0);
    if (controlCode == kPartitionInfo) {
        const std::uint64_t bytes = entry->value("sizeBytes", std::uint64_t{0});
        std::memcpy(reply.data() + 8, &bytes, sizeof bytes);
    } else if (controlCode == kDriveGeometry) {
        put32(reply.data() + 8, entry->value("mediaType", 12u));
    } else {
        const std::string vendor = entry->value("vendor", std::string("ZX"));
        const std::string product = entry->value("product", std::string("LOGICAL"));
        // The reply holds the offsets of its texts, at bytes 12 and 16, so a reader finds them
        // without knowing the layout.
        put32(reply.data() + 12, kVendorAt);
        put32(reply.data() + 16, kProductAt);
        std::copy_n(vendor.begin(), std::min(vendor.size(), kIdentityText), reply.begin() + kVendorAt);
        std::copy_n(product.begin(), std::min(product.size(), kIdentityText), reply.begin() + kProductAt);
    }
    std::memcpy(out, reply.data(), size);
    answer.ok = true;
    answer.returned = static_cast<std::uint32_t>(size);
    return true;
}

// An empty object counts as a driver; a value of another type does not.
bool cacheDriverPresent(const json& machine) {
    const auto driver = machine.find("cacheDriver");
    return driver != machine.end() && driver->is_object();
}

// Failure has two levels: a malformed request sets `answer.error`, while a refusal by the driver
// is a successful request with a status at byte 84. `changed` is set to true but never cleared, so
// the caller must initialise it.
ControlAnswer cacheDriverControl(const MachineIndex& index, json* writable, std::uint32_t controlCode,
                                 const void* in, std::uint32_t inLength, void* out, std::uint32_t outLength,
                                 bool& changed) {
    const json& machine = index.machine();
    ControlAnswer answer;
    if (controlCode != kCacheControlCode) {
        answer.error = kErrorInvalidFunction;
        return answer;
    }
    if (in == nullptr || out == nullptr || inLength < kHeaderSize || outLength < kHeaderSize) {
        answer.error = kErrorInvalidParameter;
        return answer;
    }
    // The input is copied before `out` is written, so both may be the same buffer.
    std::vector<std::uint8_t> request(static_cast<const std::uint8_t*>(in),
                                      static_cast<const std::uint8_t*>(in) + kHeaderSize);
    const std::uint32_t code = get32(request.data());
    // Without `writable`, a create or delete falls through to the test below and fails as an
    // invalid function.
    if ((code == kCreateVolume || code == kDeleteVolume) && writable != nullptr) {
        if (code == kCreateVolume && inLength < kCreateSize) {
            answer.error = kErrorInvalidParameter;
            return answer;
        }
        const std::vector<std::uint8_t> whole(static_cast<const std::uint8_t*>(in),
                                              static_cast<const std::uint8_t*>(in) + inLength);
        // A create naming an unlisted disk, for example, returns ok with 92 bytes and a 2 at byte
        // 84.
        put32(request.data() + 84, changeVolumes(index, *writable, code, whole.data(), changed));
        std::memcpy(out, request.data(), kHeaderSize);
        answer.ok = true;
        answer.returned = kHeaderSize;
        return answer;
    }
    if (code != kGetAllConfigurations) {
        answer.error = kErrorInvalidFunction;
        return answer;
    }
    const json* volumes = volumesOf(machine);
    const std::size_t count = volumes == nullptr ? 0 : volumes->size();
    // Two volumes need 96 + 2 * 232 = 560 bytes; a shorter buffer gets an error and no partial
    // list.
    const std::size_t size = kFirstConfiguration + count * kConfigurationSize;
    if (outLength < size) {
        answer.error = kErrorInsufficientBuffer;
        return answer;
    }
    std::vector<std::uint8_t> reply(size, 0);
    std::copy(request.begin(), request.end(), reply.begin());
    // The header was copied from the caller, so any status left in it has to be cleared.
    put32(reply.data() + 84, 0);
    put32(reply.data() + kCountOffset, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const json& volume = (*volumes)[i];
        // The second configuration (i = 1) starts at 96 + 232 = 328.
        std::uint8_t* configuration = reply.data() + kFirstConfiguration + i * kConfigurationSize;
        putDescriptor(configuration + kCacheDescriptor, volume, "cache");
        putDescriptor(configuration + kBackendDescriptor, volume, "backend");
        putDescriptor(configuration + kAcceleratedDescriptor, volume, "address");
        put32(configuration + kAlgorithm, numberOf(volume, "algorithm"));
        put32(configuration + kCacheLineSize, numberOf(volume, "cacheLineSize"));
        put32(configuration + kState, numberOf(volume, "state"));
    }
    std::memcpy(out, reply.data(), size);
    answer.ok = true;
    answer.returned = static_cast<std::uint32_t>(size);
    return answer;
}

void validateCacheDriver(const json& machine, const std::string& file) {
    const auto driver = machine.find("cacheDriver");
    if (driver == machine.end()) {
        return;
    }
    // Later checks use a value as if the earlier ones had passed, so a call to bad() must not
    // return.
    auto bad = [&](const std::string& field, const std::string& what) {
        throwFieldError(file, field, what);
    };
    if (!driver->is_object()) {
        bad("cacheDriver", "must be an object");
    }
    if (const auto disks = driver->find("osDisks"); disks != driver->end()) {
        if (!disks->is_array()) {
            bad("cacheDriver.osDisks", "must be an array");
        }
        for (std::size_t i = 0; i < disks->size(); ++i) {
            const json& disk = (*disks)[i];
            const std::string path = "cacheDriver.osDisks[" + std::to_string(i) + "]";
            if (!disk.is_object() || !disk.contains("disk")) {
                bad(path, "must be an object naming its disk");
            }
            for (const char* name : {"disk", "mediaType"}) {
                // Reads 64 bits before comparing, since a 32-bit read would cut a larger number
                // down and let it pass. The contains() test must come first: operator[] on a
                // constant object requires the key to exist.
                if (disk.contains(name) &&
                    (!disk[name].is_number_unsigned() || disk[name].get<std::uint64_t>() > 0xFFFFFFFFu)) {
                    bad(path + "." + name, "must be a whole number from 0 to 4294967295");
                }
            }
            if (disk.contains("sizeBytes") && !disk["sizeBytes"].is_number_unsigned()) {
                bad(path + ".sizeBytes", "must be a whole number");
            }
            for (const char* name : {"vendor", "product"}) {
                // The limit matches the room cacheDiskControl has for each text, so an accepted
                // text is not shortened there.
                if (disk.contains(name) && (!disk[name].is_string() || disk[name].get<std::string>().size() > kIdentityText)) {
                    bad(path + "." + name, "must be a text of at most 15 characters");
                }
            }
        }
    }
    const json* volumes = volumesOf(machine);
    if (volumes == nullptr) {
        return;
    }
    if (!volumes->is_array() || volumes->size() > kMaxVolumes) {
        bad("cacheDriver.acceleratedVolumes", "must be an array of at most 64 volumes");
    }
    for (std::size_t i = 0; i < volumes->size(); ++i) {
        const json& volume = (*volumes)[i];
        const std::string path = "cacheDriver.acceleratedVolumes[" + std::to_string(i) + "]";
        if (!volume.is_object()) {
            bad(path, "must be an object");
        }
        for (const char* name : {"address", "backend", "cache"}) {
            const auto address = volume.find(name);
            if (address == volume.end()) {
                continue;
            }
            // `fine` also guards the loop, so elements are not indexed unless the value is an
            // array of four, and the loop stops at the first bad one.
            bool fine = address->is_array() && address->size() == 4;
            for (std::size_t b = 0; fine && b < 4; ++b) {
                fine = (*address)[b].is_number_unsigned() && (*address)[b].get<std::uint64_t>() <= 255;
            }
            if (!fine) {
                bad(path + "." + name, "must be an array of four bytes");
            }
        }
        for (const char* name : {"cacheLineSize", "state", "algorithm"}) {
            const auto value = volume.find(name);
            if (value != volume.end() &&
                (!value->is_number_unsigned() || value->get<std::uint64_t>() > 0xFFFFFFFFu)) {
                bad(path + "." + name, "must be a whole number from 0 to 4294967295");
            }
        }
    }
}

}  // namespace Emulator
