/*
 * Links the logical drives of the array controllers to the disks and volumes Windows shows for
 * them. A process-wide VolumeMap lists the PhysicalDrive devices, asks them for their
 * identification page when a search needs it, and records which volumes start on which disk and
 * where these are mounted. The logical-drive handlers at the end turn a drive's 16-byte identifier
 * into hex text, find the disk that answers with the same text, and read path, address, mount
 * state and extents from the map. Callers get the map through instance() first and take MapLock
 * second, because instance() is what creates a missing mutex. The map is a snapshot: rebuild()
 * renews it and forget() empties it until the next rebuild.
 */
#include "platform/windows/backend/volume_map.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/device/reenumeration_lock.h"
#include "driver/api/dexmo_api.h"
#include "platform/win32_api.h"
#include "platform/windows/hardware/drives.h"
#include "platform/windows/os/windows_os.h"

namespace OperatingSystem {

namespace {

constexpr DWORD kDosDeviceListLength = 65535;
// Size of the 64-bit SCSI_PASS_THROUGH_DIRECT header: the CDB field starts at 36, takes 16 bytes
// up to 52, and padding to 8-byte alignment gives 56. The offsets written in
// ScsiDisk::sendScsiRequest hold for that 64-bit layout only.
constexpr std::uint32_t kPassThroughHeader = 56;
constexpr std::uint32_t kPassThroughBlock = 96;
// The sense area lies behind the header within the same block: 60 + 32 = 92, which fits in the 96
// bytes of kPassThroughBlock. Change these three values together.
constexpr std::uint32_t kSenseOffset = 60;
constexpr std::uint32_t kSenseArea = 32;
constexpr std::uint32_t kVpdLength = 255;
constexpr std::uint32_t kVolumeNameLength = 260;
// Room for the 8-byte head and 42 extents of 24 bytes (8 + 42 * 24 = 1016). For a volume with more
// extents the query fails, and scanVolumes leaves that volume out.
constexpr std::uint32_t kDiskExtentsAnswer = 1024;
constexpr std::size_t kDiskPathPrefix = 17;  // "\\.\PhysicalDrive"
// The path field fills bytes 0 to 23 of the drive record, right before the flags at 24. After the
// 17-character prefix, 7 digits fit; a path that fills the field has no terminator, so drivePath
// reads it with a bound.
constexpr std::size_t kDrivePathField = 24;

std::uint8_t* bytesOf(_DEXMO_DRIVE_INFO& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

// The physical drives of the DOS device names, as paths, in listed order.
// Every rediscovery lists them: the names are looked at where the answer
// holds them, and only the drives' paths are made.
// The paths fill `paths` from its start, reusing the strings already there:
// the list is read at every rebuild and nearly always the same.
void listPhysicalDrivePaths(const char* list, DWORD length, std::vector<std::string>& paths) {
    static const char kPrefix[] = "PhysicalDrive";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    std::size_t count = 0;
    // The list is a run of NUL-terminated names closed by an empty one. With "C:",
    // "PhysicalDrive0" and the end mark, `at` goes 0, 3, 18 and stops on the NUL there. A failed
    // query gives length 0, so the loop does not run and the resize below leaves no paths.
    for (DWORD at = 0; at < length && list[at] != '\0';) {
        const std::size_t size = strnlen(list + at, length - at);
        if (size >= kPrefixLength && std::memcmp(list + at, kPrefix, kPrefixLength) == 0) {
            if (count == paths.size()) {
                paths.emplace_back();
                paths.back().reserve(4 + size);
            }
            paths[count].assign("\\\\.\\").append(list + at, size);
            ++count;
        }
        at += static_cast<DWORD>(size) + 1;
    }
    // Drops the paths left over from a longer earlier list; without this, removed drives would
    // stay listed.
    paths.resize(count);
}

// The 16 bytes a 32-digit hex text spells; false for any other text.
bool bytesOfHex(const std::string& text, std::uint8_t (&bytes)[16]) {
    if (text.size() != 32) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2X", &value) != 1) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

template <class F>
F entry(HMODULE module, const char* name) {
    // A missing export comes back as null and stays null through both casts, which is what
    // loadVolumeFunctions tests for.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

Mutex* mapMutex() {
    return volumeMapMutexReference().get();
}

// Holds the map mutex for a scope. The pointer is read once, so the unlock goes to the mutex that
// was locked even if the shared reference changes meanwhile. With no mutex set, the scope runs
// unlocked.
class MapLock {
public:
    MapLock() : mutex_(mapMutex()) {
        if (mutex_ != nullptr) {
            mutex_->lock();
        }
    }
    ~MapLock() {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
    }
    // A copy would unlock the same mutex a second time.
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    Mutex* mutex_;
};

// Null for a drive of another class as well as for a null drive; callers then go on with zeroed
// identity fields.
Hardware::WindowsLogicalDrive* windowsDrive(Hardware::DefaultLogicalDrive* drive) {
    return dynamic_cast<Hardware::WindowsLogicalDrive*>(drive);
}

// The drive-information read through the drive's request chain.
DexmoStatus chainDriveInfo(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& record) {
    typedef ReadOp<Hardware::DefaultLogicalDrive, _DEXMO_DRIVE_INFO> Reader;
    Reader* reader = drive != nullptr ? drive->findInChainKept<Reader>() : nullptr;
    if (reader == nullptr) {
        return kDXSErrUnsupported;
    }
    return reader->read(drive, record);
}

std::string drivePath(const _DEXMO_DRIVE_INFO& record) {
    return std::string(record.devicePath, strnlen(record.devicePath, kDrivePathField));
}

}  // namespace

// ---- ScsiDisk ---------------------------------------------------------------------------

DexmoStatus ScsiDisk::sendScsiRequest(std::uint32_t direction, _DEXMO_SCSI_REQUEST* request) {
    // The CDB field of the pass-through header holds 16 bytes, so a longer CDB would run over what
    // follows it.
    if (request == nullptr || request->cdbLength > 16 || (request->cdb == nullptr && request->cdbLength > 0)) {
        return kDXSErrInvalidParameter;
    }
    // The disk is opened anew for each request and closed before returning, so no handle outlives
    // the call.
    HANDLE device = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return kDXSErrDriver;
    }
    const DefaultWindowsOs::Consts& consts = defaultConstants();
    std::uint8_t block[kPassThroughBlock] = {};
    const std::uint16_t headerLength = kPassThroughHeader;
    std::memcpy(block, &headerLength, 2);
    block[6] = request->cdbLength;
    // The smaller of the caller's sense buffer and the 32-byte area; 0 without a buffer. The same
    // length bounds the copy back, so a caller offering 18 bytes gets at most 18 written.
    const std::uint32_t senseLength = std::min<std::uint32_t>(request->senseBuffer != nullptr ? request->senseLength : 0, kSenseArea);
    block[7] = static_cast<std::uint8_t>(senseLength);
    block[8] = direction == 1 ? consts.dataIn : consts.dataOut;
    std::memcpy(block + 12, &request->dataLength, 4);
    // A timeout outside 1 to 65535 seconds becomes 65535: both 0 and 70000 do, while 30 stays 30.
    const std::uint32_t timeout =
        request->timeout >= 1 && request->timeout <= 65535 ? static_cast<std::uint32_t>(request->timeout) : 65535;
    std::memcpy(block + 16, &timeout, 4);
    // The block carries the address of the caller's buffer, not the data, so the buffer must stay
    // valid until DeviceIoControl returns.
    void* data = request->dataBuffer;
    std::memcpy(block + 24, &data, sizeof(data));
    const std::uint32_t senseOffset = kSenseOffset;
    std::memcpy(block + 32, &senseOffset, 4);
    if (request->cdbLength > 0) {
        std::memcpy(block + 36, request->cdb, request->cdbLength);
    }
    DWORD returned = 0;
    const BOOL sent = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, block, sizeof(block), block, sizeof(block),
                                      &returned, nullptr);
    if (sent) {
        if (senseLength > 0) {
            std::memcpy(request->senseBuffer, block + kSenseOffset, senseLength);
        }
        // The driver returns the SCSI status and the disk's address in the header it was sent. The
        // address is kept in the object as a by-product, which is how askIdentity learns it.
        request->scsiStatus = block[2];
        pathId = block[3];
        targetId = block[4];
        lun = block[5];
    }
    CloseHandle(device);
    // Success means only that the driver carried the request; a command the disk refused shows in
    // scsiStatus, which the caller must check too.
    return sent ? kDXSInfoNoErr : kDXSErrDriver;
}

DexmoStatus ScsiDisk::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    if (info != nullptr) {
        *info = {0, 0, 0};
    }
    return kDXSInfoNoErr;
}

// Upper-case digits, high half first: 0x5F gives "5F". findDisk compares these texts exactly, so
// the wanted identifier and the disk's answer must both be formed here.
std::string hexOf16(const std::uint8_t* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string readDeviceIdentifier(ScsiDevice& device) {
    // INQUIRY with the vital-product-data bit set, for page 0x83 (device identification), with
    // room for 255 bytes.
    std::uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00};
    std::uint8_t page[kVpdLength] = {};
    _DEXMO_SCSI_REQUEST request;
    // Zeroing matters beyond the unset inputs: ScsiDisk::sendScsiRequest never writes
    // commandStatus, so the check below would otherwise read an undefined value.
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = page;
    request.dataLength = sizeof(page);
    // Byte 3 is the low byte of the page length and byte 7 the length of the first identifier,
    // whose bytes start at 8. When either is 0 there is nothing to compare, and the empty text
    // returned can never equal a 32-digit identifier.
    if (device.sendScsiRequest(1, &request) != kDXSInfoNoErr || request.scsiStatus != 0 || request.commandStatus != 0 ||
        page[3] == 0 || page[7] == 0) {
        return std::string();
    }
    return hexOf16(page + 8);
}

OsDiskMatch findOsDisk(const std::uint8_t (&identifier)[16]) {
    // instance() has to come before the lock: MapLock reads the mutex when it is made, and on
    // first use instance() is what creates it.
    VolumeMap& map = VolumeMap::instance();
    MapLock hold;
    return map.findDisk(hexOf16(identifier));
}

// ---- VolumeMap -------------------------------------------------------------------------

VolumeMap& VolumeMap::instance() {
    static VolumeMap* map = nullptr;
    static std::once_flag once;
    // The first rebuild runs in the constructor, within call_once, so other threads wait here
    // until the map is filled. Nothing called from that constructor may call instance() again, or
    // it would wait for itself.
    std::call_once(once, [] {
        map = new VolumeMap;
        if (!volumeMapMutexReference().get()) {
            if (OsInterface* os = OperatingSystem::instance()) {
                volumeMapMutexReference() = os->createMutex();
            }
        }
    });
    return *map;
}

VolumeMap::VolumeMap() {
    // Must precede rebuild(), which scans the volumes only if functionsFound_ is set.
    loadVolumeFunctions();
    rebuild();
}

void VolumeMap::loadVolumeFunctions() {
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof(version));
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version) || version.dwMajorVersion < 5) {
        return;
    }
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) {
        return;
    }
    getVolumeNameForMountPoint_ = entry<GetVolumeNameForMountPoint>(kernel32, "GetVolumeNameForVolumeMountPointA");
    findMountPointClose_ = entry<FindClose>(kernel32, "FindVolumeMountPointClose");
    findFirstMountPoint_ = entry<FindFirstMountPoint>(kernel32, "FindFirstVolumeMountPointA");
    findNextMountPoint_ = entry<FindNextVolume>(kernel32, "FindNextVolumeMountPointA");
    findFirstVolume_ = entry<FindFirstVolume>(kernel32, "FindFirstVolumeA");
    findNextVolume_ = entry<FindNextVolume>(kernel32, "FindNextVolumeA");
    findVolumeClose_ = entry<FindClose>(kernel32, "FindVolumeClose");
    deleteMountPoint_ = entry<DeleteMountPoint>(kernel32, "DeleteVolumeMountPointA");
    setMountPoint_ = entry<SetMountPoint>(kernel32, "SetVolumeMountPointA");
    // All nine or nothing: the scan calls these pointers without testing them one by one. If one
    // is missing, disks are still listed and identified, but they get no extents.
    functionsFound_ = getVolumeNameForMountPoint_ && findMountPointClose_ && findFirstMountPoint_ && findNextMountPoint_ &&
                      findFirstVolume_ && findNextVolume_ && findVolumeClose_ && deleteMountPoint_ && setMountPoint_;
}

void VolumeMap::rebuild() {
    // Every rediscovery rebuilds the map; the disks seldom change in between,
    // so when the list is the one already held its entries are kept and only
    // emptied of their extents (the numbers come from the paths alone).
    std::vector<std::string>& previous = previousDrives_;
    // After the swap `previous` holds the last list, and physicalDrives_ the older one, whose
    // strings the new listing overwrites and reuses.
    previous.swap(physicalDrives_);
    listPhysicalDrives();
    if (physicalDrives_ == previous) {
        for (auto& [path, disk] : disks_) {
            disk.extents.clear();
        }
    } else {
        disks_.clear();
        addDiskEntries();
    }
    const std::uint64_t walk = Core::CurrentWalkMark();
    const std::uint64_t change = DexmoChangeMark();
    if (physicalDrives_ != previous) {
        // A drive listed before keeps what it answered, to be confirmed
        // before it is used; only a path new to the list is asked outright.
        // Dropping them all made every logical drive made ask each OS disk
        // of every controller again.
        std::map<std::string, DiskIdentity> kept;
        for (std::size_t i = 0; i < previous.size() && i < identities_.size(); ++i) {
            kept.emplace(previous[i], identities_[i]);
        }
        // identities_ runs parallel to physicalDrives_, index by index, so it is resized with
        // every changed list. If the list goes from drives 0, 1 to 0, 2, drive 0 keeps its answer
        // unconfirmed and drive 2 starts unasked.
        identities_.assign(physicalDrives_.size(), DiskIdentity());
        for (std::size_t i = 0; i < physicalDrives_.size(); ++i) {
            const auto found = kept.find(physicalDrives_[i]);
            if (found != kept.end()) {
                identities_[i] = found->second;
                identities_[i].confirmed = false;
            }
        }
    } else if (walk == 0 || walk != identitiesWalk_ || change != identitiesChange_) {
        for (DiskIdentity& identity : identities_) {
            identity.confirmed = false;
        }
    }
    identitiesWalk_ = walk;
    identitiesChange_ = change;
    if (functionsFound_) {
        scanVolumes();
    }
}

void VolumeMap::listPhysicalDrives() {
    // Not zeroed first: only the part the query answers is read.
    if (!dosDeviceList_) {
        dosDeviceList_.reset(new char[kDosDeviceListLength]);
    }
    // Returns 0 on failure, a buffer that is too small included; the map then lists no drives.
    const DWORD length = QueryDosDeviceA(nullptr, dosDeviceList_.get(), kDosDeviceListLength);
    listPhysicalDrivePaths(dosDeviceList_.get(), length, physicalDrives_);
}

std::int32_t diskNumberOfPath(const std::string& path) {
    // Skips the 17-character prefix, so "\\.\PhysicalDrive12" gives 12. A path no longer than the
    // prefix gives 0, and numbers beyond 32 bits are clamped instead of wrapping.
    const long long number = std::strtoll(path.c_str() + std::min(path.size(), kDiskPathPrefix), nullptr, 10);
    return static_cast<std::int32_t>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, number)));
}

void VolumeMap::addDiskEntries() {
    for (const std::string& path : physicalDrives_) {
        const auto added = disks_.try_emplace(path);
        if (added.second) {  // a path already present stays
            added.first->second.number = diskNumberOfPath(path);
        }
    }
}

// Asks one disk for its identifier and address. The address is valid only after
// readDeviceIdentifier has sent its request, hence the order. A disk that fails to answer also
// counts as asked and confirmed, with an empty identifier, so it is not tried again at every
// search.
void VolumeMap::askIdentity(std::size_t index) {
    DiskIdentity& identity = identities_[index];
    ScsiDisk disk(physicalDrives_[index]);
    identity.identifier = readDeviceIdentifier(disk);
    identity.pathId = disk.pathId;
    identity.targetId = disk.targetId;
    identity.lun = disk.lun;
    identity.asked = true;
    identity.confirmed = true;
}

// Identities kept from an earlier walk over the same drives are asked again
// only where they matter: the drive that held the wanted identifier is asked
// whether it still does, and when no drive is found every kept identity is
// asked afresh, so a drive that took the identifier over is still found.
OsDiskMatch VolumeMap::findDisk(const std::string& wanted) {
    // The first pass is the cheap one: it asks only disks never asked and the kept one that claims
    // the wanted identifier. Say disk 0 held X and disk 1 held Y, both unconfirmed, and they have
    // swapped: a search for X asks disk 0, gets Y and finds nothing, so disk 1 is marked unasked
    // and the second pass finds X there.
    OsDiskMatch match = scanForDisk(wanted);
    if (!match.path.empty()) {
        return match;
    }
    bool unconfirmed = false;
    for (DiskIdentity& identity : identities_) {
        if (identity.asked && !identity.confirmed) {
            identity.asked = false;
            unconfirmed = true;
        }
    }
    return unconfirmed ? scanForDisk(wanted) : match;
}

OsDiskMatch VolumeMap::scanForDisk(const std::string& wanted) {
    OsDiskMatch match;
    for (std::size_t i = 0; i < physicalDrives_.size(); ++i) {
        DiskIdentity& identity = identities_[i];
        // The comparison after this uses the fresh answer, so a kept identifier is never returned
        // as a match without being confirmed first.
        if (!identity.asked || (!identity.confirmed && identity.identifier == wanted)) {
            askIdentity(i);
        }
        if (identity.identifier != wanted) {
            continue;
        }
        const std::string& path = physicalDrives_[i];
        int number = 0;
        std::sscanf(path.c_str() + std::min<std::size_t>(path.size(), 4), "PhysicalDrive%d", &number);
        match.diskNumber = number;
        match.path = path;
        match.pathId = identity.pathId;
        match.targetId = identity.targetId;
        match.lun = identity.lun;
        // The first disk in listed order wins if several answer with the same identifier.
        break;
    }
    return match;
}

bool VolumeMap::isNotFloppyVolume(const std::string& volumeName) {
    // Compares volume names, so the floppy volumes are recognised before scanVolumes opens them.
    for (const char* floppy : {"A:\\", "B:\\"}) {
        char name[kVolumeNameLength] = {};
        if (getVolumeNameForMountPoint_(floppy, name, sizeof(name)) && volumeName == name) {
            return false;
        }
    }
    return true;
}

void VolumeMap::scanVolumes() {
    char volumeName[kVolumeNameLength] = {};
    void* walk = findFirstVolume_(volumeName, sizeof(volumeName));
    if (walk == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::string name(volumeName, strnlen(volumeName, sizeof(volumeName)));
        if (!isNotFloppyVolume(name) || name.empty()) {
            // In this do-while, `continue` goes to the findNextVolume_ condition, so a skipped
            // volume still advances the walk.
            continue;
        }
        // Without the trailing backslash the name opens the volume itself; with it, it would mean
        // the root folder. The extent keeps the full name, because setMountPath compares it with
        // names that end in the backslash.
        const std::string device = name.back() == '\\' ? name.substr(0, name.size() - 1) : name;
        HANDLE volume = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (volume == INVALID_HANDLE_VALUE) {
            continue;
        }
        std::uint8_t answer[kDiskExtentsAnswer] = {};
        DWORD returned = 0;
        // 32 bytes are the 8-byte head plus one 24-byte extent: the count is at 0, then the disk
        // number at 8, the start at 16 and the length at 24.
        if (DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, answer, sizeof(answer), &returned,
                            nullptr) &&
            returned >= 32) {
            std::uint32_t count = 0;
            std::uint32_t diskNumber = 0;
            VolumeExtent extent;
            std::memcpy(&count, answer, 4);
            std::memcpy(&diskNumber, answer + 8, 4);
            std::memcpy(&extent.startOffset, answer + 16, 8);
            std::memcpy(&extent.length, answer + 24, 8);
            extent.volumeName = name;
            if (count >= 1) {
                // Only the first extent counts: a spanned volume shows on its first disk.
                for (auto& [path, disk] : disks_) {
                    if (disk.number == static_cast<std::int32_t>(diskNumber)) {
                        disk.extents.push_back(extent);
                        break;
                    }
                }
            }
        }
        CloseHandle(volume);
    } while (findNextVolume_(walk, volumeName, sizeof(volumeName)));
    findVolumeClose_(walk);

    // Has to follow the volume walk, since mount paths are attached to extents already recorded.
    assignMountPaths();
    for (auto& [path, disk] : disks_) {
        // Sorting comes before numbering, so an index tells the position on the disk: extents
        // found at offsets 500 and 100 get the indexes 1 and 0.
        std::stable_sort(disk.extents.begin(), disk.extents.end(),
                         [](const VolumeExtent& a, const VolumeExtent& b) { return a.startOffset < b.startOffset; });
        for (std::size_t i = 0; i < disk.extents.size(); ++i) {
            disk.extents[i].index = static_cast<std::int32_t>(i);
        }
    }
}

void VolumeMap::assignMountPaths() {
    const DWORD present = GetLogicalDrives();
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        // Bit 0 stands for A, so C is bit 2; a mask of 0x0C means that C and D are present.
        if (((present >> (letter - 'A')) & 1) == 0) {
            continue;
        }
        const std::string root = std::string(1, letter) + ":\\";
        if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED) {
            continue;
        }
        setMountPath(root);
        char folder[kVolumeNameLength] = {};
        void* walk = findFirstMountPoint_(root.c_str(), folder, sizeof(folder));
        if (walk == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            // The folder comes relative to the root and ends in a backslash, the form the
            // volume-name query requires.
            setMountPath(root + std::string(folder, strnlen(folder, sizeof(folder))));
        } while (findNextMountPoint_(walk, folder, sizeof(folder)));
        findMountPointClose_(walk);
    }
}

void VolumeMap::setMountPath(const std::string& path) {
    char name[kVolumeNameLength] = {};
    if (!getVolumeNameForMountPoint_(path.c_str(), name, sizeof(name))) {
        return;
    }
    for (auto& [diskPath, disk] : disks_) {
        for (VolumeExtent& extent : disk.extents) {
            if (extent.volumeName == name) {
                extent.mountPath = path;
            }
        }
    }
}

// Copies at most kMostExtentsListed extents, lowest offsets first. For an unknown path, the empty
// one included, it returns false and leaves `extents` as it was, so callers pass in an empty
// vector.
bool VolumeMap::extentsOf(const std::string& diskPath, std::vector<VolumeExtent>& extents) const {
    const auto found = disks_.find(diskPath);
    if (found == disks_.end()) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(found->second.extents.size(), kMostExtentsListed);
    extents.assign(found->second.extents.begin(), found->second.extents.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

void refreshVolumeMapLocked() {
    VolumeMap& map = VolumeMap::instance();
    MapLock hold;
    map.rebuild();
}

void VolumeMap::forget() {
    // Swapping with empty containers releases their memory, which clear() need not do. List,
    // identities and disks must go together: with the list kept, the next rebuild would see no
    // change, leave disks_ empty, and scanForDisk would index into an empty identities_.
    std::vector<std::string>().swap(physicalDrives_);
    std::vector<std::string>().swap(previousDrives_);
    dosDeviceList_.reset();
    std::vector<DiskIdentity>().swap(identities_);
    std::map<std::string, Disk>().swap(disks_);
    identitiesWalk_ = 0;
    identitiesChange_ = 0;
}

void forgetVolumeMap() {
    VolumeMap& map = VolumeMap::instance();
    MapLock hold;
    map.forget();
}

// ---- Logical-drive handlers ---------------------------------------------------------------

DexmoStatus readLogicalDriveInfo(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& record) {
    std::memset(&record, 0, sizeof(record));
    if (drive == nullptr) {
        return kDXSErrDriver;
    }
    // Once made, the record is answered from the drive's context, with no request to the drive and
    // no look at the map.
    if (LogicalDriveInfo* cached = drive->findContext<LogicalDriveInfo>()) {
        record = cached->info;
        return kDXSInfoNoErr;
    }
    Hardware::WindowsLogicalDrive* logical = windowsDrive(drive);
    std::uint8_t identifier[16] = {};
    std::uint8_t product[16] = {};
    std::uint8_t enclosure[8] = {};
    std::uint8_t external = 0;
    if (logical != nullptr) {
        logical->uniqueIdentifier(identifier);
        logical->productIdentification(product);
        logical->enclosureIdentifier(enclosure);
        external = logical->external();
    }
    // A first byte of 0 is taken to mean that the drive has no identifier at hand. The page's
    // answer replaces it only if it is a full 32-digit text; a failed read gives an empty text and
    // changes nothing.
    if (identifier[0] == 0) {
        // The drive's own device-identification page, asked through its controller.
        LogicalDriveBinding adapter(drive->self());
        std::uint8_t fromPage[16] = {};
        if (bytesOfHex(readDeviceIdentifier(adapter), fromPage)) {
            std::memcpy(identifier, fromPage, sizeof(identifier));
        }
    }
    const OsDiskMatch match = findOsDisk(identifier);
    // The record is filled by byte offset: path 0 to 23, flags 24, identifier 26, product 42,
    // enclosure 58, external 66, then disk number and address from 323. These offsets must match
    // _DEXMO_DRIVE_INFO.
    std::uint8_t* bytes = bytesOf(record);
    std::memcpy(bytes, match.path.data(), std::min(match.path.size(), kDrivePathField));
    std::memcpy(bytes + 26, identifier, 16);
    std::memcpy(bytes + 42, product, 16);
    std::memcpy(bytes + 58, enclosure, 8);
    bytes[66] = external;
    bytes[323] = static_cast<std::uint8_t>(match.diskNumber);
    bytes[324] = static_cast<std::uint8_t>(match.pathId);
    bytes[325] = static_cast<std::uint8_t>(match.targetId);
    bytes[326] = static_cast<std::uint8_t>(match.lun);
    std::uint16_t flags = 0;
    {
        // A scope of its own, so the lock is released before the record is stored. findOsDisk
        // above took and released the lock separately.
        VolumeMap& map = VolumeMap::instance();
        MapLock hold;
        std::vector<VolumeExtent> extents;
        if (map.extentsOf(match.path, extents)) {
            for (const VolumeExtent& extent : extents) {
                if (!extent.mountPath.empty()) {
                    // Bit 0 says that at least one listed extent is mounted;
                    // deregisterLogicalDrive refuses on it.
                    flags |= 1;
                }
            }
        }
    }
    std::memcpy(bytes + 24, &flags, sizeof(flags));
    drive->setContext(new LogicalDriveInfo(record));
    return kDXSInfoNoErr;
}

DexmoStatus readLogicalDriveAddress(Hardware::DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    if (drive == nullptr || drive->findContext<LogicalDriveInfo>() != nullptr) {
        return kDXSInfoNoErr;
    }
    std::uint8_t identifier[16] = {};
    if (Hardware::WindowsLogicalDrive* logical = windowsDrive(drive)) {
        logical->uniqueIdentifier(identifier);
    }
    // Uses only the identifier the drive object holds; unlike readLogicalDriveInfo, it does not
    // ask for the identification page.
    const OsDiskMatch match = findOsDisk(identifier);
    address.pathId = static_cast<std::uint8_t>(match.pathId);
    address.targetId = static_cast<std::uint8_t>(match.targetId);
    address.lun = static_cast<std::uint8_t>(match.lun);
    return kDXSInfoNoErr;
}

// Gives a verdict and changes nothing itself: an error if a volume on the disk is mounted or the
// record cannot be read, success otherwise.
DexmoStatus deregisterLogicalDrive(Hardware::DefaultLogicalDrive* drive) {
    _DEXMO_DRIVE_INFO record;
    // Without the drive information nothing says the disk is free of volumes.
    if (chainDriveInfo(drive, record) != kDXSInfoNoErr) {
        return kDXSErrDriver;
    }
    std::uint16_t flags = 0;
    std::memcpy(&flags, bytesOf(record) + 24, sizeof(flags));
    return (flags & 1) != 0 ? kDXSErrDriver : kDXSInfoNoErr;
}

DexmoStatus discoverDiskExtents(Hardware::DefaultLogicalDrive* drive, std::uint32_t classCode,
                                ManageableDeviceList& children) {
    if (classCode != DX_CLASS_DISK_EXTENT) {
        return kDXSInfoNoErr;
    }
    _DEXMO_DRIVE_INFO record;
    // Read before the lock is taken, since readLogicalDriveInfo takes the map lock itself. A drive
    // without a record simply has no extents; discovery still succeeds.
    if (chainDriveInfo(drive, record) != kDXSInfoNoErr) {
        return kDXSInfoNoErr;
    }
    VolumeMap& map = VolumeMap::instance();
    MapLock hold;
    std::vector<VolumeExtent> extents;
    // The path in the record is the key into the map. If no OS disk matched, it is empty,
    // `extents` stays empty and no children are added.
    map.extentsOf(drivePath(record), extents);
    for (const VolumeExtent& extent : extents) {
        auto* node = new Hardware::WindowsDiskExtent(ContextRef(), drive->self(), extent.index, extent.startOffset,
                                                     extent.length);
        ChainRef reference(node);
        if (!extent.mountPath.empty()) {
            node->addMountPath(extent.mountPath);
        }
        children.push_back(new DiskExtentBinding(reference));
    }
    return kDXSInfoNoErr;
}

}  // namespace OperatingSystem
