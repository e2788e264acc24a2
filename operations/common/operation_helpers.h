#pragma once

// Free helpers nearly every discover, read and write operation calls:
// finding the array controller a device belongs to, collecting devices of one
// type above or below a device, reporting an argument at fault, and turning
// attribute text into numbers. None keeps state between calls; the caller
// holds the tree's device mutex while the lookups walk it.

#include <cstddef>
#include <cstdint>

#include "common/list.h"
#include "common/pair.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

typedef Common::pair<Common::string, Core::AttributeValue> DeviceCriterion;

// The controller itself, else the first array controller of the device's
// storage domain (depth-first); null when there is none.
Common::shared_ptr<Core::Device> FindArrayController(Common::shared_ptr<Core::Device> device);
// The same, with the device's storage domain (FindStorageSystem) already found.
Common::shared_ptr<Core::Device> FindArrayController(const Common::shared_ptr<Core::Device>& device,
                                                     const Common::shared_ptr<Core::Device>& domain);

// Every match among the device and its descendants, pre-order.
Core::DeviceList FindDevicesBelow(Common::shared_ptr<Core::Device> device, const DeviceCriterion& criterion);
// Every match among the device and its ancestors, nearest first.
Core::DeviceList FindDevicesAbove(Common::shared_ptr<Core::Device> device, const DeviceCriterion& criterion);

Core::DeviceList FindLogicalDrivesBelow(Common::shared_ptr<Core::Device> device);
Core::DeviceList FindArraysBelow(Common::shared_ptr<Core::Device> device);
Core::DeviceList FindArraysAbove(Common::shared_ptr<Core::Device> device);

// Publishes ATTR_NAME_STATUS = status, then ATTR_NAME_ARGUMENT_NAME =
// argument (an empty text is not stored).
void PublishArgumentStatus(const char* status, const char* argument, Core::OperationReturn* result);

// A change written one logical drive at a time that a write stopped: the
// zero-based numbers of the logical drives already written go to
// ATTR_NAME_CHANGED_LOGICAL_DRIVES, those of the one refused and of the
// ones it never reached to ATTR_NAME_UNCHANGED_LOGICAL_DRIVES, each list
// separated by ","; an empty list is not stored. The caller can then tell
// the user what the controller now holds.
void PublishPartialChange(const Common::list<std::uint16_t>& changed, const Common::list<std::uint16_t>& unchanged,
                          Core::OperationReturn& result);

// Decimal parse: leading white space, an optional sign, digits up to the
// first non-digit, wrapping in the target width; no digits give 0.
std::uint8_t StringToUInt8Value(const Common::string& text);
void StringToInt8(char& value, const Common::string& text);
std::uint32_t StringToUInt32Value(const Common::string& text);
std::uint64_t StringToUInt64Value(const Common::string& text);
// The attribute's decimal value as StringToInt64 reads it; 0 when the device
// has no such attribute.
std::int64_t SignedAttribute(const Core::Device& device, const char* name);

// "%f" of the value.
Common::string DoubleToString(double value);

// The bytes in upper-case hexadecimal, the separator between neighbours; a
// count of 0 or less gives the empty text.
Common::string CharsToHexString(const unsigned char* bytes, int count, const Common::string& separator);

// The text form of a value that has none of its own.
template <class T>
Common::string ToStringFallback(const T&)
{
    return Common::string();
}

// Hands a new child to the subscriber and answers its verdict.
bool PublishDevice(Core::DeviceSubscriber& subscriber, Common::shared_ptr<Core::Device> device);
