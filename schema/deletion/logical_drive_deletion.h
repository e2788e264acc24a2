#pragma once

// The shared routine with which write operations remove logical drives from
// a controller, with its pieces: the dissolution of SSD caching between a
// primary logical drive and its cache LUN, the configuration write that
// removes one drive, the ordering of devices by a numeric attribute, and
// the status value of a logical drive's status byte.

#include <cstdint>

#include "command/bmic/structures.h"
#include "common/convert.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

// The process-wide bus-rescan switch, defined with the bus-rescan write that
// sets it. When on, deletion asks the storage domain to rescan.
bool IsBusRescanEnabled();
// With that switch on, asks the device's storage domain to rescan its bus.
void RescanBus(const Common::shared_ptr<Core::Device>& device);

// Devices ordered by a numeric public attribute, read as a signed decimal
// (leading white space, an optional sign, digits; none gives 0) and compared
// as unsigned 64-bit values, so block counts and offsets beyond 32 bits keep
// their order.
class AttributeNumberOrder {
public:
    // descending: nonzero for the largest value first.
    AttributeNumberOrder(const Common::string& attributeName, std::int32_t descending)
        : m_attributeName(attributeName), m_descending(descending)
    {
    }

    bool operator()(Common::shared_ptr<Core::Device> earlier, Common::shared_ptr<Core::Device> later) const;

    // The attribute's value as this order reads it.
    static std::uint64_t Value(Core::Device& device, const Common::string& attributeName);

private:
    Common::string m_attributeName;
    std::int32_t m_descending;
};

// In-place bubble sort of a device range; equal keys keep no order. The
// attribute is read afresh for every comparison.
template <class Iterator>
void SortDevices(Iterator first, Iterator last, const AttributeNumberOrder& order)
{
    Common::sort(first, last, order);
}

// The status value of a _LOGICAL_DRIVE_STATUS answer.
Common::string LogicalDriveStatusText(const _LOGICAL_DRIVE_STATUS& status);

// Removes one logical drive from the controller's configuration: its
// configuration read back with no drive assigned.
Core::OperationReturn ClearLogicalDriveConfiguration(Core::Device& drive);

// Dissolves the drive's SSD caching, if any; true exactly when the drive is
// a primary LUN. The command's outcome is not reported.
bool DestroySSDCacheAssociation(Core::Device& drive, bool forced);

// Deletes every logical drive at or below the device (a controller, an
// array or a logical drive), highest data offset first. Outside callers
// pass nested = false.
Core::OperationReturn DeleteLogicalDrive(Common::shared_ptr<Core::Device> device, bool forced, bool nested);
