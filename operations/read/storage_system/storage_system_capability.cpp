#include "operations/read/storage_system/storage_system_capability.h"

#include <cstdint>

#include "command/hostaccess/host_access_commands.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "operations/read/controller/controller_read_passes.h"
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
            table.clear();
            ReportHostModes withoutKey(table, generation);
            withoutKey.setAccessKey(Common::string());
            read = withoutKey.execute(*scsi);
        }
    }
    if (read && modeClass && !table.empty()) {
        const Common::string lowest = table.begin()->second;
        for (Common::map<std::uint8_t, Common::string>::iterator it = table.begin(); it != table.end(); ++it) {
            Common::shared_ptr<Core::Capability> mode(new CapabilityInstance(it->second, it->second == lowest, false));
            Common::shared_ptr<Core::Capability> numberClass(new CapabilityClass(
                "ATTR_NAME_HOST_MODE_NUMBER", "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
                "ATTR_VALUE_ACTION_NONE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
            const unsigned char number = it->first;
            Common::shared_ptr<Core::Capability> numberValue(new CapabilityInstance(UInt8ToString(number), false, false));
            // The capability pool may be exhausted: what it could not supply is left out.
            if (!mode || !numberClass || !numberValue) {
                continue;
            }
            numberClass->AddChild(numberValue);
            mode->AddChild(numberClass);
            modeClass->AddChild(mode);
        }
    }
    if (modeClass) {
        root->AddChild(modeClass);
    }
    return root;
}

} // namespace Operations
