// The array accelerator on emulated controllers: the cache split the machine
// keeps, the battery rule, and the read-percentage range offered.

#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/array_accelerator.h"
#include "emulation/machine/kestrel/kestrel_controller.h"
#include "write_machine_fixture.h"

namespace ArrayAcceleratorMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kAccelerator = "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR";
const char* const kReadPercent = "ATTR_NAME_CACHE_RATIO_READ_PERCENT";

// Describes bytes to lay over a controller answer, two hex digits for each: "0100" at offset 40
// sets byte 40 to 1 and byte 41 to 0.
json BytePatch(std::size_t offset, const char* hex) { return json{{"offset", offset}, {"hex", hex}}; }

class ArrayAcceleratorTest : public WriteMachineTest {
protected:
    // Reads the machine again on each call, so a check after an operation sees the new state.
    json Cache() const { return ReadMachine()["controllers"][0]["cache"]; }

    Common::shared_ptr<Core::Capability> ReadPercentClass()
    {
        // The capability tree is built anew on each call and so reflects attributes published
        // since the last one. Only the direct children are searched, and the result is a null
        // pointer when the percentage is not among them.
        Common::shared_ptr<Core::Capability> root = Operations::WriteManageArrayAccelerator().GetCapability(Controller());
        for (Core::CapabilityList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            if (text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == kReadPercent) {
                return *it;
            }
        }
        return Common::shared_ptr<Core::Capability>();
    }
};

TEST_F(ArrayAcceleratorTest, ASmallShiftedTotalSplitsWithTheNoBatteryWriteCache)
{
    // Three units of four bytes; the controller may cache writes without a battery.
    Machine([](json& c) {
        c["cache"] = {{"totalMemoryMiB", 3}, {"readPercent", 0}};
        c["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 27))});
        c["answers"]["0xC1"] = json::array({BytePatch(217, "02"), BytePatch(15, "02")});
    });
    Refresh();
    ASSERT_EQ(Refusal(Controller(), kAccelerator), "");
    // Half of 3 units is 1.5: the write side gets 1 and the read side 2, so the two still add up
    // to the total.
    ASSERT_EQ(Status(PerformOffered(Controller(), kAccelerator, {{kReadPercent, "50"}})), "ATTR_VALUE_STATUS_SUCCESS");
    // The fallback 99 matches no expected value, so a missing entry fails the check.
    EXPECT_EQ(Cache().value("writeSize", 99u), 1u);
    EXPECT_EQ(Cache().value("readSize", 99u), 2u);
    EXPECT_EQ(Cache().value("configurationFlags", 99u), 2u);
}

TEST_F(ArrayAcceleratorTest, WithoutAGoodBatteryEverythingReads)
{
    Machine([](json& c) { c["cache"]["batteries"] = 0; });
    Refresh();
    // 25 percent is accepted but not kept: without a battery the write side gets 0 and all 1024
    // units go to reading.
    ASSERT_EQ(Status(PerformOffered(Controller(), kAccelerator, {{kReadPercent, "25"}})), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Cache().value("writeSize", 99u), 0u);
    EXPECT_EQ(Cache().value("readSize", 99u), 1024u);
    Refresh();
    // The next discovery reports the split that was really made, not the one asked for.
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_CACHE_RATIO"), "ATTR_VALUE_CACHE_RATIO_100_0");

    // A percentage above 100 is refused even though the split would ignore the number here.
    const Core::OperationReturn invalid = PerformOffered(Controller(), kAccelerator, {{kReadPercent, "101"}});
    EXPECT_EQ(Status(invalid), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
}

TEST_F(ArrayAcceleratorTest, TheReadPercentageRangeAndStep)
{
    // One battery; 128 of the 1024 units are not backed by it.
    Machine([](json& c) { c["answers"]["0xC1"] = json::array({BytePatch(40, "0100"), BytePatch(218, "8000")}); });
    Refresh();
    Common::shared_ptr<Core::Capability> read = ReadPercentClass();
    ASSERT_TRUE(read);
    // 128 of 1024 units is 12.5 percent, rounded down to 12. The other 896 units are 87.5 percent,
    // which agrees with the maximum of 87.
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")), "12");
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")), "87");
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_CACHE_RATIO_INCREMENT")), "5");

    // The step depends on attributes of the controller: 5 at first, then 10 once the location is
    // remote.
    Core::AttributePublisher::PublishAttribute(
        *Controller(), Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue("ATTR_VALUE_LOCATION_REMOTE")));
    read = ReadPercentClass();
    ASSERT_TRUE(read);
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_CACHE_RATIO_INCREMENT")), "10");
    // The location is still remote here, so a step of 50 shows that this flag takes precedence
    // over it.
    Operations::PublishPrivateFlag(*Controller(), "ATTR_NAME_ALTERNATE_KVT_CACHE_ALGORITHM", true);
    read = ReadPercentClass();
    ASSERT_TRUE(read);
    EXPECT_EQ(text(read->GetAttributeString("ATTR_NAME_CACHE_RATIO_INCREMENT")), "50");
}

} // namespace

}  // namespace ArrayAcceleratorMachineTestFile
