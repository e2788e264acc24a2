/*
 * Gives an array its logical drives from one of two sources and reports success either way. When
 * the enumeration context names a source device other than this array, the host's volumes are
 * walked anew through the controller's handle and kept if the array's logical drive map has their
 * bit set. Otherwise the volume list already held by the array is replayed. Both paths build the
 * same kind of drive and hand it over through one helper.
 */
#include "operations/discover/discover_logical_drive.h"

#include "command/bmic/bmic_device.h"
#include "command/iterators/handle_iterators.h"
#include "core/device/device_finder.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

namespace {

// The device pool may be exhausted: a drive it could not supply is left out.
void Adopt(Schema::Array& array, Schema::LogicalDrive* drive)
{
    if (drive != nullptr) {
        array.AddDevice(Common::shared_ptr<Core::Device>(drive));
    }
}

} // namespace

DiscoverLogicalDrive::DiscoverLogicalDrive() : Core::DeviceOperation(7) {}

Common::string DiscoverLogicalDrive::GetName() const
{
    return "OPERATION_DISCOVER_LOGICAL_DRIVES";
}

std::int32_t DiscoverLogicalDrive::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverLogicalDrive::Visit(Schema::Array& array)
{
    const char* const sourceKey = "ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID";
    Common::shared_ptr<Core::EnumerationContext> context = GetEnumerationContext();
    // The context is tested before it is read. A missing context, a missing key or the array's own
    // id all select the stored list.
    const bool live = context && context->HasValue(sourceKey) &&
                      context->GetValue(sourceKey) != array.GetAttributeString("ATTR_NAME_UNIQUE_ID");

    if (live) {
        const Common::shared_ptr<Core::Device> domain = FindStorageSystem(array.GetParent());
        ConcreteBMICDevice* controller = dynamic_cast<ConcreteBMICDevice*>(domain.get());
        // Without a BMIC storage system above the array there is no handle to walk, so no drive is
        // added and the visit still succeeds.
        if (controller != nullptr) {
            const LogicalDriveMap& map = array.GetLogicalDriveMap();
            LocalLogicalDriveIterator volumes(controller->getHandle());
            for (LocalLogicalDriveIterator::iterator it = volumes.begin(); it != volumes.end(); ++it) {
                const std::uint16_t number = volumes.volumeNumber(*it);
                // The map's size is in bytes, so a 16-byte map covers volumes 0 to 127, and number
                // 128 is skipped before its bit is looked up.
                if (number >= map.GetByteSize() * 8 || !map.IsBitSet(number)) {
                    continue;
                }
                Adopt(array, new Schema::LogicalDrive(number, volumes.busId(*it), volumes.targetId(*it),
                                                      volumes.lunId(*it), volumes.diskId(*it), *it,
                                                      volumes.volumeInUse(*it), volumes.accessName(*it)));
            }
        }
    } else {
        const Schema::VolumeList& stored = array.GetVolumeList();
        for (Schema::VolumeList::const_iterator it = stored.begin(); it != stored.end(); ++it) {
            Adopt(array, new Schema::LogicalDrive(it->logicalDrive, it->busId, it->targetId, it->lunId, it->diskId,
                                                  it->handle, it->inUse, it->accessName));
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
