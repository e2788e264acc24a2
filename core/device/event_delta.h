#pragma once

#include <cstdint>

#include "common/convertible.h"
#include "common/shared_ptr.h"
#include "core/device/attribute_source.h"
#include "core/device/device_event.h"

namespace Common {

// Calendar time in whole seconds since 1970, read from the platform's clock
// and calendar (so virtual time moves it too).
class time : public Convertible {
public:
    // The current time.
    time();
    explicit time(std::int64_t seconds) : m_seconds(seconds) {}
    ~time() override;

    std::int64_t seconds() const { return m_seconds; }
    // Local time as "YYYY:MM:DD:hh:mm:ss".
    string toString() const override;

    static std::int64_t now();

private:
    std::int64_t m_seconds;
};

} // namespace Common

namespace Core {

class Device;

class EventPublisher {
public:
    virtual ~EventPublisher();
};

// Compares an old and a new copy of one subtree and sends a subscriber one
// event per device that appeared or went away and per attribute that changed.
// An empty pointer is no device on that side.
class EventDelta : public AttributePublisher, public EventPublisher {
public:
    static void PublishTreeDelta(Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Device> oldDevice,
                                 Common::shared_ptr<Device> newDevice);
    static void PublishDeviceEvent(Common::shared_ptr<EventSubscriber> subscriber,
                                   Common::shared_ptr<Device> oldDevice, Common::shared_ptr<Device> newDevice);
    static void PublishAttributeDelta(Common::shared_ptr<EventSubscriber> subscriber,
                                      Common::shared_ptr<Device> oldDevice, Common::shared_ptr<Device> newDevice);
    static void PublishEvent(Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Device> device,
                             const Common::string& qualifier, const Common::string& attributeName,
                             const AttributeValue& oldValue, const AttributeValue& newValue);
};

} // namespace Core
