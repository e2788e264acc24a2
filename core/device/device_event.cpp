/*
 * Notifies subscribers before a device is re-enumerated, and keeps a registry of named event
 * source creators along with two debug switches. Subscribers enter through
 * RegisterDeviceEventSubscriber and are reached when Device::Reenumerate has the one global
 * publisher call Notify. Creators sit in a fixed table that is built on first use and that
 * registration and name listing access under a recursive process mutex. InitializeCoreModule sets
 * the switches and enters the tree delta source.
 */
#include "core/device/device_event.h"

#include <cstdint>
#include <cstring>

#include "common/synchronization.h"
#include "core/device/device.h"
#include "core/device/tree_delta_source.h"

namespace Core {

DeviceEventSubscriber::~DeviceEventSubscriber() {}
DeviceEventPublisher::~DeviceEventPublisher() {}
EventSubscriber::~EventSubscriber() {}
EventSource::~EventSource() {}

void DeviceEventPublisher::Subscribe(Common::shared_ptr<DeviceEventSubscriber> subscriber)
{
    // Leaving out repeats means that a subscriber is told once per event. Identity is the object's
    // address, so two equal objects both count.
    if (!subscriber || IsSubscribed(subscriber)) {
        return;
    }
    m_subscribers.push_back(subscriber);
}

bool DeviceEventPublisher::IsSubscribed(Common::shared_ptr<DeviceEventSubscriber> subscriber)
{
    for (Common::list<Common::shared_ptr<DeviceEventSubscriber>>::iterator it = m_subscribers.begin();
         it != m_subscribers.end(); ++it) {
        if (it->get() == subscriber.get()) {
            return true;
        }
    }
    return false;
}

void DeviceEventPublisher::Notify(Common::shared_ptr<Device> device)
{
    // Subscribers are called in the order they subscribed, on the enumerating thread, which holds
    // the enumeration lock and the device's mutex when Reenumerate calls this.
    for (Common::list<Common::shared_ptr<DeviceEventSubscriber>>::iterator it = m_subscribers.begin();
         it != m_subscribers.end(); ++it) {
        Common::shared_ptr<Device> copy(device);
        (*it)->OnDeviceEvent(copy);
    }
}

DeviceEventPublisher& DeviceEventPublisher::Global()
{
    static DeviceEventPublisher publisher;
    return publisher;
}

namespace {
// Made before main.
const bool kPublisherMade = (DeviceEventPublisher::Global(), true);
} // namespace

} // namespace Core

EventSourceCreatorBase::~EventSourceCreatorBase() {}

namespace {

const std::size_t kEventSourceNameSize = 100;
const std::uint32_t kEventSourceCapacity = 10;

struct EventSourceEntry {
    char name[kEventSourceNameSize];
    EventSourceCreatorBase* creator;
    void* spare[2];
};

struct EventSourceRegistry {
    // Only the entries below this count are filled in; the others have no set values, so loops
    // must stop here.
    std::uint32_t count = 0;
    EventSourceEntry entries[kEventSourceCapacity];

    ~EventSourceRegistry()
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            delete entries[i].creator;
        }
    }
};

EventSourceRegistry& Registry()
{
    static EventSourceRegistry registry;
    return registry;
}

Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex>& EventSourceRegistryMutex()
{
    static Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> mutex(
        new Common::Synchronization::RecursiveProcessMutex());
    return mutex;
}

bool g_coreModuleInitialized = false;
// Both switches stay false until InitializeCoreModule has run, so enumerations before that write
// no tree dump and report no perform time.
bool g_treeDump = false;
bool g_performTime = false;

} // namespace

bool RegisterEventSourceCreator(const Common::string& name, EventSourceCreatorBase* creator)
{
    Common::Synchronization::RecursiveProcessMutex& mutex = *EventSourceRegistryMutex();
    mutex.lock();
    EventSourceRegistry& registry = Registry();
    bool entered = false;
    bool known = false;
    bool stored = false;
    for (std::uint32_t i = 0; i < registry.count; ++i) {
        if (name == registry.entries[i].name) {
            known = true;
        }
        // Notes whether the registry already owns this very object. Entering the same creator
        // again under the same name is refused, and deleting it then would leave the first entry
        // pointing at freed memory.
        if (registry.entries[i].creator == creator) {
            stored = true;
        }
    }
    // The name must be shorter than the 100-byte field: 99 characters still leave the final NUL
    // that the comparison above relies on.
    if (!known && creator != nullptr && name.length() < kEventSourceNameSize &&
        registry.count < kEventSourceCapacity) {
        EventSourceEntry& entry = registry.entries[registry.count];
        std::memset(entry.name, 0, sizeof(entry.name));
        std::memcpy(entry.name, name.c_str(), name.length());
        entry.creator = creator;
        entry.spare[0] = nullptr;
        entry.spare[1] = nullptr;
        ++registry.count;
        entered = true;
    }
    mutex.unlock();
    if (!entered && !stored) {
        delete creator;
    }
    return entered;
}

void InitializeCoreModule(const bool& treeDump, const bool& performTime)
{
    if (g_coreModuleInitialized) {
        return;
    }
    g_coreModuleInitialized = true;
    g_treeDump = treeDump;
    g_performTime = performTime;
    RegisterEventSourceCreator("EVENT_SOURCE_MOTLMOD_TREE_DELTA", new EventSourceCreator<EventSourceMOTLModTreeDelta>());
}

Common::list<Common::string> RegisteredEventSourceNames()
{
    Common::Synchronization::RecursiveProcessMutex& mutex = *EventSourceRegistryMutex();
    mutex.lock();
    Common::list<Common::string> names;
    const EventSourceRegistry& registry = Registry();
    for (std::uint32_t i = 0; i < registry.count; ++i) {
        names.push_back(Common::string(registry.entries[i].name));
    }
    mutex.unlock();
    return names;
}

bool IsTreeDumpEnabled() { return g_treeDump; }
bool IsPerformTimeEnabled() { return g_performTime; }

bool RegisterDeviceEventSubscriber(const Common::string& eventType,
                                   Common::shared_ptr<Core::DeviceEventSubscriber> subscriber)
{
    if (!(eventType == "ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE")) {
        return false;
    }
    // True means only that the event type is known: Subscribe passes over a null or repeated
    // subscriber without saying so.
    Core::DeviceEventPublisher::Global().Subscribe(subscriber);
    return true;
}
