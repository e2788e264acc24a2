/*
 * Builds the capability tree of a storage system, with the controller RAID capabilities as its
 * root and a host mode class as an added child. The root exists before any check, so each early
 * return hands back the RAID part alone. The host modes come from the device through one or two
 * ReportHostModes commands that fill a table, which is then turned into instances of the class.
 */
#include "operations/read/storage_system/storage_system_capability.h"

#include <cstdint>

#include "command/hostaccess/host_access_commands.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/host_access_exchange.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

Common::shared_ptr<Core::Capability> BuildStorageSystemCapability(Common::shared_ptr<Core::Device> storageSystem)
{
    Common::shared_ptr<Core::Capability> root = BuildControllerRaidCapabilities(storageSystem);
    if (!root) {
        root = Common::shared_ptr<Core::Capability>(new Core::Capability());
    }
    if (!storageSystem || !root) {
        return root;
    }
    Core::DeviceFinder finder(storageSystem);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    // A box with no array controller found gets no host mode class at all.
    if (!finder.Find(2)) {
        return root;
    }
    FilterIsHostModeController hostModes;
    if (!hostModes.Apply(storageSystem).IsAvailable()) {
        return root;
    }
    Common::shared_ptr<Core::Capability> modeClass(
        new CapabilityClass("ATTR_NAME_HOST_MODE", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
                            "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // The cast gives null for a device that takes no SCSI commands; both reads are then skipped.
    SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(storageSystem.get());
    Common::map<std::uint8_t, Common::string> table;
    bool read = false;
    if (scsi != nullptr) {
        std::uint32_t generation = 0;
        {
            ReportHostModes withKey(table, generation);
            withKey.setAccessKey(HostAccessKey());
            read = withKey.execute(*scsi);
        }
        if (!read) {
            // Drops whatever the failed read left, so the second attempt's entries do not mix with
            // it.
            table.clear();
            ReportHostModes withoutKey(table, generation);
            withoutKey.setAccessKey(Common::string());
            read = withoutKey.execute(*scsi);
        }
    }
    if (read && modeClass) {
        HostAccess::AddHostModeInstances(*modeClass, table, false, Common::string());
    }
    if (modeClass) {
        // The class is added even when both reads failed; it then has no instances from the table.
        root->AddChild(modeClass);
    }
    return root;
}

} // namespace Operations
