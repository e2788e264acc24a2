#pragma once

// Lists of driver handles of one kind of driver-side object, with the facts
// discovery needs of each, gathered once in the constructor through the
// command cache's doors.

#include <cstdint>
#include <map>

#include "common/list.h"
#include "common/map.h"
#include "common/string.h"
#include "driver/api/dexmo_api.h"

class DXHandleIterator {
public:
    typedef Common::list<DexmoHandle>::iterator iterator;

    void add(DexmoHandle handle) { m_handles.push_back(handle); }
    iterator begin() { return m_handles.begin(); }
    iterator end() { return m_handles.end(); }

protected:
    // Walks the children of one class below a parent, handing each new one
    // to visit. A parent that answers an error for every index (an invalid
    // handle, a class it does not have) ends the walk.
    template <class Visit>
    static void walk(DexmoHandle parent, std::uint32_t classCode, std::uint32_t firstIndex, Visit visit);

    // Brings the controller objects up to date before their children are read.
    static void rediscoverControllers();

    Common::list<DexmoHandle> m_handles;
};

// ---- Logical drives -------------------------------------------------------------------------

class LogicalDriveIterator : public DXHandleIterator {
public:
    struct _LOGICAL_DRIVE_INFO {
        _LOGICAL_DRIVE_INFO() : volumeNumber(0), inUse(0), external(0) {}
        std::uint16_t volumeNumber;
        std::uint8_t inUse;
        Common::string accessName;
        Common::string volumeUniqueIdentifier;
        Common::string enclosureProductId;
        Common::string enclosureWwid;
        Common::string busId;
        Common::string targetId;
        Common::string lunId;
        Common::string diskId;
        std::uint8_t external;
    };

    // Whether to keep a disk, from its drive record.
    virtual bool accept(const _DEXMO_DRIVE_INFO& drive);

    _LOGICAL_DRIVE_INFO& info(DexmoHandle handle) { return m_records[handle]; }
    std::uint16_t volumeNumber(DexmoHandle handle) { return info(handle).volumeNumber; }
    std::uint8_t volumeInUse(DexmoHandle handle) { return info(handle).inUse; }
    Common::string accessName(DexmoHandle handle) { return info(handle).accessName; }
    Common::string volumeUniqueIdentifier(DexmoHandle handle) { return info(handle).volumeUniqueIdentifier; }
    Common::string enclosureProductId(DexmoHandle handle) { return info(handle).enclosureProductId; }
    Common::string enclosureWwid(DexmoHandle handle) { return info(handle).enclosureWwid; }
    Common::string busId(DexmoHandle handle) { return info(handle).busId; }
    Common::string targetId(DexmoHandle handle) { return info(handle).targetId; }
    Common::string lunId(DexmoHandle handle) { return info(handle).lunId; }
    Common::string diskId(DexmoHandle handle) { return info(handle).diskId; }

protected:
    LogicalDriveIterator() {}
    // The walk itself; the derived constructors run it, so that their
    // accept is the one asked.
    void enumerate(DexmoHandle parent, std::uint32_t classCode);
    void addDevice(DexmoHandle handle);

    // By handle in a tree: every drive of a re-read asks its record, and a
    // walk of a list per question grows with the square of the drives.
    std::map<DexmoHandle, _LOGICAL_DRIVE_INFO> m_records;
};

class LocalLogicalDriveIterator : public LogicalDriveIterator {
public:
    explicit LocalLogicalDriveIterator(const DexmoHandle& parent);
    bool accept(const _DEXMO_DRIVE_INFO& drive) override;
};

class RemoteLogicalDriveIterator : public LogicalDriveIterator {
public:
    explicit RemoteLogicalDriveIterator(const DexmoHandle& parent);
    bool accept(const _DEXMO_DRIVE_INFO& drive) override;
};

// ---- Physical drives and tapes ------------------------------------------------------------------

class PhysicalDriveIterator : public DXHandleIterator {
public:
    struct _PHYSICAL_DRIVE_INFO {
        _PHYSICAL_DRIVE_INFO() : bmicInfo(0) {}
        std::uint32_t bmicInfo;
    };
    explicit PhysicalDriveIterator(const DexmoHandle& parent);
    std::uint32_t bmicInfo(DexmoHandle handle) { return m_records[handle].bmicInfo; }

private:
    std::map<DexmoHandle, _PHYSICAL_DRIVE_INFO> m_records;
};

class TapeDriveIterator : public DXHandleIterator {
public:
    struct _TAPE_DRIVE_INFO {
        _TAPE_DRIVE_INFO() : bmicInfo(0) {}
        std::uint32_t bmicInfo;
    };
    explicit TapeDriveIterator(const DexmoHandle& parent);
    std::uint32_t bmicInfo(DexmoHandle handle) { return m_records[handle].bmicInfo; }

private:
    std::map<DexmoHandle, _TAPE_DRIVE_INFO> m_records;
};

// ---- Devices behind a SAS adapter -----------------------------------------------------------------

class CSMIDeviceIterator : public DXHandleIterator {
public:
    struct _CSMI_DEVICE_INFO {
        std::uint8_t bytes[20];
    };
    explicit CSMIDeviceIterator(const DexmoHandle& parent);

    // 0 (or empty) for a handle that is not listed.
    std::uint8_t deviceType(DexmoHandle handle) const;
    std::uint8_t portNumber(DexmoHandle handle) const;
    std::uint8_t parentPhyIdentifier(DexmoHandle handle) const;
    std::uint8_t lastByte(DexmoHandle handle) const;
    Common::string sasAddressText(DexmoHandle handle) const;
    Common::string parentSasAddressText(DexmoHandle handle) const;
    // Leaves the variable as it was for a handle that is not listed.
    void sasAddress(DexmoHandle handle, std::uint64_t& address) const;

private:
    const _CSMI_DEVICE_INFO* find(DexmoHandle handle) const;
    Common::map<DexmoHandle, _CSMI_DEVICE_INFO> m_records;
};

// ---- Host controllers ----------------------------------------------------------------------------

class HostControllerIterator : public DXHandleIterator {
public:
    HostControllerIterator();
    _DEXMO_HOST_DEVICE_INFO& hostDeviceInfo(DexmoHandle handle);
    Common::string accessId(DexmoHandle handle) { return m_accessIds[handle]; }

protected:
    struct HostRecord {
        HostRecord();
        _DEXMO_HOST_DEVICE_INFO info;
    };
    explicit HostControllerIterator(bool);
    // Opens the class under the root, walks its host controllers, closes it.
    template <class Visit>
    void walkClass(std::uint32_t classCode, Visit visit);

    Common::map<DexmoHandle, HostRecord> m_hosts;
    Common::map<DexmoHandle, Common::string> m_accessIds;
};

// Host controllers under the SCSI host class: array controllers of the one
// family (six consecutive subsystem identifiers) that runs below it.
class ScsiHostControllerIterator : public HostControllerIterator {
public:
    static const std::uint32_t kSubsystemBase;
    ScsiHostControllerIterator();
};

class FibreHostControllerIterator : public DXHandleIterator {
public:
    FibreHostControllerIterator();

private:
    struct FibreRecord {
        FibreRecord();
        _DEXMO_HOST_DEVICE_INFO host;
        _DEXMO_FIBRE_DEVICE_INFO fibre;
    };
    Common::map<DexmoHandle, FibreRecord> m_records;
};

// ---- Remote array controllers -------------------------------------------------------------------

class RemoteControllerIterator : public DXHandleIterator {
public:
    explicit RemoteControllerIterator(const DexmoHandle& parent);
    _DEXMO_REMOTE_DEVICE_INFO& remoteDeviceInfo(DexmoHandle handle);

private:
    struct RemoteRecord {
        RemoteRecord();
        _DEXMO_REMOTE_DEVICE_INFO info;
    };
    Common::map<DexmoHandle, RemoteRecord> m_records;
};
