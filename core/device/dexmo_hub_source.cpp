/*
 * Turns driver topology and firmware events into comparison cycles over a watched device tree.
 * Each worker thread writes its subscriptions through a process-wide driver write function, then
 * waits on a flag that the driver's callback raises from another thread. A raised flag leads to
 * one cycle, whose end clears it under the mutex the callback also takes. The driver knows a
 * worker by its address alone, so subscriptions have to be removed before the worker goes away.
 * The event source refuses work while no driver write is set.
 */
#include "core/device/dexmo_hub_source.h"

#include "common/logger.h"

namespace Core {

namespace {

typedef Common::Synchronization::RecursiveProcessMutex Mutex;
typedef Common::Synchronization::ScopedMutexLock<Mutex> Lock;

// Atomic because it can be set on one thread while event threads load it. Null means that no
// driver write is available.
std::atomic<DriverRootWrite> g_driverRootWrite{nullptr};

} // namespace

void SetDriverRootWrite(DriverRootWrite write) { g_driverRootWrite.store(write); }

DriverRootWrite GetDriverRootWrite() { return g_driverRootWrite.load(); }

DXEventThread::DXEventThread(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                             Common::shared_ptr<SubscriptionList> subscriptions)
    : EventThreadBase(running, interval, device, subscriptions), eventPending(false)
{
}

DXEventThread::~DXEventThread() {}

// The driver's answers are not needed: without a subscription no event ever
// comes, and the thread waits until it is stopped.
void DXEventThread::WriteSubscriptions(std::uint32_t delaySeconds)
{
    // Loaded once, so the pointer tested is the pointer called even if SetDriverRootWrite stores
    // null in between.
    DriverRootWrite write = GetDriverRootWrite();
    if (write == nullptr) {
        return;
    }
    const std::uint32_t types[] = {DRIVER_EVENT_TOPOLOGY_CHANGE, DRIVER_EVENT_FIRMWARE_EVENT};
    for (std::uint32_t type : types) {
        SubscriptionRecord record;
        record.eventType = type;
        record.delaySeconds = delaySeconds;
        record.callback = reinterpret_cast<std::uint64_t>(&DriverEventCallback);
        // The address serves twice: DriverEventCallback turns it back into the thread, and
        // RemoveSubscriptions sends it again to name the subscription.
        record.context = reinterpret_cast<std::uint64_t>(this);
        // Set anew for each write, since the driver may change the size it is given.
        std::uint32_t size = sizeof(record);
        write(DX_WRITE_ADD_EVENT_SUBSCRIPTION_CODE, &record, &size);
    }
}

void DXEventThread::RemoveSubscriptions()
{
    DriverRootWrite write = GetDriverRootWrite();
    if (write == nullptr) {
        return;
    }
    const std::uint32_t types[] = {DRIVER_EVENT_TOPOLOGY_CHANGE, DRIVER_EVENT_FIRMWARE_EVENT};
    for (std::uint32_t type : types) {
        SubscriptionKey key;
        key.eventType = type;
        key.unused = 0;
        key.context = reinterpret_cast<std::uint64_t>(this);
        std::uint32_t size = sizeof(key);
        write(DX_WRITE_REMOVE_EVENT_SUBSCRIPTION_CODE, &key, &size);
    }
}

void DXEventThread::EndCycle(Common::shared_ptr<Device> snapshot)
{
    // An event reported from here on causes the next cycle.
    Lock lock(EventSourceDexmoHub::DexmoPendingMutex());
    // A callback arriving now waits for the lock and raises the flag after this clearing, so its
    // event is kept for another cycle.
    eventPending.store(false);
    EventThreadBase::EndCycle(snapshot);
}

void DXEventThread::operator()()
{
    Mutex& mutex = EventSourceDexmoHub::DexmoSourceMutex();
    // The driver takes whole seconds, so the division drops the rest: 2500 gives 2 and 999 gives
    // 0. Subscribing comes before MakeCopy, so the callback is already in place while the tree is
    // copied.
    WriteSubscriptions(Interval(mutex) / 1000u);
    Common::shared_ptr<Device> copyRoot;
    Common::shared_ptr<Device> working;
    if (MakeCopy(copyRoot, working)) {
        while (Alive()) {
            // The callback raises a flag but wakes no thread, hence the polling. The running flag
            // is tested too, so a stop also ends the wait.
            while (m_running->load() && !eventPending.load()) {
                Common::Synchronization::sleep(100);
            }
            if (!Alive()) {
                break;
            }
            Cycle(mutex, working);
        }
    }
    // The driver calls back until the removal is written, so it goes before
    // this object can be destroyed.
    RemoveSubscriptions();
    if (copyRoot) {
        copyRoot->Reset();
    }
}

} // namespace Core

// Ignores what kind of event came and only marks that something happened; the cycle works out the
// difference. Five events before a cycle ends therefore raise the same flag and cost one cycle,
// not five.
std::uint64_t DriverEventCallback(std::uint64_t, std::uint64_t, void*, std::uint64_t context)
{
    Core::DXEventThread* thread = reinterpret_cast<Core::DXEventThread*>(context);
    if (thread == nullptr) {
        return 0;
    }
    Core::Lock lock(EventSourceDexmoHub::DexmoPendingMutex());
    thread->eventPending.store(true);
    return 0;
}

EventSourceDexmoHub::EventSourceDexmoHub() : Core::TreeEventSource("ATTR_NAME_DELAY_TOLERANCE") {}

// Stops the threads while this class's overrides still apply; from the base destructor, a virtual
// call such as SourceMutex would no longer reach them.
EventSourceDexmoHub::~EventSourceDexmoHub() { StopAll(); }

bool EventSourceDexmoHub::AcceptsDevice(Common::shared_ptr<Core::Device> device)
{
    return Core::GetDriverRootWrite() != nullptr && Core::TreeEventSource::AcceptsDevice(device);
}

void EventSourceDexmoHub::Subscribe(Common::map<Common::string, Core::AttributeValue>& parameters,
                                    Common::shared_ptr<Core::Device> device,
                                    Common::shared_ptr<Core::EventSubscriber> subscriber,
                                    Common::shared_ptr<Common::Any> context)
{
    // A subscription that could never receive an event is refused, not kept.
    if (Core::GetDriverRootWrite() == nullptr) {
        Common::Logger::log("%s", "EVENT_SOURCE_DEXMO_HUB: subscription refused: no driver write is set up");
        return;
    }
    Core::TreeEventSource::Subscribe(parameters, device, subscriber, context);
}

// Created on first use and shared by every instance of the source, so SourceMutex and the worker
// threads lock the same object.
Common::Synchronization::RecursiveProcessMutex& EventSourceDexmoHub::DexmoSourceMutex()
{
    static Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> mutex(
        new Common::Synchronization::RecursiveProcessMutex());
    return *mutex;
}

// Kept apart from the source mutex so that the driver's callback contends only for the short flag
// update and EndCycle.
Common::Synchronization::RecursiveProcessMutex& EventSourceDexmoHub::DexmoPendingMutex()
{
    static Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> mutex(
        new Common::Synchronization::RecursiveProcessMutex());
    return *mutex;
}

Common::Synchronization::RecursiveProcessMutex& EventSourceDexmoHub::SourceMutex() { return DexmoSourceMutex(); }

Common::Synchronization::Threadable* EventSourceDexmoHub::MakeThread(
    Core::RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Core::Device> device,
    Common::shared_ptr<Core::SubscriptionList> subscriptions)
{
    return new Core::DXEventThread(running, interval, device, subscriptions);
}
