// Logical-drive discovery: the stored volume list of the array, or the
// driver's volumes when the enumeration started elsewhere.

#include <gtest/gtest.h>

#include "operations/discover/discover_logical_drive.h"
#include "operations/discover/discover_array_controller.h"
#include "operations_test_support.h"
#include "schema/array/array.h"
#include "schema/catalogue/hardware_ids.h"
#include "stand_in_backend.h"

namespace DiscoverLogicalDriveTestFile {

using namespace OperationsTest;

namespace {

_VolumeInfo Volume(std::uint16_t number, const char* accessName)
{
    _VolumeInfo volume;
    volume.logicalDrive = number;
    volume.accessName = accessName;
    volume.inUse = 1;
    return volume;
}

class DiscoverLogicalDriveTest : public StandIn::Fixture {
protected:
    void SetUp() override
    {
        StandIn::Fixture::SetUp();
        StandIn::Controller controller =
            StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, 3);
        StandIn::AnswerDiscovery(controller, "CTRL0001", "", "1234");
        StandIn::controllers().push_back(controller);
        Open();
        root = NewRoot();
        Perform<Operations::DiscoverArrayController>(root);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // empty array pointer.
        ASSERT_EQ(Children(root).size(), 1u);
        // Numbers 0 and 2 leave a gap, so a drive number taken from the position in the list would
        // give 1 and be noticed.
        LogicalDriveMap logical;
        logical.SetBit(0);
        logical.SetBit(2);
        PhysicalDriveMap data, none;
        data.SetBit(1);
        Schema::VolumeList volumes;
        volumes.push_back(Volume(0, "\\\\.\\PhysicalDrive1"));
        volumes.push_back(Volume(2, ""));
        array = Common::shared_ptr<Core::Device>(
            new Schema::Array(0, logical, data, none, none, none, none, volumes, 0, false));
        Children(root)[0]->AddDevice(array);
    }

    Core::OperationReturn Run(const char* source)
    {
        Common::shared_ptr<Core::DeviceOperation> operation(new Operations::DiscoverLogicalDrive());
        Common::shared_ptr<Core::EnumerationContext> context(new Core::EnumerationContext());
        // A null source leaves the value unset, which is a case of its own and not the same as an
        // empty text.
        if (source != nullptr) {
            context->SetValue("ATTR_NAME_REENUMERATE_SOURCE_DEVICE_ID", source);
        }
        // The context must be attached before the operation is performed, since the operation
        // reads the source from it.
        operation->SetEnumerationContext(context);
        return array->PerformOperation(operation);
    }

    Common::shared_ptr<Core::Device> root;
    Common::shared_ptr<Core::Device> array;
};

TEST_F(DiscoverLogicalDriveTest, StoredVolumesBecomeLogicalDrivesWithoutASourceOrFromTheArrayItself)
{
    // "SELF" only marks the second pass; the array's real unique id is passed instead. That pass
    // runs on the same array and still expects two drives, so a repeated discovery must not add
    // duplicates.
    for (const char* source : {static_cast<const char*>(nullptr), "SELF"}) {
        SCOPED_TRACE(source == nullptr ? "no source" : "the array itself");
        const std::string self = Attr(array, "ATTR_NAME_UNIQUE_ID");
        EXPECT_EQ(Status(Run(source == nullptr ? nullptr : self.c_str())), "ATTR_VALUE_STATUS_SUCCESS");
        const std::vector<Common::shared_ptr<Core::Device>> drives = Children(array);
        ASSERT_EQ(drives.size(), 2u);
        EXPECT_EQ(Attr(drives[0], "ATTR_NAME_DRIVE_NUMBER"), "0");
        EXPECT_EQ(Attr(drives[0], "ATTR_NAME_DRIVE_ACCESS_NAME"), "\\\\.\\PhysicalDrive1");
        EXPECT_EQ(Attr(drives[1], "ATTR_NAME_DRIVE_NUMBER"), "2");
        // Volume 2 was stored with an empty access name, which must leave the attribute out and
        // not publish an empty one.
        EXPECT_FALSE(drives[1]->HasAttribute("ATTR_NAME_DRIVE_ACCESS_NAME"));
    }
}

TEST_F(DiscoverLogicalDriveTest, AnEnumerationFromElsewhereAsksTheDriverInstead)
{
    // The stand-in driver lists no volume: nothing comes from the stored list.
    EXPECT_EQ(Status(Run("ROOT")), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Children(array).empty());
}

} // namespace

}  // namespace DiscoverLogicalDriveTestFile
