/*
 * Finds driver objects of one kind, drops those that fail a test, and keeps the handle of each one
 * left together with the facts read from it. The work is done while an iterator is being
 * constructed: DexmoOpen comes first, then walk asks CacheGetChild for one index after another and
 * passes the children to a visitor. The visitor reads the records it needs through readRecord, and
 * adds a handle only after they were read and accepted. If the driver cannot be opened, the list
 * simply stays empty. Accessors answer later from the stored records and do not call the driver
 * again.
 */
#include "command/iterators/handle_iterators.h"

#include <cstdio>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/cache/cache_entry.h"
#include "schema/catalogue/hardware_ids.h"

namespace {

// A run of this many failing indexes ends a walk: the parent answers for
// none of them.
constexpr std::uint32_t kMaximumFailingIndexes = 1024;

// Class codes are bit sets: the rediscover bit is combined with the class, so one open call both
// names the class and asks for it to be brought up to date.
constexpr std::uint32_t kHostArrayRediscover = DX_CLASS_HOST_ARRAY | DX_CLASS_REDISCOVER;
constexpr std::uint32_t kFibreRediscover = DX_CLASS_FIBRE_CHANNEL | DX_CLASS_REDISCOVER;
constexpr std::uint32_t kHostScsiRediscover = DX_CLASS_HOST_SCSI | DX_CLASS_REDISCOVER;
constexpr std::uint32_t kArrayControllerHost = 2;
constexpr std::uint16_t kArrayControllerDevice = 12;
constexpr char kGenericProductId[] = "ARRAY CONTROLLER";

// Reads one fixed-size record of a handle. Any status other than kDXSInfoNoErr counts as failure,
// informational ones included.
template <class Record>
bool readRecord(DexmoHandle handle, std::uint32_t type, Record& record)
{
    // Passed as the size of the buffer and not looked at afterwards, so a shorter answer would go
    // unnoticed. Callers therefore zero the record first, and bytes the driver does not fill read
    // as zero.
    std::uint32_t length = sizeof record;
    return CacheReadInfo(handle, type, 0, &record, &length) == kDXSInfoNoErr;
}

Common::string hexText(const std::uint8_t* bytes, std::size_t count)
{
    // "%02X" of each byte, written without the formatter: every logical
    // drive of every re-read passes here.
    static const char digits[] = "0123456789ABCDEF";
    // Room for 32 bytes of input at two digits each. The loop and the returned length use the same
    // limit, so a longer input is cut to its first 32 bytes.
    char text[2 * 32 + 1] = {};
    for (std::size_t i = 0; i < count && i < 32; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    // The length is passed explicitly: 8 bytes give 16 characters, and a zero byte gives "00", so
    // leading zeros are kept.
    return Common::string(text, 2 * (count < 32 ? count : 32));
}

Common::string decimalText(std::uint8_t value)
{
    // Three digits are the most an 8-bit value needs, and length does the work of a terminator.
    // For 205 the steps write 2, then 20 % 10 = 0, then 5; for 7 only the last step writes.
    char text[4];
    std::size_t length = 0;
    if (value >= 100) {
        text[length++] = static_cast<char>('0' + value / 100);
    }
    if (value >= 10) {
        text[length++] = static_cast<char>('0' + value / 10 % 10);
    }
    text[length++] = static_cast<char>('0' + value % 10);
    return Common::string(text, length);
}

// The NUL-terminated text of a fixed field, never reaching past it.
Common::string fieldText(const char* field, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && field[length] != '\0') {
        ++length;
    }
    // A field filled to its end has no NUL; the loop then stops at size and the whole field is the
    // text.
    return Common::string(field, length);
}

// The open call is wanted only for its effect on the driver's objects, so the handle is closed at
// once and a failure is ignored: the walk that follows works with whatever objects exist.
void openAndClose(std::uint32_t classCode)
{
    DexmoHandle classHandle = nullptr;
    if (CacheOpenClass(nullptr, classCode, &classHandle, 0, 0) == kDXSInfoNoErr && classHandle != nullptr) {
        DexmoClose(classHandle);
    }
}

}  // namespace

// Defined here and not in the header, so only this source file can instantiate it; a derived
// iterator placed in another file would not link.
template <class Visit>
void DXHandleIterator::walk(DexmoHandle parent, std::uint32_t classCode, std::uint32_t firstIndex, Visit visit)
{
    std::uint32_t failing = 0;
    for (std::uint32_t index = firstIndex;; ++index) {
        DexmoHandle child = nullptr;
        const DexmoStatus result = CacheGetChild(parent, classCode, index, &child, 0, 0);
        if (result == kDXSInfoNoErr) {
            // The limit applies to consecutive failures, so gaps between children do not add up
            // over a long walk.
            failing = 0;
            visit(child);
            continue;
        }
        // The three named statuses end the walk at once. Other errors are taken as a gap in the
        // numbering and the next index is tried; the 1024th failure in a row gives up, which keeps
        // the loop finite.
        if (result == kDXSInfoNoMoreObjects || result == kDXSErrInvalidHandle || result == kDXSErrUnsupported ||
            ++failing >= kMaximumFailingIndexes) {
            return;
        }
    }
}

void DXHandleIterator::rediscoverControllers()
{
    openAndClose(kHostArrayRediscover);
    openAndClose(kFibreRediscover);
}

// ---- Logical drives -------------------------------------------------------------------------

bool LogicalDriveIterator::accept(const _DEXMO_DRIVE_INFO&)
{
    return true;
}

// Index 0 is asked on its own first, because its status decides which class to walk. Unsupported
// switches from the local or external class to the general one, and accept then does the
// separating.
void LogicalDriveIterator::enumerate(DexmoHandle parent, std::uint32_t classCode)
{
    rediscoverControllers();
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    DexmoHandle first = nullptr;
    const DexmoStatus result = CacheGetChild(parent, classCode, 0, &first, 0, 0);
    std::uint32_t next = 0;
    if (result == kDXSInfoNoErr) {
        addDevice(first);
        // Index 0 is already listed, so the walk starts at 1; starting at 0 would list that drive
        // twice. After any other outcome that gets this far, next is still 0 and index 0 is asked
        // again, under the new class if it was switched.
        next = 1;
    } else if (result == kDXSInfoNoMoreObjects) {
        return;
    } else if (result == kDXSErrUnsupported && classCode != DX_CLASS_LOGICAL_DISK) {
        // Drivers that do not tell local from external disks list them all.
        classCode = DX_CLASS_LOGICAL_DISK;
    }
    walk(parent, classCode, next, [this](DexmoHandle handle) { addDevice(handle); });
}

// Both records must be readable and accept must agree before anything is stored, so a listed
// handle has a complete entry in m_records.
void LogicalDriveIterator::addDevice(DexmoHandle handle)
{
    _DEXMO_BMIC_INFO bmic = {};
    if (!readRecord(handle, DX_READ_BMIC_INFO, bmic)) {
        return;
    }
    _DEXMO_DRIVE_INFO drive;
    std::memset(&drive, 0, sizeof drive);
    if (!readRecord(handle, DX_READ_DRIVE_INFO, drive) || !accept(drive)) {
        return;
    }
    add(handle);
    _LOGICAL_DRIVE_INFO record;
    // Only the low 16 bits hold the volume number: a value of 0x00030005 gives volume 5.
    record.volumeNumber = static_cast<std::uint16_t>(bmic.value & 0xFFFF);
    record.inUse = drive.flags & 1;
    record.accessName = fieldText(drive.devicePath, sizeof drive.devicePath);
    record.volumeUniqueIdentifier = hexText(drive.uniqueId, sizeof drive.uniqueId);
    // Taken at full field width, unlike the access name above, so any padding stays part of the
    // text.
    record.enclosureProductId = Common::string(drive.enclosureProductId, sizeof drive.enclosureProductId);
    record.enclosureWwid = hexText(drive.enclosureWwid, sizeof drive.enclosureWwid);
    record.busId = decimalText(drive.pathId);
    record.targetId = decimalText(drive.targetId);
    record.lunId = decimalText(drive.lun);
    record.diskId = decimalText(drive.diskNumber);
    record.external = drive.external != 0 ? 1 : 0;
    m_records[handle] = record;
}

LocalLogicalDriveIterator::LocalLogicalDriveIterator(const DexmoHandle& parent)
{
    enumerate(parent, DX_CLASS_LOGICAL_DISK_LOCAL);
}

// Needed even though the local class was asked for: after the fallback in enumerate the driver
// lists external disks too.
bool LocalLogicalDriveIterator::accept(const _DEXMO_DRIVE_INFO& drive)
{
    return drive.external == 0;
}

RemoteLogicalDriveIterator::RemoteLogicalDriveIterator(const DexmoHandle& parent)
{
    enumerate(parent, DX_CLASS_LOGICAL_DISK_EXTERNAL);
}

bool RemoteLogicalDriveIterator::accept(const _DEXMO_DRIVE_INFO& drive)
{
    return drive.external != 0;
}

// ---- Physical drives and tapes ------------------------------------------------------------------

PhysicalDriveIterator::PhysicalDriveIterator(const DexmoHandle& parent)
{
    rediscoverControllers();
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    walk(parent, DX_CLASS_PHYSICAL_DISK, 0, [this](DexmoHandle handle) {
        _DEXMO_BMIC_INFO bmic = {0};
        // A drive whose record cannot be read is left out, not listed with a value of 0.
        if (readRecord(handle, DX_READ_BMIC_INFO, bmic)) {
            add(handle);
            m_records[handle].bmicInfo = bmic.value;
        }
    });
}

TapeDriveIterator::TapeDriveIterator(const DexmoHandle& parent)
{
    rediscoverControllers();
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    walk(parent, DX_CLASS_TAPE, 0, [this](DexmoHandle handle) {
        _DEXMO_BMIC_INFO bmic = {0};
        if (readRecord(handle, DX_READ_BMIC_INFO, bmic)) {
            add(handle);
            m_records[handle].bmicInfo = bmic.value;
        }
    });
}

// ---- Devices behind a SAS adapter -----------------------------------------------------------------

CSMIDeviceIterator::CSMIDeviceIterator(const DexmoHandle& parent)
{
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    walk(parent, DX_CLASS_CSMI_DEVICE, 0, [this](DexmoHandle handle) {
        _DEXMO_CSMI_DEVICE_INFO device;
        std::memset(&device, 0, sizeof device);
        if (!readRecord(handle, DX_READ_CSMI_DEVICE_INFO, device)) {
            return;
        }
        add(handle);
        _CSMI_DEVICE_INFO record;
        // Layout of the 20 bytes, which the accessors below index directly: 0 type, 1 port, 2 phy,
        // 3 to 10 the device's address, 11 to 18 the expander's address, 19 the extra byte. A
        // change here must be made in the accessors too.
        record.bytes[0] = device.deviceType;
        record.bytes[1] = device.port;
        record.bytes[2] = device.expanderPhy;
        std::memcpy(record.bytes + 3, device.sasAddress, 8);
        std::memcpy(record.bytes + 11, device.expanderSasAddress, 8);
        record.bytes[19] = device.extra;
        m_records[handle] = record;
    });
}

// Looks up without inserting, so asking about an unlisted handle leaves the map unchanged. The map
// is filled only in the constructor, so the pointer stays valid as long as the iterator does.
const CSMIDeviceIterator::_CSMI_DEVICE_INFO* CSMIDeviceIterator::find(DexmoHandle handle) const
{
    Common::map<DexmoHandle, _CSMI_DEVICE_INFO>::const_iterator found = m_records.find(handle);
    return found == m_records.end() ? nullptr : &found->second;
}

std::uint8_t CSMIDeviceIterator::deviceType(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? record->bytes[0] : 0;
}

std::uint8_t CSMIDeviceIterator::portNumber(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? record->bytes[1] : 0;
}

std::uint8_t CSMIDeviceIterator::parentPhyIdentifier(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? record->bytes[2] : 0;
}

std::uint8_t CSMIDeviceIterator::lastByte(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? record->bytes[19] : 0;
}

Common::string CSMIDeviceIterator::sasAddressText(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? hexText(record->bytes + 3, 8) : Common::string();
}

Common::string CSMIDeviceIterator::parentSasAddressText(DexmoHandle handle) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    return record != nullptr ? hexText(record->bytes + 11, 8) : Common::string();
}

void CSMIDeviceIterator::sasAddress(DexmoHandle handle, std::uint64_t& address) const
{
    const _CSMI_DEVICE_INFO* record = find(handle);
    if (record != nullptr) {
        // Copies the bytes in stored order, so the number depends on the byte order of the host;
        // sasAddressText gives the same digits on any host.
        std::memcpy(&address, record->bytes + 3, sizeof address);
    }
}

// ---- Host controllers ----------------------------------------------------------------------------

HostControllerIterator::HostRecord::HostRecord()
{
    std::memset(&info, 0, sizeof info);
}

template <class Visit>
void HostControllerIterator::walkClass(std::uint32_t classCode, Visit visit)
{
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    DexmoHandle classHandle = nullptr;
    // Either outcome leaves no handle to close, so returning here leaks nothing.
    if (CacheOpenClass(nullptr, classCode, &classHandle, 0, 0) != kDXSInfoNoErr || classHandle == nullptr) {
        return;
    }
    walk(classHandle, DX_CLASS_HOST_CONTROLLER, 0, visit);
    // Closed only after the walk, which asks for children of this very handle.
    DexmoClose(classHandle);
}

HostControllerIterator::HostControllerIterator()
{
    walkClass(kHostArrayRediscover, [this](DexmoHandle handle) {
        HostRecord host;
        if (!readRecord(handle, DX_READ_HOST_DEVICE_INFO, host.info) || host.info.hostType != kArrayControllerHost) {
            return;
        }
        // Only a controller that answers its parameters is usable.
        ConcreteBMICDevice device(handle, 0, 32, 128);
        // Owns the answer buffer that the access identifier is read from below, so it must live
        // until that text has been taken.
        SenseControllerCommand<SenseControllerParametersTrait> parameters;
        if (!parameters.execute(device)) {
            return;
        }
        constexpr std::uint32_t offset = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "sAccessID");
        constexpr std::uint32_t size = BmicLayout::FieldSize("CONTROLLER_PARAMETERS", "sAccessID");
        // Ties the named layout to the structure at compile time: if the two drift apart, the
        // build stops before fieldText could read past the answer.
        static_assert(offset + size <= sizeof(_CONTROLLER_PARAMETERS), "access id inside the answer");
        add(handle);
        m_accessIds[handle] =
            fieldText(reinterpret_cast<const char*>(parameters.getBuffer()->bytes) + offset, size);
        m_hosts[handle] = host;
    });
}

// The argument is only a tag that selects this constructor. It walks nothing, so a derived class
// can run its own walk without first collecting the controllers of the array class.
HostControllerIterator::HostControllerIterator(bool) {}

_DEXMO_HOST_DEVICE_INFO& HostControllerIterator::hostDeviceInfo(DexmoHandle handle)
{
    return m_hosts[handle].info;
}

const std::uint32_t ScsiHostControllerIterator::kSubsystemBase =
    Schema::HardwareIds::PciIdentification(Schema::HardwareIds::MakerVendorId, 0x5101);

// Unlike the base class, this sends no command to the controller: the access identifier comes from
// the host record itself.
ScsiHostControllerIterator::ScsiHostControllerIterator() : HostControllerIterator(true)
{
    walkClass(kHostScsiRediscover, [this](DexmoHandle handle) {
        HostRecord host;
        // One unsigned comparison checks both ends of the range. The base up to base + 5 gives 0
        // to 5 and passes, base + 6 gives 6 and fails, and an identifier below the base wraps
        // round to a huge value and fails too.
        if (!readRecord(handle, DX_READ_HOST_DEVICE_INFO, host.info) || host.info.hostType != kArrayControllerHost ||
            host.info.pciSubsystemId - kSubsystemBase > 5) {
            return;
        }
        add(handle);
        m_accessIds[handle] = fieldText(host.info.accessId, sizeof host.info.accessId);
        m_hosts[handle] = host;
    });
}

FibreHostControllerIterator::FibreRecord::FibreRecord()
{
    std::memset(&host, 0, sizeof host);
    std::memset(&fibre, 0, sizeof fibre);
}

FibreHostControllerIterator::FibreHostControllerIterator()
{
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    DexmoHandle classHandle = nullptr;
    if (CacheOpenClass(nullptr, kFibreRediscover, &classHandle, 0, 0) != kDXSInfoNoErr || classHandle == nullptr) {
        return;
    }
    walk(classHandle, DX_CLASS_HOST_CONTROLLER, 0, [this](DexmoHandle handle) {
        FibreRecord record;
        // Both records are required; a controller that answers only the first is not listed.
        if (!readRecord(handle, DX_READ_HOST_DEVICE_INFO, record.host) ||
            !readRecord(handle, DX_READ_FIBRE_DEVICE_INFO, record.fibre)) {
            return;
        }
        add(handle);
        m_records[handle] = record;
    });
    DexmoClose(classHandle);
}

// ---- Remote array controllers -------------------------------------------------------------------

RemoteControllerIterator::RemoteRecord::RemoteRecord()
{
    std::memset(&info, 0, sizeof info);
}

RemoteControllerIterator::RemoteControllerIterator(const DexmoHandle& parent)
{
    if (DexmoOpen() != kDXSInfoNoErr) {
        return;
    }
    // The rediscover bit goes into the child requests themselves here, as there is no class handle
    // to open first.
    walk(parent, DX_CLASS_REMOTE_DEVICE | DX_CLASS_REDISCOVER, 0, [this](DexmoHandle handle) {
        RemoteRecord record;
        // Keeps array controllers only, and drops those that report just the generic product name.
        // The comparison runs over the size of the field, so the product id needs no terminating
        // NUL.
        if (!readRecord(handle, DX_READ_REMOTE_DEVICE_INFO, record.info) ||
            record.info.peripheralType != kArrayControllerDevice ||
            std::memcmp(record.info.productId, kGenericProductId, sizeof record.info.productId) == 0) {
            return;
        }
        add(handle);
        m_records[handle] = record;
    });
}

// Returns a reference into the stored record, so what a caller writes through it is seen by later
// calls.
_DEXMO_REMOTE_DEVICE_INFO& RemoteControllerIterator::remoteDeviceInfo(DexmoHandle handle)
{
    return m_records[handle].info;
}
