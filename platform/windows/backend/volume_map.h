#pragma once

// Links a logical drive to the operating system's disk that presents it:
// the disk whose device-identification page carries the drive's 16-byte
// identifier. Answers the logical-drive requests only the operating system
// can answer (OS disk, SCSI address, volumes on it, its extents), refuses to
// deregister a drive that holds volumes, and keeps the process-wide map of
// OS disks and their volume extents. The operating-system object serves its
// logical-drive handlers with the functions here.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/chain/routing.h"
#include "driver/marshal/manageable_device.h"

namespace OperatingSystem {

// An OS disk ("\\.\PhysicalDriveN") reached with SCSI pass-through direct.
class ScsiDisk : public ScsiDevice {
public:
    explicit ScsiDisk(std::string deviceName) : name(std::move(deviceName)) {}
    // Direction 1 reads from the device, any other value writes to it.
    // 0 when the call was made (the SCSI status is the caller's to judge),
    // kDXSErrDriver when the device did not open or the call failed.
    DexmoStatus sendScsiRequest(std::uint32_t direction, _DEXMO_SCSI_REQUEST* request) override;
    // 0 and three zero bytes.
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    std::string name;
    std::uint8_t pathId = 0;
    std::uint8_t targetId = 0;
    std::uint8_t lun = 0;
};

// Each byte as two upper-case hex digits, in order.
std::string hexOf16(const std::uint8_t* bytes);

// The disk number of a "\\.\PhysicalDriveN" path, read as the platform's
// strtol reads it into its 32-bit long: a number out of range stops at the
// limit rather than wrapping onto another disk's number.
std::int32_t diskNumberOfPath(const std::string& path);

// The first designator of the device-identification page as 32 hex digits;
// empty when the device does not answer it.
std::string readDeviceIdentifier(ScsiDevice& device);

struct OsDiskMatch {
    std::string path;
    std::int32_t diskNumber = 0;
    std::int32_t pathId = 0;
    std::int32_t targetId = 0;
    std::int32_t lun = 0;
};

// The OS disk whose device-identification page carries `identifier`, searched
// in listed order; through the volume map, which asks each disk once per rebuild
// and, over the same disks, only confirms what it kept from an earlier one.
OsDiskMatch findOsDisk(const std::uint8_t (&identifier)[16]);

struct VolumeExtent {
    std::int32_t index = 0;
    std::string volumeName;  // with its trailing backslash
    std::string mountPath = "Unknown";
    std::int64_t startOffset = 0;
    std::int64_t length = 0;
};

constexpr std::uint32_t kMostExtentsListed = 128;

class VolumeMap {
public:
    // Built, scanned and given its mutex once per process.
    static VolumeMap& instance();

    // Callers hold the volume-map mutex around these.
    void rebuild();
    // False when the disk path is not in the map; at most 128 extents.
    bool extentsOf(const std::string& diskPath, std::vector<VolumeExtent>& extents) const;

    bool volumeFunctionsFound() const { return functionsFound_; }

    // The first physical drive, in listed order, whose identifier (32 hex
    // digits) is `wanted`; empty path and zero address when none is. Each
    // drive's identifier is read once and kept until the next rebuild: a
    // rediscovery rebuilds the map, so a changed drive is read afresh then,
    // while the logical drives of one walk do not each ask every drive again.
    OsDiskMatch findDisk(const std::string& wanted);
    OsDiskMatch scanForDisk(const std::string& wanted);
    void askIdentity(std::size_t index);
    // Empties the map as if never built: the next rebuild lists and asks
    // every disk afresh.
    void forget();

private:
    VolumeMap();
    void loadVolumeFunctions();
    void listPhysicalDrives();
    void addDiskEntries();
    void scanVolumes();
    bool isNotFloppyVolume(const std::string& volumeName);
    void assignMountPaths();
    void setMountPath(const std::string& path);

    struct Disk {
        std::int32_t number = 0;
        std::vector<VolumeExtent> extents;
    };

    typedef int (*GetVolumeNameForMountPoint)(const char*, char*, std::uint32_t);
    typedef void* (*FindFirstVolume)(char*, std::uint32_t);
    typedef int (*FindNextVolume)(void*, char*, std::uint32_t);
    typedef int (*FindClose)(void*);
    typedef void* (*FindFirstMountPoint)(const char*, char*, std::uint32_t);
    typedef int (*DeleteMountPoint)(const char*);
    typedef int (*SetMountPoint)(const char*, const char*);

    // What a physical drive answered for its identifier, once asked, and
    // whether it was asked under the current walk and change count.
    struct DiskIdentity {
        bool asked = false;
        bool confirmed = false;
        std::string identifier;  // empty: the drive did not answer
        std::uint8_t pathId = 0;
        std::uint8_t targetId = 0;
        std::uint8_t lun = 0;
    };

    bool functionsFound_ = false;
    // The device list's buffer, kept: it is tens of kilobytes, and the list is
    // read at every rebuild.
    std::unique_ptr<char[]> dosDeviceList_;
    std::vector<std::string> physicalDrives_;
    // The list before the last rebuild's, kept only for its strings' room.
    std::vector<std::string> previousDrives_;
    std::vector<DiskIdentity> identities_;  // one per physical drive path
    // The enumeration walk and the driver's change count the identities were
    // read under: a rebuild within the same walk, with nothing written since
    // and the same drives listed, keeps them as they are; a later rebuild
    // over the same drives keeps them to be confirmed (see findDisk).
    std::uint64_t identitiesWalk_ = 0;
    std::uint64_t identitiesChange_ = 0;
    std::map<std::string, Disk> disks_;
    GetVolumeNameForMountPoint getVolumeNameForMountPoint_ = nullptr;
    FindClose findMountPointClose_ = nullptr;
    FindFirstMountPoint findFirstMountPoint_ = nullptr;
    FindNextVolume findNextMountPoint_ = nullptr;
    FindFirstVolume findFirstVolume_ = nullptr;
    FindNextVolume findNextVolume_ = nullptr;
    FindClose findVolumeClose_ = nullptr;
    DeleteMountPoint deleteMountPoint_ = nullptr;
    SetMountPoint setMountPoint_ = nullptr;
};

// Locked rebuild of the map (the operating-system object's refreshVolumeMap).
void refreshVolumeMapLocked();

// Locked forget: a process that runs the program again and again (the fuzz
// targets) frees the map when each run ends, and each run builds it afresh
// as a process of its own would.
void forgetVolumeMap();

// The cache of a logical drive's drive-information read.
class LogicalDriveInfo : public MemoryManaged {
public:
    explicit LogicalDriveInfo(const _DEXMO_DRIVE_INFO& record) : info(record) {}
    _DEXMO_DRIVE_INFO info;
};

// The operating-system object's logical-drive handlers.
DexmoStatus readLogicalDriveInfo(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& record);
DexmoStatus readLogicalDriveAddress(Hardware::DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address);
// kDXSErrDriver when the drive's OS disk holds volumes or that cannot be told.
DexmoStatus deregisterLogicalDrive(Hardware::DefaultLogicalDrive* drive);
DexmoStatus discoverDiskExtents(Hardware::DefaultLogicalDrive* drive, std::uint32_t classCode,
                                ManageableDeviceList& children);

}  // namespace OperatingSystem
