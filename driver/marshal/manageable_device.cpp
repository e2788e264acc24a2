/*
 * Gives the device operations a default body that answers kDXSErrUnsupported and touches neither
 * the arguments nor the device. A device class thus overrides just what it can do, and a caller
 * learns of the rest from the status. Under the marshalled calls such an answer is an ordinary
 * finished run, so the caller's structure gets back the values it went in with.
 */
#include "driver/marshal/manageable_device.h"

// Defined on ScsiDevice itself, so a class that implements just that interface need not supply the
// address read, while its sendScsiRequest stays pure.
DexmoStatus ScsiDevice::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO*) { return kDXSErrUnsupported; }

DexmoStatus ManageableDevice::sendBmicRequest(std::uint32_t, _DEXMO_BMIC_REQUEST*) { return kDXSErrUnsupported; }
// The list stays as it was, so an unsupported enumeration adds no children.
DexmoStatus ManageableDevice::discover(std::uint32_t, ManageableDeviceList&) { return kDXSErrUnsupported; }
// Not a silent success: marshalOpen hands this status to its caller, so a device with nothing to
// open must override it if opening should succeed.
DexmoStatus ManageableDevice::open() { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::close() { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readCsmiDeviceInfo(std::uint32_t, _DEXMO_CSMI_DEVICE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readNonKestrelHostDeviceInfo(std::uint32_t, _DEXMO_NONKL_HOST_DEVICE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readNonKestrelPhysicalDriveInfo(std::uint32_t, _DEXMO_NONKL_PHYS_DRV_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readFibreHbaInfo(std::uint32_t, _DEXMO_FIBRE_HBA_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readBmicInfo(std::uint32_t, _DEXMO_BMIC_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::reservedOperation() { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readDiskExtentInfo(std::uint32_t, _DEXMO_DISK_EXTENT_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readLvmNodeInfo(std::uint32_t, _DEXMO_LVMNODE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readDriveInfo(std::uint32_t, _DEXMO_DRIVE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readFibreDeviceInfo(std::uint32_t, _DEXMO_FIBRE_DEVICE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readRemoteDeviceInfo(std::uint32_t, _DEXMO_REMOTE_DEVICE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readPresenceInfo(std::uint32_t, _DEXMO_PRESENCE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readScsiLunInfo(std::uint32_t, _DEXMO_SCSI_LUN_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readVersionInfo(std::uint32_t, _DEXMO_VERSION_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readHostDeviceInfo(std::uint32_t, _DEXMO_HOST_DEVICE_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::readObjectInfo(std::uint32_t, _DEXMO_OBJECT_INFO*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::deregisterNewDisk(std::uint32_t, _DEXMO_DEREG_NEW_DISK*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::registerNewDisk(std::uint32_t, _DEXMO_REG_NEW_DISK*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::writePassthruRequest(std::uint32_t, _DEXMO_PASSTHRU_REQUEST*) { return kDXSErrUnsupported; }
DexmoStatus ManageableDevice::writeCsmiRequest(std::uint32_t, _DEXMO_CSMI_REQUEST*) { return kDXSErrUnsupported; }
// Fills the pure virtual inherited from ScsiDevice, as sendBmicRequest does for BmicDevice;
// without both, each concrete device would have to define them.
DexmoStatus ManageableDevice::sendScsiRequest(std::uint32_t, _DEXMO_SCSI_REQUEST*) { return kDXSErrUnsupported; }
