// Tree-change events: the delta of two trees, the poller source's intervals
// and subscriptions, a poller running on its own copy beside the test's
// thread, and the debug dump of a tree.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/dexmo_hub_source.h"
#include "core/device/event_delta.h"
#include "core/device/tree_delta_source.h"
#include "core/device/visitor_debug_xml.h"
#include "core/operation/capability.h"
#include "core/operation/operation_registration.h"
#include "emulation/win32/clock.h"
#include "test_devices.h"

namespace EventSourceTestFile {

using Common::shared_ptr;
using Core::AttributePair;
using Core::AttributeValue;
using Core::Device;
using namespace TestTree;

namespace {

typedef Node<54> N;
typedef Operation<54> Op;

// Indexing with [] inserts an empty text for a missing name, so the tests check absence with
// count.
typedef std::map<std::string, std::string> Event;

// Keeps every event as name -> text, and the held type of the two values.
class Recorder : public Core::EventSubscriber {
public:
    void OnEvent(const Core::AttributeSource& event) override
    {
        Event texts;
        for (Core::AttributeSource::iterator it = event.AttributesBegin(); it != event.AttributesEnd(); ++it) {
            texts[Text(it->first)] = Text(it->second.AsString());
            // Text alone cannot tell the number 7 from the string "7", so an extra key with the
            // suffix ":number" tells whether the value was held as an unsigned int.
            if (it->first == "ATTR_NAME_OLD_VALUE" || it->first == "ATTR_NAME_NEW_VALUE") {
                texts[Text(it->first) + ":number"] = it->second.value.get<unsigned int>() != nullptr ? "yes" : "no";
            }
        }
        // Events may arrive on a poller's thread while the test reads. The texts are built before
        // the lock is taken, so it covers just the append.
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(texts);
    }
    // Returns a copy made under the lock, so the caller can go through it while further events are
    // added.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

shared_ptr<Recorder> NewRecorder() { return shared_ptr<Recorder>(new Recorder()); }

void Set(const shared_ptr<Device>& device, const char* name, const AttributeValue& value)
{
    device->AddAttribute(AttributePair(name, value));
}

// A node with its identity path as an attribute, as enumerated devices carry it.
shared_ptr<Device> Add(const shared_ptr<Device>& parent, const std::string& key)
{
    shared_ptr<Device> child = N::Add(parent, key);
    Set(child, "ATTR_NAME_UNIQUE_ID", child->GetUniqueId());
    return child;
}

shared_ptr<Device> RootNamed(const std::string& key, const std::string& type = "ATTR_VALUE_TYPE_TEST_ROOT")
{
    // The raw pointer serves to fetch the shared handle, through which callers then hold the node.
    // The default type is not one a poller keeps running for; tests that need a live poller pass
    // ATTR_VALUE_TYPE_MOD_ROOT.
    N* root = new N(key, type, true);
    shared_ptr<Device> self = root->GetSelf();
    Set(self, "ATTR_NAME_UNIQUE_ID", self->GetUniqueId());
    return self;
}

std::vector<Event> Delta(shared_ptr<Device> before, shared_ptr<Device> after)
{
    // A new recorder for each comparison keeps the events of earlier ones out. The delta is
    // delivered before PublishTreeDelta returns, so the events can be read at once without
    // waiting.
    shared_ptr<Recorder> recorder = NewRecorder();
    Core::EventDelta::PublishTreeDelta(recorder, before, after);
    return recorder->Events();
}

std::vector<std::string> Summary(const std::vector<Event>& events)
{
    std::vector<std::string> out;
    for (const Event& event : events) {
        std::string qualifier = event.count("ATTR_NAME_EVENT_QUALIFIER") ? event.at("ATTR_NAME_EVENT_QUALIFIER") : "";
        // Cuts the common prefix: 10 is the length of "QUALIFIER_", so
        // ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE becomes CHANGED_DEVICE. With id and attribute
        // name a line reads "CHANGED_DEVICE R/D ATTR_NAME_STATUS"; events about a whole device end
        // after the id.
        qualifier = qualifier.substr(qualifier.rfind("QUALIFIER_") + 10);
        out.push_back(qualifier + " " + (event.count("ATTR_NAME_UNIQUE_ID") ? event.at("ATTR_NAME_UNIQUE_ID") : "") +
                      (event.count("ATTR_NAME_ATTR_NAME") ? " " + event.at("ATTR_NAME_ATTR_NAME") : ""));
    }
    return out;
}

} // namespace

// ---- tree delta ------------------------------------------------------------

TEST(TreeDelta, EqualTreesGiveNothingAndAChangedNumberOneEvent)
{
    // The two trees are built separately and share no node, so the comparison has to pair devices
    // by what they hold, not by address.
    shared_ptr<Device> before = RootNamed("R");
    shared_ptr<Device> after = RootNamed("R");
    shared_ptr<Device> oldDrive = Add(before, "D");
    shared_ptr<Device> newDrive = Add(after, "D");
    Set(oldDrive, "ATTR_NAME_STATUS", 2u);
    Set(newDrive, "ATTR_NAME_STATUS", 2u);
    EXPECT_TRUE(Delta(before, after).empty());

    Set(newDrive, "ATTR_NAME_STATUS", 3u);
    std::vector<Event> events = Delta(before, after);
    ASSERT_EQ(events.size(), 1u);
    Event& event = events[0];
    EXPECT_EQ(event["ATTR_NAME_EVENT_QUALIFIER"], "ATTR_VALUE_EVENT_QUALIFIER_CHANGED_DEVICE");
    EXPECT_EQ(event["ATTR_NAME_ATTR_NAME"], "ATTR_NAME_STATUS");
    EXPECT_EQ(event["ATTR_NAME_OLD_VALUE"], "2");
    EXPECT_EQ(event["ATTR_NAME_NEW_VALUE"], "3");
    EXPECT_EQ(event["ATTR_NAME_OLD_VALUE:number"], "yes");
    EXPECT_EQ(event["ATTR_NAME_TYPE"], "ATTR_VALUE_TYPE_TEST");
    EXPECT_EQ(event["ATTR_NAME_UNIQUE_ID"], "R/D");
    EXPECT_EQ(event.count("ATTR_NAME_STATUS"), 0u);  // attribute events carry no copy of the device
    const std::string stamp = event["ATTR_NAME_EVENT_TIME_STAMP"];
    // The stamp is one group of four characters and five groups of two, joined by five colons: 4 +
    // 10 + 5 = 19.
    ASSERT_EQ(stamp.size(), 19u);
    for (std::size_t at : {4u, 7u, 10u, 13u, 16u}) {
        EXPECT_EQ(stamp[at], ':') << stamp;
    }
}

TEST(TreeDelta, HeldTypeAddedAndRemovedAttributes)
{
    shared_ptr<Device> before = RootNamed("R");
    shared_ptr<Device> after = RootNamed("R");
    // The same digits held as a number on one side and as text on the other must count as a
    // change.
    Set(before, "ATTR_NAME_A_NUMBER", 7u);
    Set(after, "ATTR_NAME_A_NUMBER", "7");
    Set(before, "ATTR_NAME_GONE", "x");
    Set(after, "ATTR_NAME_NEW", "y");
    Set(before, "ATTR_NAME_WAS_EMPTY", "");
    Set(after, "ATTR_NAME_WAS_EMPTY", "z");

    std::vector<Event> events = Delta(before, after);
    // The order is fixed: first the attributes of the old tree by name, whether changed or gone,
    // then those found in the new tree alone. ATTR_NAME_WAS_EMPTY stands in the first group
    // because the old tree has it, if with an empty value.
    EXPECT_EQ(Summary(events), (std::vector<std::string>{"CHANGED_DEVICE R ATTR_NAME_A_NUMBER",
                                                         "CHANGED_DEVICE R ATTR_NAME_GONE",
                                                         "CHANGED_DEVICE R ATTR_NAME_WAS_EMPTY",
                                                         "CHANGED_DEVICE R ATTR_NAME_NEW"}));
    ASSERT_EQ(events.size(), 4u);
    // The same number as a number and as text: changed, the same text on both sides.
    EXPECT_EQ(events[0]["ATTR_NAME_OLD_VALUE"], "7");
    EXPECT_EQ(events[0]["ATTR_NAME_NEW_VALUE"], "7");
    EXPECT_EQ(events[0]["ATTR_NAME_OLD_VALUE:number"], "yes");
    EXPECT_EQ(events[0]["ATTR_NAME_NEW_VALUE:number"], "no");
    // A removed attribute gives an event without a new value, so a subscriber tells removal by the
    // missing name and not by an empty text.
    EXPECT_EQ(events[1].count("ATTR_NAME_NEW_VALUE"), 0u);
    EXPECT_EQ(events[1]["ATTR_NAME_OLD_VALUE"], "x");
    // An empty old value is left out of the event just as a missing one is, so the two cases look
    // the same to a subscriber.
    EXPECT_EQ(events[2].count("ATTR_NAME_OLD_VALUE"), 0u);
    EXPECT_EQ(events[3].count("ATTR_NAME_OLD_VALUE"), 0u);
    EXPECT_EQ(events[3]["ATTR_NAME_NEW_VALUE"], "y");
}

TEST(TreeDelta, NewRemovedAndReplacedDevices)
{
    shared_ptr<Device> before = RootNamed("R");
    shared_ptr<Device> after = RootNamed("R");
    shared_ptr<Device> fresh = Add(after, "N");
    Set(fresh, "ATTR_NAME_SERIAL_NUMBER", "SN1");
    Set(fresh, "ATTR_NAME_EMPTY", "");
    std::vector<Event> events = Delta(before, after);
    // A new device gives a single event that carries its attributes, not one event per attribute.
    // Empty attributes are left out, and no attribute name is set.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ATTR_NAME_EVENT_QUALIFIER"], "ATTR_VALUE_EVENT_QUALIFIER_NEW_DEVICE");
    EXPECT_EQ(events[0]["ATTR_NAME_SERIAL_NUMBER"], "SN1");
    EXPECT_EQ(events[0]["ATTR_NAME_UNIQUE_ID"], "R/N");
    EXPECT_EQ(events[0].count("ATTR_NAME_EMPTY"), 0u);
    EXPECT_EQ(events[0].count("ATTR_NAME_ATTR_NAME"), 0u);
    EXPECT_EQ(events[0]["ATTR_NAME_EVENT_TIME_STAMP"].size(), 19u);

    // A removed device with two children: itself first.
    shared_ptr<Device> gone = Add(before, "G");
    Add(gone, "1");
    Add(gone, "2");
    Add(after, "G");
    // A null second tree means that everything below the first is gone. The comparison starts at G
    // itself, so each device of that subtree gets its own event, parent before children.
    EXPECT_EQ(Summary(Delta(gone, shared_ptr<Device>())),
              (std::vector<std::string>{"DELETED_DEVICE R/G", "DELETED_DEVICE R/G/1", "DELETED_DEVICE R/G/2"}));

    // A child replaced by another: the old subtree goes before the new one comes.
    shared_ptr<Device> oldTree = RootNamed("T");
    shared_ptr<Device> newTree = RootNamed("T");
    // The inner call returns X, so x1 becomes its child. X and Y are each the first child of their
    // root, which shows that children are not paired by position.
    Add(Add(oldTree, "X"), "x1");
    Add(newTree, "Y");
    EXPECT_EQ(Summary(Delta(oldTree, newTree)),
              (std::vector<std::string>{"DELETED_DEVICE T/X", "DELETED_DEVICE T/X/x1", "NEW_DEVICE T/Y"}));
}

// ---- poller source: intervals and subscriptions ------------------------------

TEST(TreeDeltaSource, IntervalIsTheSmallestRequestAndAFirstZeroFixesIt)
{
    // Each case lists requests in the order they are made. A missing parameter and the text "soon"
    // both count as 0. " +250" skips the blank and the sign, and "12ab" stops at the first letter.
    // "-5" wraps round to 4294967291, so 300 remains the smaller.
    struct Case {
        std::vector<const char*> requests;  // null: no parameter at all
        std::uint32_t interval;
    } cases[] = {
        {{"5000", "2000"}, 2000},
        {{"2000", "5000"}, 2000},
        {{"0", "2000"}, 0},
        {{nullptr, "2000"}, 0},
        {{"soon", "2000"}, 0},
        {{" +250"}, 250},
        {{"12ab"}, 12},
        {{"300", "-5"}, 300},
    };
    for (const Case& c : cases) {
        // The interval builds up over the subscriptions of one source, so every case needs a
        // source of its own.
        EventSourceMOTLModTreeDelta source;
        shared_ptr<Device> root = RootNamed("R");  // no tree root type: its poller ends at once
        shared_ptr<Recorder> recorder = NewRecorder();
        for (const char* request : c.requests) {
            Core::AttributeMap parameters;
            if (request != nullptr) {
                parameters["ATTR_NAME_POLL_INTERVAL_DELAY"] = AttributeValue(request);
            }
            source.Subscribe(parameters, root, recorder, shared_ptr<Common::Any>());
        }
        EXPECT_EQ(source.GetInterval(), c.interval) << c.requests[0];
        source.Unsubscribe(root, recorder);
    }
    // Checks the wrapped value directly, since in the table above it shows only through the other
    // request winning.
    EXPECT_EQ(Core::TreeEventSource::ParseMilliseconds("-5"), static_cast<std::uint32_t>(-5));
}

TEST(TreeDeltaSource, SubscribersShareOnePollerPerDevice)
{
    EventSourceMOTLModTreeDelta source;
    shared_ptr<Device> root = RootNamed("R");
    shared_ptr<Recorder> first = NewRecorder();
    shared_ptr<Recorder> second = NewRecorder();
    Core::AttributeMap parameters;
    source.Subscribe(parameters, root, first, shared_ptr<Common::Any>());
    // Subscriptions are grouped by device equality, not by address: a second root built the same
    // way joins the existing poller.
    source.Subscribe(parameters, RootNamed("R"), second, shared_ptr<Common::Any>());  // equal: the same entry
    EXPECT_EQ(source.PollerCount(), 1u);
    source.Unsubscribe(root, NewRecorder());  // never subscribed
    EXPECT_EQ(source.PollerCount(), 1u);
    // The poller has to outlive the first subscriber's departure and end with the last one's,
    // which is why the count is checked after each step.
    source.Unsubscribe(root, first);
    EXPECT_EQ(source.PollerCount(), 1u);
    source.Unsubscribe(root, second);
    EXPECT_EQ(source.PollerCount(), 0u);
    source.Subscribe(parameters, root, first, shared_ptr<Common::Any>());
    EXPECT_EQ(source.PollerCount(), 1u);
    // Accepting a device is a separate question from subscribing: this root is turned down here
    // although Subscribe has just started a poller for it.
    EXPECT_FALSE(source.AcceptsDevice(root));
    // The destructor stops the rest.
}

// ---- a poller on its own copy -------------------------------------------------

namespace {

struct PolledTree {
    shared_ptr<Core::DeviceOperation> discover = Op::Discoverer();
    shared_ptr<Core::DeviceOperation> read = Op::Make(
        "OPERATION_READ_STATUS", Core::DeviceOperation::KIND_READ, 7, [](N& node, Core::DeviceOperation&) {
            node.AddAttribute(AttributePair("ATTR_NAME_UNIQUE_ID", node.GetUniqueId()));
            // Looking up a key that has no entry inserts 0. R, and later B, therefore read status
            // 0, and R gives no change event when the status of A is altered.
            node.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue(Status()[node.Key()])));
            return Core::OperationReturn();
        });
    // Left null at first, because the root may be enumerated only after the constructor body has
    // filled the tables.
    shared_ptr<Device> root;

    PolledTree()
    {
        // Virtual time comes first so that no poller started later waits for real seconds.
        Win32Clock::useVirtualTime(true);
        Op::Hardware() = {{"R", {"A"}}};
        Status() = {{"A", 2u}};
        N::List().clear();
        N::List().push_back(discover);
        N::List().push_back(read);
        root = RootNamed("R", "ATTR_VALUE_TYPE_MOD_ROOT");
        // Enumerates once up front, so the watched tree already holds A with status 2 when a
        // source subscribes to it.
        root->Reenumerate(Device::ReenumeratePredicate());
    }
    ~PolledTree()
    {
        // The tree is torn down before its tables are emptied, and real time returns last, so the
        // next test starts from a clear state.
        root->Reset();
        N::List().clear();
        Op::Hardware().clear();
        Win32Clock::useVirtualTime(false);
    }
    // Read by the poller's re-enumeration, so changed under its lock.
    static std::map<std::string, unsigned int>& Status()
    {
        static std::map<std::string, unsigned int> status;
        return status;
    }
    template <class F>
    void Change(F change)
    {
        // The lock is held for the whole change, so a poller cycle sees either all of it or none.
        // Without it a cycle could fall between two edits and report them in separate rounds.
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> hold(
            EventSourceMOTLModTreeDelta::TreeDeltaMutex());
        change();
    }
};

// Waits at most 3000 x 10 ms, about 30 seconds plus overhead, and then returns whatever has
// arrived. A missing event thus shows up as a failed comparison in the caller and not as a hang.
std::vector<Event> WaitFor(Recorder& recorder, std::size_t count)
{
    // Real time: the poller runs on virtual time and needs only a moment.
    for (int i = 0; i < 3000 && recorder.Events().size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return recorder.Events();
}

} // namespace

TEST(TreeDeltaSource, PollerReportsChangesOfItsCopyToEverySubscription)
{
    PolledTree tree;
    // Declared after the tree and so destroyed before it: the poller is stopped before the tables
    // it reads are emptied, even when the test leaves early.
    EventSourceMOTLModTreeDelta source;
    shared_ptr<Recorder> twice = NewRecorder();
    Core::AttributeMap parameters;
    parameters["ATTR_NAME_POLL_INTERVAL_DELAY"] = AttributeValue("2000");
    source.Subscribe(parameters, tree.root, twice, shared_ptr<Common::Any>());
    // The same recorder is subscribed twice on purpose, so each change must reach it twice.
    source.Subscribe(parameters, tree.root, twice, shared_ptr<Common::Any>());

    // Several cycles of an unchanged tree report nothing.
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    // Ten virtual seconds cover about five intervals of 2000 ms. The loop count limits the real
    // time spent, and the check after it shows that the virtual time really passed.
    for (int i = 0; i < 3000 && Win32Clock::nowMilliseconds() - start < 10000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(Win32Clock::nowMilliseconds() - start, 10000u);
    EXPECT_TRUE(twice->Events().empty());

    tree.Change([] {
        PolledTree::Status()["A"] = 3u;
        Op::Hardware()["R"] = {"A", "B"};
    });
    // Two changes for two subscriptions make 4 events. Their order shows that one subscription
    // receives its full delta before the next one gets any.
    std::vector<Event> events = WaitFor(*twice, 4);
    EXPECT_EQ(Summary(events), (std::vector<std::string>{"CHANGED_DEVICE R/A ATTR_NAME_STATUS", "NEW_DEVICE R/B",
                                                         "CHANGED_DEVICE R/A ATTR_NAME_STATUS", "NEW_DEVICE R/B"}));
    // The watched tree itself is left as it was.
    EXPECT_EQ(ChildKeys(*tree.root), (std::vector<std::string>{"R/A"}));
    // A single call drops both subscriptions of this recorder, and with them the poller.
    source.Unsubscribe(tree.root, twice);
    EXPECT_EQ(source.PollerCount(), 0u);
}

// ---- debug dump ----------------------------------------------------------------

namespace {

class StringStream : public Common::OutputStream {
public:
    // The data comes with a length, so exactly that many bytes are appended and no terminating
    // null is relied on.
    void write(const char* data, const std::size_t& length) override { text.append(data, length); }
    std::string text;
};

std::string Dump(Device& device)
{
    // The raw pointer lets the function read the text after the visit, while the shared pointer
    // owns the stream. The returned string is copied before the owner lets go at the end of the
    // function.
    StringStream* stream = new StringStream();
    shared_ptr<Common::OutputStream> owner(stream);
    Core::VisitorDebugXML visitor(owner);
    Core::OperationReturn result = visitor.Visit(device);
    EXPECT_EQ(Text(result.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_SUCCESS");
    return stream->text;
}

} // namespace

TEST(DebugDump, BareDevicesValuesAssociationsAndChildren)
{
    Leaf bare("L");
    // A device without a type attribute gives an element with an empty name.
    EXPECT_EQ(Dump(bare), "<></>");

    shared_ptr<Device> root = RootNamed("R");
    root->RemoveAttribute("ATTR_NAME_UNIQUE_ID");
    // The expected text holds these characters unchanged: the dump writes values as they stand,
    // without escaping.
    Set(root, "ATTR_NAME_TEXT", "a<b \"c\"");
    shared_ptr<Device> first = Add(root, "1");
    shared_ptr<Device> second = Add(root, "2");
    shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation("ASSOCIATION_PAIR"));
    // Added in reverse so that the two orders can be told apart: the association lists its devices
    // as they were added, R/2 first, while the children follow in tree order, R/1 first.
    link->AddDevice(second);
    link->AddDevice(first);
    root->AttachAssociation(link);
    EXPECT_EQ(Dump(*root),
              "<ATTR_VALUE_TYPE_TEST_ROOT>"
              "<Attribute ATTR_NAME_TEXT=\"a<b \"c\"\" />"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST_ROOT\" />"
              "<Association name=\"ASSOCIATION_PAIR\">"
              "<device ATTR_NAME_UNIQUE_ID=\"R/2\" /><device ATTR_NAME_UNIQUE_ID=\"R/1\" />"
              "</Association>"
              "<ATTR_VALUE_TYPE_TEST><Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST\" />"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"R/1\" /></ATTR_VALUE_TYPE_TEST>"
              "<ATTR_VALUE_TYPE_TEST><Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST\" />"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"R/2\" /></ATTR_VALUE_TYPE_TEST>"
              "</ATTR_VALUE_TYPE_TEST_ROOT>");
    // This test does not reset the tree, which is what undoes associations elsewhere, so the link
    // to the children is taken off by hand.
    root->RemoveAssociation("ASSOCIATION_PAIR");
}

namespace {

typedef Node<55> DumpNode;

// A write whose argument tree offers two RAID levels, the first current.
class RaidWrite : public Operation<55> {
public:
    RaidWrite() : Operation<55>("OPERATION_WRITE_RAID", Core::DeviceOperation::KIND_WRITE, 7) {}
    // The device is ignored, so every node offers the same argument tree: an unnamed top, the RAID
    // level below it, and two instances below that.
    shared_ptr<Core::Capability> GetCapability(shared_ptr<Device>) override
    {
        shared_ptr<Core::Capability> top(new Core::Capability());
        shared_ptr<Core::Capability> level(new CapabilityClass("ATTR_NAME_RAID_LEVEL", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                               "ATTR_VALUE_CARDINALITY_SINGLE",
                                                               "ATTR_VALUE_ACTION_ABSOLUTE",
                                                               "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
        // The two flags are default and current, in that order. In the dump this instance carries
        // the current mark and the RAID 5 one the default mark; a flag that is false writes
        // nothing.
        level->AddChild(shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_RAID_1", false, true)));
        level->AddChild(shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_RAID_5", true, false)));
        top->AddChild(level);
        return top;
    }
};

} // namespace

TEST(DebugDump, TreeWithOperationsCapabilitiesRefusalsAndAssociations)
{
    shared_ptr<Core::DeviceOperation> refused =
        Operation<55>::Make("OPERATION_WRITE_REFUSED", Core::DeviceOperation::KIND_WRITE, 7);
    // Refused on the child alone and without a reason. The root therefore lists it as an ordinary
    // operation, while the child's dump has an unavailable entry with the reason NOT_APPLICABLE.
    OperationOf<55>(refused).RefuseOn("a");
    Operation<55>::Hardware() = {{"R", {"a"}}};
    DumpNode::List().clear();
    // The dump names the operations in the order in which they are pushed here.
    DumpNode::List().push_back(Operation<55>::Discoverer());
    DumpNode::List().push_back(shared_ptr<Core::DeviceOperation>(new RaidWrite()));
    DumpNode::List().push_back(refused);
    shared_ptr<Device> root = (new DumpNode("R", "ATTR_VALUE_TYPE_TEST_ROOT", true))->GetSelf();
    root->Reenumerate(Device::ReenumeratePredicate());
    // Stops the test if the child was not found, because the next line dereferences the first
    // child.
    ASSERT_EQ(ChildKeys(*root), (std::vector<std::string>{"R/a"}));
    shared_ptr<Device> child = *root->ChildrenBegin();
    // No read operation in this list writes the id, so it is set by hand. The association element
    // of the root prints it.
    Set(child, "ATTR_NAME_UNIQUE_ID", child->GetUniqueId());
    shared_ptr<Core::DeviceAssociation> link(new Core::DeviceAssociation("ASSOCIATION_TEST"));
    link->AddDevice(child);
    root->AttachAssociation(link);

    // Shared by both devices, since the argument tree does not depend on the device. The top has
    // no attributes and becomes the outer element.
    const std::string capability =
        "<ATTR_NAME_CAPABILITY>"
        "<ATTR_NAME_CAPABILITY_CLASS ATTR_NAME_ACTION=\"ATTR_VALUE_ACTION_ABSOLUTE\""
        " ATTR_NAME_ATTRIBUTE_NAME=\"ATTR_NAME_RAID_LEVEL\" ATTR_NAME_CARDINALITY=\"ATTR_VALUE_CARDINALITY_SINGLE\""
        " ATTR_NAME_INSTANCE_RANGE=\"ATTR_VALUE_INSTANCE_RANGE_CLOSED\""
        " ATTR_NAME_INSTANCE_TYPE=\"ATTR_VALUE_INSTANCE_TYPE_STRING\">"
        "<ATTR_NAME_CAPABILITY_INSTANCE ATTR_NAME_CURRENT_VALUE=\"ATTR_VALUE_CURRENT_VALUE_TRUE\""
        " ATTR_NAME_RAID_LEVEL=\"ATTR_VALUE_RAID_1\"></ATTR_NAME_CAPABILITY_INSTANCE>"
        "<ATTR_NAME_CAPABILITY_INSTANCE ATTR_NAME_DEFAULT_VALUE=\"ATTR_VALUE_DEFAULT_VALUE_TRUE\""
        " ATTR_NAME_RAID_LEVEL=\"ATTR_VALUE_RAID_5\"></ATTR_NAME_CAPABILITY_INSTANCE>"
        "</ATTR_NAME_CAPABILITY_CLASS>"
        "</ATTR_NAME_CAPABILITY>";
    // Within a device the order is attributes, available operations, associations, children. An
    // operation without an argument tree still gets an element, with nothing inside.
    EXPECT_EQ(Dump(*root),
              "<ATTR_VALUE_TYPE_TEST_ROOT>"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST_ROOT\" />"
              "<Operation Name=\"OPERATION_DISCOVER_CHILDREN\"></Operation>"
              "<Operation Name=\"OPERATION_WRITE_RAID\">" + capability + "</Operation>"
              "<Operation Name=\"OPERATION_WRITE_REFUSED\"></Operation>"
              "<Association name=\"ASSOCIATION_TEST\"><device ATTR_NAME_UNIQUE_ID=\"R/a\" /></Association>"
              "<ATTR_VALUE_TYPE_TEST>"
              "<Attribute ATTR_NAME_TYPE=\"ATTR_VALUE_TYPE_TEST\" />"
              "<Attribute ATTR_NAME_UNIQUE_ID=\"R/a\" />"
              "<Operation Name=\"OPERATION_DISCOVER_CHILDREN\"></Operation>"
              "<Operation Name=\"OPERATION_WRITE_RAID\">" + capability + "</Operation>"
              "<UnavailableOperation  ATTR_NAME_OPERATION_NAME=\"OPERATION_WRITE_REFUSED\""
              " ATTR_NAME_UNAVAILABLE_REASON=\"ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE\"/>"
              "</ATTR_VALUE_TYPE_TEST>"
              "</ATTR_VALUE_TYPE_TEST_ROOT>");
    // The reset undoes the association while the child still exists; after that the static tables
    // are emptied for later users of this node type.
    root->Reset();
    DumpNode::List().clear();
    Operation<55>::Hardware().clear();
}

// The switch is fixed by the first initialisation of the process, which this
// test makes (each test runs in a process of its own).
TEST(DebugDump, SwitchOnWritesTheFactoryTreeBesideTheProgram)
{
    InitializeCoreModule(true, false);
    ASSERT_TRUE(IsTreeDumpEnabled());
    const std::string path = Text(ProgramFilePath()) + ".xml";
    // Removes what an earlier run may have left, so that the file read below must have been
    // written by this test.
    std::remove(path.c_str());
    shared_ptr<Device> other = RootNamed("R");
    // Walking this unrelated tree is what sets off the dump. The file must hold the factory's tree
    // and nothing of this one.
    other->Reenumerate(Device::ReenumeratePredicate());
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix.
    EXPECT_EQ(text.str().rfind("<ATTR_VALUE_TYPE_MOD_ROOT>", 0), 0u) << text.str();
    EXPECT_EQ(text.str().find("ATTR_VALUE_TYPE_TEST_ROOT"), std::string::npos);
    std::remove(path.c_str());
}

TEST(EventSources, InitialisationRegistersTheTreeDeltaSourceFirst)
{
    InitializeCoreModule(false, false);
    Common::list<Common::string> names = RegisteredEventSourceNames();
    // Guards the dereference of begin() on the next line.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(Text(*names.begin()), "EVENT_SOURCE_MOTLMOD_TREE_DELTA");
}

// ---- driver event source ----------------------------------------------------

namespace {

// The driver's side: records what the event threads write to its root.
struct DriverWrites {
    struct Record {
        // One record shape serves both kinds of write; fields that a write does not supply stay 0.
        std::uint32_t code, size, type, delay;
        std::uint64_t callback, context;
    };
    static std::vector<Record> Get()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        return List();
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        List().clear();
    }
    // Stands in for the driver's entry point and runs on whichever thread subscribes or
    // unsubscribes, so the list is touched under the mutex.
    static std::uint32_t Write(std::uint32_t code, void* buffer, std::uint32_t* size)
    {
        Record record = {code, *size, 0, 0, 0, 0};
        // The code and the size together pick the layout of an added subscription before the
        // buffer is cast. A removal is told by its size, and its record keeps delay and callback
        // at 0. A write of another shape is kept with code and size alone.
        if (code == Core::DX_WRITE_ADD_EVENT_SUBSCRIPTION_CODE && *size == sizeof(Core::SubscriptionRecord)) {
            const Core::SubscriptionRecord* add = static_cast<const Core::SubscriptionRecord*>(buffer);
            record.type = add->eventType;
            record.delay = add->delaySeconds;
            record.callback = add->callback;
            record.context = add->context;
        } else if (*size == sizeof(Core::SubscriptionKey)) {
            const Core::SubscriptionKey* remove = static_cast<const Core::SubscriptionKey*>(buffer);
            record.type = remove->eventType;
            record.context = remove->context;
        }
        std::lock_guard<std::mutex> hold(Mutex());
        List().push_back(record);
        return 0;
    }
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Record>& List()
    {
        static std::vector<Record> list;
        return list;
    }
};

// A root with one drive whose status the test sets; the read counts the
// re-enumerations of the drive, one per cycle of the event thread.
struct DriverTree {
    shared_ptr<Core::DeviceOperation> discover = Op::Discoverer();
    shared_ptr<Core::DeviceOperation> read = Op::Make(
        "OPERATION_READ_STATUS", Core::DeviceOperation::KIND_READ, 7, [](N& node, Core::DeviceOperation&) {
            node.AddAttribute(AttributePair("ATTR_NAME_UNIQUE_ID", node.GetUniqueId()));
            // Every node reads the same status, so one change of it gives two events, for R and
            // for R/A.
            node.AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue(Status().load())));
            // Counting a single node makes the counter equal to the number of walks: one cycle
            // adds exactly one.
            if (node.Key() == "A") {
                ++Reads();
            }
            return Core::OperationReturn();
        });
    shared_ptr<Device> root;

    DriverTree()
    {
        Win32Clock::useVirtualTime(true);
        // Must be in place before a test subscribes, because without a driver write the source
        // takes no subscription.
        Core::SetDriverRootWrite(&DriverWrites::Write);
        DriverWrites::Clear();
        Op::Hardware() = {{"R", {"A"}}};
        Status() = 2u;
        N::List().clear();
        N::List().push_back(discover);
        N::List().push_back(read);
        root = RootNamed("R", "ATTR_VALUE_TYPE_MOD_ROOT");
        root->Reenumerate(Device::ReenumeratePredicate());
        // The enumeration just above has already read A once. Starting again from 0 leaves the
        // cycles of the event thread as the only ones counted.
        Reads() = 0;
    }
    ~DriverTree()
    {
        root->Reset();
        N::List().clear();
        Op::Hardware().clear();
        // Tests declare their source after this tree, so the source is destroyed first and can
        // still write its removals before the entry point is taken away.
        Core::SetDriverRootWrite(nullptr);
        Win32Clock::useVirtualTime(false);
    }
    // Atomic because the test sets the value while the event thread reads it, with no common lock
    // around the two.
    static std::atomic<unsigned int>& Status()
    {
        static std::atomic<unsigned int> status{2u};
        return status;
    }
    static std::atomic<int>& Reads()
    {
        static std::atomic<int> reads{0};
        return reads;
    }
    // The driver reports events of both subscriptions' context.
    static void Report(int times)
    {
        // Uses the context from the first recorded subscription, so a test has to wait for the
        // subscription writes before it reports. A failed assertion here leaves this function but
        // not the calling test.
        const std::vector<DriverWrites::Record> writes = DriverWrites::Get();
        ASSERT_FALSE(writes.empty());
        for (int i = 0; i < times; ++i) {
            DriverEventCallback(Core::DRIVER_EVENT_FIRMWARE_EVENT, 0, nullptr, writes[0].context);
        }
    }
};

// Keeps the virtual time of the first event, taken on the event thread.
class TimedRecorder : public Recorder {
public:
    void OnEvent(const Core::AttributeSource& event) override
    {
        std::uint64_t unset = 0;
        // The exchange succeeds only while the stored time is still 0, so later events leave the
        // first time alone. It comes before the event is stored, so a test that can see the event
        // can also read its time.
        first.compare_exchange_strong(unset, Win32Clock::nowMilliseconds());
        Recorder::OnEvent(event);
    }
    std::atomic<std::uint64_t> first{0};
};

template <class F>
bool WaitUntil(F done)
{
    // A guard against a hang only (600 s): on a busy machine the event thread
    // may take long to get its turn.
    for (int i = 0; i < 60000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks once more after the loop, so the result tells success from running out of time. The
    // condition must therefore bear repeated calls.
    return done();
}

// Lets the event thread run through much virtual time, its 100 ms sleeps
// being the only ones.
void LetVirtualTimePass(std::uint64_t milliseconds)
{
    // Measures the time elapsed since the call, so it works from whatever point the virtual clock
    // has reached.
    const std::uint64_t start = Win32Clock::nowMilliseconds();
    WaitUntil([&] { return Win32Clock::nowMilliseconds() - start >= milliseconds; });
}

} // namespace

TEST(DriverEventSource, WithoutADriverWriteNothingIsSubscribed)
{
    Core::SetDriverRootWrite(nullptr);
    EventSourceDexmoHub source;
    // The root has the type that the source looks for, so the refusal comes from the missing
    // driver write alone.
    shared_ptr<Device> root(RootNamed("R", "ATTR_VALUE_TYPE_MOD_ROOT"));
    EXPECT_FALSE(source.AcceptsDevice(root));
    Core::AttributeMap parameters;
    parameters["ATTR_NAME_DELAY_TOLERANCE"] = AttributeValue("2500");
    source.Subscribe(parameters, root, NewRecorder(), shared_ptr<Common::Any>());
    EXPECT_EQ(source.PollerCount(), 0u);
    // The requested 2500 was not taken over: the interval still has the value it holds before the
    // first accepted subscription.
    EXPECT_EQ(source.GetInterval(), 300001u);
}

TEST(DriverEventSource, SubscribesCyclesOncePerBatchAndRemovesItsSubscriptions)
{
    DriverTree tree;
    EventSourceDexmoHub source;
    shared_ptr<TimedRecorder> recorder(new TimedRecorder());
    Core::AttributeMap parameters;
    parameters["ATTR_NAME_DELAY_TOLERANCE"] = AttributeValue("2500");
    source.Subscribe(parameters, tree.root, recorder, shared_ptr<Common::Any>());
    // The thread writes one subscription for each of two event types, so the test waits for both
    // before looking at them.
    ASSERT_TRUE(WaitUntil([] { return DriverWrites::Get().size() == 2; }));
    std::vector<DriverWrites::Record> writes = DriverWrites::Get();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(writes[i].code, 0x6003u);
        EXPECT_EQ(writes[i].size, 24u);
        EXPECT_EQ(writes[i].type, i + 1);
        // The tolerance goes to the driver in whole seconds, rounded down: 2500 ms becomes 2.
        EXPECT_EQ(writes[i].delay, 2u);
        EXPECT_EQ(writes[i].callback, reinterpret_cast<std::uint64_t>(&DriverEventCallback));
        EXPECT_NE(writes[i].context, 0u);
        // Both subscriptions carry one non-zero context, by which the callback finds its way back
        // to the poller.
        EXPECT_EQ(writes[i].context, writes[0].context);
    }

    // No event: no cycle, however long the thread waits.
    LetVirtualTimePass(600000);
    EXPECT_EQ(DriverTree::Reads().load(), 0);
    EXPECT_TRUE(recorder->Events().empty());

    // One event: one cycle and the delta of the drive's status.
    DriverTree::Status() = 3u;
    DriverTree::Report(1);
    // Taken after the report, so the thread may already have reacted by then. That is why only an
    // upper limit is checked below.
    const std::uint64_t reported = Win32Clock::nowMilliseconds();
    std::vector<Event> events = WaitFor(*recorder, 2);
    EXPECT_EQ(Summary(events), (std::vector<std::string>{"CHANGED_DEVICE R ATTR_NAME_STATUS",
                                                         "CHANGED_DEVICE R/A ATTR_NAME_STATUS"}));
    EXPECT_LE(recorder->first.load(), reported + 100u);  // at most one wait of the thread after the report
    // Gives the thread time for a second cycle, to show that one event is not served twice.
    LetVirtualTimePass(10000);
    EXPECT_EQ(DriverTree::Reads().load(), 1);

    // Three events before the thread wakes: one cycle.
    {
        // Holding the source's lock keeps the thread from starting a cycle between the reports, so
        // all three are waiting when it next looks.
        Common::Synchronization::ScopedMutexLock<Common::Synchronization::RecursiveProcessMutex> hold(
            EventSourceDexmoHub::DexmoSourceMutex());
        DriverTree::Status() = 4u;
        DriverTree::Report(3);
    }
    // The recorder adds up: 2 events from the first change and 2 from this one. The reads add up
    // likewise, from 1 to 2.
    WaitFor(*recorder, 4);
    LetVirtualTimePass(10000);
    EXPECT_EQ(DriverTree::Reads().load(), 2);
    EXPECT_EQ(recorder->Events().size(), 4u);
    // The watched tree is left as it was.
    EXPECT_EQ(Text((*tree.root->ChildrenBegin())->GetAttributeString("ATTR_NAME_STATUS")), "2");

    // Stopping removes both subscriptions, topology first, with the same context.
    source.Unsubscribe(tree.root, recorder);
    // The removals are read without waiting, so Unsubscribe must have finished them before it
    // returned.
    writes = DriverWrites::Get();
    ASSERT_EQ(writes.size(), 4u);
    // Records 2 and 3 are the removals. Their types are 1 and 2, the same order as the
    // subscriptions, and the context must match for the driver to find them.
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(writes[i].code, 0x6004u);
        EXPECT_EQ(writes[i].size, 16u);
        EXPECT_EQ(writes[i].type, i - 1);
        EXPECT_EQ(writes[i].context, writes[0].context);
    }
    EXPECT_EQ(source.PollerCount(), 0u);
}

TEST(DriverEventSource, ToleranceBelowASecondIsSentAsZeroAndMergesLikeTheInterval)
{
    DriverTree tree;
    EventSourceDexmoHub source;
    shared_ptr<Recorder> recorder = NewRecorder();
    Core::AttributeMap parameters;
    // 999 ms holds no whole second, so the driver is sent 0, while the source itself keeps 999.
    parameters["ATTR_NAME_DELAY_TOLERANCE"] = AttributeValue("999");
    source.Subscribe(parameters, tree.root, recorder, shared_ptr<Common::Any>());
    parameters["ATTR_NAME_DELAY_TOLERANCE"] = AttributeValue("5000");
    // A larger tolerance joins the running poller: the interval stays at the smaller value, and no
    // further subscription is written.
    source.Subscribe(parameters, tree.root, recorder, shared_ptr<Common::Any>());
    EXPECT_EQ(source.GetInterval(), 999u);
    EXPECT_EQ(source.PollerCount(), 1u);
    ASSERT_TRUE(WaitUntil([] { return DriverWrites::Get().size() == 2; }));
    EXPECT_EQ(DriverWrites::Get()[0].delay, 0u);
    EXPECT_EQ(DriverWrites::Get()[1].delay, 0u);
    source.Unsubscribe(tree.root, recorder);
    // Two additions and two removals make 4 writes, although Subscribe was called twice.
    EXPECT_EQ(DriverWrites::Get().size(), 4u);
}

TEST(DriverEventSource, DiscoveryRegistrationEntersTheDriverSourceSecond)
{
    // The order of these two calls gives the order of the names: initialisation enters the tree
    // delta source, and the discovery registration then adds the driver's.
    InitializeCoreModule(false, false);
    RegisterDiscoveryOperations();
    Common::list<Common::string> names = RegisteredEventSourceNames();
    std::vector<std::string> texts;
    for (Common::list<Common::string>::iterator it = names.begin(); it != names.end(); ++it) {
        texts.push_back(Text(*it));
    }
    // The whole list is compared, so an extra or repeated source would fail the test as well as a
    // wrong order.
    EXPECT_EQ(texts, (std::vector<std::string>{"EVENT_SOURCE_MOTLMOD_TREE_DELTA", "EVENT_SOURCE_DEXMO_HUB"}));
}

}  // namespace EventSourceTestFile
