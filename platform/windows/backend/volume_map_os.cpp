// The operating-system object's logical-drive handlers, served by the volume map.

#include "platform/windows/backend/volume_map.h"
#include "platform/windows/os/windows_os.h"

namespace OperatingSystem {

// The operating-system object adds no logic here: status and record come straight from the volume
// map's function.
DexmoStatus DefaultWindowsOs::read(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& record) {
    return readLogicalDriveInfo(drive, record);
}

DexmoStatus DefaultWindowsOs::read(Hardware::DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    return readLogicalDriveAddress(drive, address);
}

// The deregistration record is left unnamed because its contents play no part: the drive alone
// decides the outcome.
DexmoStatus DefaultWindowsOs::write(Hardware::DefaultLogicalDrive* drive, _DEXMO_DEREG_NEW_DISK&) {
    return deregisterLogicalDrive(drive);
}

// The class code is passed on unfiltered, so discoverDiskExtents decides which classes it serves.
DexmoStatus DefaultWindowsOs::discover(Hardware::DefaultLogicalDrive* drive, std::uint32_t classCode,
                                       ManageableDeviceList& children) {
    return discoverDiskExtents(drive, classCode, children);
}

void DefaultWindowsOs::refreshVolumeMap() {
    refreshVolumeMapLocked();
}

}  // namespace OperatingSystem
