#pragma once

#include "common/any.h"
#include "common/list.h"
#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device_interfaces.h"

namespace Core {

class DeviceEventSubscriber {
public:
    virtual ~DeviceEventSubscriber();
    virtual void OnDeviceEvent(Common::shared_ptr<Device> device) = 0;
};

// Tells its subscribers about a device just before it is re-enumerated.
class DeviceEventPublisher {
public:
    virtual ~DeviceEventPublisher();

    void Subscribe(Common::shared_ptr<DeviceEventSubscriber> subscriber);
    bool IsSubscribed(Common::shared_ptr<DeviceEventSubscriber> subscriber);
    void Notify(Common::shared_ptr<Device> device);

    // The one process-wide publisher.
    static DeviceEventPublisher& Global();

private:
    Common::list<Common::shared_ptr<DeviceEventSubscriber>> m_subscribers;
};

// Receives tree-change events.
class EventSubscriber {
public:
    virtual ~EventSubscriber();
    virtual void OnEvent(const AttributeSource& event) = 0;
};

class EventSource {
public:
    virtual ~EventSource();
};

class DeviceEventSource : public EventSource {
public:
    virtual bool AcceptsDevice(Common::shared_ptr<Device> device) = 0;
    virtual void Subscribe(Common::map<Common::string, AttributeValue>& parameters, Common::shared_ptr<Device> device,
                           Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Common::Any> context) = 0;
    virtual void Unsubscribe(Common::shared_ptr<Device> device, Common::shared_ptr<EventSubscriber> subscriber) = 0;
};

} // namespace Core

class EventSourceCreatorBase {
public:
    virtual ~EventSourceCreatorBase();
    // A new event source that the caller owns.
    virtual Core::EventSource* Create() = 0;
};

template <class T>
class EventSourceCreator : public EventSourceCreatorBase {
public:
    Core::EventSource* Create() override { return new T(); }
};

// Enters the creator under the name; the registry owns it from then on. A
// name already entered, a name of 100 characters or more, or a full registry
// (10 entries) leaves the registry unchanged, releases the creator and
// answers false.
bool RegisterEventSourceCreator(const Common::string& name, EventSourceCreatorBase* creator);

// Fixes the two library debug switches; only the first call counts.
void InitializeCoreModule(const bool& treeDump, const bool& performTime);
// The names entered, in registration order.
Common::list<Common::string> RegisteredEventSourceNames();
bool IsTreeDumpEnabled();
bool IsPerformTimeEnabled();

// Subscribes to "ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", the one
// event type there is; any other name answers false.
bool RegisterDeviceEventSubscriber(const Common::string& eventType,
                                   Common::shared_ptr<Core::DeviceEventSubscriber> subscriber);
