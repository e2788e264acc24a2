/*
 * Groups the logical drives of a device into arrays and publishes one object per group. The shared
 * template reads the configuration and status of each logical drive and merges the resulting
 * records by common data drives into a running list. Unsaved arrays found among the deleted
 * devices are appended next, volumes are attached, and the finished list is published in order.
 * The order matters: the unions of data and spare drives are complete only after the read loop,
 * and volumes are matched only once merging is over.
 */
#include "operations/discover/discover_array.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/iterators/handle_iterators.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "schema/array/array.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> SenseConfiguration;
typedef SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> SenseStatus;
typedef SenseLogicalDriveCommand<SenseOriginalLogicalDriveConfigurationTrait> SenseOriginalConfiguration;
typedef Common::list<_ArrayInfo> ArrayInfoList;

constexpr std::uint32_t kConfiguredLogicalDrives =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives");
constexpr std::uint32_t kExtendedUnitCount = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wExtendedLogicalUnitCount");
constexpr std::uint32_t kAssignedDrives = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "wAssignedDrives");
constexpr std::uint32_t kMoreUnitFlags = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bMoreUnitFlags");
constexpr std::uint32_t kConfigurationFlags = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bConfigurationFlags");

// The unit count is read as two bytes, so both must lie inside the answer; the flags are one byte,
// for which the plain offset is enough.
static_assert(kExtendedUnitCount + 2 <= sizeof(_IDENTIFY_CONTROLLER), "unit count inside the answer");
static_assert(kConfigurationFlags < sizeof(_LOGICAL_DRIVE_CONFIG), "flags inside the answer");

// Compares byte by byte over the length of the shorter map, so drives beyond it never match. Bytes
// 0x06 and 0x04 give 0x04, a shared drive; 0x06 and 0x01 give 0 and the search goes on. A map
// without bits shares nothing.
bool SharesDrive(const DriveMap& left, const DriveMap& right)
{
    const std::uint64_t bytes = left.GetByteSize() < right.GetByteSize() ? left.GetByteSize() : right.GetByteSize();
    if (left.GetBits() == nullptr || right.GetBits() == nullptr) {
        return false;
    }
    for (std::uint64_t i = 0; i < bytes; ++i) {
        if ((left.GetBits()[i] & right.GetBits()[i]) != 0) {
            return true;
        }
    }
    return false;
}

// Serves both a logical drive joining an array and two arrays becoming one. A new field in the
// record needs a rule here, or its value is lost when the other record is dropped.
void MergeInto(_ArrayInfo& target, const _ArrayInfo& other)
{
    target.logicalDrives.OrWith(other.logicalDrives);
    target.dataDrives.OrWith(other.dataDrives);
    target.transientDataDrives.OrWith(other.transientDataDrives);
    target.spareDrives.OrWith(other.spareDrives);
    target.activeSpares.OrWith(other.activeSpares);
    target.failedDataDrives.OrWith(other.failedDataDrives);
    for (Common::list<_VolumeInfo>::const_iterator it = other.volumes.begin(); it != other.volumes.end(); ++it) {
        target.volumes.push_back(*it);
    }
    // Mode 1 wins: a record without spares carries 0 and must not reset what another logical drive
    // of the array reported.
    if (other.mode == 1) {
        target.mode = 1;
    }
    // Bypass holds for the array only while all merged records have it; one without it turns it
    // off, and later merges cannot restore it.
    target.bypass = target.bypass && other.bypass;
}

// Bits of the map that are set in the mask are cleared.
void RemoveBits(DriveMap& map, const DriveMap& mask)
{
    const std::uint64_t count = map.GetByteSize() * 8;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (mask.IsBitSet(i)) {
            map.ClearBit(i);
        }
    }
}

class DiscoverArrayFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        if (!device) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        if (device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            Schema::StorageSystem* box = dynamic_cast<Schema::StorageSystem*>(device.get());
            // Only the first controller entry is examined, and the emptiness test must come before
            // begin() is dereferenced.
            if (box != nullptr && !box->GetControllerList().empty() && box->GetControllerList().begin()->active != 0) {
                return Core::FilterReturn();
            }
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        }
        if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            FilterControllerStatusNoEncryptionLockoutCheck status;
            Core::FilterReturn answer = status.Apply(device);
            // The second check runs only when the first passed, so the reason returned is that of
            // the first check that refused.
            if (answer.IsAvailable()) {
                FilterControllerStatusHBAMode hbaMode;
                answer = hbaMode.Apply(device);
            }
            return answer;
        }
        // Controllers published with a remote location end here; their arrays are found through
        // the storage system instead.
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
};

// D must convert to BMICDevice and also offer the attribute queries, GetSelf and the
// ConcreteBMICDevice base used below.
template <class D>
Core::OperationReturn DiscoverArrays(Core::DeviceOperation& operation, D& device)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    BMICDevice& bmic = device;
    ArrayInfoList arrays;
    // These unions over all logical drives read below later decide which unsaved arrays are
    // already taken and which transient drives are dropped.
    PhysicalDriveMap allData(bmic);
    PhysicalDriveMap allSpares(bmic);

    IdentifyController identify;
    if (!SendCommandAndPublishStatus(identify, device, &result) || !result.Succeeded()) {
        return result;
    }
    const unsigned char* identifyBytes = identify.getBuffer()->bytes;
    // A one-byte count cannot go past 255, so that value switches to the two-byte field, low byte
    // first: bytes 0x2C 0x01 make 300.
    std::uint32_t configured = identifyBytes[kConfiguredLogicalDrives];
    if (configured == 255) {
        configured = static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(identifyBytes + kExtendedUnitCount, 2));
    }

    const bool rapidParitySupported = device.HasPrivateAttributeValue(
        "ATTR_NAME_RAPID_PARITY_INITIALIZATION_SUPPORTED", "ATTR_VALUE_RAPID_PARITY_INITIALIZATION_SUPPORTED_TRUE");
    const bool bypassSupported =
        device.HasPrivateAttributeValue("ATTR_NAME_IO_BYPASS_SUPPORTED", "ATTR_VALUE_IO_BYPASS_SUPPORTED_TRUE");

    std::uint32_t found = 0;
    // Logical drive numbers may have gaps, so numbers are probed upwards until as many drives are
    // found as the controller reports, or the maximum is reached. With two drives numbered 0 and 5
    // it reads 0 to 5 and stops; with none configured it sends nothing.
    for (std::uint32_t n = 0; n < bmic.getMaxLogicalDrives() && found < configured && result.Succeeded(); ++n) {
        const std::uint16_t number = static_cast<std::uint16_t>(n);
        SenseConfiguration configuration(number);
        SenseStatus status(number);
        if (!SendCommandAndPublishStatus(configuration, device, &result) || !result.Succeeded() ||
            !SendCommandAndPublishStatus(status, device, &result) || !result.Succeeded()) {
            break;
        }
        const Common::string state = LogicalDriveStatusText(*status.getBuffer());
        // A drive passed over here is not counted in found, so the loop keeps probing beyond it.
        if ((state == Common::string("ATTR_VALUE_STATUS_RPI_IN_PROGRESS") ||
             state == Common::string("ATTR_VALUE_STATUS_RPI_QUEUED")) &&
            !rapidParitySupported) {
            continue;
        }
        const unsigned char* config = configuration.getBuffer()->bytes;
        // A number without assigned drives is a gap. Counting it would end the loop before the
        // last real drive.
        if (BmicLayout::ReadLittleEndian(config + kAssignedDrives, 2) == 0) {
            continue;
        }
        ++found;

        _ArrayInfo record;
        record.logicalDrives = LogicalDriveMap(bmic);
        record.logicalDrives.SetBit(n);
        // The views are built on the command buffers, which end with this iteration, so their bits
        // are OR-ed into the record's own maps below.
        DriveAssignmentMapView dataView(bmic, configuration.getBuffer());
        SpareAssignmentMapView spareView(bmic, configuration.getBuffer());
        ActiveSpareMapView activeView(bmic, status.getBuffer());
        DriveFailureMapView failedView(bmic, status.getBuffer());
        record.dataDrives = PhysicalDriveMap(bmic);
        record.dataDrives.OrWith(dataView);
        record.transientDataDrives = PhysicalDriveMap(bmic);
        // Transient drives are those of the original configuration that the current one no longer
        // has: original {0, 1, 2} and current {1, 2, 3} leave {0}. Without this flag the map stays
        // empty and the extra command is not sent.
        if ((config[kConfigurationFlags] & 0x02) != 0) {
            SenseOriginalConfiguration original(number);
            if (!SendCommandAndPublishStatus(original, device, &result) || !result.Succeeded()) {
                break;
            }
            DriveAssignmentMapView originalView(bmic, original.getBuffer());
            record.transientDataDrives.OrWith(originalView);
            RemoveBits(record.transientDataDrives, record.dataDrives);
        }
        record.spareDrives = PhysicalDriveMap(bmic);
        record.spareDrives.OrWith(spareView);
        record.activeSpares = PhysicalDriveMap(bmic);
        record.activeSpares.OrWith(activeView);
        record.failedDataDrives = PhysicalDriveMap(bmic);
        record.failedDataDrives.OrWith(failedView);
        const std::uint8_t moreFlags = config[kMoreUnitFlags];
        // The mode bit counts only when there is a spare: flags of 0x09 give mode 1 with one and 0
        // without. Bypass likewise needs the device's support besides its own bit.
        record.mode = record.spareDrives.CountSetBits() > 0 ? (moreFlags & 0x01) : 0;
        record.bypass = bypassSupported && (moreFlags & 0x08) != 0;

        allData.OrWith(record.dataDrives);
        allSpares.OrWith(record.spareDrives);
        allSpares.OrWith(record.activeSpares);

        MergeArrayInfo(arrays, record);
    }
    // Publishing starts only below, so a failed read leaves no partial set of arrays behind.
    if (!result.Succeeded()) {
        return result;
    }

    // Arrays a configuration write made before any logical drive was put on them.
    Core::DeviceList cached;
    {
        Core::DeletedDeviceFinder finder(device.GetSelf());
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        finder.FindAll(cached, 2);
    }
    for (Core::DeviceList::iterator it = cached.begin(); it != cached.end(); ++it) {
        Schema::Array* array = dynamic_cast<Schema::Array*>(it->get());
        if (array == nullptr || array->GetLogicalDriveMap().CountSetBits() != 0 || array->IsConfigurationChanged()) {
            continue;
        }
        // Once a logical drive is written on its drives the controller
        // reports the array itself: the unsaved one is that array now.
        PhysicalDriveMap claimed(array->GetDataDriveMap());
        // One common drive is enough to skip the array: drives {4, 5} against a union holding 5
        // leave one bit set.
        claimed.AndWith(allData);
        if (claimed.CountSetBits() != 0) {
            continue;
        }
        _ArrayInfo record;
        record.logicalDrives = LogicalDriveMap(bmic);
        record.dataDrives = array->GetDataDriveMap();
        record.transientDataDrives = PhysicalDriveMap(bmic);
        record.spareDrives = array->GetSpareDriveMap();
        record.activeSpares = PhysicalDriveMap(bmic);
        record.failedDataDrives = PhysicalDriveMap(bmic);
        record.mode = array->GetSpareDriveMap().CountSetBits() > 0 ? static_cast<std::uint32_t>(array->GetSpareRebuildMode()) : 0;
        record.bypass = array->IsAcceleratedIOPath();
        // No merge is needed against the reported arrays, since the test above ruled out common
        // data drives. Going last gives this array a number after all of theirs.
        arrays.push_back(record);
    }

    // The records of the logical drives, found again after every merge.
    LocalLogicalDriveIterator volumes(device.ConcreteBMICDevice::getHandle());
    // A volume goes to the one record holding its logical drive number, hence the break. A volume
    // whose drive was skipped above matches none and is left out, and unsaved arrays, with empty
    // logical drive maps, never receive one.
    for (LocalLogicalDriveIterator::iterator it = volumes.begin(); it != volumes.end(); ++it) {
        _VolumeInfo volume;
        volume.logicalDrive = volumes.volumeNumber(*it);
        volume.handle = *it;
        volume.inUse = volumes.volumeInUse(*it);
        volume.accessName = volumes.accessName(*it);
        for (ArrayInfoList::iterator record = arrays.begin(); record != arrays.end(); ++record) {
            if (record->logicalDrives.IsBitSet(volume.logicalDrive)) {
                record->volumes.push_back(volume);
                break;
            }
        }
    }

    // The number advances with the record even when no object is supplied, so an array left out
    // leaves a gap and later ones keep their numbers.
    std::uint16_t arrayNumber = 0;
    for (ArrayInfoList::iterator record = arrays.begin(); record != arrays.end(); ++record, ++arrayNumber) {
        // Pruning waits until now because a drive that is transient for one logical drive may be a
        // data drive or spare of another read later. Transient {0, 4} becomes {0} when drive 4 is
        // in use elsewhere.
        RemoveBits(record->transientDataDrives, allData);
        RemoveBits(record->transientDataDrives, allSpares);
        Schema::Array* array = new Schema::Array(
            arrayNumber, record->logicalDrives, record->dataDrives, record->transientDataDrives, record->spareDrives,
            record->activeSpares, record->failedDataDrives, record->volumes, static_cast<std::int32_t>(record->mode),
            record->bypass);
        // The device pool may be exhausted: an array it could not supply is left out.
        if (array != nullptr) {
            PublishDevice(device, Common::shared_ptr<Core::Device>(array));
        }
    }
    (void)operation;
    return result;
}

} // namespace

// Comparing with the record alone is enough as long as the arrays in the list share no data drives
// among themselves, which each call preserves. With arrays {0, 1} and {2, 3}, a record {1, 2}
// joins the first; the second is then folded in and erased, leaving {0, 1, 2, 3}.
ArrayInfoList::iterator MergeArrayInfo(ArrayInfoList& arrays, const _ArrayInfo& record)
{
    ArrayInfoList::iterator target = arrays.end();
    for (ArrayInfoList::iterator it = arrays.begin(); it != arrays.end();) {
        if (!SharesDrive(it->dataDrives, record.dataDrives)) {
            ++it;
            continue;
        }
        if (target == arrays.end()) {
            target = it;
            MergeInto(*target, record);
            ++it;
        } else {
            // The record bridges two arrays: they are one.
            MergeInto(*target, *it);
            // The erase supplies the next position, so the loop must not advance as well. The
            // earlier target has to stay valid across it.
            it = arrays.erase(it);
        }
    }
    if (target == arrays.end()) {
        arrays.push_back(record);
        target = arrays.end();
        --target;
    }
    return target;
}

DiscoverArray::DiscoverArray() : Core::DeviceOperation(7) {}

Common::string DiscoverArray::GetName() const
{
    return "OPERATION_DISCOVER_ARRAYS";
}

std::int32_t DiscoverArray::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverArray::Visit(Schema::ArrayController& controller)
{
    return DiscoverArrays(*this, controller);
}

Core::OperationReturn DiscoverArray::Visit(Schema::StorageSystem& storageSystem)
{
    return DiscoverArrays(*this, storageSystem);
}

Common::shared_ptr<Core::Filter> DiscoverArray::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverArrayFilter());
}

} // namespace Operations
