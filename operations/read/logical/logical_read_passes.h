#pragma once

// Shared pieces of the logical-drive reads: publishing on the drive and the
// field offsets of the answers they read.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "command/bmic/structures.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"

namespace Operations {
namespace LogicalRead {

constexpr std::size_t Config(const char* field)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", field);
}
constexpr std::size_t Status(const char* field)
{
    return BmicLayout::FieldOffset("LOGICAL_DRIVE_STATUS", field);
}

// The offsets fixed when the program is built, not searched for on every read.
#define ZRN_LD_CONFIG(field) (std::integral_constant<std::size_t, ::Operations::LogicalRead::Config(field)>::value)
#define ZRN_LD_STATUS(field) (std::integral_constant<std::size_t, ::Operations::LogicalRead::Status(field)>::value)

inline void Publish(Core::AttributeSubscriber& target, const char* name, const Core::AttributeValue& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, value));
}

inline void Flag(Core::AttributeSubscriber& target, const char* name, bool set, const char* yes, const char* no)
{
    Publish(target, name, Core::AttributeValue(set ? yes : no));
}

// The first array controller at or below the device's storage domain.
Common::shared_ptr<Core::Device> ControllerOf(Common::shared_ptr<Core::Device> device);

} // namespace LogicalRead
} // namespace Operations
