// The controller information read through the real driver interface and
// command layer: a stand-in back end answers each BMIC command from bytes the
// test sets, so a command the read should not send fails and shows in the
// controller's state.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/operation/capability.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/read/controller/read_array_controller_info.h"
#include "operations/write/controller/capability_mask.h"
#include "operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"
#include "stand_in_backend.h"

namespace ControllerReadTestFile {

using namespace OperationsTest;
using Schema::HardwareIds::PciIdentification;

namespace {

// Family with a stripe rule (every group default "512", extended limit).
const std::uint32_t kRuleModel = Schema::HardwareIds::DefaultEmulatedControllerId;
// A parallel-SCSI model that matches no stripe rule.
const std::uint32_t kPlainModel = PciIdentification(Schema::HardwareIds::PredecessorVendorId, 0x4004);
// Discovered under the name GENERIC once the generic-controller mask is enabled.
const std::uint32_t kUnknownModel = PciIdentification(Schema::HardwareIds::MakerVendorId, 0x0F0F);

typedef std::vector<std::uint8_t> Bytes;

// Stores the value low byte first: 512 in two bytes at offset 38 becomes 0x00 at 38 and 0x02 at
// 39. at() throws on an offset outside the buffer, so the answer must already have its full size
// when a field is set.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A test first registers a controller with Add, then edits or erases answers through the returned
// reference, and last calls Read, which opens the driver, discovers and reads. Since an erased
// answer makes its command fail, erasing is how tests show that a command is not sent.
class ControllerReadTest : public StandIn::Fixture {
protected:
    // The mask belongs to the process and not to the fixture, so it is switched off after each
    // test, even one that did not enable it. Otherwise a later test would discover unknown models
    // as generic controllers.
    void TearDown() override
    {
        Perform<Operations::WriteSetCapabilityMask>(
            NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER",
                         "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_DISABLE"}});
        StandIn::Fixture::TearDown();
    }

    // A controller that answers every command the read of a local controller
    // sends, with all-zero answers but for the given identify and cache.
    StandIn::Controller& Add(std::uint32_t model = kRuleModel)
    {
        StandIn::Controller controller = StandIn::PciController(model, 1, 3);
        StandIn::AnswerDiscovery(controller, "SER1", "", "1.00");
        // These answers are added to those AnswerDiscovery supplies. Command 0x70 has a longer
        // answer, 1536 bytes, and the others take 512.
        for (std::uint8_t command : {0xC1, 0x70, 0x72, 0x50, 0x59}) {
            controller.answers[command] = Bytes(command == 0x70 ? 1536 : 512, 0);
        }
        // The list keeps its own copy, and the returned reference points to that copy. Edits made
        // through it therefore change what the back end answers, while the local object ends with
        // this call.
        StandIn::controllers().push_back(controller);
        return StandIn::controllers().back();
    }

    // Gives a reference to the stored bytes, so a write through it changes the answer to the next
    // identify command.
    Bytes& Identify(StandIn::Controller& c) { return c.answers[0x11]; }
    Bytes& Cache(StandIn::Controller& c) { return c.answers[0xC1]; }

    // Discovers the controllers and reads the first one.
    Common::shared_ptr<Core::Device> Read()
    {
        // Answers have to be in place before this point, because discovery already sends commands
        // to the controller. Only the first controller found is read, and with none the failure is
        // recorded and a null pointer returned for the caller's ASSERT_TRUE.
        Open();
        root = NewRoot();
        Perform<Operations::DiscoverArrayController>(root);
        std::vector<Common::shared_ptr<Core::Device>> found = Children(root);
        if (found.empty()) {
            ADD_FAILURE() << "no controller discovered";
            return Common::shared_ptr<Core::Device>();
        }
        result = Perform<Operations::ReadArrayControllerInfo>(found[0]);
        return found[0];
    }

    // Kept as a member so that the tree outlives Read: the returned controller needs its root
    // while the test inspects it.
    Common::shared_ptr<Core::Device> root;
    // Outcome of the latest read, kept apart from the controller's attributes because the two can
    // differ, as when a read succeeds but leaves a controller state behind.
    Core::OperationReturn result;
};

std::string Private(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return text(device->GetPrivateAttribute(name).toString());
}

// ---- The visit ------------------------------------------------------------------------

TEST_F(ControllerReadTest, HealthyLocalControllerIsOkWithFamilyAndName)
{
    Add();
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    // A healthy controller has no state attribute at all, so its mere presence signals a problem.
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_CONTROLLER_STATE"));
    EXPECT_EQ(Private(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY"), "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MARKETING_NAME"), "Kestrel Orvante 4e");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "0");
    // No logical drives: defaults of the parameters.
    EXPECT_EQ(Attr(controller, "ATTR_NAME_EXPAND_PRIORITY"), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CACHE_BOARD_PRESENT"), "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE");
}

TEST_F(ControllerReadTest, FailedCommandEndsInCommunicationErrorAndStopsLaterCommands)
{
    StandIn::Controller& c = Add();
    // Discovery does not depend on this command, so the controller is still found and the failure
    // falls within the read.
    c.answers.erase(0xC1);  // the cache command fails
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    // The failure must show both in the result of the operation and on the device, as a status
    // that is not OK and a state that names the cause.
    EXPECT_NE(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_NOT_OK");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR");
    // Subsystem facts came before the failure, parameters would come after.
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER"), "SER1");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_EXPAND_PRIORITY"));
}

TEST_F(ControllerReadTest, GenericControllerSendsNothingAndIsNotRecognized)
{
    // The mask must be on before Read, whose discovery gives this model its generic name.
    Perform<Operations::WriteSetCapabilityMask>(
        NewRoot(), {{"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE"}});
    StandIn::Controller& c = Add(kUnknownModel);
    c.answers.erase(0xC1);  // would fail the read if it were sent
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_NAME"), "ATTR_VALUE_CONTROLLER_NAME_GENERIC");
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_MARKETING_NAME"), "Unknown Kestrel");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED");
}

TEST_F(ControllerReadTest, NewerConfigurationModuleStopsTheReadAfterTheConfigurationRead)
{
    StandIn::Controller& c = Add();
    Identify(c)[0] = 1;            // one configured logical drive
    Identify(c)[145] = 0x20;       // ports
    Bytes& config = c.answers[0x50];
    Put(config, 10, 3, 2);         // assigned drives
    // 16 is the lowest major version that stops the read. The second half of the test sets 15 and
    // expects the read to go through.
    config[82] = 16;               // configuration-module major version
    // Only identify and the configuration read answer: any further command
    // the read sent would fail it.
    for (std::uint8_t command : {0x66, 0x82, 0xC1, 0x64, 0x70, 0x72, 0x1E}) {
        c.answers.erase(command);
    }
    // Copied after the erasing, so it holds the reduced set of answers. The reference c cannot
    // serve for this, since its answers are filled up again for discovery.
    StandIn::Controller saved = c;
    // Discovery itself reads 0x64 and 0x66: give them back for it only.
    c.answers[0x64] = Bytes(512, 0);
    c.answers[0x66] = Bytes(1600, 0);
    Open();
    root = NewRoot();
    Perform<Operations::DiscoverArrayController>(root);
    ASSERT_EQ(Children(root).size(), 1u);
    // Takes away what only discovery needed. From here on 0x64 and 0x66 fail like the other erased
    // commands, so a successful read proves that it sent none of them.
    StandIn::controllers()[0].answers = saved.answers;
    Common::shared_ptr<Core::Device> controller = Children(root)[0];
    result = Perform<Operations::ReadArrayControllerInfo>(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_STATE"), "ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_CONTROLLER_MEMORY_SIZE"));  // identity pass skipped

    // The same device is read again with an accepted version. The state left by the first read
    // must not stick: the status becomes OK and the identity pass runs.
    StandIn::controllers()[0].answers[0x50][82] = 15;
    for (std::uint8_t command : {0x66, 0xC1, 0x64, 0x70, 0x72}) {
        // Each command gets an answer of its usual length: 1600 bytes for 0x66, 1536 for 0x70 and
        // 512 for the rest. 0x82 and 0x1E stay without one, and the read must still end OK.
        StandIn::controllers()[0].answers[command] = Bytes(command == 0x66 ? 1600 : (command == 0x70 ? 1536 : 512), 0);
    }
    result = Perform<Operations::ReadArrayControllerInfo>(controller);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_TRUE(controller->HasAttribute("ATTR_NAME_CONTROLLER_MEMORY_SIZE"));
}

TEST_F(ControllerReadTest, SecondPhaseOnlyRecounts)
{
    Add();
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    // The first phase leaves the counts out, so their presence later shows that the second phase
    // set them.
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_ARRAY_COUNT"));
    StandIn::controllers()[0].answers.clear();  // any command sent now would fail
    Common::shared_ptr<Core::DeviceOperation> operation(new Operations::ReadArrayControllerInfo());
    // The 2 selects the second phase. The context has to be attached before the operation runs, so
    // the operation is built here by hand and not through Perform.
    Common::shared_ptr<Core::EnumerationContext> context(new Core::EnumerationContext(2));
    operation->SetEnumerationContext(context);
    result = controller->PerformOperation(operation);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ARRAY_COUNT"), "0");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT"), "0");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT"));
}

// The filter is applied twice to the same controller, and only the state attribute changes between
// the two. The refusal must therefore come from CONTROLLER_NOT_PRESENT and not from something else
// on the device.
TEST_F(ControllerReadTest, FilterRefusesAControllerThatIsNotPresent)
{
    Add();
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    Operations::ReadArrayControllerInfo operation;
    EXPECT_TRUE(operation.Filter()->Apply(controller).IsAvailable());
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_CONTROLLER_STATE",
                                                 Core::AttributeValue("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")));
    Core::FilterReturn verdict = operation.Filter()->Apply(controller);
    EXPECT_FALSE(verdict.IsAvailable());
}

// ---- Cache, batteries and ratio ---------------------------------------------------------

TEST_F(ControllerReadTest, CacheRatioAndFailedBatteries)
{
    StandIn::Controller& c = Add();
    // The ratio of a controller in use is wanted here, so the answers describe one logical drive
    // and assigned physical drives.
    Identify(c)[0] = 1;
    Put(c.answers[0x50], 10, 3, 2);
    Bytes& cache = Cache(c);
    Put(cache, 32, 1, 4);  // configured
    cache[210] = 1;        // board present
    // The field counts in units that are doubled for display: 512 is published as a total cache
    // size of 1024.
    Put(cache, 38, 512, 2);
    // 128 of 512 is 25 % and 384 of 512 is 75 %. The percentages at offsets 224 and 225 say the
    // same, so both sources lead to the ratio 25_75.
    Put(cache, 4, 128, 2);
    Put(cache, 6, 384, 2);
    cache[224] = 25;
    cache[225] = 75;
    Put(cache, 40, 3, 2);       // three batteries
    Put(cache, 208, 0x0005, 2); // batteries 0 and 2 failed
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CACHE_RATIO"), "ATTR_VALUE_CACHE_RATIO_25_75");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_CACHE_SIZE_READ"));
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CACHE_SIZE_TOTAL"), "1024");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CACHE_STATUS"), "ATTR_VALUE_CACHE_STATUS_OK");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_BATTERY_STATUS"), "ATTR_VALUE_BATTERY_STATUS_FAILED");
    Core::AttributeValue list = controller->GetAttribute("ATTR_NAME_BATTERY_FAILED_LIST");
    // get returns null when the value is not a list, so the pointer is asserted before the loop
    // uses it.
    const Common::list<Core::AttributeValue>* items = list.value.get<Common::list<Core::AttributeValue>>();
    ASSERT_NE(items, nullptr);
    std::vector<std::string> numbers;
    for (Common::list<Core::AttributeValue>::const_iterator it = items->begin(); it != items->end(); ++it) {
        numbers.push_back(text(it->value.toString()));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "2"}));
}

// Cache passes on a plain device: status, state and controller state.
struct CacheCase {
    // Written to offset 32. Bits 1 and 2 mean disabled, and bit 2 makes the status permanent: 2 is
    // temporary, 6 is permanent. Bit 0 marks a configured cache and keeps the status OK, as the
    // value 3 shows.
    std::uint32_t flags;
    // Written to offset 36, it names the cause when the cache is disabled: 1 is low batteries and
    // 22 a removed battery. With bit 0 of the flags set, code 22 yields no state.
    std::uint16_t disableCode;
    const char* status;  // empty: absent
    const char* state;
    const char* controllerState;
};

TEST(ControllerCache, StatusAndStateFromFlagsAndDisableCode)
{
    // The last two rows differ only in bit 19. Without it, 0x21 reports a detected error. With it,
    // the incompatible module takes the place of that state and also reaches the controller state.
    const CacheCase cases[] = {
        {6, 22, "ATTR_VALUE_CACHE_STATUS_PERMANENTLY_DISABLED", "ATTR_VALUE_CACHE_STATE_DISABLED_BATTERY_WAS_HOT_REMOVED",
         "ATTR_VALUE_CONTROLLER_STATE_CACHE_PROBLEM"},
        {2, 1, "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED", "ATTR_VALUE_CACHE_STATE_DISABLED_LOW_BATTERIES", ""},
        {2, 9, "ATTR_VALUE_CACHE_STATUS_TEMPORARILY_DISABLED", "ATTR_VALUE_CACHE_STATE_DISABLED_RUN_PMX", ""},
        {3, 22, "ATTR_VALUE_CACHE_STATUS_OK", "", ""},
        {0x21, 0, "ATTR_VALUE_CACHE_STATUS_OK", "ATTR_VALUE_CACHE_STATE_ERROR_DETECTED_RUN_PMX", ""},
        {0x80021, 0, "ATTR_VALUE_CACHE_STATUS_OK", "ATTR_VALUE_CACHE_STATE_DISABLED_INCOMPATIBLE_CACHE_MODULE",
         "ATTR_VALUE_CONTROLLER_STATE_INCOMPATIBLE_CACHE_MODULE_ATTACHED"},
    };
    for (const CacheCase& c : cases) {
        SCOPED_TRACE(c.flags);
        Common::shared_ptr<Core::Device> device = NewRoot();
        // The identify answer stays all zero, so the results depend on the cache bytes alone.
        Bytes cache(512, 0), identify(512, 0);
        Put(cache, 32, c.flags, 4);
        Put(cache, 36, c.disableCode, 2);
        cache[210] = 1;
        Operations::ReadCacheStatus(*device, Operations::AnswerView(cache.data(), cache.size()),
                                    Operations::AnswerView(identify.data(), identify.size()));
        EXPECT_EQ(Attr(device, "ATTR_NAME_CACHE_STATUS"), c.status);
        EXPECT_EQ(Attr(device, "ATTR_NAME_CACHE_STATE"), c.state);
        EXPECT_EQ(Attr(device, "ATTR_NAME_CONTROLLER_STATE"), c.controllerState);
        // Follows bits 1 and 2 whatever the status says: flags 3 give 3 & 6 = 2, so the cache
        // reads as disabled although its status is OK.
        EXPECT_EQ(Attr(device, "ATTR_NAME_CACHE_DISABLED"),
                  (c.flags & 6) != 0 ? "ATTR_VALUE_CACHE_DISABLED_TRUE" : "ATTR_VALUE_CACHE_DISABLED_FALSE");
    }
}

// One row of sizes for a location. The location matters because local and remote controllers round
// the share differently.
struct RatioCase {
    const char* location;
    // Written as 16-bit fields at offsets 4, 6 and 38, so 65535 is the largest size a row can
    // hold.
    std::uint16_t read, write, total;
    const char* ratio;  // empty: none published
};

TEST(ControllerCache, CurrentRatioByLocationAndAZeroTotal)
{
    // A share of 33 % becomes 35_65 on a local controller and 30_70 on a remote one. A local
    // controller with all three sizes at zero reads as 100_0, while a zero total beside a non-zero
    // size gives no ratio.
    const RatioCase cases[] = {
        {"ATTR_VALUE_LOCATION_LOCAL", 3, 7, 10, "ATTR_VALUE_CACHE_RATIO_30_70"},
        {"ATTR_VALUE_LOCATION_LOCAL", 33, 67, 100, "ATTR_VALUE_CACHE_RATIO_35_65"},
        {"ATTR_VALUE_LOCATION_REMOTE", 33, 67, 100, "ATTR_VALUE_CACHE_RATIO_30_70"},
        {"ATTR_VALUE_LOCATION_LOCAL", 0, 0, 0, "ATTR_VALUE_CACHE_RATIO_100_0"},
        // No division by a zero total: no ratio at all.
        {"ATTR_VALUE_LOCATION_LOCAL", 5, 5, 0, ""},
        {"ATTR_VALUE_LOCATION_REMOTE", 5, 0, 0, ""},
        // A remote read size above the total: up to a tenth over still reads
        // as all read; beyond it no ratio, never a negative write share.
        {"ATTR_VALUE_LOCATION_REMOTE", 100, 0, 100, "ATTR_VALUE_CACHE_RATIO_100_0"},
        {"ATTR_VALUE_LOCATION_REMOTE", 109, 0, 100, "ATTR_VALUE_CACHE_RATIO_100_0"},
        {"ATTR_VALUE_LOCATION_REMOTE", 110, 0, 100, ""},
        {"ATTR_VALUE_LOCATION_REMOTE", 65535, 0, 2, ""},
        // A local share above the whole never wraps into a small ratio
        // (300 % would read as 44 % in a byte).
        {"ATTR_VALUE_LOCATION_LOCAL", 10, 0, 10, "ATTR_VALUE_CACHE_RATIO_100_0"},
        {"ATTR_VALUE_LOCATION_LOCAL", 30, 0, 10, ""},
        {"ATTR_VALUE_LOCATION_LOCAL", 1, 30, 10, ""},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.read));
        Common::shared_ptr<Core::Device> device = NewRoot();
        device->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue(c.location)));
        Bytes cache(512, 0), identify(512, 0);
        identify[0] = 2;
        Put(cache, 4, c.read, 2);
        Put(cache, 6, c.write, 2);
        Put(cache, 38, c.total, 2);
        Put(cache, 218, 1, 2);  // so that the total differs from the unbacked memory
        Operations::ReadCacheRatio(*device, Operations::AnswerView(identify.data(), identify.size()),
                                   Operations::AnswerView(cache.data(), cache.size()));
        EXPECT_EQ(Attr(device, "ATTR_NAME_CACHE_RATIO"), c.ratio);
        // The default ratio is published for each row, even where no current ratio can be worked
        // out.
        EXPECT_EQ(Private(device, "ATTR_NAME_DEFAULT_CACHE_RATIO"), "ATTR_VALUE_CACHE_RATIO_50_50");
    }
}

TEST(ControllerCache, FirmwareThresholdInSinglePrecisionAndTransformationCap)
{
    // The limit lies between these two versions. As a float, 2.84 is slightly below the double
    // 2.84, so comparing a float with a double limit of 2.84 would class that version as too old.
    // Both sides need the same precision.
    for (const char* version : {"2.83", "2.84"}) {
        Common::shared_ptr<Core::Device> device = NewRoot();
        device->AddAttribute(Core::AttributePair("ATTR_NAME_CONTROLLER_NAME", Core::AttributeValue("ATTR_VALUE_CONTROLLER_NAME_MARDEK")));
        device->AddAttribute(Core::AttributePair("ATTR_NAME_FIRMWARE_VERSION", Core::AttributeValue(version)));
        // Set by hand because only the size pass runs here and no other pass has published a
        // battery status.
        device->AddAttribute(Core::AttributePair("ATTR_NAME_BATTERY_STATUS", Core::AttributeValue("ATTR_VALUE_BATTERY_STATUS_OK")));
        Bytes cache(512, 0), identify(512, 0);
        Put(cache, 40, 1, 2);        // one battery, status OK
        // Doubled for display, 40000 gives 80000. The battery-backed total shows that in full,
        // while the transformation cache size is held at 65535, the largest 16-bit number.
        Put(cache, 38, 40000, 2);    // bb = 40000 units
        Operations::ReadCacheSizes(*device, Operations::AnswerView(cache.data(), cache.size()),
                                   Operations::AnswerView(identify.data(), identify.size()));
        EXPECT_EQ(Private(device, "ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE"),
                  std::string(version) == "2.83" ? "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_TRUE"
                                                 : "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_FALSE");
        EXPECT_EQ(Attr(device, "ATTR_NAME_TRANSFORMATION_CACHE_SIZE"), "65535");  // large cache not allowed
        EXPECT_EQ(Attr(device, "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC"), "80000");
    }
}

// ---- Parameters, surface settings, monitor delay ---------------------------------------

struct RebuildCase {
    // Raw byte from offset 14. The three values pick the rapid levels low, medium and high.
    std::uint8_t priority;
    const char* value;
};

TEST(ControllerParameters, PrioritiesQueueDepthAndDefaultsWithoutLogicalDrives)
{
    const RebuildCase cases[] = {{64, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW"},
                                 {68, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM"},
                                 {70, "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH"}};
    for (const RebuildCase& c : cases) {
        SCOPED_TRACE(c.priority);
        Common::shared_ptr<Core::Device> device = NewRoot();
        // The parameter pass takes these two features from the device's private attributes, which
        // the identity pass sets in a full read. Here they are given by hand.
        device->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_RAPID_REBUILD_SUPPORTED",
                                                               Common::Any(Common::string("ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE"))));
        device->AddPrivateAttribute(
            Core::PrivateAttributePair("ATTR_NAME_VOD_SUPPORTED", Common::Any(Common::string("ATTR_VALUE_VOD_SUPPORTED_TRUE"))));
        Bytes identify(512, 0), parameters(512, 0);
        identify[0] = 1;
        parameters[14] = c.priority;
        Put(parameters, 6, 64, 2);  // no queue-depth text
        // The bit has the opposite sense to the attribute: set, it makes request coalescing read
        // as FALSE.
        parameters[5] = 0x80;
        Operations::ReadControllerParameters(*device, Operations::AnswerView(identify.data(), identify.size()),
                                             Operations::AnswerView(parameters.data(), parameters.size()), "");
        EXPECT_EQ(Attr(device, "ATTR_NAME_REBUILD_PRIORITY"), c.value);
        EXPECT_FALSE(device->HasAttribute("ATTR_NAME_QUEUE_DEPTH"));
        EXPECT_EQ(Attr(device, "ATTR_NAME_FIRMWARE_REQUEST_COALESCING"), "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_FALSE");
    }

    // The second half leaves the logical drive count at zero, so the expand priority must come out
    // as its default, medium.
    Common::shared_ptr<Core::Device> device = NewRoot();
    device->AddPrivateAttribute(
        Core::PrivateAttributePair("ATTR_NAME_VOD_SUPPORTED", Common::Any(Common::string("ATTR_VALUE_VOD_SUPPORTED_TRUE"))));
    Bytes identify(512, 0), parameters(512, 0), mnp(512, 0);
    identify[145] = 0x20;  // ports
    parameters[15] = 200;
    // The attribute is not the raw field: 5 stored here is published as 60.
    Put(mnp, 4, 5, 2);
    const Operations::AnswerView id(identify.data(), identify.size());
    Operations::ReadControllerParameters(*device, id, Operations::AnswerView(parameters.data(), parameters.size()), "");
    Operations::ReadMnpDelay(*device, id, Operations::AnswerView(mnp.data(), mnp.size()));
    EXPECT_EQ(Attr(device, "ATTR_NAME_EXPAND_PRIORITY"), "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM");
    // A depth of zero reads as automatic, unlike the 64 above, for which nothing is published.
    EXPECT_EQ(Attr(device, "ATTR_NAME_QUEUE_DEPTH"), "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC");
    EXPECT_EQ(Attr(device, "ATTR_NAME_ELEVATOR_SORT"), "ATTR_VALUE_ELEVATOR_SORT_ENABLED");
    EXPECT_EQ(Attr(device, "ATTR_NAME_DRIVE_WRITE_CACHE"), "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED");
    EXPECT_EQ(Attr(device, "ATTR_NAME_MNP_DELAY"), "60");
}

TEST(ControllerParameters, SurfaceDelayAndAnOffsetPastTheAnswer)
{
    // 35 and 1 lie on either side of the first full ten: the plain delay becomes 3 and 0, while
    // the extended one keeps 35 and 1. A delay of 1 also turns on the aggressive mode.
    for (std::uint16_t delay : {35, 1}) {
        Common::shared_ptr<Core::Device> device = NewRoot();
        Bytes identify(512, 0), surface(1536, 0);
        Put(surface, 100, delay, 2);
        // The offset comes from the answer and has to be checked before use. In 32 bits, adding 16
        // to 0xFFFFFFF0 wraps to 0, which would look like a place inside the answer. The delay
        // fields must still be published.
        Put(surface, 1446, 0xFFFFFFF0u, 4);  // a settings block far outside the answer
        Operations::ReadSurfaceAnalysisSettings(*device, Operations::AnswerView(identify.data(), identify.size()),
                                                Operations::AnswerView(surface.data(), surface.size()));
        EXPECT_EQ(Attr(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY"), delay == 35 ? "3" : "0");
        EXPECT_EQ(Attr(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED"), delay == 35 ? "35" : "1");
        EXPECT_EQ(Attr(device, "ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE"),
                  delay == 35 ? "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_FALSE" : "ATTR_VALUE_SURFACE_ANALYSIS_MODE_AGGRESSIVE_TRUE");
    }
}

// ---- Configuration checks ---------------------------------------------------------------

TEST(ControllerChecks, DisabledConfigurationStatusPrecedence)
{
    struct Case {
        // Goes to offset 30. In 0x24 both 0x20 and 0x04 are set and the reached volume limit wins;
        // 0x04 alone reports an unsupported configuration.
        std::uint8_t swapped;
        // Goes to offset 234 and is tried here with the byte at 30 clear, so the expander status
        // comes from this field alone.
        std::uint16_t yetMore;
        const char* status;
    } cases[] = {
        {0x24, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_MAX_VOLUMES_REACHED"},
        {0x04, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_HAS_UNSUPPORTED_CONFIG"},
        {0, 0x14, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_EXPANDER_FOUND_ON_ZMR"},
        {0, 0, "ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_OK"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<Core::Device> device = NewRoot();
        Bytes identify(512, 0);
        identify[30] = c.swapped;
        Put(identify, 234, c.yetMore, 2);
        Operations::ReadDisabledConfigStatus(*device, Operations::AnswerView(identify.data(), identify.size()));
        EXPECT_EQ(Attr(device, "ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS"), c.status);
    }
}

// ---- Display names ----------------------------------------------------------------------

TEST(ControllerNames, TableAndFallbacks)
{
    // An empty location or name means that the attribute is not set. Without a usable name the
    // location decides: a remote controller is called "Modular Kestrel", and with no location the
    // text is plain "Kestrel". A name outside the table falls back in the same way.
    struct Case {
        const char* location;
        const char* name;
        const char* text;
    } cases[] = {
        {"", "", "Kestrel"},
        {"ATTR_VALUE_LOCATION_REMOTE", "", "Modular Kestrel"},
        {"ATTR_VALUE_LOCATION_REMOTE", "ATTR_VALUE_CONTROLLER_NAME_ZILTRA", "Kestrel xxx"},
        {"ATTR_VALUE_LOCATION_LOCAL", "ATTR_VALUE_CONTROLLER_NAME_GENERIC", "Unknown Kestrel"},
        {"ATTR_VALUE_LOCATION_REMOTE", "ATTR_VALUE_CONTROLLER_NAME_NOT_IN_TABLE", "Modular Kestrel"},
    };
    for (const Case& c : cases) {
        Common::shared_ptr<Core::Device> device = NewRoot();
        // Skipping the attribute matters, because the fallback under test is for an absent one and
        // not for one with empty text.
        if (*c.location) {
            device->AddAttribute(Core::AttributePair("ATTR_NAME_LOCATION", Core::AttributeValue(c.location)));
        }
        if (*c.name) {
            device->AddAttribute(Core::AttributePair("ATTR_NAME_CONTROLLER_NAME", Core::AttributeValue(c.name)));
        }
        EXPECT_EQ(text(Operations::GetControllerMarketingName(*device)), c.text);
    }
}

// ---- RAID and stripe-size matrix --------------------------------------------------------

// Level value -> its stripe sizes, the default marked with '*'.
std::vector<std::string> Matrix(Common::shared_ptr<Core::Capability> root)
{
    // Collects one line per RAID level in the order of the tree. The tests rely on it by index: 0
    // is RAID 0, 2 is RAID 10 and 3 is RAID 5 where that level exists.
    std::vector<std::string> lines;
    for (Core::CapabilityList::iterator raid = root->ChildrenBegin(); raid != root->ChildrenEnd(); ++raid) {
        for (Core::CapabilityList::iterator level = (*raid)->ChildrenBegin(); level != (*raid)->ChildrenEnd(); ++level) {
            std::string line = text((*level)->GetAttributeString("ATTR_NAME_RAID")) + ":";
            for (Core::CapabilityList::iterator sizes = (*level)->ChildrenBegin(); sizes != (*level)->ChildrenEnd(); ++sizes) {
                for (Core::CapabilityList::iterator s = (*sizes)->ChildrenBegin(); s != (*sizes)->ChildrenEnd(); ++s) {
                    line += " " + text((*s)->GetAttributeString("ATTR_NAME_STRIPE_SIZE"));
                    // Only the chosen size carries this attribute, so its presence is tested and
                    // its value ignored. A level whose default is not among its sizes gets no
                    // star.
                    if ((*s)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
                        line += "*";
                    }
                }
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(ControllerReadTest, FixedListMatrixOfAControllerMatchingNoRule)
{
    StandIn::Controller& c = Add(kPlainModel);
    Identify(c)[118 + 1] = 0x14;  // RAID 50 and 60 enabled: not what the fixed list follows
    // These bits bring in RAID 6, and the bit at offset 184 below brings in RAID 50 and, with dual
    // parity, RAID 60.
    Identify(c)[117] = 0xC0;      // dual parity
    Identify(c)[184] = 0x10;      // multiple parity groups
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    // Without a stripe rule the sizes are fixed by kind of level: up to 512 with a default of 256
    // for levels without parity, and up to 128 with a default of 32 for those with it.
    const std::vector<std::string> expected = {
        "ATTR_VALUE_RAID_0: 16 32 64 128 256* 512",  "ATTR_VALUE_RAID_1: 16 32 64 128 256* 512",
        "ATTR_VALUE_RAID_10: 16 32 64 128 256* 512", "ATTR_VALUE_RAID_5: 16 32* 64 128",
        "ATTR_VALUE_RAID_6: 16 32* 64 128",          "ATTR_VALUE_RAID_50: 16 32* 64 128",
        "ATTR_VALUE_RAID_60: 16 32* 64 128"};
    // Asks through the operation's own interface, where the tests below call the builder directly.
    Operations::ReadArrayControllerInfo operation;
    EXPECT_EQ(Matrix(operation.GetCapability(controller)), expected);
}

TEST_F(ControllerReadTest, ReportedLimitBelowTheGroupDefaultMarksNoDefault)
{
    StandIn::Controller& c = Add(kRuleModel);
    // 256 limits the levels without parity and 1024 those with it. The group default is 512 for
    // both, so it drops out of the RAID 0 list and leaves no star there, while RAID 5 keeps it and
    // goes on to 1024.
    Put(Identify(c), 228, 256, 2);
    Put(Identify(c), 230, 1024, 2);
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    const std::vector<std::string> matrix = Matrix(Operations::BuildControllerRaidCapabilities(controller));
    ASSERT_GE(matrix.size(), 4u);
    EXPECT_EQ(matrix[0], "ATTR_VALUE_RAID_0: 16 32 64 128 256");
    EXPECT_EQ(matrix[3], "ATTR_VALUE_RAID_5: 16 32 64 128 256 512* 1024");
}

TEST_F(ControllerReadTest, NoParityLevelWithoutRaid5)
{
    StandIn::Controller& c = Add(kPlainModel);
    // 0x11 is 0x10 for the parity groups and 0x01 for no RAID 5. The second takes precedence: dual
    // parity and parity groups are announced, yet only the three levels without parity remain.
    Identify(c)[184] = 0x11;  // RAID 5 not supported, though parity groups are
    Identify(c)[117] = 0xC0;
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    const std::vector<std::string> matrix = Matrix(Operations::BuildControllerRaidCapabilities(controller));
    ASSERT_EQ(matrix.size(), 3u);
    EXPECT_EQ(matrix[2].substr(0, 19), "ATTR_VALUE_RAID_10:");
}

// ---- Identity and encryption -----------------------------------------------------------

TEST_F(ControllerReadTest, IdentityFlagsAndEncryptionGroup)
{
    StandIn::Controller& c = Add();
    Bytes& id = Identify(c);
    // 0xFF hands over to the 16-bit count at offset 154. That is zero here, so the published count
    // is 0 and not 255.
    id[0] = 0xFF;
    Put(id, 154, 0, 2);
    // A lower-case letter is not accepted as a hardware revision and is published as unknown.
    id[40] = 'a';
    id[126] = 0x01;                     // encryption supported
    // The word comes to 0x01300001. It is part of the identify answer, so what is derived from it
    // does not depend on command 0x1E.
    Put(id, 282, (3u << 20) | (1u << 24) | 1u, 4);
    Bytes encryption(512, 0);
    Put(encryption, 0, 0xA005, 2);     // boot password word, and one role in the password answer
    // Answers are stored by command byte alone, so the same bytes serve each 0x1E request,
    // whichever part of the encryption data it asks for.
    c.answers[0x1E] = encryption;
    Common::shared_ptr<Core::Device> controller = Read();
    ASSERT_TRUE(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "0");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_HARDWARE_REVISION"), "ATTR_VALUE_HARDWARE_REVISION_UNKNOWN");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ENCRYPTION_REASON_RTF"), "ATTR_VALUE_ENCRYPTION_REASON_RTF_CACHE_MODULE_CHANGED");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED"), "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_FALSE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET"), "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE");
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED"), "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE");
    // 10 is the top four bits of the word 0xA005.
    EXPECT_EQ(Attr(controller, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS"), "10");
    // Encryption sense failures never reach the read's result.
    StandIn::controllers()[0].answers.erase(0x1E);
    // Reads the same device again, now with 0x1E failing. The boot password attribute from the
    // first read must be gone and not linger as an old value, while the reason taken from identify
    // is still published.
    result = Perform<Operations::ReadArrayControllerInfo>(controller);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET"));
    EXPECT_TRUE(controller->HasAttribute("ATTR_NAME_ENCRYPTION_REASON_RTF"));
}

} // namespace

}  // namespace ControllerReadTestFile
