/*
 * Turns the accelerator bit of chosen logical drives on or off by a read-modify-write of the
 * controller's cache configuration. The sensed block supplies the other settings and tells where
 * its drive map lies, the map is rebuilt from the drives' known states, and the same block then
 * goes back in one set command. A failure before that point returns without writing.
 */
#include "operations/write/maintain/logical_drive_accelerator.h"

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "operations/write/controller/controller_settings_shared.h"
#include "schema/command/command_sender.h"

Core::OperationReturn SetArrayAcceleratorForLogicalDrives(Common::shared_ptr<Core::Device> controller, bool enable,
                                                          const Common::list<std::uint16_t>& logicalDrives)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    BMICDevice* face = controller ? dynamic_cast<BMICDevice*>(controller.get()) : nullptr;
    if (face == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> sense;
    if (!SendCommandAndPublishStatus(sense, *face, &result) || !result.Succeeded()) {
        return result;
    }
    Common::copy_ptr<_CACHE_CONFIG_STATUS> status = sense.getBuffer();
    CacheDisabledMapView view(*face, status);
    if (status.get() == nullptr || !view.IsInRange()) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // A set bit: the accelerator is on for that drive.
    std::vector<unsigned char> map(static_cast<std::size_t>(view.GetByteSize()), 0);
    FillAcceleratorMap(controller, map.data(), map.size(), true);
    for (Common::list<std::uint16_t>::const_iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        // A drive number past the end of the map is passed over silently, leaving the result and
        // the other drives untouched.
        if (*it / 8u >= map.size()) {
            continue;
        }
        // Drive 11 falls in byte 1 (11 / 8) at bit 3 (11 % 8), so the mask is 0x08: enabling ors
        // it in, disabling clears that one bit.
        const unsigned char bit = static_cast<unsigned char>(1u << (*it % 8u));
        map[*it / 8u] = static_cast<unsigned char>(enable ? (map[*it / 8u] | bit) : (map[*it / 8u] & ~bit));
    }
    if (!StoreCacheDisabledMap(reinterpret_cast<unsigned char*>(status.get()), static_cast<std::size_t>(status.byteSize),
                               map, view.IsExtended())) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    SetControllerCommand<SetControllerCacheConfigStatusTrait> write(0, 0, status);
    SendCommandAndPublishStatus(write, *face, &result);
    return result;
}
