// The system ROM variables through the health driver of an emulated
// machine: the boot-controller order, the IPL table and boot-device order,
// the split read cache, and the bootable-status read. The program never
// turns ROM-variable access on; these tests turn the driver interface's
// switch on themselves, and the last ones show the program's view.

#include <cctype>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "operations/read/controller/read_bootable_status.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/firmware/boot_device_order.h"
#include "operations/write/firmware/boot_order_writes.h"
#include "operations/write/firmware/rom_variables.h"
#include "write_machine_fixture.h"

namespace RomVariablesMachineTestFile {

using namespace WriteTest;

namespace {

// The default machine's controller: subsystem 0x7A315303 in slot 1, bus 3, function 0.
const std::string kOurs = "7A31530301030001";
// A record is eight bytes, or sixteen hex digits: four bytes of subsystem id, one each for slot,
// bus and function, and a last byte that is 01 in these records. This one is id 11111111 in slot
// 2.
const std::string kA = "1111111102000001";
// This record keeps its place at index 1 when another one is moved to the front; the expected
// orders below depend on that.
const std::string kReserved = "7A31FFFF00000001";
const std::string kB = "2222222203000001";

// These control codes tell reads of ROM variables from writes in the machine's command log.
const std::uint32_t kReadVariable = 0x00072210;
const std::uint32_t kWriteVariable = 0x00072214;

// The driver switch and the two remembered boot orders live outside the fixture and would carry
// over from one test to the next, so they are reset both before and after each test.
class RomVariablesTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        DexmoSetRomVariablesAvailable(true);
        ForgetBootControllerOrder();
        ForgetBootDeviceOrder();
    }
    void TearDown() override
    {
        // The switch goes off and the orders are dropped before the base class takes its own state
        // down, the reverse of SetUp.
        DexmoSetRomVariablesAvailable(false);
        ForgetBootControllerOrder();
        ForgetBootDeviceOrder();
        WriteMachineTest::TearDown();
    }

    // The default machine with the health driver, these ROM variables and IPL entries.
    void RomMachine(const json& variables, const json& ipl = json())
    {
        WriteMachine([&](json& machine) {
            machine["facts"]["healthDriver"] = true;
            // The whole set is replaced, so a variable that is not passed does not exist on the
            // machine. The remembered orders are not dropped here: a test that has loaded one and
            // then sets another must forget it first.
            machine["facts"]["romVariables"] = variables;
            if (!ipl.is_null()) {
                machine["facts"]["iplTable"] = ipl;
            }
            machine["commandLog"] = json::array();
        });
        // Discovery runs after the log was emptied, so a count from the start of the log includes
        // what discovery asks for.
        Refresh();
    }

    std::string Variable(const char* name)
    {
        // A variable that does not exist comes back as (NONE), since the default text goes through
        // the upper-casing too.
        std::string value = ReadMachine()["facts"]["romVariables"].value(name, std::string("(none)"));
        for (char& c : value) {
            // The case of the hex digits then does not matter to the tests. The cast to unsigned
            // char is needed because toupper is undefined for negative values.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return value;
    }

    // Counts the entries with this code from the given index on, so a test can leave out what was
    // logged earlier.
    int Requests(std::uint32_t code, std::size_t from = 0)
    {
        const json log = ReadMachine()["commandLog"];
        int count = 0;
        for (std::size_t i = from; i < log.size(); ++i) {
            // An entry without a control code reads as 0 and matches neither of the two codes.
            count += log[i].value("controlCode", 0u) == code ? 1 : 0;
        }
        return count;
    }

    // An empty text means that the filter gave no reason, which the tests take as available. The
    // rvalue parameter lets them pass a temporary filter.
    std::string Reason(Core::Filter&& filter, const DevicePtr& device)
    {
        return text(filter.Apply(device).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
    }

    // The mask is changed through the real operation. TearDown above does not undo it, so a test
    // that turns it on turns it off again at its end.
    static void Offline(bool on)
    {
        OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
    }
};

TEST_F(RomVariablesTest, TheBootControllerMovesToTheFrontBehindNoReservedRecord)
{
    RomMachine({{"KWTORD", kA + kReserved + kB + kOurs}});
    // Without offline mode the filter would answer NOT_OFFLINE before it looks at the order.
    Offline(true);
    EXPECT_EQ(Reason(WriteSetBootControllerFilter(), Controller()), "");
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(Controller())),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The record at index 3 goes to the front, the reserved one stays at index 1, and the others
    // follow in their old order.
    EXPECT_EQ(Variable("KWTORD"), kOurs + kReserved + kA + kB);
    EXPECT_TRUE(IsFirstInBootControllerOrder(1, 0x7A315303));

    // Already first: nothing is written.
    const std::size_t before = ReadMachine()["commandLog"].size();
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(Controller())),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Counting starts at the mark because the first call did write the variable. Only writes are
    // counted; reading the order again would be allowed.
    EXPECT_EQ(Requests(kWriteVariable, before), 0);
    Offline(false);
}

TEST_F(RomVariablesTest, TheOrderMovesRecordsAsTheFirmwareExpects)
{
    struct Case {
        std::string order;
        std::uint8_t index;
        std::string moved;
    };
    const std::string r3 = "3333333304000001";
    // With the reserved record at index 1, a moved record goes in front of it and the old first
    // record goes behind it. If the reserved record itself moves, B takes index 1 and A follows.
    // The last case has no reserved record, so the ones before the moved record just shift back by
    // one.
    const Case cases[] = {
        {kA + kReserved + kB + kOurs, 3, kOurs + kReserved + kA + kB},
        {kA + kReserved + kB + kOurs, 2, kB + kReserved + kA + kOurs},
        {kA + kReserved + kB + kOurs, 1, kReserved + kB + kA + kOurs},
        {kA + kB + r3 + kOurs, 2, r3 + kA + kB + kOurs},
    };
    for (const Case& c : cases) {
        RomMachine({{"KWTORD", c.order}});
        // The order of the previous case is still remembered and has to be dropped, or the load
        // could leave it in place of the new variable.
        ForgetBootControllerOrder();
        LoadBootControllerOrder();
        // The move is checked on the remembered bytes and not on the ROM variable, so this test
        // says nothing about saving.
        MoveBootControllerRecordToFront(c.index);
        std::uint64_t size = 0;
        const std::uint8_t* bytes = BootControllerOrderBytes(&size);
        std::string hex;
        for (std::uint64_t i = 0; i < size; ++i) {
            static const char* const digits = "0123456789ABCDEF";
            // The high half of each byte comes first, so the byte 0x7A gives 7A as in the record
            // texts.
            hex += digits[bytes[i] >> 4];
            hex += digits[bytes[i] & 15];
        }
        // The index is a byte and would print as a character without the conversion.
        EXPECT_EQ(hex, c.moved) << int(c.index);
    }
}

TEST_F(RomVariablesTest, AddingRecords)
{
    // Twelve bytes hold one record: the new one goes to index 1.
    RomMachine({{"KWTORD", kA + "AABBCCDD"}});
    // No match gives -1, which cannot be mistaken for the first record at index 0.
    EXPECT_EQ(FindBootControllerRecord(1, 0x7A315303), -1);
    // The four bytes AABBCCDD are less than a record, so they do not count as one and the new
    // record starts at byte 8.
    EXPECT_EQ(AddBootControllerRecord(0x7A315303, 1, 3, 0), 1);
    std::uint64_t size = 0;
    BootControllerOrderBytes(&size);
    // The size grows by one whole record, 12 + 8 = 20. The check below compares only the first 32
    // digits, the two complete records, and leaves the last four bytes open.
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(Variable("KWTORD").substr(0, 32), kA + kOurs);
    EXPECT_EQ(FindBootControllerRecord(1, 0x7A315303), 1);

    // A full order takes no record; one of 256 zero bytes starts again.
    std::string full;
    // 32 records of 8 bytes fill the 256 bytes; none of them is the controller's own, so it would
    // have to be added.
    for (int i = 0; i < 32; ++i) {
        full += kB;
    }
    RomMachine({{"KWTORD", full}});
    ForgetBootControllerOrder();
    Offline(true);
    // The failed add shows in the status itself, which carries this reason instead of the plain
    // failure value.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(Controller())),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_ADD_FAILED");
    EXPECT_EQ(Variable("KWTORD"), full);
    // 512 digits are 256 bytes, as long as the full order above, but as all of them are zero the
    // order counts as empty.
    RomMachine({{"KWTORD", std::string(512, '0')}});
    ForgetBootControllerOrder();
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(Controller())),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The variable shrinks to the one new record; none of the zero bytes are kept behind it.
    EXPECT_EQ(Variable("KWTORD"), kOurs);
    Offline(false);
}

TEST_F(RomVariablesTest, ASlotTextIsTakenToEightBits)
{
    // The second record has the controller's id with slot 0C, which is 12.
    RomMachine({{"KWTORD", kA + "7A3153030C030001"}});
    Offline(true);
    const DevicePtr controller = Controller();
    // 268 does not fit in a byte; its low eight bits are 268 - 256 = 12, the slot of that record.
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_SLOT", Core::AttributeValue("268")));
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(controller)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The existing record is found and moved to the front. Had the slot not matched, a new record
    // would have been added instead.
    EXPECT_EQ(Variable("KWTORD"), std::string("7A3153030C030001") + kA);
    Offline(false);

    using Operations::ReadArrayControllerBootableStatus;
    // Reading stops at the first character that is not a digit, so 3A gives 3.
    EXPECT_EQ(ReadArrayControllerBootableStatus::BootSlot("3A", 236011677), 3);
    EXPECT_EQ(ReadArrayControllerBootableStatus::BootSlot("3", 236011677), 3);
    // With 236011677 as second argument only the first digit counts, so 12 gives 1; one higher,
    // the whole number is used.
    EXPECT_EQ(ReadArrayControllerBootableStatus::BootSlot("12", 236011677), 1);
    EXPECT_EQ(ReadArrayControllerBootableStatus::BootSlot("12", 236011678), 12);
    // The whole number is used for 0 as well and then cut to eight bits: 300 - 256 = 44.
    EXPECT_EQ(ReadArrayControllerBootableStatus::BootSlot("300", 0), 44);
}

TEST_F(RomVariablesTest, TheBootableStatusReadsTheFirstRecord)
{
    RomMachine({{"KWTORD", kOurs + kA}});
    const DevicePtr controller = Controller();
    EXPECT_EQ(Reason(ReadArrayControllerBootableStatusFilter(), controller), "");
    ASSERT_EQ(Status(OperationsTest::Perform<Operations::ReadArrayControllerBootableStatus>(controller)),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_IS_BOOT_CONTROLLER"), "ATTR_VALUE_IS_BOOT_CONTROLLER_TRUE");
    // The controller is still first in the order; the cabinet attribute alone makes the read not
    // applicable.
    Core::AttributePublisher::PublishAttributeAlways(
        *controller, Core::AttributePair("ATTR_NAME_CABINET", Core::AttributeValue("1")));
    EXPECT_EQ(Reason(ReadArrayControllerBootableStatusFilter(), controller),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

TEST_F(RomVariablesTest, TheBootDeviceOrderSkipsPlacesPastTheTable)
{
    // The bytes of the order variable are indices into this table: 00 is the disk and 01 the
    // optical drive.
    const json ipl = json::array({json{{"type", 2}, {"bus", 1}, {"device", 3}, {"description", "disk"}},
                                  json{{"type", 3}, {"description", "optical"}}});
    RomMachine({{"KWTIPL", "03FF01"}});
    unsigned char window[8] = {};
    EXPECT_FALSE(ReadSystemFirmwareWindow(0xF0000, window, sizeof(window))) << "no firmware table without the fact";
    RomMachine({{"KWTIPL", "03FF01"}}, ipl);
    EXPECT_TRUE(ReadSystemFirmwareWindow(0xF0000, window, sizeof(window)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(window), 4), "$IPL");
    // One address starts just below 0xE0000, and the other starts inside the range but its eight
    // bytes would run past 0xFFFFF. A window must lie wholly within the range.
    EXPECT_FALSE(ReadSystemFirmwareWindow(0xDFFFF, window, sizeof(window)));
    EXPECT_FALSE(ReadSystemFirmwareWindow(0xFFFFC, window, sizeof(window)));
    const Common::list<Common::string> names = GetBootDeviceOrderNames();
    // Of the places 03, FF and 01 only 01 names an entry of the table, so the other two are
    // skipped.
    ASSERT_EQ(names.size(), 1u) << "index 3 names no device";
    EXPECT_EQ(text(*names.begin()), "ATTR_VALUE_BOOT_DEVICE_ORDER_CDROM");
    // The disk is in the table, but its index 00 is not in the order 03FF01, so it cannot be moved
    // to the front.
    EXPECT_FALSE(SetFirstBootDevice("ATTR_VALUE_BOOT_DEVICE_ORDER_HD"));
    EXPECT_EQ(Variable("KWTIPL"), "03FF01") << "nothing written";

    RomMachine({{"KWTIPL", "00FF01"}}, ipl);
    // The order 03FF01 is still remembered from the reads above and must be dropped before the new
    // one counts.
    ForgetBootDeviceOrder();
    // Names must match in upper and lower case too.
    EXPECT_FALSE(SetFirstBootDevice("ATTR_VALUE_BOOT_DEVICE_ORDER_cdrom"));
    EXPECT_TRUE(SetFirstBootDevice("ATTR_VALUE_BOOT_DEVICE_ORDER_CDROM"));
    // The chosen index moves to the front and the rest keep their order, including the FF place:
    // 00, FF, 01 becomes 01, 00, FF.
    EXPECT_EQ(Variable("KWTIPL"), "0100FF");
    const Common::list<Common::string> now = GetBootDeviceOrderNames();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(text(*now.begin()), "ATTR_VALUE_BOOT_DEVICE_ORDER_CDROM");

    // Through the operation, with the experimental capability on.
    OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
        OperationsTest::NewRoot(),
        {{"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE"}});
    EXPECT_EQ(Reason(WriteSetBootDeviceFilter(), root), "");
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootDevice>(
                  root, {{"ATTR_NAME_BOOT_DEVICE_ORDER", "ATTR_VALUE_BOOT_DEVICE_ORDER_HD"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // Starting from 0100FF, the disk's index 00 moves in front of 01.
    EXPECT_EQ(Variable("KWTIPL"), "0001FF");
    // The table has no USB entry, so the order has nothing to move and the operation fails.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootDevice>(
                  root, {{"ATTR_NAME_BOOT_DEVICE_ORDER", "ATTR_VALUE_BOOT_DEVICE_ORDER_USB"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    // The capability is switched off again so that it does not stay on for other tests.
    OperationsTest::Perform<Operations::WriteSetCapabilityMask>(
        OperationsTest::NewRoot(),
        {{"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_DISABLE"}});
}

TEST_F(RomVariablesTest, TheSplitReadCacheByte)
{
    RomMachine({{"KWTRRAC", "02"}});
    const DevicePtr controller = Controller();
    Operations::WriteSetSplitReadCache operation;
    // Collects the choices the operation offers, two levels down, each with a note if it is the
    // current or the default value.
    const auto marks = [&]() {
        std::vector<std::string> marked;
        Common::shared_ptr<Core::Capability> capability = operation.GetCapability(controller);
        for (auto it = capability->ChildrenBegin(); it != capability->ChildrenEnd(); ++it) {
            for (auto v = (*it)->ChildrenBegin(); v != (*it)->ChildrenEnd(); ++v) {
                std::string mark = text((*v)->GetAttributeString("ATTR_NAME_KWTRAC"));
                mark += (*v)->HasAttributeValue("ATTR_NAME_CURRENT_VALUE", "ATTR_VALUE_CURRENT_VALUE_TRUE") ? " current" : "";
                mark += (*v)->HasAttributeValue("ATTR_NAME_DEFAULT_VALUE", "ATTR_VALUE_DEFAULT_VALUE_TRUE") ? " default" : "";
                marked.push_back(mark);
            }
        }
        return marked;
    };
    // The byte 02 makes 128MB the current choice, while the default stays at 64MB whatever the
    // variable holds.
    EXPECT_EQ(marks(), (std::vector<std::string>{"ATTR_VALUE_KWTRAC_DISABLED", "ATTR_VALUE_KWTRAC_64MB default",
                                                 "ATTR_VALUE_KWTRAC_128MB current"}));
    // 256MB is not among the three choices listed, so it is refused as an argument and the byte
    // stays 02.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetSplitReadCache>(
                  controller, {{"ATTR_NAME_KWTRAC", "ATTR_VALUE_KWTRAC_256MB"}})),
              "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(Variable("KWTRRAC"), "02");
    // The operation is performed directly, so the conditions of the filter tested further down do
    // not apply here.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetSplitReadCache>(
                  controller, {{"ATTR_NAME_KWTRAC", "ATTR_VALUE_KWTRAC_64MB"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Variable("KWTRRAC"), "01");

    // Its check: split cache, offline, then the variable.
    EXPECT_EQ(Reason(WriteSetGlobalEVsFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    // The value is removed before it is added, so that the controller reports a split cache
    // whatever discovery stored.
    controller->RemovePrivateAttribute("ATTR_NAME_HAS_SPLITCACHE");
    controller->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_HAS_SPLITCACHE", Common::Any(Common::string("ATTR_VALUE_HAS_SPLITCACHE_TRUE"))));
    EXPECT_EQ(Reason(WriteSetGlobalEVsFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
    Offline(true);
    EXPECT_EQ(Reason(WriteSetGlobalEVsFilter(), controller), "");
    // This machine has no ROM variables at all. It is discovered anew, so the split cache
    // attribute has to be set on the new controller too.
    RomMachine(json::object());
    const DevicePtr without = Controller();
    without->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_HAS_SPLITCACHE", Common::Any(Common::string("ATTR_VALUE_HAS_SPLITCACHE_TRUE"))));
    // Split cache and offline mode are both given at this point, so only the missing variable is
    // left as a reason.
    EXPECT_EQ(Reason(WriteSetGlobalEVsFilter(), without), "ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_FOUND");
    EXPECT_EQ(Reason(WriteSetBootControllerFilter(), without), "ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_FOUND");
    Offline(false);
}

TEST_F(RomVariablesTest, WithoutRomVariablesNothingIsAskedOrWritten)
{
    // The switch must be off before RomMachine, because that call already runs discovery. The
    // variables do exist on the machine, so what follows comes from the switch alone.
    DexmoSetRomVariablesAvailable(false);
    RomMachine({{"KWTORD", kOurs}, {"KWTRRAC", "02"}});
    const DevicePtr controller = Controller();
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_IS_BOOT_CONTROLLER"));
    EXPECT_FALSE(IsFirstInBootControllerOrder(1, 0x7A315303));
    // Slot 0 with id 0 must not match merely because no order could be loaded.
    EXPECT_FALSE(IsFirstInBootControllerOrder(0, 0));
    EXPECT_EQ(Reason(ReadArrayControllerBootableStatusFilter(), controller),
              "ATTR_VALUE_UNAVAILABLE_REASON_EV_NOT_SUPPORTED");
    EXPECT_EQ(Reason(WriteSetBootDeviceFilter(), root), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    // The offline check comes before the check for ROM variables: this reason is given first, and
    // NOT_SUPPORTED only once offline mode is on.
    EXPECT_EQ(Reason(WriteSetBootControllerFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_OFFLINE");
    EXPECT_EQ(Reason(WriteSetGlobalEVsFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    Offline(true);
    EXPECT_EQ(Reason(WriteSetBootControllerFilter(), controller), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    // Performed without asking the filter, the operations themselves must fail too and send no
    // request.
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetBootController>(controller)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Status(OperationsTest::Perform<Operations::WriteSetSplitReadCache>(
                  controller, {{"ATTR_NAME_KWTRAC", "ATTR_VALUE_KWTRAC_DISABLED"}})),
              "ATTR_VALUE_STATUS_FAILURE");
    Offline(false);
    // Counted from the start of the log, so discovery, the filters and the failed operations are
    // all covered.
    EXPECT_EQ(Requests(kReadVariable) + Requests(kWriteVariable), 0);
    EXPECT_EQ(Variable("KWTRRAC"), "02");

    // The program's capture asks the health driver for no ROM variable.
    Scenario scenario;
    scenario.writeMachine(ReadMachine().dump());
    const ScenarioResult run = scenario.run({"-c"});
    ASSERT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
    // The machine is loaded from the scenario's file, as the run's requests are recorded there and
    // not in the machine of this fixture.
    const json after = Emulator::loadMachine(scenario.machineFile());
    for (const json& entry : after["commandLog"]) {
        const std::uint32_t code = entry.value("controlCode", 0u);
        EXPECT_TRUE(code != kReadVariable && code != kWriteVariable);
    }
}

} // namespace

}  // namespace RomVariablesMachineTestFile
