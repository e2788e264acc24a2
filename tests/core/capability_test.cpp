/*
 * Checks how capability trees store and search their children, and how a device operation collects
 * arguments and validates them against such a tree. Small helpers build class and instance nodes
 * and turn children or arguments into string lists, so one comparison covers both content and
 * order. A stub operation hands its tree to the validation, which walks it, appends defaults to
 * the operation's argument list and returns a number as verdict. Each test builds its own nodes
 * and operations, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "core/operation/capability.h"
#include "test_devices.h"

namespace CapabilityTestFile {

using Core::AttributePair;
using Core::AttributeValue;
using Core::Capability;
using Core::CapabilityFinder;
using Core::DeviceOperation;
using Common::shared_ptr;

namespace {

// Only the name and action vary. The name later becomes the attribute under which added instances
// carry their value, and the action decides how validation treats the class.
shared_ptr<Capability> Class(const char* name, const char* action = "ATTR_VALUE_ACTION_ABSOLUTE")
{
    return shared_ptr<Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                      "ATTR_VALUE_CARDINALITY_SINGLE", action,
                                                      "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// The value sits under ATTR_NAME_CAPABILITY_INSTANCE until the node is added to a class.
shared_ptr<Capability> Instance(const char* value, bool isDefault = false, bool isCurrent = false)
{
    return shared_ptr<Capability>(new CapabilityInstance(value, isDefault, isCurrent));
}

std::vector<std::string> Values(Capability& node, const char* name)
{
    std::vector<std::string> values;
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it)
        values.push_back((*it)->GetAttributeString(name).c_str());
    return values;
}

// An operation whose argument tree is given by the test.
class TreeOperation : public DeviceOperation {
public:
    // The tree may be null as long as the test never validates, as in the argument list test.
    explicit TreeOperation(shared_ptr<Capability> tree) : DeviceOperation(7), m_tree(tree) {}
    Common::string GetName() const override { return "OPERATION_WRITE_TEST"; }
    std::int32_t GetKind() const override { return KIND_WRITE; }
    // The device is ignored, which lets the tests validate with a null device pointer.
    shared_ptr<Capability> GetCapability(shared_ptr<Core::Device>) override { return m_tree; }

    // Renders each argument as action:name=value in stored order, for example
    // "8:ATTR_NAME_SIZE=5". The action appears as its number: 8 is ACTION_ABSOLUTE_SET and 1 is
    // ACTION_RELATIVE_ADD.
    std::vector<std::string> Arguments()
    {
        std::vector<std::string> out;
        for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it)
            out.push_back(std::to_string(it->first) + ":" + it->second.first.c_str() + "=" +
                          it->second.second.AsString().c_str());
        return out;
    }

private:
    shared_ptr<Capability> m_tree;
};

} // namespace

TEST(Capability, ClassRenamesInstancesAndKeepsEachValueOnce)
{
    shared_ptr<Capability> raid = Class("ATTR_NAME_RAID_LEVEL");
    raid->AddChild(Instance("RAID_0"));
    raid->AddChild(Instance("RAID_1", true));
    // Adding RAID_0 again drops the earlier node and appends this one, so the order becomes
    // RAID_1, RAID_0 and the surviving node carries the current flag.
    raid->AddChild(Instance("RAID_0", false, true));
    EXPECT_EQ(Values(*raid, "ATTR_NAME_RAID_LEVEL"), (std::vector<std::string>{"RAID_1", "RAID_0"}));

    shared_ptr<Capability> last = *(--raid->ChildrenEnd());
    // Renaming moves the value to the class name, but the node's kind stays the same.
    EXPECT_EQ(std::string(last->GetKind().c_str()), "ATTR_NAME_CAPABILITY_INSTANCE");
    EXPECT_FALSE(last->HasAttribute("ATTR_NAME_CAPABILITY_INSTANCE"));
    EXPECT_TRUE(last->HasAttributeValue("ATTR_NAME_CURRENT_VALUE", "ATTR_VALUE_CURRENT_VALUE_TRUE"));
    EXPECT_FALSE(last->HasAttribute("ATTR_NAME_DEFAULT_VALUE"));

    // Only a class renames.
    shared_ptr<Capability> root(new Capability());
    shared_ptr<Capability> loose = Instance("X");
    root->AddChild(loose);
    EXPECT_TRUE(loose->HasAttributeValue("ATTR_NAME_CAPABILITY_INSTANCE", "X"));

    // Removal goes by node identity: a new instance with equal text leaves the child in place,
    // while the pointer that was added removes it.
    root->RemoveChild(Instance("X"));
    EXPECT_EQ(Values(*root, "ATTR_NAME_CAPABILITY_INSTANCE").size(), 1u);
    root->RemoveChild(loose);
    EXPECT_EQ(root->ChildrenBegin(), root->ChildrenEnd());
}

TEST(CapabilityFinder, MatchesDirectChildrenByText)
{
    shared_ptr<Capability> size = Class("ATTR_NAME_SIZE");
    size->AddChild(Instance("5"));
    size->AddChild(Instance("7"));

    // Without attributes the finder accepts every child, and Find returns the first.
    CapabilityFinder all(size);
    Core::CapabilityList found;
    all.FindAll(found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(all.Find().get(), size->ChildrenBegin()->get());

    CapabilityFinder seven(size);
    seven.AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(5u)));
    // The second attribute of the same name replaces the first. The number 7 matches the stored
    // text "7", as the finder compares text.
    seven.AddAttribute(AttributePair("ATTR_NAME_SIZE", AttributeValue(7u)));
    // Stops the test here if nothing was found, since the next line dereferences the result.
    ASSERT_TRUE(static_cast<bool>(seven.Find()));
    EXPECT_TRUE(seven.Find()->HasAttributeValue("ATTR_NAME_SIZE", "7"));

    CapabilityFinder missing(size);
    // An absent attribute does not match, even when the wanted value is the empty string.
    missing.AddAttribute(AttributePair("ATTR_NAME_OTHER", ""));
    EXPECT_FALSE(static_cast<bool>(missing.Find()));

    CapabilityFinder empty(shared_ptr<Capability>(new Capability()));
    EXPECT_FALSE(static_cast<bool>(empty.Find()));
}

TEST(DeviceOperation, ArgumentsReplaceIdenticalOnesOnly)
{
    // The extra parentheses keep this from being parsed as a function declaration.
    TreeOperation op((shared_ptr<Capability>()));
    op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID", "A");
    op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID", "B");
    op.AddArgument(DeviceOperation::ACTION_RELATIVE_ADD, "ATTR_NAME_UNIQUE_ID", "A");
    // Action, name and value all equal the first argument, so that one is dropped and this one
    // goes to the end: 8:A, 8:B, 1:A becomes 8:B, 1:A, 8:A.
    op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID", "A");
    EXPECT_EQ(op.Arguments(), (std::vector<std::string>{"8:ATTR_NAME_UNIQUE_ID=B", "1:ATTR_NAME_UNIQUE_ID=A",
                                                        "8:ATTR_NAME_UNIQUE_ID=A"}));
    // Lookup by name ignores the action and yields the first argument stored, now B.
    EXPECT_EQ(std::string(op.GetArgumentString("ATTR_NAME_UNIQUE_ID").c_str()), "B");
    EXPECT_TRUE(op.HasArgumentValue("ATTR_NAME_UNIQUE_ID", "B"));
    // An absent name reads as an empty string but does not count as having that value.
    EXPECT_FALSE(op.HasArgumentValue("ATTR_NAME_ABSENT", ""));
    EXPECT_EQ(std::string(op.GetArgumentString("ATTR_NAME_ABSENT").c_str()), "");

    // A number and a text of the same digits are different values.
    op.ClearArguments();
    op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_SIZE", AttributeValue(5u));
    op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_SIZE", "5");
    EXPECT_EQ(op.Arguments().size(), 2u);
    op.ClearArguments();
    EXPECT_EQ(op.ArgumentsBegin(), op.ArgumentsEnd());
}

TEST(DeviceOperation, ValidationAddsDefaultsAndGivesItsVerdict)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> given;
        // 0 means accepted, 1 a required argument is missing, 2 a given value is not offered.
        int verdict;
        // Expected arguments after validation; an empty list means they are not compared.
        std::vector<std::string> arguments;
    };
    // Tree: RAID (both, defaults RAID_1 and RAID_5, RAID_5 has a nested
    // stripe class with default 64), ACCESS (relative: HOST_A default, HOST_B),
    // NAME (absolute, no default), MODE (none, default FAST).
    auto build = [] {
        shared_ptr<Capability> root(new Capability());
        shared_ptr<Capability> raid = Class("ATTR_NAME_RAID", "ATTR_VALUE_ACTION_BOTH");
        raid->AddChild(Instance("RAID_0"));
        raid->AddChild(Instance("RAID_1", true));
        shared_ptr<Capability> raid5 = Instance("RAID_5", true);
        shared_ptr<Capability> stripe = Class("ATTR_NAME_STRIPE");
        stripe->AddChild(Instance("64", true));
        stripe->AddChild(Instance("128"));
        raid5->AddChild(stripe);
        raid->AddChild(raid5);
        root->AddChild(raid);
        shared_ptr<Capability> access = Class("ATTR_NAME_ACCESS", "ATTR_VALUE_ACTION_RELATIVE");
        access->AddChild(Instance("HOST_A", true));
        access->AddChild(Instance("HOST_B"));
        root->AddChild(access);
        root->AddChild(Class("ATTR_NAME_NAME"));
        shared_ptr<Capability> mode = Class("ATTR_NAME_MODE", "ATTR_VALUE_ACTION_NONE");
        // Under action NONE even a default yields no argument, so MODE appears in no expected
        // list.
        mode->AddChild(Instance("FAST", true));
        root->AddChild(mode);
        return root;
    };
    // Defaults are added even though the verdict is 1 for the missing NAME. A relative class gives
    // an argument for each instance: action 1 for the default HOST_A, action 4 for HOST_B. RAID
    // gives only its defaults, and STRIPE follows because RAID_5 was chosen.
    const std::vector<std::string> defaults = {"8:ATTR_NAME_RAID=RAID_1", "8:ATTR_NAME_RAID=RAID_5",
                                               "8:ATTR_NAME_STRIPE=64", "1:ATTR_NAME_ACCESS=HOST_A",
                                               "4:ATTR_NAME_ACCESS=HOST_B"};
    // In the last case the given RAID_5 suppresses the default RAID_1 and the given HOST_A
    // suppresses both ACCESS defaults. Only STRIPE=64 is appended, and NAME is still missing,
    // hence 1.
    std::vector<Case> cases = {
        {"missing name without default", {}, 1, defaults},
        {"a class without instances offers no value", {{"ATTR_NAME_NAME", "n"}, {"ATTR_NAME_RAID", "RAID_0"}, {"ATTR_NAME_ACCESS", "HOST_B"}}, 2, {}},
        {"value not offered beats missing", {{"ATTR_NAME_RAID", "RAID_9"}}, 2, {}},
        {"nested class walked for a given instance",
         {{"ATTR_NAME_RAID", "RAID_5"}, {"ATTR_NAME_ACCESS", "HOST_A"}},
         1,
         {"8:ATTR_NAME_RAID=RAID_5", "8:ATTR_NAME_ACCESS=HOST_A", "8:ATTR_NAME_STRIPE=64"}},
    };
    for (const Case& c : cases) {
        // Validation changes the argument list, so each case gets a new operation and tree.
        TreeOperation op(build());
        for (const auto& g : c.given)
            op.AddArgument(DeviceOperation::ACTION_ABSOLUTE_SET, g.first.c_str(), g.second.c_str());
        EXPECT_EQ(op.ValidateArguments(shared_ptr<Core::Device>()), c.verdict) << c.name;
        if (!c.arguments.empty()) {
            EXPECT_EQ(op.Arguments(), c.arguments) << c.name;
        }
    }

    // The base tree has no arguments at all.
    TreeOperation plain((shared_ptr<Capability>(new Capability())));
    EXPECT_EQ(plain.ValidateArguments(shared_ptr<Core::Device>()), 0);
    EXPECT_TRUE(plain.Arguments().empty());
}

}  // namespace CapabilityTestFile
