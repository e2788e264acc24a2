/*
 * Compares two snapshots of a device tree and sends a subscriber the differences, each stamped
 * with the local time. The walk pairs the children of both sides: a device found on one side is
 * reported as new or deleted, and a matched pair is compared attribute by attribute. Both routes
 * end in one method that builds the event and hands it over on the calling thread. Nothing is kept
 * between calls, so the caller supplies both snapshots.
 */
#include "core/device/event_delta.h"

#include <cstdio>
#include <ctime>

#include "core/device/device.h"
#include "platform/win32_api.h"

namespace Common {

time::time() : m_seconds(now()) {}
time::~time() {}

std::int64_t time::now()
{
    // 100-ns intervals between 1601-01-01 and 1970-01-01.
    const std::uint64_t kUnixEpoch = 116444736000000000ull;
    FILETIME stamp;
    GetSystemTimeAsFileTime(&stamp);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
    // A clock set before 1970 gives 0; the unsigned subtraction below would otherwise wrap to a
    // huge number.
    if (ticks < kUnixEpoch) {
        return 0;
    }
    // Ten million ticks make a second and a fraction is dropped: 25000000 ticks past the epoch
    // give 2.
    return static_cast<std::int64_t>((ticks - kUnixEpoch) / 10000000ull);
}

string time::toString() const
{
    std::time_t seconds = static_cast<std::time_t>(m_seconds);
    std::tm local = {};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order and signal failure
    // differently, nonzero here and null below. Either failure yields an empty string.
    if (localtime_s(&local, &seconds) != 0) {
        return string();
    }
#else
    if (localtime_r(&seconds, &local) == nullptr) {
        return string();
    }
#endif
    // Every field fits its width, so the text is always 19 characters.
    char text[64];
    // tm counts years from 1900 and months from 0, so tm_year 99 prints as 1999 and tm_mon 0 as
    // 01.
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d:%02d:%02d:%02d", (local.tm_year + 1900) % 10000,
                  (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100, local.tm_min % 100,
                  local.tm_sec % 100);
    return string(text);
}

} // namespace Common

namespace Core {

namespace {

const char* const kNewDevice = "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE";
const char* const kDeletedDevice = "ATTR_VALUE_EVENT_QUALIFIER_DELETED_DEVICE";
const char* const kChangedDevice = "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE";

} // namespace

EventPublisher::~EventPublisher() {}

// Reports a device before its descendants, then recurses into the children. With old children A
// and B and new children B and C, A is reported deleted, B is compared with its counterpart, and C
// is reported new.
void EventDelta::PublishTreeDelta(Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Device> oldDevice,
                                  Common::shared_ptr<Device> newDevice)
{
    // Two null devices also come here and publish nothing, as PublishEvent ignores a null device.
    if (!oldDevice || !newDevice) {
        PublishDeviceEvent(subscriber, oldDevice, newDevice);
    } else if (oldDevice->Equals(newDevice.get())) {
        PublishAttributeDelta(subscriber, oldDevice, newDevice);
    }
    // A separate list of the new children, so matched ones can be struck off without touching the
    // device itself.
    DeviceList fresh;
    if (newDevice) {
        for (DeviceList::iterator it = newDevice->ChildrenBegin(); it != newDevice->ChildrenEnd(); ++it) {
            fresh.push_back(*it);
        }
    }
    if (oldDevice) {
        for (DeviceList::iterator it = oldDevice->ChildrenBegin(); it != oldDevice->ChildrenEnd(); ++it) {
            DeviceList::iterator match = FindEqualDevice(fresh.begin(), fresh.end(), *it);
            if (match != fresh.end()) {
                // Copied before the erase, which destroys the list element that match refers to.
                Common::shared_ptr<Device> counterpart = *match;
                // Striking the match off lets a new child pair with one old child at most, and
                // leaves just the unmatched ones for the last loop.
                fresh.erase(match);
                PublishTreeDelta(subscriber, *it, counterpart);
            } else {
                // The null counterpart carries down the recursion, so the whole subtree is
                // reported deleted, one event per device.
                PublishTreeDelta(subscriber, *it, Common::shared_ptr<Device>());
            }
        }
    }
    for (DeviceList::iterator it = fresh.begin(); it != fresh.end(); ++it) {
        PublishTreeDelta(subscriber, Common::shared_ptr<Device>(), *it);
    }
}

void EventDelta::PublishDeviceEvent(Common::shared_ptr<EventSubscriber> subscriber,
                                    Common::shared_ptr<Device> oldDevice, Common::shared_ptr<Device> newDevice)
{
    const AttributeValue none;
    if (!oldDevice) {
        // The empty attribute name tells PublishEvent to copy all the device's attributes into the
        // event.
        PublishEvent(subscriber, newDevice, kNewDevice, Common::string(), none, none);
    } else if (!newDevice) {
        PublishEvent(subscriber, oldDevice, kDeletedDevice, Common::string(), none, none);
    }
}

// Compares by attribute name. Old x=1, y=2 against new y=3, z=4 gives three events: x from 1 to
// none, y from 2 to 3, and z from none to 4.
void EventDelta::PublishAttributeDelta(Common::shared_ptr<EventSubscriber> subscriber,
                                       Common::shared_ptr<Device> oldDevice, Common::shared_ptr<Device> newDevice)
{
    const AttributeValue none;
    AttributeMap fresh;
    for (AttributeSource::iterator it = newDevice->AttributesBegin(); it != newDevice->AttributesEnd(); ++it) {
        fresh[it->first] = it->second;
    }
    for (AttributeSource::iterator it = oldDevice->AttributesBegin(); it != oldDevice->AttributesEnd(); ++it) {
        AttributeMap::iterator counterpart = fresh.find(it->first);
        if (counterpart == fresh.end()) {
            PublishEvent(subscriber, oldDevice, kChangedDevice, it->first, it->second, none);
            continue;
        }
        // Equal only when both hold a value of one type, equal by that type's rule.
        if (!(it->second == counterpart->second)) {
            PublishEvent(subscriber, oldDevice, kChangedDevice, it->first, it->second, counterpart->second);
        }
        // Removed whether or not the values were equal; otherwise the last loop would report the
        // attribute again as added.
        fresh.erase(it->first);
    }
    for (AttributeMap::iterator it = fresh.begin(); it != fresh.end(); ++it) {
        PublishEvent(subscriber, newDevice, kChangedDevice, it->first, none, it->second);
    }
}

void EventDelta::PublishEvent(Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Device> device,
                              const Common::string& qualifier, const Common::string& attributeName,
                              const AttributeValue& oldValue, const AttributeValue& newValue)
{
    if (!subscriber || !device) {
        return;
    }
    AttributeSource event;
    // A change to one attribute skips this copy, so its event carries just the fields added below.
    if (attributeName.empty()) {
        for (AttributeSource::iterator it = device->AttributesBegin(); it != device->AttributesEnd(); ++it) {
            PublishAttribute(event, *it);
        }
    }
    PublishAttribute(event, AttributePair("ATTR_NAME_EVENT_TIME_STAMP", AttributeValue(Common::time().toString())));
    PublishAttribute(event, AttributePair("ATTR_NAME_TYPE", AttributeValue(device->GetAttributeString("ATTR_NAME_TYPE"))));
    PublishAttribute(event, AttributePair("ATTR_NAME_EVENT_QUALIFIER", AttributeValue(qualifier)));
    PublishAttribute(event,
                     AttributePair("ATTR_NAME_UNIQUE_ID", AttributeValue(device->GetAttributeString("ATTR_NAME_UNIQUE_ID"))));
    PublishAttribute(event, AttributePair("ATTR_NAME_ATTR_NAME", AttributeValue(attributeName)));
    PublishAttribute(event, AttributePair("ATTR_NAME_OLD_VALUE", oldValue));
    PublishAttribute(event, AttributePair("ATTR_NAME_NEW_VALUE", newValue));
    // The event is a local object and the call is direct, so the walk goes on only once the
    // subscriber returns.
    subscriber->OnEvent(event);
}

} // namespace Core
