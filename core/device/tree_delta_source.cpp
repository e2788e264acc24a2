/*
 * Runs event threads that watch device trees and report changes to subscribers. Subscribe starts a
 * thread for a device not yet watched, or adds the subscriber to the existing thread's list. The
 * thread clones the whole tree, then in each cycle snapshots its copy, re-enumerates the copy and
 * publishes the difference between the two. Source and threads share the interval, the
 * subscription lists and one recursive mutex, and a running flag tells a thread to stop. Threads
 * must be joined before the source goes, because they read its interval through a pointer.
 */
#include "core/device/tree_delta_source.h"

#include "core/device/device_finder.h"
#include "core/device/mod_root.h"

namespace Core {

namespace {

typedef Common::Synchronization::RecursiveProcessMutex Mutex;
typedef Common::Synchronization::ScopedMutexLock<Mutex> Lock;

const char* const kRootType = "ATTR_VALUE_TYPE_MOD_ROOT";

} // namespace

CloneConsumer::~CloneConsumer() {}

bool EventRefreshPredicate::ShouldAssociate(Common::shared_ptr<Device>, const Common::string&) const { return false; }
bool EventRefreshPredicate::SkipOperationRefresh() const { return true; }

EventThreadBase::EventThreadBase(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                                 Common::shared_ptr<SubscriptionList> subscriptions)
    : m_running(running), m_interval(interval), m_device(device), m_subscriptions(subscriptions)
{
}

EventThreadBase::~EventThreadBase() {}

bool EventThreadBase::MakeCopy(Common::shared_ptr<Device>& copyRoot, Common::shared_ptr<Device>& working)
{
    if (!m_device) {
        return false;
    }
    DeviceFinder rootFinder(m_device);
    rootFinder.AddAttribute(AttributePair("ATTR_NAME_TYPE", AttributeValue(kRootType)));
    Common::shared_ptr<Device> root = rootFinder.Find(1);
    if (!root) {
        return false;
    }
    copyRoot = root->CloneTree();
    if (!copyRoot) {
        return false;
    }
    DeviceFinder copyFinder(copyRoot);
    // The unique id ties the copy to the watched device, so cloning must preserve it, as ModRoot's
    // copy constructor does.
    copyFinder.AddAttribute(
        AttributePair("ATTR_NAME_UNIQUE_ID", AttributeValue(m_device->GetAttributeString("ATTR_NAME_UNIQUE_ID"))));
    working = copyFinder.Find(2);
    return static_cast<bool>(working);
}

bool EventThreadBase::Alive()
{
    // The type test keeps a watched root alive, since a root need not have a parent.
    return m_running->load() && (m_device->HasParent() || m_device->GetAttributeString("ATTR_NAME_TYPE") == kRootType);
}

std::uint32_t EventThreadBase::Interval(Mutex& mutex)
{
    // The pointer leads to the source's own member, which Subscribe may change from another
    // thread.
    Lock lock(mutex);
    return *m_interval;
}

void EventThreadBase::Cycle(Mutex& mutex, Common::shared_ptr<Device> working)
{
    // Held through publishing so that no other thread edits the subscription list during the loop;
    // subscribers therefore run under this lock.
    Lock lock(mutex);
    // Taken before Reenumerate, which updates working in place; afterwards the old state would be
    // gone.
    Common::shared_ptr<Device> snapshot = working->CloneTree();
    working->Reenumerate(EventRefreshPredicate());
    for (SubscriptionList::iterator it = m_subscriptions->begin(); it != m_subscriptions->end(); ++it) {
        PublishTreeDelta(it->subscriber, snapshot, working);
    }
    EndCycle(snapshot);
}

void EventThreadBase::EndCycle(Common::shared_ptr<Device> snapshot)
{
    if (snapshot) {
        snapshot->Reset();
    }
}

EventPollerThread::EventPollerThread(RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Device> device,
                                     Common::shared_ptr<SubscriptionList> subscriptions)
    : EventThreadBase(running, interval, device, subscriptions)
{
}

EventPollerThread::~EventPollerThread() {}

void EventPollerThread::operator()()
{
    Mutex& mutex = EventSourceMOTLModTreeDelta::TreeDeltaMutex();
    Common::shared_ptr<Device> copyRoot;
    Common::shared_ptr<Device> working;
    if (MakeCopy(copyRoot, working)) {
        while (Alive()) {
            const std::int64_t start = Common::time::now();
            const std::uint32_t interval = Interval(mutex);
            while (m_running->load()) {
                // The clock counts whole seconds, so elapsed moves in steps of 1000: an interval
                // of 1500 is passed only when it reads 2000.
                const std::uint32_t elapsed = static_cast<std::uint32_t>(Common::time::now() - start) * 1000u;
                if (elapsed >= interval) {
                    break;
                }
                // Short naps let a cleared running flag end the wait before a long interval is
                // over.
                Common::Synchronization::sleep(100);
            }
            // The flag or the device's place in the tree may have changed during the wait, and
            // then no further cycle may run.
            if (!Alive()) {
                break;
            }
            Cycle(mutex, working);
        }
    }
    if (copyRoot) {
        copyRoot->Reset();
    }
}

TreeEventSource::TreeEventSource(const char* parameterName)
    : m_parameterName(parameterName), m_interval(kNoInterval)
{
}

TreeEventSource::~TreeEventSource() {}

bool TreeEventSource::AcceptsDevice(Common::shared_ptr<Device> device)
{
    Lock lock(SourceMutex());
    return dynamic_cast<Schema::ModRoot*>(device.get()) != nullptr;
}

std::uint32_t TreeEventSource::ParseMilliseconds(const Common::string& text)
{
    // Parsing stops at the first character that is no digit: " 250ms" gives 250, and text without
    // a leading number gives 0.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Wraps as the unsigned result does, however many digits there are.
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    }
    return negative ? 0u - value : value;
}

void TreeEventSource::Subscribe(Common::map<Common::string, AttributeValue>& parameters,
                                Common::shared_ptr<Device> device, Common::shared_ptr<EventSubscriber> subscriber,
                                Common::shared_ptr<Common::Any> context)
{
    Lock lock(SourceMutex());
    const std::uint32_t requested = ParseMilliseconds(parameters[Common::string(m_parameterName)].AsString());
    // One interval serves all threads of the source. Once it is set, a nonzero request counts only
    // if it is smaller: 5000, then 2000, then 8000 leaves 2000. Zero is taken only while no
    // interval is set.
    if (requested != 0 && requested < m_interval) {
        m_interval = requested;
    } else if (m_interval == kNoInterval) {
        m_interval = requested;
    }
    if (!device) {
        return;
    }
    Subscription subscription;
    subscription.subscriber = subscriber;
    subscription.context = context;
    for (Common::list<PollerEntry>::iterator it = m_pollers.begin(); it != m_pollers.end(); ++it) {
        // Devices match by Equals, not by pointer, so a clone of a watched root joins the existing
        // thread.
        if (it->device->Equals(device.get())) {
            it->subscriptions->push_back(subscription);
            return;
        }
    }
    PollerEntry entry;
    entry.running = RunningFlag(new std::atomic<bool>(true));
    entry.device = device;
    entry.subscriptions = Common::shared_ptr<SubscriptionList>(new SubscriptionList());
    // Added before the thread starts, so its first cycle already has someone to report to.
    entry.subscriptions->push_back(subscription);
    entry.threadable = MakeThread(entry.running, &m_interval, device, entry.subscriptions);
    entry.thread = new Common::Synchronization::Thread(*entry.threadable);
    m_pollers.push_back(entry);
}

void TreeEventSource::Unsubscribe(Common::shared_ptr<Device> device, Common::shared_ptr<EventSubscriber> subscriber)
{
    PollerEntry stopped;
    {
        Lock lock(SourceMutex());
        if (!device) {
            return;
        }
        Common::list<PollerEntry>::iterator it = m_pollers.begin();
        while (it != m_pollers.end() && !it->device->Equals(device.get())) {
            ++it;
        }
        if (it == m_pollers.end()) {
            return;
        }
        SubscriptionList& list = *it->subscriptions;
        for (SubscriptionList::iterator s = list.begin(); s != list.end();) {
            // Matching by pointer removes every subscription of this subscriber to the device,
            // including repeated ones.
            if (s->subscriber.get() == subscriber.get()) {
                s = list.erase(s);
            } else {
                ++s;
            }
        }
        if (!list.empty()) {
            return;
        }
        it->running->store(false);
        // Copied out because erasing destroys the list's entry, and Stop still needs the thread
        // pointers and the flag.
        stopped = *it;
        m_pollers.erase(it);
    }
    // Never waited for under the lock: the thread takes it in its cycle.
    Stop(stopped);
}

void TreeEventSource::Stop(PollerEntry& entry)
{
    entry.running->store(false);
    // The thread runs the threadable's code, so both may be deleted only after the join.
    entry.thread->join();
    delete entry.thread;
    delete entry.threadable;
}

void TreeEventSource::StopAll()
{
    for (;;) {
        PollerEntry entry;
        {
            // Locked for one entry at a time, so that the lock is free while Stop joins and the
            // thread can finish its cycle.
            Lock lock(SourceMutex());
            if (m_pollers.empty()) {
                return;
            }
            entry = *m_pollers.begin();
            m_pollers.pop_front();
        }
        Stop(entry);
    }
}

std::uint32_t TreeEventSource::GetInterval()
{
    Lock lock(SourceMutex());
    return m_interval;
}

std::size_t TreeEventSource::PollerCount()
{
    Lock lock(SourceMutex());
    return m_pollers.size();
}

} // namespace Core

EventSourceMOTLModTreeDelta::EventSourceMOTLModTreeDelta() : Core::TreeEventSource("ATTR_NAME_POLL_INTERVAL_DELAY") {}

// StopAll has to run here because it calls SourceMutex, which is pure virtual again once this
// destructor has ended.
EventSourceMOTLModTreeDelta::~EventSourceMOTLModTreeDelta() { StopAll(); }

Common::Synchronization::RecursiveProcessMutex& EventSourceMOTLModTreeDelta::TreeDeltaMutex()
{
    static Common::shared_ptr<Common::Synchronization::RecursiveProcessMutex> mutex(
        new Common::Synchronization::RecursiveProcessMutex());
    return *mutex;
}

Common::Synchronization::RecursiveProcessMutex& EventSourceMOTLModTreeDelta::SourceMutex() { return TreeDeltaMutex(); }

Common::Synchronization::Threadable* EventSourceMOTLModTreeDelta::MakeThread(
    Core::RunningFlag running, std::uint32_t* interval, Common::shared_ptr<Core::Device> device,
    Common::shared_ptr<Core::SubscriptionList> subscriptions)
{
    return new Core::EventPollerThread(running, interval, device, subscriptions);
}
