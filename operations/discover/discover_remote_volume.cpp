/*
 * Walks the remote logical drives listed under the controller's handle and publishes a
 * RemoteVolume device for each. The data comes from the iterator's info record and is copied field
 * by field into attributes; this code sends no command itself. A controller with no such drives
 * gives an empty walk and still reports success.
 */
#include "operations/discover/discover_remote_volume.h"

#include "command/bmic/bmic_device.h"
#include "command/iterators/handle_iterators.h"
#include "operations/common/operation_helpers.h"
#include "schema/frame/device_class.h"
#include "schema/leaf/leaf_devices.h"

namespace Operations {

namespace {

class DiscoverRemoteVolumeFilter : public Core::Filter {
private:
    // Sets no condition of its own and gives the default result for any device, including a null
    // one.
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

void Publish(Core::Device& device, const char* name, const Core::AttributeValue& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, value));
}

} // namespace

DiscoverRemoteVolumes::DiscoverRemoteVolumes() : Core::DeviceOperation(7) {}

Common::string DiscoverRemoteVolumes::GetName() const
{
    return "OPERATION_DISCOVER_REMOTE_VOLUMES";
}

std::int32_t DiscoverRemoteVolumes::GetKind() const
{
    return KIND_DISCOVER;
}

Common::shared_ptr<Core::Filter> DiscoverRemoteVolumes::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverRemoteVolumeFilter());
}

Core::OperationReturn DiscoverRemoteVolumes::Visit(Schema::ArrayController& controller)
{
    // The cast selects the BMIC side of the controller, whose handle is the starting point of the
    // walk.
    RemoteLogicalDriveIterator volumes(static_cast<ConcreteBMICDevice&>(controller).getHandle());
    for (RemoteLogicalDriveIterator::iterator it = volumes.begin(); it != volumes.end(); ++it) {
        const LogicalDriveIterator::_LOGICAL_DRIVE_INFO& info = volumes.info(*it);
        Common::shared_ptr<Schema::RemoteVolume> volume(new Schema::RemoteVolume());
        Publish(*volume, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", info.volumeUniqueIdentifier);
        Publish(*volume, "ATTR_NAME_VOLUME_BUS_ID", info.busId);
        Publish(*volume, "ATTR_NAME_VOLUME_TARGET_ID", info.targetId);
        Publish(*volume, "ATTR_NAME_VOLUME_LUN_ID", info.lunId);
        Publish(*volume, "ATTR_NAME_VOLUME_DISK_ID", info.diskId);
        Publish(*volume, "ATTR_NAME_VOLUME_NUMBER", Core::AttributeValue(info.volumeNumber));
        // Any non-zero value counts as in use.
        Publish(*volume, "ATTR_NAME_VOLUME_IN_USE",
                info.inUse != 0 ? "ATTR_VALUE_VOLUME_IN_USE_TRUE" : "ATTR_VALUE_VOLUME_IN_USE_FALSE");
        Publish(*volume, "ATTR_NAME_VOLUME_ACCESS_NAME", info.accessName);
        Publish(*volume, "ATTR_NAME_VOLUME_ENCLOSURE_PRODUCT_ID", info.enclosureProductId);
        Publish(*volume, "ATTR_NAME_VOLUME_ENCLOSURE_WWID", info.enclosureWwid);
        // Published last, so that the volume already has all its attributes when it joins the
        // controller.
        PublishDevice(controller, Common::shared_ptr<Core::Device>(volume));
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
