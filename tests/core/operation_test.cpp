/*
 * Follows device operations from registration to performing: how creators and type names fill the
 * operation list of a device class, how each device takes its own list from it and records what it
 * was refused, and what a performed operation hands back. In the tree tests the class list is
 * filled first, and Reenumerate on the root then builds the lists of the devices. Class lists and
 * registration tables outlast a single test, so tests clear the lists they fill or use other class
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/device/device_event.h"
#include "core/operation/registration.h"
#include "test_devices.h"

namespace OperationTestFile {

using Core::AttributeValue;
using Core::Device;
using Core::DeviceOperation;
using Core::OperationReturn;
using Common::shared_ptr;
using namespace TestTree;

namespace {

typedef Node<3> N;
typedef Operation<3> Op;

std::string Status(const OperationReturn& result) { return result.GetAttributeString("ATTR_NAME_STATUS").c_str(); }

struct OperationTree {
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> a = N::Add(root, "a");
    shared_ptr<Device> b = N::Add(root, "b");
    shared_ptr<DeviceOperation> read = Op::Make("OPERATION_READ_INFO", DeviceOperation::KIND_READ, 7);
    shared_ptr<DeviceOperation> write =
        Op::Make("OPERATION_WRITE_FAIL", DeviceOperation::KIND_WRITE, 7,
                 [](N&, DeviceOperation&) { return OperationReturn("ATTR_VALUE_STATUS_FAILURE"); });
    shared_ptr<DeviceOperation> refused = Op::Make("OPERATION_WRITE_REFUSED", DeviceOperation::KIND_WRITE, 7);
    shared_ptr<DeviceOperation> associate = Op::Make("OPERATION_ASSOCIATION_X", DeviceOperation::KIND_ASSOCIATION, 7);

    OperationTree()
    {
        // Device a alone refuses this write; b accepts the very same object, so the two end up
        // with different lists.
        OperationOf<3>(refused).RefuseOn("a");
        Op::Hardware()["root"] = {"a", "b"};
        // Devices list operations in the order they are pushed here, which the expected names
        // depend on. The clear beforehand drops anything left in the class list.
        N::List().clear();
        N::List().push_back(Op::Discoverer());
        N::List().push_back(read);
        N::List().push_back(write);
        N::List().push_back(refused);
        N::List().push_back(associate);
    }
    ~OperationTree() { N::List().clear(); }
};

} // namespace

TEST(DeviceOperations, ListsFollowTheRegistryAndRecordRefusals)
{
    OperationTree t;
    t.root->Reenumerate(Device::ReenumeratePredicate());

    EXPECT_EQ(Names(*t.a), (std::vector<std::string>{"OPERATION_DISCOVER_CHILDREN", "OPERATION_READ_INFO",
                                                     "OPERATION_WRITE_FAIL"}));
    EXPECT_EQ(Names(*t.b), (std::vector<std::string>{"OPERATION_DISCOVER_CHILDREN", "OPERATION_READ_INFO",
                                                     "OPERATION_WRITE_FAIL", "OPERATION_WRITE_REFUSED"}));
    // Devices of one class share one object per operation.
    EXPECT_EQ(t.a->GetOperation("OPERATION_READ_INFO").get(), t.b->GetOperation("OPERATION_READ_INFO").get());

    EXPECT_FALSE(static_cast<bool>(t.a->GetOperation("OPERATION_WRITE_REFUSED")));
    // The association is in the class list but does not become an operation of the device. It
    // leaves no refusal record either: the count at the end is 1, for the refused write alone.
    EXPECT_FALSE(t.a->HasOperation("OPERATION_ASSOCIATION_X"));
    EXPECT_TRUE(t.a->IsOperationUnavailable("OPERATION_WRITE_REFUSED"));
    shared_ptr<Core::AttributeSource> record = t.a->GetUnavailableOperation("OPERATION_WRITE_REFUSED");
    ASSERT_TRUE(static_cast<bool>(record));
    EXPECT_TRUE(record->HasAttributeValue("ATTR_NAME_OPERATION_NAME", "OPERATION_WRITE_REFUSED"));
    EXPECT_TRUE(record->HasAttributeValue("ATTR_NAME_UNAVAILABLE_REASON", "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE"));
    EXPECT_FALSE(t.b->IsOperationUnavailable("OPERATION_WRITE_REFUSED"));
    EXPECT_FALSE(static_cast<bool>(t.b->GetUnavailableOperation("OPERATION_NONE")));

    // Creating the lists again must not add to them: appending would repeat the names and the
    // refusal record with each call.
    t.a->CreateOperations();
    t.a->CreateOperations();
    EXPECT_EQ(Names(*t.a), (std::vector<std::string>{"OPERATION_DISCOVER_CHILDREN", "OPERATION_READ_INFO",
                                                     "OPERATION_WRITE_FAIL"}));
    int records = 0;
    for (Core::UnavailableOperationList::iterator it = t.a->UnavailableOperationsBegin();
         it != t.a->UnavailableOperationsEnd(); ++it)
        ++records;
    EXPECT_EQ(records, 1);
}

TEST(DeviceOperations, AFilterObjectThatCouldNotBeMadeRefusesForAnUnknownReason)
{
    OperationTree t;
    OperationOf<3>(t.write).SetFilterMode(NO_FILTER_OBJECT);
    OperationOf<3>(t.read).SetFilterMode(NO_FILTER_OBJECT);
    Op::Log().clear();
    t.root->Reenumerate(Device::ReenumeratePredicate());

    // A read that was refused must not be run by the pass either, so no log entry may contain its
    // name. The log was cleared just before the pass for this check.
    for (const std::string& visit : Op::Log())
        EXPECT_EQ(visit.find("OPERATION_READ_INFO"), std::string::npos);
    EXPECT_FALSE(t.b->HasOperation("OPERATION_WRITE_FAIL"));
    for (const char* name : {"OPERATION_WRITE_FAIL", "OPERATION_READ_INFO"}) {
        shared_ptr<Core::AttributeSource> record = t.b->GetUnavailableOperation(name);
        ASSERT_TRUE(static_cast<bool>(record)) << name;
        // A filter that refuses a device is recorded as NOT_APPLICABLE; one that could not be made
        // gives UNKNOWN, so the record keeps the two cases apart.
        EXPECT_TRUE(record->HasAttributeValue("ATTR_NAME_UNAVAILABLE_REASON", "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN"));
    }
}

TEST(DeviceOperations, PerformClearsArgumentsAndNamesTheResult)
{
    OperationTree t;
    t.root->Reenumerate(Device::ReenumeratePredicate());

    struct Case {
        const char* name;
        shared_ptr<Device> device;
        shared_ptr<DeviceOperation> operation;
        std::string status;
    };
    // An operation for devices of number 4, offered to one of number 3. It is turned away as not
    // reachable, yet its arguments are cleared and the result is named as for the others.
    shared_ptr<DeviceOperation> elsewhere = Operation<4>::Make("OPERATION_READ_ELSEWHERE", DeviceOperation::KIND_READ, 7);
    std::vector<Case> cases = {
        {"success", t.b, t.read, "ATTR_VALUE_STATUS_SUCCESS"},
        {"failure", t.b, t.write, "ATTR_VALUE_STATUS_FAILURE"},
        {"not for this class", t.b, elsewhere, "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE"},
    };
    for (const Case& c : cases) {
        // Each operation gets an argument first so that there is something to clear. The object is
        // shared by the devices of a class, so an argument left behind would still be there at the
        // next perform, on whichever device that is.
        c.operation->AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_X", "1");
        OperationReturn result = c.device->PerformOperation(c.operation);
        EXPECT_EQ(Status(result), c.status) << c.name;
        EXPECT_EQ(c.operation->ArgumentsBegin(), c.operation->ArgumentsEnd()) << c.name;
        EXPECT_TRUE(result.HasAttributeValue("ATTR_NAME_UNIQUE_ID", "root/b")) << c.name;
        EXPECT_TRUE(result.HasAttributeValue("ATTR_NAME_OPERATION_NAME", c.operation->Name())) << c.name;
        EXPECT_FALSE(result.HasAttribute("ATTR_NAME_PERFORM_TIME")) << c.name;
    }

    // A device removed from the tree performs nothing.
    Op::Log().clear();
    // Once marked and taken out, a answers with the deleted status. The empty log shows that the
    // read itself did not run, while clearing the arguments and naming the operation still take
    // place.
    N::Of(t.a).MarkDeleted(true);
    t.root->RemoveDevice(t.a);
    t.read->AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_X", "1");
    OperationReturn deleted = t.a->PerformOperation(t.read);
    EXPECT_EQ(Status(deleted), "ATTR_VALUE_STATUS_DEVICE_DELETED");
    EXPECT_TRUE(deleted.HasAttributeValue("ATTR_NAME_OPERATION_NAME", "OPERATION_READ_INFO"));
    EXPECT_EQ(t.read->ArgumentsBegin(), t.read->ArgumentsEnd());
    EXPECT_TRUE(Op::Log().empty());

    // No operation at all is a failure, not a crash.
    EXPECT_EQ(Status(t.b->PerformOperation(shared_ptr<DeviceOperation>())), "ATTR_VALUE_STATUS_FAILURE");
}

TEST(DeviceOperations, ContextOutsideAnEnumerationIsTheDefault)
{
    shared_ptr<DeviceOperation> op = Op::Make("OPERATION_READ_Y", DeviceOperation::KIND_READ, 7);
    shared_ptr<Core::EnumerationContext> context = op->GetEnumerationContext();
    ASSERT_TRUE(static_cast<bool>(context));
    EXPECT_EQ(context->GetPhase(), 1);
    EXPECT_FALSE(context->HasValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID"));
    // Comparing pointers shows that the operation hands out the default object itself, not an
    // equal copy.
    EXPECT_EQ(context.get(), Core::DefaultEnumerationContext().get());
}

// ---- registration tables -------------------------------------------------

namespace {

typedef Node<5> RegA;
typedef Node<6> RegB;

// Ids below 20 share one name and the rest another: 1, 2 and 3 are OPERATION_WRITE_SHARED, 21 is
// OPERATION_WRITE_OTHER. Each Id is still a C++ type of its own, so IsFrom can tell which creator
// made an object when the names are equal.
template <int Id>
class NamedOperation : public DeviceOperation {
public:
    NamedOperation() : DeviceOperation(7) {}
    Common::string GetName() const override { return Id < 20 ? "OPERATION_WRITE_SHARED" : "OPERATION_WRITE_OTHER"; }
    std::int32_t GetKind() const override { return KIND_WRITE; }
    static int Made() { return Id; }
};

template <int Id>
bool IsFrom(const shared_ptr<DeviceOperation>& operation)
{
    return dynamic_cast<NamedOperation<Id>*>(operation.get()) != nullptr;
}

std::vector<DeviceOperation*> Objects(Core::OperationList& list)
{
    std::vector<DeviceOperation*> objects;
    for (Core::OperationList::iterator it = list.begin(); it != list.end(); ++it)
        objects.push_back(it->get());
    return objects;
}

} // namespace

TEST(Registration, EnablingUsesTheFirstCreatorOfANameOncePerPair)
{
    const Common::string typeA = "ATTR_VALUE_TYPE_REGISTRATION_A";
    const Common::string typeB = "ATTR_VALUE_TYPE_REGISTRATION_B";
    EXPECT_TRUE(RegisterOperationRegistry(typeA, &RegA::List()));
    EXPECT_TRUE(RegisterOperationCreator(typeA, new DeviceOperationCreator<NamedOperation<1>>()));
    EXPECT_TRUE(RegisterOperationCreator(typeA, new DeviceOperationCreator<NamedOperation<1>>()));
    EXPECT_TRUE(RegisterOperationCreator(typeA, new DeviceOperationCreator<NamedOperation<21>>()));
    EXPECT_TRUE(RegisterOperationRegistry(typeB, &RegB::List()));
    // A second list for typeB is accepted too, but the first one stays in use: the operation
    // enabled later arrives in the list of RegB.
    EXPECT_TRUE(RegisterOperationRegistry(typeB, &RegA::List()));
    // Registering a creator also records the pair of type and name, so adding that pair again
    // returns false. Creator 2 does not get to make the enabled operation, as the name already has
    // creator 1.
    EXPECT_TRUE(RegisterOperationCreator(typeB, new DeviceOperationCreator<NamedOperation<2>>()));
    EXPECT_FALSE(AddTypeOperationPair(typeB, "OPERATION_WRITE_SHARED"));

    // Not registered for B, or never registered at all: nothing happens.
    EnableOperation(typeB, "OPERATION_WRITE_OTHER");
    EnableOperation("ATTR_VALUE_TYPE_UNKNOWN", "OPERATION_WRITE_SHARED");
    EXPECT_TRUE(RegB::List().empty());
    EXPECT_TRUE(RegA::List().empty());

    // Enable order is list order, and each pair appends once.
    EnableOperation(typeA, "OPERATION_WRITE_OTHER");
    EnableOperation(typeA, "OPERATION_WRITE_SHARED");
    EnableOperation(typeA, "OPERATION_WRITE_SHARED");
    EnableOperation(typeB, "OPERATION_WRITE_SHARED");
    ASSERT_EQ(RegA::List().size(), 2u);
    EXPECT_TRUE(IsFrom<21>(*RegA::List().begin()));
    EXPECT_TRUE(IsFrom<1>(*(++RegA::List().begin())));
    ASSERT_EQ(RegB::List().size(), 1u);
    // The operation of B comes from creator 1 but is an object of its own: objects are shared
    // within a type, not between these two types.
    EXPECT_TRUE(IsFrom<1>(*RegB::List().begin()));
    EXPECT_NE(RegB::List().begin()->get(), (++RegA::List().begin())->get());

    // Two devices of the class list the same objects.
    shared_ptr<Device> root = RegA::MakeRoot();
    // The devices have to be made after the class list is filled. CreateOperations goes by what a
    // device already lists, so one made earlier would stay empty until it is refreshed.
    shared_ptr<Device> x = RegA::Add(root, "x");
    shared_ptr<Device> y = RegA::Add(root, "y");
    x->CreateOperations();
    y->CreateOperations();
    std::vector<DeviceOperation*> xs, ys;
    for (Core::OperationList::iterator it = x->OperationsBegin(); it != x->OperationsEnd(); ++it)
        xs.push_back(it->get());
    for (Core::OperationList::iterator it = y->OperationsBegin(); it != y->OperationsEnd(); ++it)
        ys.push_back(it->get());
    EXPECT_EQ(xs, Objects(RegA::List()));
    EXPECT_EQ(ys, xs);
}

TEST(Registration, RefusesNamesThatDoNotFitAndCreatorsThatMakeNothing)
{
    const std::string longName(100, 'T');
    EXPECT_FALSE(RegisterOperationRegistry(longName.c_str(), &Node<7>::List()));
    // A type name of 99 characters still fits; 100 are refused, for a type as well as for an
    // operation.
    EXPECT_TRUE(RegisterOperationRegistry(std::string(99, 'T').c_str(), &Node<7>::List()));
    EXPECT_FALSE(AddTypeOperationPair(longName.c_str(), "OPERATION_WRITE_SHARED"));
    EXPECT_FALSE(AddTypeOperationPair("ATTR_VALUE_TYPE_X", longName.c_str()));

    class NothingCreator : public DeviceOperationCreatorBase {
    public:
        shared_ptr<DeviceOperation> Create() override { return shared_ptr<DeviceOperation>(); }
    };
    // The registering call takes no operation name, so the name has to come from an object the
    // creator makes, and here there is none. The creator is static so that a kept pointer to it
    // would stay valid.
    static NothingCreator nothing;
    EXPECT_FALSE(RegisterOperationCreator("ATTR_VALUE_TYPE_X", &nothing));

    DeviceOperationCreator<NamedOperation<3>> creator;
    // Create makes a new object on each call, so the sharing within a class comes from enabling a
    // pair just once.
    shared_ptr<DeviceOperation> one = creator.Create();
    shared_ptr<DeviceOperation> two = creator.Create();
    EXPECT_NE(one.get(), two.get());
}

// ---- event sources and switches ----------------------------------------

namespace {
class QuietSource : public Core::EventSource {};
} // namespace

TEST(EventSources, RegistryKeepsOneEntryPerNameAndSwitchesStayOff)
{
    EXPECT_TRUE(RegisterEventSourceCreator("EVENT_SOURCE_TEST", new EventSourceCreator<QuietSource>()));
    // The first entry of a name stays and a second is refused, unlike operation creators, where a
    // repeat returns true.
    EXPECT_FALSE(RegisterEventSourceCreator("EVENT_SOURCE_TEST", new EventSourceCreator<QuietSource>()));
    EXPECT_FALSE(RegisterEventSourceCreator(std::string(100, 'E').c_str(), new EventSourceCreator<QuietSource>()));

    InitializeCoreModule(false, false);
    // Passing true for both, after a call with false for both, still leaves the two switches off.
    InitializeCoreModule(true, true);
    EXPECT_FALSE(IsTreeDumpEnabled());
    EXPECT_FALSE(IsPerformTimeEnabled());
}

}  // namespace OperationTestFile
