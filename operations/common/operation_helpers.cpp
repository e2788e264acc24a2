/*
 * Finds devices relative to a given one, reports argument errors and partial writes, and converts
 * between numbers and text. The array controller lookups first accept the device itself and
 * otherwise search its storage domain, while the list lookups all go through FindAllFrom with a
 * type criterion and a direction. The integer parsers share ParseDecimal and differ only in the
 * width they choose. Results for the user are stored as attributes on the operation's return
 * object.
 */
#include "operations/common/operation_helpers.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "schema/filters/controller_filters.h"
#include "operations/common/text_conversion.h"
#include "text/numbers.h"

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";

// Direction 1 collects upwards and 2 downwards. A null start gives an empty list before a finder
// is built, so the wrappers below need no check of their own.
Core::DeviceList FindAllFrom(Common::shared_ptr<Core::Device> device, const DeviceCriterion& criterion, int direction)
{
    Core::DeviceList found;
    if (!device) {
        return found;
    }
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair(criterion.first, criterion.second));
    finder.FindAll(found, direction);
    return found;
}

// The narrower widths wrap as their fields do; a number beyond 64 bits has
// no 64-bit value at all and reads as the largest, which every range check
// refuses, rather than as its low bits ("18446744073709551680" is not 64).
template <class T>
T ParseDecimal(const Common::string& text)
{
    const char* cursor = text.c_str();
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 0x7F can
    // be.
    while (*cursor != '\0' && std::isspace(static_cast<unsigned char>(*cursor))) {
        ++cursor;
    }
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    T value = 0;
    std::uint64_t whole = 0;
    bool beyond = false;
    while (*cursor >= '0' && *cursor <= '9') {
        const unsigned digit = static_cast<unsigned>(*cursor - '0');
        // Reduced to the target width at every digit, so "300" read as 8 bits goes 3, 30, 44,
        // which is 300 modulo 256.
        value = static_cast<T>(value * 10u + static_cast<T>(digit));
        // Tests before multiplying whether the next digit still fits in 64 bits. The flag stays
        // set once raised, because whole itself wraps from then on and can no longer be compared.
        beyond = beyond || whole > (most - digit) / 10u;
        whole = whole * 10u + digit;
        ++cursor;
    }
    // Only the 64-bit parse saturates, and it does so whatever the sign; narrower widths keep
    // their wrapped value.
    if (beyond && sizeof(T) == sizeof(std::uint64_t)) {
        return static_cast<T>(most);
    }
    // Negation is modular in the unsigned type: "-1" gives 255 in 8 bits and 4294967295 in 32
    // bits.
    return negative ? static_cast<T>(T(0) - value) : value;
}

} // namespace

namespace {

// The domain device may itself be the controller and is tested first; a null domain comes back as
// null.
Common::shared_ptr<Core::Device> ControllerOfDomain(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain || domain->HasAttributeValue(kType, kController)) {
        return domain;
    }
    return FirstArrayControllerAtOrBelow(domain);
}

} // namespace

Common::shared_ptr<Core::Device> FindArrayController(Common::shared_ptr<Core::Device> device)
{
    if (!device || device->HasAttributeValue(kType, kController)) {
        return device;
    }
    return ControllerOfDomain(Core::KeptStorageSystem(device));
}

// The domain must be the one this device belongs to, since nothing here checks that they match. It
// is not consulted when the device is null or already a controller.
Common::shared_ptr<Core::Device> FindArrayController(const Common::shared_ptr<Core::Device>& device,
                                                     const Common::shared_ptr<Core::Device>& domain)
{
    if (!device || device->HasAttributeValue(kType, kController)) {
        return device;
    }
    return ControllerOfDomain(domain);
}

Core::DeviceList FindDevicesBelow(Common::shared_ptr<Core::Device> device, const DeviceCriterion& criterion)
{
    return FindAllFrom(device, criterion, 2);
}

Core::DeviceList FindDevicesAbove(Common::shared_ptr<Core::Device> device, const DeviceCriterion& criterion)
{
    return FindAllFrom(device, criterion, 1);
}

Core::DeviceList FindLogicalDrivesBelow(Common::shared_ptr<Core::Device> device)
{
    return FindDevicesBelow(device, DeviceCriterion(kType, Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
}

Core::DeviceList FindArraysBelow(Common::shared_ptr<Core::Device> device)
{
    return FindDevicesBelow(device, DeviceCriterion(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
}

Core::DeviceList FindArraysAbove(Common::shared_ptr<Core::Device> device)
{
    return FindDevicesAbove(device, DeviceCriterion(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
}

// A null result makes the call do nothing, so callers that want no report can pass null. A null
// status or argument is turned into empty text before it reaches AttributeValue.
void PublishArgumentStatus(const char* status, const char* argument, Core::OperationReturn* result)
{
    if (result == nullptr) {
        return;
    }
    Core::AttributePublisher::PublishAttribute(
        *result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue(status != nullptr ? status : "")));
    Core::AttributePublisher::PublishAttribute(
        *result, Core::AttributePair("ATTR_NAME_ARGUMENT_NAME", Core::AttributeValue(argument != nullptr ? argument : "")));
}

void PublishPartialChange(const Common::list<std::uint16_t>& changed, const Common::list<std::uint16_t>& unchanged,
                          Core::OperationReturn& result)
{
    const auto publish = [&result](const char* name, const Common::list<std::uint16_t>& numbers) {
        std::string text;
        for (Common::list<std::uint16_t>::const_iterator it = numbers.begin(); it != numbers.end(); ++it) {
            // The text is empty only before the first number, since even 0 prints as "0"; that
            // decides the comma. Numbers 0, 1 and 4 become "0,1,4".
            text += (text.empty() ? "" : ",") + std::to_string(*it);
        }
        if (!text.empty()) {
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair(name, Core::AttributeValue(Common::string(text.c_str()))));
        }
    };
    publish("ATTR_NAME_CHANGED_LOGICAL_DRIVES", changed);
    publish("ATTR_NAME_UNCHANGED_LOGICAL_DRIVES", unchanged);
}

std::uint8_t StringToUInt8Value(const Common::string& text)
{
    return ParseDecimal<std::uint8_t>(text);
}

void StringToInt8(char& value, const Common::string& text)
{
    // Parsed as an unsigned byte and then reinterpreted: "-1" becomes 255, which reads back as -1
    // where char is signed.
    value = static_cast<char>(ParseDecimal<std::uint8_t>(text));
}

std::uint32_t StringToUInt32Value(const Common::string& text)
{
    return ParseDecimal<std::uint32_t>(text);
}

std::uint64_t StringToUInt64Value(const Common::string& text)
{
    return ParseDecimal<std::uint64_t>(text);
}

Common::string DoubleToString(double value)
{
    char buffer[64];
    // Six decimals are written, so 0.5 gives "0.500000"; snprintf holds the text to 63 characters
    // and the NUL.
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return Common::string(buffer);
}

Common::string CharsToHexString(const unsigned char* bytes, int count, const Common::string& separator)
{
    // The count must be checked before the cast below, which would turn a negative int into a huge
    // size. BytesToHexString does not test its pointer.
    if (count <= 0 || bytes == nullptr) {
        return Common::string();
    }
    return BytesToHexString(bytes, static_cast<std::size_t>(count), separator);
}

bool PublishDevice(Core::DeviceSubscriber& subscriber, Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> copy = device;
    return subscriber.AddDevice(copy);
}

std::int64_t SignedAttribute(const Core::Device& device, const char* name)
{
    return toInt64(device.GetAttributeString(name));
}
