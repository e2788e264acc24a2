/*
 * Re-enumerates a device and the devices below it in phases: associations are cleared, children
 * discovered, associations rebuilt, second reads run and write operations relisted, each phase
 * ending before the next starts. Device::Reenumerate takes the process-wide lock, then the
 * device's mutex, notifies subscribers and hands over to Enumerate, which drives DeviceWalk. The
 * caller's predicate decides which operations run and how far the walk goes. PerformOperation runs
 * them one at a time, and the results join one list. The walk marks kept here tell the device
 * finder how long a remembered answer holds.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/convert.h"
#include "common/file_stream.h"
#include "common/logger.h"
#include "common/synchronization.h"
#include "core/device/device.h"
#include "core/device/device_cast.h"
#include "core/device/device_association.h"
#include "core/device/device_event.h"
#include "core/device/device_lock.h"
#include "core/device/mod_root.h"
#include "core/device/reenumeration_lock.h"
#include "core/device/tree_generation.h"
#include "core/device/visitor_debug_xml.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_registry.h"

Common::string FloatToString(const float& value)
{
    // Six decimals are written, so 0.0125 becomes "0.012500". The largest float has 39 digits
    // before the point; with sign, point, decimals and final NUL that makes 48 characters, within
    // the 64.
    char buffer[64] = {0};
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
    return Common::string(buffer);
}

namespace Core {

namespace {

const char* const kStatus = "ATTR_NAME_STATUS";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kOperationName = "ATTR_NAME_OPERATION_NAME";
const char* const kPerformTime = "ATTR_NAME_PERFORM_TIME";
const char* const kSourceDeviceId = "ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID";

class Stopwatch {
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    float ElapsedSeconds() const
    {
        return std::chrono::duration<float>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// Hands out a copy, so that a walk is not upset when an operation adds or removes children, and
// the shared pointers keep each child alive until the walk has passed.
DeviceList ChildrenOf(Device& device)
{
    DeviceList children;
    for (DeviceList::iterator it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        children.push_back(*it);
    }
    return children;
}

// The operations registered for the device's class when the walk comes to
// it, in order. A class's list is process-wide and only ever appended to, so
// its entries up to the last one then are what a copy taken then would
// hold, without a copy made for every device at every phase.
class RegisteredOperations {
public:
    explicit RegisteredOperations(Device& device) : m_registry(DeviceCast<OperationRegistry>(&device))
    {
        // An empty list counts as no registry: there is no last entry to step back to, and ForEach
        // needs one to stop at.
        if (m_registry != nullptr && m_registry->OperationsBegin() != m_registry->OperationsEnd()) {
            m_last = m_registry->OperationsEnd();
            --m_last;
        } else {
            m_registry = nullptr;
        }
    }

    // f(operation) for every one that is set.
    template <class F>
    void ForEach(F f) const
    {
        if (m_registry == nullptr) {
            return;
        }
        // The stop test comes after the call, so the last entry is included. With three operations
        // registered at the start, a fourth appended by one of them is not run in this pass.
        for (OperationList::iterator it = m_registry->OperationsBegin();; ++it) {
            if (*it) {
                f(*it);
            }
            if (it == m_last) {
                break;
            }
        }
    }

private:
    OperationRegistry* m_registry;
    OperationList::iterator m_last;
};

} // namespace

namespace {

Common::shared_ptr<Common::Synchronization::ProcessMutex>& ReenumerationMutex()
{
    static Common::shared_ptr<Common::Synchronization::ProcessMutex> mutex(new Common::Synchronization::ProcessMutex());
    return mutex;
}

// Made before main, as the process-wide objects are.
const bool kReenumerationMutexMade = (ReenumerationMutex(), true);

// The owner thread and its depth; the mutex itself is entered once.
std::atomic<std::thread::id> g_reenumerationOwner;
// Needs no atomic: only the thread that holds the mutex touches it.
unsigned long long g_reenumerationDepth = 0;

std::atomic<std::uint64_t> g_walkMarks(0);
thread_local unsigned long g_walkDepth = 0;
thread_local std::uint64_t g_walkMark = 0;

// Counts a walk of this thread from its start to its end, exceptions included.
class WalkScope {
public:
    WalkScope()
    {
        ++g_walkDepth;
        // Each start and end draws a new mark, so a nested walk also ends the life of answers the
        // outer one remembered. If no other thread walks, the first walk has mark 1, one nested in
        // it 2, and the outer one goes on with 3.
        g_walkMark = ++g_walkMarks;
        TreeChanged();  // answers remembered for another walk go
    }
    ~WalkScope()
    {
        --g_walkDepth;
        g_walkMark = ++g_walkMarks;
        TreeChanged();
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
};

} // namespace

// Zero means that this thread is in no walk; marks count up from 1.
std::uint64_t CurrentWalkMark() { return g_walkDepth == 0 ? 0 : g_walkMark; }

namespace {

// A stretch's marks carry the top bit, so that they never equal a walk's.
constexpr std::uint64_t kStretchBit = std::uint64_t(1) << 63;
std::atomic<std::uint64_t> g_stretchMarks(0);
thread_local unsigned long g_stretchDepth = 0;
thread_local std::uint64_t g_stretchMark = 0;
// Whether the outermost stretch began outside any walk.
thread_local bool g_stretchOutsideWalks = false;

} // namespace

void BeginReadStretch()
{
    // Stretches nest by depth: only the outermost draws a mark and notes whether a walk was
    // already under way.
    if (g_stretchDepth++ == 0) {
        g_stretchMark = ++g_stretchMarks & ~kStretchBit;
        g_stretchOutsideWalks = CurrentWalkMark() == 0;
    }
}

void EndReadStretch()
{
    // An end without a begin is ignored, so the depth cannot wrap below zero.
    if (g_stretchDepth != 0 && --g_stretchDepth == 0) {
        g_stretchMark = ++g_stretchMarks & ~kStretchBit;
    }
}

std::uint64_t CurrentReadEpoch()
{
    // A stretch begun outside walks outranks any walk started inside it, so the epoch stays the
    // same across that walk. A stretch begun within a walk gives way to the walk's mark. Zero
    // means that neither is open. Stretch 5 answers 2^63 + 5, while walk 5 answers plain 5.
    if (g_stretchDepth != 0 && g_stretchOutsideWalks) {
        return kStretchBit | g_stretchMark;
    }
    const std::uint64_t walk = CurrentWalkMark();
    if (walk != 0) {
        return walk;
    }
    return g_stretchDepth == 0 ? 0 : (kStretchBit | g_stretchMark);
}

Common::shared_ptr<Common::Synchronization::ProcessMutex> GetReenumerationMutex()
{
    return ReenumerationMutex();
}

ReenumerationLock::ReenumerationLock()
{
    (void)kReenumerationMutexMade;
    std::thread::id me = std::this_thread::get_id();
    // The check can be made without the mutex, since a thread's id is stored here only by that
    // thread; whatever others do, it matches only while this one is the owner.
    if (g_reenumerationOwner.load() == me) {
        ++g_reenumerationDepth;
        return;
    }
    ReenumerationMutex()->lock();
    g_reenumerationOwner.store(me);
    g_reenumerationDepth = 1;
}

ReenumerationLock::~ReenumerationLock()
{
    if (--g_reenumerationDepth == 0) {
        // The owner is cleared while the mutex is still held; after the unlock the next thread may
        // already have stored its id, which this would wipe out.
        g_reenumerationOwner.store(std::thread::id());
        ReenumerationMutex()->unlock();
    }
}

// The phased walk of one enumeration.
class DeviceWalk {
public:
    DeviceWalk(const Device::ReenumeratePredicate& predicate, OperationReturnList& results,
               const Common::shared_ptr<EnumerationContext>& context)
        : m_predicate(predicate), m_results(results), m_context(context)
    {
    }

    // Each phase holds the parent's mutex while it is at a device and through the recursion below
    // it, so locks are taken from the top down. A device without a parent gives null.
    static Device::Mutex* ParentMutex(Device& device)
    {
        return device.m_parent != nullptr ? device.m_parent->m_mutex.get() : nullptr;
    }

    void ClearAssociations(const Common::shared_ptr<Device>& device)
    {
        DeviceMutexLock parentLock(ParentMutex(*device));
        // Works from a copy, so that detaching can change the device's own list during the loop.
        AssociationList associations;
        for (AssociationList::iterator it = device->AssociationsBegin(); it != device->AssociationsEnd(); ++it) {
            associations.push_back(*it);
        }
        for (AssociationList::iterator it = associations.begin(); it != associations.end(); ++it) {
            device->DetachAssociation(*it);
        }
        if (m_predicate.ShouldRecurse(device, 0)) {
            DeviceList children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                ClearAssociations(*it);
            }
        }
    }

    // Goes from the top down: a device's operations run before its children are visited, so
    // children they add are discovered in the same pass.
    void Discover(const Common::shared_ptr<Device>& device)
    {
        DeviceMutexLock parentLock(ParentMutex(*device));
        DeviceMutexLock ownLock(*device);
        device->m_operations.clear();
        device->m_unavailableOperations.clear();

        // Rediscoverable children are marked before the operations run, and a child whose mark is
        // still set afterwards is removed below. With A and B marked and only A's mark cleared
        // meanwhile, B goes.
        if (m_predicate.ShouldMarkChildrenStale(device)) {
            DeviceList children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                if ((*it)->IsRediscoverable()) {
                    (*it)->m_deleted = true;
                    TreeChanged();
                }
            }
        }

        RegisteredOperations(*device).ForEach([&](const Common::shared_ptr<DeviceOperation>& operation) {
            std::int32_t kind = operation->Kind();
            if (kind != DeviceOperation::KIND_READ && kind != DeviceOperation::KIND_DISCOVER) {
                return;
            }
            Common::string name = operation->Name();
            FilterReturn answer = ApplyFilter(operation->Filter(), device);
            // An operation the filter refuses is kept only as a record of its name and the
            // filter's answer; it is neither run nor listed.
            if (!answer.IsAvailable()) {
                device->AddUnavailableRecord(answer, name);
                return;
            }
            // Running and listing are separate: an operation without the flag, or turned down by
            // the predicate, still enters m_operations. That is how Refresh lists discover
            // operations without running them.
            if ((operation->GetEnumerationFlags() & DeviceOperation::FLAG_DISCOVER_READ) != 0) {
                bool run = kind == DeviceOperation::KIND_READ ? m_predicate.ShouldRead(device, name)
                                                              : m_predicate.ShouldDiscover(device, name);
                if (run) {
                    operation->SetEnumerationContext(m_context);
                    m_results.push_back(device->PerformOperation(operation));
                }
            }
            // The class's list shares this operation object among its devices, so the context of
            // this enumeration must not stay on it.
            operation->SetEnumerationContext(DefaultEnumerationContext());
            device->m_operations.push_back(operation);
        });

        DeviceList children = ChildrenOf(*device);
        for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
            if ((*it)->m_deleted) {
                device->RemoveDevice(*it);
            }
        }

        if (m_predicate.ShouldRecurse(device, 1)) {
            // Read again after the removal, so that new children are visited and removed ones are
            // not.
            children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                Discover(*it);
            }
        }
    }

    // Starts only when Discover has finished its walk, so an association operation can link
    // devices from different parts of the subtree. Only the parent's mutex is held here;
    // PerformOperation locks the device itself.
    void Associate(const Common::shared_ptr<Device>& device)
    {
        DeviceMutexLock parentLock(ParentMutex(*device));
        RegisteredOperations(*device).ForEach([&](const Common::shared_ptr<DeviceOperation>& operation) {
            if (operation->Kind() != DeviceOperation::KIND_ASSOCIATION ||
                (operation->GetEnumerationFlags() & DeviceOperation::FLAG_ASSOCIATE) == 0) {
                return;
            }
            Common::string name = operation->Name();
            // The predicate is asked before the filter, so an operation it turns down leaves no
            // unavailable record.
            if (!m_predicate.ShouldAssociate(device, name)) {
                return;
            }
            FilterReturn answer = ApplyFilter(operation->Filter(), device);
            if (answer.IsAvailable()) {
                m_results.push_back(device->PerformOperation(operation));
            } else {
                DeviceMutexLock ownLock(*device);
                device->AddUnavailableRecord(answer, name);
            }
        });
        if (m_predicate.ShouldRecurse(device, 1)) {
            DeviceList children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                Associate(*it);
            }
        }
    }

    // Goes from the bottom up: the children finish their second read first, so a device's own can
    // build on what they have just read.
    void SecondRead(const Common::shared_ptr<Device>& device)
    {
        DeviceMutexLock parentLock(ParentMutex(*device));
        if (m_predicate.ShouldRecurse(device, 1)) {
            DeviceList children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                SecondRead(*it);
            }
        }
        RegisteredOperations(*device).ForEach([&](const Common::shared_ptr<DeviceOperation>& operation) {
            if (operation->Kind() != DeviceOperation::KIND_READ) {
                return;
            }
            Common::string name = operation->Name();
            FilterReturn answer = ApplyFilter(operation->Filter(), device);
            // Nothing is recorded here: Discover has already filtered the read operations and
            // noted those refused, and a second record could repeat the name.
            if (!answer.IsAvailable()) {
                return;
            }
            if ((operation->GetEnumerationFlags() & DeviceOperation::FLAG_SECOND_READ) != 0 &&
                m_predicate.ShouldRead(device, name)) {
                operation->SetEnumerationContext(m_context);
                m_results.push_back(device->PerformOperation(operation));
            }
            operation->SetEnumerationContext(DefaultEnumerationContext());
        });
    }

    void Write(const Common::shared_ptr<Device>& device)
    {
        DeviceMutexLock parentLock(ParentMutex(*device));
        {
            DeviceMutexLock ownLock(*device);
            // Set whether or not the relisting follows; under SkipOperationRefresh it is all this
            // phase leaves on the device.
            device->m_operationRefreshPending = true;
        }
        if (!m_predicate.SkipOperationRefresh()) {
            device->RefreshWriteOperations(m_predicate);
        }
        if (m_predicate.ShouldRecurse(device, 1)) {
            DeviceList children = ChildrenOf(*device);
            for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
                Write(*it);
            }
        }
    }

private:
    // The predicate and the result list belong to the caller and must outlive the walk.
    const Device::ReenumeratePredicate& m_predicate;
    OperationReturnList& m_results;
    Common::shared_ptr<EnumerationContext> m_context;
};

OperationReturn Device::PerformOperation(Common::shared_ptr<DeviceOperation> operation)
{
    DeviceMutexLock lock(m_mutex.get());
    // Started once the mutex is held, so time spent waiting for it is not counted.
    Stopwatch stopwatch;
    // This status stands if the device is already deleted: the operation is then not run, yet its
    // arguments are cleared and the result still gets the device id and operation name.
    OperationReturn result("ATTR_VALUE_STATUS_DEVICE_DELETED");
    if (!operation) {
        // Nothing to run: a failure, not a crash.
        result = OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        PublishAttribute(result, AttributePair(kUniqueId, AttributeValue(GetUniqueId())));
        return result;
    }
    if (!m_deleted) {
        if (Common::Logger::active()) {
            Common::Logger::log("%s %s", "Performing Operation: ", operation->Name().c_str());
        }
        result = operation->Visit(*this);
    }
    // Cleared after each attempt, so that arguments given for this run do not reach the next one.
    operation->ClearArguments();
    PublishAttribute(result, AttributePair(kUniqueId, AttributeValue(GetUniqueId())));
    PublishAttribute(result, AttributePair(kOperationName, AttributeValue(operation->Name())));
    if (IsPerformTimeEnabled()) {
        float seconds = stopwatch.ElapsedSeconds();
        PublishAttribute(result, AttributePair(kPerformTime, AttributeValue(FloatToString(seconds))));
    }
    if ((!result.Succeeded() || IsPerformTimeEnabled()) && Common::Logger::active()) {
        for (AttributeSource::iterator it = result.AttributesBegin(); it != result.AttributesEnd(); ++it) {
            Common::Logger::write(it->first + " = " + it->second.AsString());
        }
        Common::Logger::log("%s", "");
    }
    return result;
}

OperationReturnList Device::Refresh()
{
    // The device alone: associations rebuilt, reads run, write operations
    // relisted; discover operations listed but not run.
    class RefreshPredicate : public ReenumeratePredicate {
    public:
        bool ShouldDiscover(Common::shared_ptr<Device>, const Common::string&) const override { return false; }
        bool ShouldRecurse(Common::shared_ptr<Device>, int) const override { return false; }
        bool ShouldMarkChildrenStale(Common::shared_ptr<Device>) const override { return false; }
    };
    return Reenumerate(RefreshPredicate());
}

OperationReturnList Device::Reset()
{
    // Tears the subtree down: nothing runs, no write operation is listed.
    class ResetPredicate : public ReenumeratePredicate {
    public:
        bool ShouldAssociate(Common::shared_ptr<Device>, const Common::string&) const override { return false; }
        bool ShouldDiscover(Common::shared_ptr<Device>, const Common::string&) const override { return false; }
        bool ShouldRead(Common::shared_ptr<Device>, const Common::string&) const override { return false; }
        bool ShouldRefreshOperation(Common::shared_ptr<Device>, const Common::string&) const override
        {
            return false;
        }
    };
    return Reenumerate(ResetPredicate());
}

void Device::PublishBeforeReenumerate()
{
    Common::shared_ptr<Device> self = GetSelf();
    if (self) {
        DeviceEventPublisher::Global().Notify(self);
    }
}

OperationReturnList Device::Reenumerate(const ReenumeratePredicate& predicate)
{
    // The process-wide lock comes first and the device's mutex second, so two threads in here
    // cannot each hold a device and wait for the other. Subscribers are told while both are held,
    // before the walk changes anything.
    ReenumerationLock global;
    DeviceMutexLock lock(m_mutex.get());
    PublishBeforeReenumerate();
    return Enumerate(predicate);
}

OperationReturnList Device::Enumerate(const ReenumeratePredicate& predicate)
{
    DeviceMutexLock lock(m_mutex.get());
    Stopwatch stopwatch;
    OperationReturnList results;
    Common::shared_ptr<Device> self = GetSelf();
    if (!self) {
        // Outside any tree (a removed device, or one never adopted) there is
        // no pointer to walk from.
        OperationReturn result(m_deleted ? "ATTR_VALUE_STATUS_DEVICE_DELETED" : "ATTR_VALUE_STATUS_FAILURE");
        PublishAttribute(result, AttributePair(kUniqueId, AttributeValue(GetUniqueId())));
        PublishAttribute(result, AttributePair(kOperationName, AttributeValue("OPERATION_DEVICE_INTERFACE")));
        results.push_back(result);
        return results;
    }

    // One context serves the whole enumeration. It is made with 1 and set to phase 2 before
    // SecondRead, so an operation can tell which pass runs it.
    Common::shared_ptr<EnumerationContext> context(new EnumerationContext(1));
    context->SetValue(kSourceDeviceId, GetAttributeString(kUniqueId));

    DeviceWalk walk(predicate, results, context);
    WalkScope scope;
    walk.ClearAssociations(self);
    walk.Discover(self);
    walk.Associate(self);
    context->SetPhase(2);
    walk.SecondRead(self);
    {
        // Opened for Write alone: the earlier phases run operations, which may change what a
        // filter looks at, while by now those have finished.
        FilterAnswerScope answers;
        walk.Write(self);
    }

    if (IsTreeDumpEnabled()) {
        // The whole tree, whichever device was enumerated.
        Common::shared_ptr<Common::OutputStream> file(
            new Common::OutputStreamToFile(ProgramFilePath() + ".xml", false));
        VisitorDebugXML dump(file);
        Common::shared_ptr<Device> root = DeviceFactory().CreateRoot();
        if (root) {
            dump.Visit(*root);
        }
    }

    // Closes the list with the enumeration's own result. It says success even if single operations
    // failed; their failures stand in their own entries before it.
    OperationReturn own;
    PublishAttribute(own, AttributePair(kStatus, AttributeValue(kSuccess)));
    PublishAttribute(own, AttributePair(kUniqueId, AttributeValue(GetUniqueId())));
    PublishAttribute(own, AttributePair(kOperationName, AttributeValue("OPERATION_DEVICE_INTERFACE")));
    if (IsPerformTimeEnabled()) {
        float seconds = stopwatch.ElapsedSeconds();
        PublishAttribute(own, AttributePair(kPerformTime, AttributeValue(FloatToString(seconds))));
    }
    results.push_back(own);
    return results;
}

} // namespace Core
