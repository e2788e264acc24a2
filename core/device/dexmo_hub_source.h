#pragma once

#include <atomic>
#include <cstdint>

#include "core/device/tree_delta_source.h"

namespace Core {

// A write to the driver interface's root that bypasses the command cache:
// write code, buffer and its size in bytes (in and out) -> driver result
// code. The command layer, above this one, provides it at library set-up.
typedef std::uint32_t (*DriverRootWrite)(std::uint32_t code, void* buffer, std::uint32_t* size);

// Sets the driver write the driver event threads use (null removes it).
void SetDriverRootWrite(DriverRootWrite write);
DriverRootWrite GetDriverRootWrite();

// Write codes and event types of the driver's event subscriptions.
const std::uint32_t DX_WRITE_ADD_EVENT_SUBSCRIPTION_CODE = 0x6003;
const std::uint32_t DX_WRITE_REMOVE_EVENT_SUBSCRIPTION_CODE = 0x6004;
const std::uint32_t DRIVER_EVENT_TOPOLOGY_CHANGE = 1;
const std::uint32_t DRIVER_EVENT_FIRMWARE_EVENT = 2;

// The records written to the driver's root, little-endian.
struct SubscriptionRecord {
    std::uint32_t eventType;
    std::uint32_t delaySeconds;
    std::uint64_t callback;
    std::uint64_t context;
};
static_assert(sizeof(SubscriptionRecord) == 24, "the driver reads 24 bytes");

struct SubscriptionKey {
    std::uint32_t eventType;
    std::uint32_t unused;
    std::uint64_t context;
};
static_assert(sizeof(SubscriptionKey) == 16, "the driver reads 16 bytes");

// Runs one cycle after each batch of driver events of the watched tree.
class DXEventThread : public EventThreadBase {
public:
    typedef Core::EventRefreshPredicate EventRefreshPredicate;

    DXEventThread(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                  Common::shared_ptr<SubscriptionList> subscriptions);
    ~DXEventThread() override;
    void operator()() override;

    // Set by the driver's callback; cleared by each cycle.
    std::atomic<bool> eventPending;

protected:
    void EndCycle(Common::shared_ptr<Device> snapshot) override;

private:
    void WriteSubscriptions(std::uint32_t delaySeconds);
    void RemoveSubscriptions();
};

} // namespace Core

// Called by the driver interface on its own event thread for each reported
// event: the event type, two values describing the event and the context
// given with the subscription, the thread it names. Answers 0.
std::uint64_t DriverEventCallback(std::uint64_t type, std::uint64_t value, void* record, std::uint64_t context);

// The driver event source, "EVENT_SOURCE_DEXMO_HUB": watches a tree root and
// reports what a re-enumeration of its private copy changed after each batch
// of the driver's topology and firmware events; ATTR_NAME_DELAY_TOLERANCE
// (milliseconds) is how long the driver may hold an event back.
//
// Without a driver write set (SetDriverRootWrite) the source cannot
// subscribe to the driver: it accepts no device and enters no subscription.
class EventSourceDexmoHub : public Core::TreeEventSource {
public:
    EventSourceDexmoHub();
    ~EventSourceDexmoHub() override;

    bool AcceptsDevice(Common::shared_ptr<Core::Device> device) override;
    void Subscribe(Common::map<Common::string, Core::AttributeValue>& parameters,
                   Common::shared_ptr<Core::Device> device, Common::shared_ptr<Core::EventSubscriber> subscriber,
                   Common::shared_ptr<Common::Any> context) override;

    static Common::Synchronization::RecursiveProcessMutex& DexmoSourceMutex();
    static Common::Synchronization::RecursiveProcessMutex& DexmoPendingMutex();

protected:
    Common::Synchronization::RecursiveProcessMutex& SourceMutex() override;
    Common::Synchronization::Threadable* MakeThread(Core::RunningFlag running, std::uint32_t* interval,
                                                    Common::shared_ptr<Core::Device> device,
                                                    Common::shared_ptr<Core::SubscriptionList> subscriptions) override;
};
