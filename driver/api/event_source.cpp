/*
 * Keeps a list of event subscriptions and polls them from a worker thread, handing the changes
 * found to the subscriber's callback. Adding the first subscription starts the poller, which
 * repeats pollCycle until it finds the list empty; the virtual poll, implemented here for
 * DexmoRoot, collects changes from the operating-system object and passes them to deliver. The
 * subscription mutex guards changes to the list and the shortest interval, and stays held while
 * poll and the callbacks run. That mutex is not re-entrant, so a callback must not add or remove
 * subscriptions on the same source.
 */
#include "driver/api/event_source.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "driver/api/kernel_mutex.h"
#include "driver/api/root.h"
#include "driver/marshal/marshal.h"

namespace {

constexpr std::uint32_t kNoInterval = 100000;

typedef OperatingSystem::AsynExecutor::NoStackArg NoStackArg;

// Holds the mutex for a scope and accepts null, which is what a source has when no
// operating-system object existed at its construction; such a source runs without exclusion.
class MutexHold {
public:
    explicit MutexHold(OperatingSystem::Mutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) {
            mutex_->lock();
        }
    }
    ~MutexHold() {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
    }

private:
    OperatingSystem::Mutex* mutex_;
};

struct PollerArg : NoStackArg {
    DexmoEventSource* source;
    explicit PollerArg(DexmoEventSource* owner) : source(owner) {}
};

struct ReportArg : NoStackArg {
    std::uint64_t kind;
    std::uint64_t valueWord;
    void* record;
    _DEXMO_EVENT_SUBSCRIPTION request;
};

void runReport(NoStackArg* raw) {
    ReportArg* report = static_cast<ReportArg*>(raw);
    report->request.callback(report->kind, report->valueWord, report->record, report->request.key);
}

}  // namespace

Common::shared_ptr<OperatingSystem::TimeService> acquireTimeService() {
    Common::shared_ptr<OperatingSystem::TimeService> holder;
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    if (os == nullptr) {
        return holder;
    }
    KernelMutexLock hold(timeServiceReferenceMutex());
    holder = os->createTimeService();
    return holder;
}

void releaseTimeService(Common::shared_ptr<OperatingSystem::TimeService>& holder) {
    KernelMutexLock hold(timeServiceReferenceMutex());
    holder = Common::shared_ptr<OperatingSystem::TimeService>();
}

DexmoEventSource::DexmoEventSource() : valueWord(0), shortestInterval_(kNoInterval) {
    if (OperatingSystem::OsInterface* os = OperatingSystem::instance()) {
        subscriptionMutex_ = os->createMutex();
    }
}

// By now the derived part is gone and poll can no longer be dispatched to it, so a derived class
// has to call stopPolling in its own destructor; the call here then finds an empty list and no
// poller.
DexmoEventSource::~DexmoEventSource() {
    stopPolling();
    subscriptionMutex_ = Common::shared_ptr<OperatingSystem::Mutex>();
}

void DexmoEventSource::stopPolling() {
    {
        // The hold ends before the wait below, because the poller needs this mutex to see that the
        // list is empty.
        MutexHold hold(subscriptionMutex_.get());
        subscriptions_.clear();
    }
    // The poller leaves at its next cycle, finding the list empty.
    while (pollersRunning_.load() != 0) {
        std::this_thread::yield();
    }
}

DexmoStatus DexmoEventSource::addSubscription(const _DEXMO_EVENT_SUBSCRIPTION& request) {
    if (request.callback == nullptr) {
        return kDXSErrInvalidParameter;
    }
    MutexHold hold(subscriptionMutex_.get());
    for (const Subscription& entry : subscriptions_) {
        // Event type and key together identify a subscription; a second one with the same pair is
        // refused, even with another callback or interval.
        if (entry.request.eventType == request.eventType && entry.request.key == request.key) {
            return kDXSErrInvalidParameter;
        }
    }
    Common::shared_ptr<OperatingSystem::TimeService> time = acquireTimeService();
    DexmoTimestamp now = {};
    if (time) {
        now = time->now();
    }
    releaseTimeService(time);
    ReporterState state;
    // This first poll passes an empty previous state, so it records the present state as the
    // baseline and delivers nothing; it also rejects event types that poll does not know.
    if (!poll(ReporterState(), state, request)) {
        return kDXSErrInvalidParameter;
    }
    subscriptions_.push_back(Subscription{request, state, now});
    if (request.interval < shortestInterval_) {
        shortestInterval_ = request.interval;
    }
    // Only the step from empty to one entry starts a poller. The worker's first cycle waits on the
    // mutex held here until this call returns.
    if (subscriptions_.size() == 1) {
        startPoller();
    }
    return kDXSInfoNoErr;
}

DexmoStatus DexmoEventSource::removeSubscription(const _DEXMO_EVENT_REMOVAL& removal) {
    MutexHold hold(subscriptionMutex_.get());
    for (auto entry = subscriptions_.begin(); entry != subscriptions_.end(); ++entry) {
        if (entry->request.eventType != removal.eventType || entry->request.key != removal.key) {
            continue;
        }
        std::uint32_t interval = entry->request.interval;
        subscriptions_.erase(entry);
        // The shortest interval follows the subscriptions that remain.
        if (interval == shortestInterval_) {
            shortestInterval_ = kNoInterval;
            for (const Subscription& left : subscriptions_) {
                if (left.request.interval < shortestInterval_) {
                    shortestInterval_ = left.request.interval;
                }
            }
        }
        return kDXSInfoNoErr;
    }
    return kDXSErrInvalidParameter;
}

void DexmoEventSource::startPoller() {
    Common::shared_ptr<OperatingSystem::AsynExecutor> executor = acquireExecutor();
    if (!executor) {
        return;
    }
    PollerArg* argument = new PollerArg(this);
    // Counted before execute, since the worker may finish and count itself out before execute
    // returns; answer 2 means no worker started, so the count and the argument are taken back
    // here.
    ++pollersRunning_;
    // Time-out 0: the executor answers at once and leaves the poller running;
    // the poller frees its own argument when it leaves.
    int answer = executor->execute(&DexmoEventSource::pollerMain, argument, true, 0);
    if (answer == 2) {
        --pollersRunning_;
        delete argument;
    }
    releaseExecutor(executor);
}

void DexmoEventSource::pollerMain(NoStackArg* raw) {
    PollerArg* argument = static_cast<PollerArg*>(raw);
    DexmoEventSource* source = argument->source;
    Common::shared_ptr<OperatingSystem::TimeService> time = acquireTimeService();
    if (time) {
        while (source->pollCycle(*time)) {
        }
    }
    releaseTimeService(time);
    delete argument;
    // Must stay the last use of the source: once the count reaches zero, stopPolling returns and
    // the source may be destroyed.
    --source->pollersRunning_;
}

bool DexmoEventSource::pollCycle(OperatingSystem::TimeService& time) {
    std::uint32_t shortest;
    DexmoTimestamp start;
    {
        MutexHold hold(subscriptionMutex_.get());
        shortest = shortestInterval_;
        start = time.now();
        if (subscriptions_.empty()) {
            return false;
        }
        for (Subscription& entry : subscriptions_) {
            // An entry is polled when waiting one more shortest interval would reach or pass its
            // own. With intervals 10 and 25 and quick polls, the second is skipped at 10 seconds
            // (10 + 10 < 25) and polled at 20 (10 + 20 >= 25), early rather than late.
            std::uint64_t due = static_cast<std::uint64_t>(shortest) + time.secondsSince(entry.lastPoll);
            if (due >= entry.request.interval) {
                entry.lastPoll = time.now();
                ReporterState next;
                poll(entry.state, next, entry.request);
                entry.state = next;
            }
        }
    }
    // The time spent polling comes off the sleep: with a shortest interval of 10, a cycle of 3
    // seconds sleeps 7 and one of 12 gives -2 and no sleep, hence the signed arithmetic. The mutex
    // is free during the sleep, so subscriptions can change meanwhile.
    std::int64_t rest = static_cast<std::int64_t>(shortest) - static_cast<std::int64_t>(time.secondsSince(start));
    if (rest > 0) {
        time.sleepSeconds(static_cast<std::int32_t>(rest > 0x7FFFFFFF ? 0x7FFFFFFF : rest));
    }
    return true;
}

void DexmoEventSource::deliver(std::uint64_t kind, void* record, const _DEXMO_EVENT_SUBSCRIPTION& request) {
    Common::shared_ptr<OperatingSystem::AsynExecutor> executor = acquireExecutor();
    if (!executor) {
        return;
    }
    ReportArg* argument = new ReportArg;
    argument->kind = kind;
    argument->valueWord = valueWord;
    argument->record = record;
    argument->request = request;
    // Runs the callback before returning, so the record needs to last only for this call, and with
    // destroyArgument false the argument is still ours to delete.
    executor->execute(&runReport, argument, false, -1);
    delete argument;
    releaseExecutor(executor);
}

bool DexmoRoot::poll(const ReporterState& previous, ReporterState& next, const _DEXMO_EVENT_SUBSCRIPTION& request) {
    if (request.eventType != DX_EVENT_TOPOLOGY_CHANGE && request.eventType != DX_EVENT_FIRMWARE_EVENT) {
        return false;
    }
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    Common::shared_ptr<OperatingSystem::TimeService> time = acquireTimeService();
    bool deliverChanges = previous.get() != nullptr;
    if (request.eventType == DX_EVENT_TOPOLOGY_CHANGE) {
        typedef CcChangeReporter<ChangeReporter::TopologyChange> Reporter;
        // The cast finds the reporter interface if the operating-system object also implements it.
        // Otherwise, or with no such object, next stays empty and poll still answers true.
        if (Reporter* reporter = dynamic_cast<Reporter*>(static_cast<RequestChainNode*>(os))) {
            std::list<ChangeReporter::TopologyChange> changes;
            reporter->collectChanges(previous, next, changes);
            for (const ChangeReporter::TopologyChange& change : changes) {
                if (!deliverChanges) {
                    continue;
                }
                _DEXMO_EVENT_TOPOLOGY_CHANGE* record = new _DEXMO_EVENT_TOPOLOGY_CHANGE();
                if (time) {
                    record->timestamp = time->now();
                }
                DexmoAPIInterface* object = findObject(change.deviceName);
                record->handle = object != nullptr ? object->handle() : nullptr;
                deliver(DX_EVENT_TOPOLOGY_CHANGE, record, request);
                delete record;
            }
        }
    } else {
        typedef CcChangeReporter<ChangeReporter::FwEventChange> Reporter;
        if (Reporter* reporter = dynamic_cast<Reporter*>(static_cast<RequestChainNode*>(os))) {
            std::list<ChangeReporter::FwEventChange> changes;
            reporter->collectChanges(previous, next, changes);
            for (const ChangeReporter::FwEventChange& change : changes) {
                if (deliverChanges) {
                    _DEXMO_EVENT_FIRMWARE_EVENT* record = new _DEXMO_EVENT_FIRMWARE_EVENT();
                    if (time) {
                        record->timestamp = time->now();
                    }
                    DexmoAPIInterface* object = findObject(change.deviceName);
                    record->handle = object != nullptr ? object->handle() : nullptr;
                    record->dataLength = change.dataLength;
                    // The record only borrows the block, which is freed after delivery, so a
                    // callback that wants to keep the data has to copy it.
                    record->data = change.data;
                    deliver(DX_EVENT_FIRMWARE_EVENT, record, request);
                    delete record;
                }
                // The data block is ours once collected, delivered or not.
                std::free(change.data);
            }
        }
    }
    releaseTimeService(time);
    return true;
}

std::string UInt32ToDecimalText(const std::uint32_t* value) {
    // Ten digits at most (4294967295) and the terminator fit; value must not be null.
    char text[16];
    std::snprintf(text, sizeof text, "%u", *value);
    return text;
}
