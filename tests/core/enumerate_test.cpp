/*
 * Builds small device trees from test nodes and checks what re-enumeration, refresh and reset do
 * to them, mostly by comparing a log of operation visits and the list of returned results with
 * exact expectations. The Enumeration fixture fills static tables (hardware layout, operation
 * list, visit log) that the nodes and operations read, so it must exist before a walk starts, and
 * two fixtures alive at once would overwrite each other. Tests then edit the hardware table or the
 * list and walk again to see the difference. The event test registers with a process-wide
 * publisher, and the last two tests start walks from inside an operation and from two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/device/device_association.h"
#include "core/device/device_event.h"
#include "test_devices.h"

namespace EnumerateTestFile {

using Core::AttributePair;
using Core::Device;
using Core::DeviceAssociation;
using Core::DeviceOperation;
using Core::OperationReturn;
using Common::shared_ptr;
using namespace TestTree;

namespace {

typedef Node<10> N;
typedef Operation<10> Op;

// Each visit records the operation, the device, the context's phase and
// whether the context named the starting device.
Behaviour<10> Recording(const std::string& source)
{
    // The source is captured by value because the returned behaviour outlives this call; a
    // captured reference would dangle.
    return [source](N& node, DeviceOperation& op) {
        shared_ptr<Core::EnumerationContext> context = op.GetEnumerationContext();
        std::string entry = "phase" + std::to_string(context->GetPhase());
        if (context->GetValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID") == source.c_str())
            entry += "+source";
        // These entries share the log with any other visit text, so the test that reads them back
        // filters on the prefix "phase". A visit in phase 1 with a matching source gives
        // "phase1+source".
        Op::Log().push_back(entry);
        (void)node;
        return OperationReturn();
    };
}

// R -> S -> C -> {A1, A2}, with one operation of each kind in the registry.
struct Enumeration {
    shared_ptr<DeviceOperation> discover = Op::Discoverer();
    // The last argument decides when a read runs, as the expected log below shows: with 7 it runs
    // once per device during discovery, with 15 it runs there and again in the second read, and
    // with 0 the walk leaves it alone although the device still offers it.
    shared_ptr<DeviceOperation> read = Op::Make("OPERATION_READ_ONCE", DeviceOperation::KIND_READ, 7);
    shared_ptr<DeviceOperation> readTwice = Op::Make("OPERATION_READ_TWICE", DeviceOperation::KIND_READ, 15);
    shared_ptr<DeviceOperation> onRequest = Op::Make("OPERATION_READ_ON_REQUEST", DeviceOperation::KIND_READ, 0);
    shared_ptr<DeviceOperation> associate = Op::Make(
        "OPERATION_ASSOCIATION_LINK", DeviceOperation::KIND_ASSOCIATION, 7, [](N& node, DeviceOperation&) {
            // Each array lists its parent.
            if (node.Key()[0] == 'A') {
                // A1 and A2 each get an association object of their own with C as its member. R, S
                // and C are visited too but return without attaching anything.
                shared_ptr<DeviceAssociation> link(new DeviceAssociation("ASSOCIATION_DATA_DRIVE"));
                link->AddDevice(node.GetParent());
                node.AttachAssociation(link);
            }
            return OperationReturn();
        });
    shared_ptr<DeviceOperation> write = Op::Make("OPERATION_WRITE_SET", DeviceOperation::KIND_WRITE, 7);
    // Declared after the operations, so it is destroyed before them. It is also created before the
    // constructor body fills the tables, so the tree is a bare root until the first walk.
    shared_ptr<Device> root = N::MakeRoot("R");

    Enumeration()
    {
        // Each key maps to the keys of its children. A1 and A2 have no entry of their own and end
        // up as leaves.
        Op::Hardware() = {{"R", {"S"}}, {"S", {"C"}}, {"C", {"A1", "A2"}}};
        N::List().clear();
        // The list order matters: it is the order in which operations run on one device and in
        // which the device later names them.
        for (const shared_ptr<DeviceOperation>& op : {discover, read, readTwice, onRequest, associate, write})
            N::List().push_back(op);
        Op::Log().clear();
    }
    ~Enumeration()
    {
        // Associations link arrays and their controller both ways; the reset
        // undoes them as it tears the tree down.
        root->Reset();
        N::List().clear();
        Op::Hardware().clear();
    }

    // Walks down from the root, one character per level, with 'a' and 'b' standing for the
    // two-letter keys A1 and A2. "SCa" goes R, S, C, A1; an empty path gives the root. A step
    // without a matching child gives a null pointer, so tests also use this to show that a device
    // is gone.
    shared_ptr<Device> Find(const std::string& path)
    {
        shared_ptr<Device> device = root;
        for (char key : path) {
            std::string wanted = key == 'a' ? "A1" : key == 'b' ? "A2" : std::string(1, key);
            shared_ptr<Device> next;
            for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
                if (N::Of(*it).Key() == wanted)
                    next = *it;
            if (!next)
                return next;
            device = next;
        }
        return device;
    }
};

std::string Last(const Core::OperationReturnList& results, const char* name)
{
    // The list must not be empty, since stepping back from end() needs an element. The last result
    // is the walk's own summary, after the results of the single operations.
    Core::OperationReturnList::const_iterator last = results.end();
    --last;
    return last->GetAttributeString(name).c_str();
}

} // namespace

TEST(Enumerate, RunsThePhasesInOrder)
{
    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    const std::vector<std::string> expected = {
        // discovery, pre-order
        "OPERATION_DISCOVER_CHILDREN@R", "OPERATION_READ_ONCE@R", "OPERATION_READ_TWICE@R",
        "OPERATION_DISCOVER_CHILDREN@S", "OPERATION_READ_ONCE@S", "OPERATION_READ_TWICE@S",
        "OPERATION_DISCOVER_CHILDREN@C", "OPERATION_READ_ONCE@C", "OPERATION_READ_TWICE@C",
        "OPERATION_DISCOVER_CHILDREN@A1", "OPERATION_READ_ONCE@A1", "OPERATION_READ_TWICE@A1",
        "OPERATION_DISCOVER_CHILDREN@A2", "OPERATION_READ_ONCE@A2", "OPERATION_READ_TWICE@A2",
        // associations, pre-order
        "OPERATION_ASSOCIATION_LINK@R", "OPERATION_ASSOCIATION_LINK@S", "OPERATION_ASSOCIATION_LINK@C",
        "OPERATION_ASSOCIATION_LINK@A1", "OPERATION_ASSOCIATION_LINK@A2",
        // second read, post-order
        "OPERATION_READ_TWICE@A1", "OPERATION_READ_TWICE@A2", "OPERATION_READ_TWICE@C", "OPERATION_READ_TWICE@S",
        "OPERATION_READ_TWICE@R"};
    // Comparing the whole log also proves what did not run: the on-request read and the write are
    // registered but have no entry. The count is 5 devices x 3 runs, 5 association visits and 5
    // second reads, 25 in all.
    EXPECT_EQ(Op::Log(), expected);

    shared_ptr<Device> a1 = e.Find("SCa");
    ASSERT_TRUE(static_cast<bool>(a1));
    EXPECT_TRUE(a1->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    // The association operation ran on A1 but is not among the operations the device offers, while
    // the write, which did not run, is.
    EXPECT_EQ(Names(*a1), (std::vector<std::string>{"OPERATION_DISCOVER_CHILDREN", "OPERATION_READ_ONCE",
                                                    "OPERATION_READ_TWICE", "OPERATION_READ_ON_REQUEST",
                                                    "OPERATION_WRITE_SET"}));
}

TEST(Enumerate, GivesThePassContextOnlyWhileOperationsRun)
{
    Enumeration e;
    N::List().clear();
    shared_ptr<DeviceOperation> twice = Op::Make("OPERATION_READ_TWICE", DeviceOperation::KIND_READ, 15, Recording("R"));
    N::List().push_back(e.discover);
    N::List().push_back(twice);
    // The behaviour compares the context's source id with "R", so the starting device needs that
    // id before the walk begins.
    e.root->AddAttribute(AttributePair("ATTR_NAME_UNIQUE_ID", "R"));
    e.root->Reenumerate(Device::ReenumeratePredicate());

    std::vector<std::string> phases;
    for (const std::string& entry : Op::Log())
        if (entry.compare(0, 5, "phase") == 0)
            phases.push_back(entry);
    // Five devices, each visited once in discovery and once in the second read, make 10 entries.
    // The first therefore belongs to phase 1 and the last to phase 2.
    EXPECT_EQ(phases.size(), 10u);
    EXPECT_EQ(phases.front(), "phase1+source");
    EXPECT_EQ(phases.back(), "phase2+source");
    // Pointer identity shows that both operations are back on the shared default context once the
    // walk has returned.
    EXPECT_EQ(twice->GetEnumerationContext().get(), Core::DefaultEnumerationContext().get());
    EXPECT_EQ(e.discover->GetEnumerationContext().get(), Core::DefaultEnumerationContext().get());
}

TEST(Enumerate, RemovesVanishedChildrenAndKeepsFoundOnes)
{
    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    // These handles are taken before the change so that the removed device can still be examined
    // afterwards and the kept one compared by address.
    shared_ptr<Device> c = e.Find("SC");
    shared_ptr<Device> a1 = e.Find("SCa");
    shared_ptr<Device> a2 = e.Find("SCb");
    ASSERT_TRUE(a1 && a2);

    // C now reports A1 alone, so the next walk must drop A2.
    Op::Hardware()["C"] = {"A1"};
    Core::OperationReturnList results = e.root->Reenumerate(Device::ReenumeratePredicate());

    EXPECT_EQ(e.Find("SCa").get(), a1.get());
    EXPECT_TRUE(a1->IsAlive());
    EXPECT_FALSE(static_cast<bool>(e.Find("SCb")));
    EXPECT_FALSE(a2->IsAlive());
    EXPECT_FALSE(a2->HasParent());
    // Performing on a removed device yields a result with the deleted status instead of an
    // ordinary read.
    OperationReturn deleted = a2->PerformOperation(e.read);
    EXPECT_TRUE(deleted.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_DEVICE_DELETED"));
    // The removed array was cleared of its association before it went.
    EXPECT_FALSE(a2->HasAssociation("ASSOCIATION_DATA_DRIVE"));

    EXPECT_EQ(Last(results, "ATTR_NAME_OPERATION_NAME"), "OPERATION_DEVICE_INTERFACE");
    EXPECT_EQ(Last(results, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    // 4 devices x 3 runs in discovery, 4 associations, 4 second reads, own.
    EXPECT_EQ(results.size(), 21u);

    // A failing operation does not stop the walk.
    N::List().push_back(Op::Make("OPERATION_READ_FAILS", DeviceOperation::KIND_READ, 7,
                                 [](N&, DeviceOperation&) { return OperationReturn("ATTR_VALUE_STATUS_FAILURE"); }));
    // The failing read runs on C and on A1, yet the closing result still reports success and
    // carries the id of C, where this walk started, not that of the root.
    results = c->Reenumerate(Device::ReenumeratePredicate());
    EXPECT_EQ(Last(results, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Last(results, "ATTR_NAME_UNIQUE_ID") == std::string(c->GetUniqueId().c_str()));
}

TEST(Enumerate, RefreshRereadsTheDeviceAlone)
{
    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    shared_ptr<Device> c = e.Find("SC");
    Op::Log().clear();
    // With an empty hardware entry a discovery would drop both arrays. That they survive shows
    // that a refresh does not look for children.
    Op::Hardware()["C"] = {};

    Core::OperationReturnList results = c->Refresh();
    // There is no discovery entry and no visit to another device. The second read still follows
    // the association step, so OPERATION_READ_TWICE appears twice.
    EXPECT_EQ(Op::Log(), (std::vector<std::string>{"OPERATION_READ_ONCE@C", "OPERATION_READ_TWICE@C",
                                                   "OPERATION_ASSOCIATION_LINK@C", "OPERATION_READ_TWICE@C"}));
    EXPECT_EQ(ChildKeys(*c).size(), 2u);
    EXPECT_TRUE(e.Find("SCa")->IsAlive());
    EXPECT_EQ(Last(results, "ATTR_NAME_OPERATION_NAME"), "OPERATION_DEVICE_INTERFACE");
    EXPECT_TRUE(c->HasOperation("OPERATION_WRITE_SET"));
}

TEST(Enumerate, ResetTearsTheSubtreeDown)
{
    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    shared_ptr<Device> s = e.Find("S");
    shared_ptr<Device> c = e.Find("SC");
    shared_ptr<Device> a1 = e.Find("SCa");
    Op::Log().clear();

    s->Reset();
    // The log was cleared just before, so an empty log means the reset tears down without running
    // operations.
    EXPECT_TRUE(Op::Log().empty());
    EXPECT_EQ(s->ChildrenBegin(), s->ChildrenEnd());
    EXPECT_FALSE(c->IsAlive());
    EXPECT_FALSE(a1->IsAlive());
    EXPECT_FALSE(a1->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    // S stays usable as a device but loses the write, which the walk had added after the other
    // four.
    EXPECT_EQ(Names(*s), (std::vector<std::string>{"OPERATION_DISCOVER_CHILDREN", "OPERATION_READ_ONCE",
                                                   "OPERATION_READ_TWICE", "OPERATION_READ_ON_REQUEST"}));
}

TEST(Enumerate, WritePassLeftPendingRunsAtTheNextQuery)
{
    class EventRefresh : public Device::ReenumeratePredicate {
    public:
        bool ShouldAssociate(shared_ptr<Device>, const Common::string&) const override { return false; }
        bool SkipOperationRefresh() const override { return true; }
    };
    Enumeration e;
    // A context with phase 2 serves as a marker: it stays on the write operation until a write
    // pass replaces it.
    e.write->SetEnumerationContext(shared_ptr<Core::EnumerationContext>(new Core::EnumerationContext(2)));
    e.root->Reenumerate(EventRefresh());
    EXPECT_EQ(e.write->GetEnumerationContext()->GetPhase(), 2);

    shared_ptr<Device> c = e.Find("SC");
    // Asking for an operation triggers the pass that the predicate postponed. It leaves the write
    // on the default context, so the marker is gone.
    EXPECT_TRUE(static_cast<bool>(c->GetOperation("OPERATION_WRITE_SET")));
    EXPECT_EQ(e.write->GetEnumerationContext().get(), Core::DefaultEnumerationContext().get());
}

TEST(Enumerate, RefusedOperationsAreRecordedAndNotRun)
{
    Enumeration e;
    // The refusal is keyed by node, so the other four devices still run both operations.
    OperationOf<10>(e.read).RefuseOn("C", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    OperationOf<10>(e.associate).RefuseOn("C");
    e.root->Reenumerate(Device::ReenumeratePredicate());
    shared_ptr<Device> c = e.Find("SC");

    for (const std::string& visit : Op::Log()) {
        EXPECT_NE(visit, "OPERATION_READ_ONCE@C");
        EXPECT_NE(visit, "OPERATION_ASSOCIATION_LINK@C");
    }
    EXPECT_FALSE(c->HasOperation("OPERATION_READ_ONCE"));
    shared_ptr<Core::AttributeSource> record = c->GetUnavailableOperation("OPERATION_READ_ONCE");
    ASSERT_TRUE(static_cast<bool>(record));
    EXPECT_TRUE(record->HasAttributeValue("ATTR_NAME_UNAVAILABLE_REASON", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED"));
    EXPECT_TRUE(c->IsOperationUnavailable("OPERATION_ASSOCIATION_LINK"));
}

namespace {

class Recorder : public Core::DeviceEventSubscriber {
public:
    // Raw pointers are kept for comparison alone; they do not hold the devices, which is why the
    // test clears them before the tree goes.
    void OnDeviceEvent(shared_ptr<Device> device) override { seen.push_back(device.get()); }
    std::vector<Device*> seen;
};

} // namespace

TEST(DeviceEvents, BeforeReenumerateReachesSubscribersOncePerCall)
{
    shared_ptr<Recorder> first(new Recorder());
    shared_ptr<Recorder> second(new Recorder());
    EXPECT_FALSE(RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_OTHER", first));
    EXPECT_FALSE(Core::DeviceEventPublisher::Global().IsSubscribed(first));
    EXPECT_TRUE(RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", first));
    // Registering the same subscriber again is accepted but adds no second delivery: two calls
    // below give two entries, not four.
    EXPECT_TRUE(RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", first));
    EXPECT_TRUE(RegisterDeviceEventSubscriber("ATTR_VALUE_DEVICE_EVENT_TYPE_BEFORE_REENUMERATE", second));

    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    shared_ptr<Device> c = e.Find("SC");
    c->Refresh();
    // One event per call, naming the starting device, although the root's walk visits five
    // devices.
    EXPECT_EQ(first->seen, (std::vector<Device*>{e.root.get(), c.get()}));
    EXPECT_EQ(second->seen, first->seen);
    first->seen.clear();
    second->seen.clear();
}

TEST(Reenumerate, AWriteMayReenumerateFromInsidePerform)
{
    Enumeration e;
    e.root->Reenumerate(Device::ReenumeratePredicate());
    shared_ptr<DeviceOperation> write =
        Op::Make("OPERATION_WRITE_REENUMERATE", DeviceOperation::KIND_WRITE, 7, [](N& node, DeviceOperation&) {
            Core::OperationReturnList inner = node.GetSelf()->Reenumerate(Device::ReenumeratePredicate());
            // More than one result means that operations ran besides the walk's own summary. The
            // inner walk starts on the thread already inside PerformOperation, so this would hang
            // if that thread were made to wait for itself.
            return inner.size() > 1 ? OperationReturn() : OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        });
    shared_ptr<Device> c = e.Find("SC");
    EXPECT_TRUE(c->PerformOperation(write).Succeeded());
}

TEST(Reenumerate, RunsOneAtATimeAcrossTrees)
{
    typedef Node<11> M;
    typedef Operation<11> MOp;
    static std::atomic<int> active(0);
    static std::atomic<int> overlap(0);
    M::List().clear();
    M::List().push_back(MOp::Make("OPERATION_READ_SLOW", DeviceOperation::KIND_READ, 7, [](M&, DeviceOperation&) {
        // A count above 1 means both threads are inside the read at once. The sleep widens the
        // window in which that would show. Two threads x 10 walks x 2 devices give 40 reads.
        if (++active > 1)
            ++overlap;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --active;
        return OperationReturn();
    }));
    shared_ptr<Device> first = M::MakeRoot("one");
    shared_ptr<Device> second = M::MakeRoot("two");
    M::Add(first, "x");
    M::Add(second, "y");

    class NoStale : public Device::ReenumeratePredicate {
    public:
        // x and y were added by hand and no discovery operation is listed to find them again, so
        // they must not be marked stale.
        bool ShouldMarkChildrenStale(shared_ptr<Device>) const override { return false; }
    };
    auto run = [](shared_ptr<Device>* root) {
        for (int i = 0; i < 10; ++i)
            (*root)->Reenumerate(NoStale());
    };
    std::thread a(run, &first);
    std::thread b(run, &second);
    // Both threads must have ended before the counter is read and the shared operation list is
    // emptied.
    a.join();
    b.join();
    EXPECT_EQ(overlap.load(), 0);
    M::List().clear();
}

}  // namespace EnumerateTestFile
