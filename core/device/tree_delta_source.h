#pragma once

#include <atomic>
#include <cstdint>

#include "common/any.h"
#include "common/list.h"
#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "common/synchronization.h"
#include "common/thread.h"
#include "core/device/clone_consumer.h"
#include "core/device/device.h"
#include "core/device/device_event.h"
#include "core/device/event_delta.h"

namespace Core {

struct Subscription {
    Common::shared_ptr<EventSubscriber> subscriber;
    Common::shared_ptr<Common::Any> context;
};

typedef Common::list<Subscription> SubscriptionList;
typedef Common::shared_ptr<std::atomic<bool>> RunningFlag;

// Rediscovery and reads of the whole subtree; no associations, no
// write-operation pass.
class EventRefreshPredicate : public Device::ReenumeratePredicate {
public:
    bool ShouldAssociate(Common::shared_ptr<Device> device, const Common::string& operation) const override;
    bool SkipOperationRefresh() const override;
};

// The body of an event thread: a private copy of the watched device's tree,
// re-enumerated once per cycle, whose changes go to every subscriber.
class EventThreadBase : public Common::Synchronization::Threadable, public EventDelta, public CloneConsumer {
public:
    EventThreadBase(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                    Common::shared_ptr<SubscriptionList> subscriptions);
    ~EventThreadBase() override;

protected:
    typedef Common::Synchronization::RecursiveProcessMutex Mutex;

    // Finds the root above the watched device, copies its tree and finds the
    // watched device's counterpart in the copy; false when either is missing.
    bool MakeCopy(Common::shared_ptr<Device>& copyRoot, Common::shared_ptr<Device>& working);
    // The thread keeps going while running is set and the device is in a tree.
    bool Alive();
    // One cycle under the source's lock: snapshot, re-enumerate, publish.
    void Cycle(Mutex& mutex, Common::shared_ptr<Device> working);
    // The end of a cycle, still under the source's lock: the snapshot is reset.
    virtual void EndCycle(Common::shared_ptr<Device> snapshot);
    std::uint32_t Interval(Mutex& mutex);

    RunningFlag m_running;
    std::uint32_t* m_interval;
    Common::shared_ptr<Device> m_device;
    Common::shared_ptr<SubscriptionList> m_subscriptions;
};

// Polls at the source's interval.
class EventPollerThread : public EventThreadBase {
public:
    typedef Core::EventRefreshPredicate EventRefreshPredicate;

    EventPollerThread(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                      Common::shared_ptr<SubscriptionList> subscriptions);
    ~EventPollerThread() override;
    void operator()() override;
};

// An event source that runs one event thread per watched device. The lock
// guards the interval, the watched devices and every subscription list.
class TreeEventSource : public DeviceEventSource {
public:
    // Not set yet.
    static const std::uint32_t kNoInterval = 300001;

    ~TreeEventSource() override;

    bool AcceptsDevice(Common::shared_ptr<Device> device) override;
    void Subscribe(Common::map<Common::string, AttributeValue>& parameters, Common::shared_ptr<Device> device,
                   Common::shared_ptr<EventSubscriber> subscriber, Common::shared_ptr<Common::Any> context) override;
    void Unsubscribe(Common::shared_ptr<Device> device, Common::shared_ptr<EventSubscriber> subscriber) override;

    std::uint32_t GetInterval();
    // Watched devices with an entry (a thread that ended by itself keeps its entry).
    std::size_t PollerCount();

    // The decimal number at the start of the text: blanks skipped, one sign.
    static std::uint32_t ParseMilliseconds(const Common::string& text);

protected:
    TreeEventSource(const char* parameterName);
    // Stops every remaining thread; the most derived destructor calls it.
    void StopAll();

    virtual Common::Synchronization::RecursiveProcessMutex& SourceMutex() = 0;
    virtual Common::Synchronization::Threadable* MakeThread(RunningFlag running, std::uint32_t* interval,
                                                            Common::shared_ptr<Device> device,
                                                            Common::shared_ptr<SubscriptionList> subscriptions) = 0;

private:
    struct PollerEntry {
        Common::Synchronization::Threadable* threadable;
        Common::Synchronization::Thread* thread;
        RunningFlag running;
        Common::shared_ptr<Device> device;
        Common::shared_ptr<SubscriptionList> subscriptions;
    };
    static void Stop(PollerEntry& entry);

    const char* m_parameterName;
    std::uint32_t m_interval;
    Common::list<PollerEntry> m_pollers;
};

} // namespace Core

// The poller source, "EVENT_SOURCE_MOTLMOD_TREE_DELTA": watches a tree root
// and reports what each re-enumeration of its private copy changed, once per
// ATTR_NAME_POLL_INTERVAL_DELAY milliseconds.
class EventSourceMOTLModTreeDelta : public Core::TreeEventSource {
public:
    EventSourceMOTLModTreeDelta();
    ~EventSourceMOTLModTreeDelta() override;

    static Common::Synchronization::RecursiveProcessMutex& TreeDeltaMutex();

protected:
    Common::Synchronization::RecursiveProcessMutex& SourceMutex() override;
    Common::Synchronization::Threadable* MakeThread(Core::RunningFlag running, std::uint32_t* interval,
                                                    Common::shared_ptr<Core::Device> device,
                                                    Common::shared_ptr<Core::SubscriptionList> subscriptions) override;
};
