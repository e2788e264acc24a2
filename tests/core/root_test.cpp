/*
 * Checks the device root that the factory hands out, then two conversions of numbers to text. The
 * first test puts a counting read into the operation list of the root type, asks for the root
 * twice and compares identity, identifiers, attributes and clones. It then follows ownership
 * through further roots and performs operations directly. The order of steps matters: roots are
 * numbered per process, so MR:0 is expected only because the factory's root comes first.
 */
#include <gtest/gtest.h>

#include "core/device/mod_root.h"
#include "test_devices.h"

namespace RootTestFile {

using Core::Device;
using Core::DeviceOperation;
using Core::OperationReturn;
using Common::shared_ptr;

namespace {

// A read that acts on the root and counts its visits.
class CountRoot : public DeviceOperation, public Schema::VisitorModRoot {
public:
    using DeviceOperation::Visit;
    CountRoot() : DeviceOperation(7) {}
    Common::string GetName() const override { return "OPERATION_READ_ROOT_COUNT"; }
    std::int32_t GetKind() const override { return KIND_READ; }
    OperationReturn Visit(Schema::ModRoot&) override
    {
        ++visits;
        return OperationReturn();
    }
    static int visits;
};
int CountRoot::visits = 0;

class Counted : public TestTree::Leaf {
public:
    explicit Counted(int& destroyed) : TestTree::Leaf("counted"), m_destroyed(destroyed) {}
    // The counter belongs to the test and must outlive the device; it makes the moment of
    // destruction visible.
    ~Counted() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

std::string Text(const Common::string& s) { return s.c_str(); }

} // namespace

// The factory's root is the first root of the process, so this one test
// makes every root of the program.
TEST(DeviceFactory, CreatesTheOneRootOnceAndRefreshesIt)
{
    // The operation has to be listed before the first CreateRoot, whose refresh raises the count
    // to 1.
    DeviceOperationRegistry<Schema::ModRoot>::List().push_back(shared_ptr<DeviceOperation>(new CountRoot()));

    Core::DeviceFactory factory;
    shared_ptr<Device> root = factory.CreateRoot();
    shared_ptr<Device> again = Core::DeviceFactory().CreateRoot();
    ASSERT_TRUE(static_cast<bool>(root));
    EXPECT_EQ(root.get(), again.get());
    // Two factories and two calls, yet one visit: the second call hands back the existing root
    // without refreshing it.
    EXPECT_EQ(CountRoot::visits, 1);

    EXPECT_EQ(Text(root->GetUniqueId()), "MR:0");
    EXPECT_EQ(Text(root->BuildUniqueId()), "MR:0");
    EXPECT_TRUE(root->HasAttributeValue("ATTR_NAME_UNIQUE_ID", "MR:0"));
    EXPECT_TRUE(root->HasAttributeValue("ATTR_NAME_MOTLMOD_VERSION", "7.1.18.0"));
    EXPECT_TRUE(root->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_MOD_ROOT"));
    EXPECT_EQ(root->GetSelf().get(), root.get());

    shared_ptr<Device> copy = root->Clone();
    EXPECT_EQ(Text(copy->GetUniqueId()), "MR:0");
    EXPECT_TRUE(copy->Equals(root.get()));
    EXPECT_TRUE(root->Equals(copy.get()));
    EXPECT_EQ(copy->ChildrenBegin(), copy->ChildrenEnd());

    // The clone above kept MR:0 and used up no number, so the next new root is MR:1.
    shared_ptr<Device> second = (new Schema::ModRoot())->GetSelf();
    EXPECT_EQ(Text(second->GetUniqueId()), "MR:1");
    EXPECT_FALSE(second->Equals(root.get()));
    shared_ptr<Device> leaf(new TestTree::Leaf("x"));
    EXPECT_FALSE(root->Equals(leaf.get()));

    DeviceOperationRegistry<Schema::ModRoot>::List().clear();

    // Further roots are made here too, after the factory's first one.
    int destroyed = 0;
    {
        shared_ptr<Device> root = (new Schema::ModRoot())->GetSelf();
        root->AddChild(shared_ptr<Device>(new Counted(destroyed)));
        shared_ptr<Device> copy = root->GetSelf();
        // One of two holders lets go; the child stays, because copy still keeps the root.
        root = shared_ptr<Device>();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    shared_ptr<DeviceOperation> other =
        TestTree::Operation<12>::Make("OPERATION_READ_ELSEWHERE", DeviceOperation::KIND_READ, 7);
    // The operation visits Node<12> and is no visitor of the mod root, hence the not reachable
    // status.
    OperationReturn result = root->PerformOperation(other);
    EXPECT_TRUE(result.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE"));

    shared_ptr<DeviceOperation> mine(new CountRoot());
    EXPECT_TRUE(root->PerformOperation(mine).Succeeded());
}

TEST(Conversions, ByteAndFloatTexts)
{
    unsigned char byte = 255;
    EXPECT_EQ(Text(UInt8ToString(byte)), "255");
    float seconds = 1.5f;
    EXPECT_EQ(Text(FloatToString(seconds)), "1.500000");
}

}  // namespace RootTestFile
