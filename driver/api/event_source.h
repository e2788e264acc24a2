#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "common/shared_ptr.h"
#include "driver/api/dexmo_types.h"
#include "driver/api/os_interface.h"

// Driver event subscriptions: topology changes and controller firmware events
// that the operating-system layer collects, polled on a worker thread and
// delivered to the subscriber's callback.
class DexmoEventSource {
public:
    struct Subscription {
        _DEXMO_EVENT_SUBSCRIPTION request;
        ReporterState state;
        DexmoTimestamp lastPoll;
    };

    DexmoEventSource();
    virtual bool poll(const ReporterState& previous, ReporterState& next, const _DEXMO_EVENT_SUBSCRIPTION& request) = 0;
    virtual ~DexmoEventSource();

    DexmoStatus addSubscription(const _DEXMO_EVENT_SUBSCRIPTION& request);
    DexmoStatus removeSubscription(const _DEXMO_EVENT_REMOVAL& removal);

    std::uint32_t shortestInterval() const { return shortestInterval_; }
    std::size_t subscriptionCount() const { return subscriptions_.size(); }

protected:
    // Drops every subscription and waits until the poller has left, so that
    // nothing polls a source that is being torn down.
    void stopPolling();

    // One poller cycle; false when the list was empty at its start.
    bool pollCycle(OperatingSystem::TimeService& time);
    // Runs a callback on the calling thread through an executor (time-out -1).
    void deliver(std::uint64_t kind, void* record, const _DEXMO_EVENT_SUBSCRIPTION& request);

    std::uint64_t valueWord;

private:
    static void pollerMain(OperatingSystem::AsynExecutor::NoStackArg* argument);
    void startPoller();

    Common::shared_ptr<OperatingSystem::Mutex> subscriptionMutex_;
    std::atomic<int> pollersRunning_{0};
    std::list<Subscription> subscriptions_;
    std::uint32_t shortestInterval_;
};

// A counted reference to the time service, changed under its own mutex.
Common::shared_ptr<OperatingSystem::TimeService> acquireTimeService();
void releaseTimeService(Common::shared_ptr<OperatingSystem::TimeService>& holder);
