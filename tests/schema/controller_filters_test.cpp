// The controller status and feature filters, applied to devices of small
// hand-built trees.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "schema/storage/storage_system.h"
#include "tests/schema/schema_test_support.h"

namespace ControllerFiltersTestFile {

using namespace SchemaTest;

namespace {

// Builds a small device tree, changes attributes or deletion marks on it, and compares what a
// controller filter answers when applied to one of its devices. A tree holds a storage system with
// two controllers and one logical drive below the first, so a filter can be asked from above, at,
// or below a controller. Answer folds availability and refusal reason into one string, which lets
// tables list the expected outcome as text. Both controllers start with an OK status, so the
// status tests must first take away or overwrite what the builder set.
typedef Common::shared_ptr<Core::Device> DevicePtr;

// "available", or the reason given.
template <class F>
std::string Answer(const DevicePtr& device)
{
    // The filter is made anew for each question, so an earlier answer cannot influence a later
    // one. F therefore needs a default constructor.
    F filter;
    Core::FilterReturn answer = filter.Apply(device);
    if (answer.IsAvailable()) {
        // An available answer must not carry a leftover reason. EXPECT rather than ASSERT is
        // needed, because ASSERT returns without a value and does not compile in a function
        // returning a string.
        EXPECT_FALSE(answer.HasAttribute("ATTR_NAME_UNAVAILABLE_REASON"));
        return "available";
    }
    return text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

// A controller that can be marked stale, as a refresh that no longer finds it does.
class StaleableController : public Schema::ArrayController {
public:
    // Fixes the target at 1 and the limits at 64 logical and 256 physical drives; the key is what
    // distinguishes the controllers here.
    explicit StaleableController(const char* key) : Schema::ArrayController(nullptr, 1, 64, 256, key) {}
    void MarkDeleted() { SetDeleted(true); }
};

// The object is made as a StaleableController although the handle is a plain device pointer, and
// the downcasts to MarkDeleted rely on that. With ports set, bit 0x20 of identify byte 145 is on,
// which is the flag that UsesPorts reports.
DevicePtr Controller(const char* key, bool ports = false)
{
    Schema::ArrayController* controller = new StaleableController(key);
    _IDENTIFY_CONTROLLER identify;
    // Without the zeroing, the other identify bytes would hold whatever was on the stack and could
    // switch on unrelated controller flags.
    std::memset(&identify, 0, sizeof identify);
    identify.bytes[145] = ports ? 0x20 : 0x00;
    controller->SetIdentityFlags(identify);
    return DevicePtr(controller);
}

DevicePtr Drive(std::uint16_t number)
{
    return DevicePtr(new Schema::LogicalDrive(number, "", "", "", "", nullptr, 0, ""));
}

// Keeps a handle to each node, so that a test can ask at one level and change another without
// walking the tree.
struct Box {
    DevicePtr root;
    DevicePtr system;
    DevicePtr first;
    DevicePtr second;
    DevicePtr drive;  // below the first controller
};

// Adopt returns the device the tree really keeps, so its result is stored rather than the pointer
// passed in. The two keys must differ, since a controller with an equal key counts as the same
// device rediscovered.
Box TwoControllerBox()
{
    Box box;
    box.root = NewRoot();
    Schema::StorageSystem::ControllerEntry entry;
    box.system = Adopt(box.root, DevicePtr(new Schema::StorageSystem(entry, 32, 128, "S", "", "")));
    // Just this controller reports ports. The SAS feature test tells the two controllers apart by
    // that.
    box.first = Adopt(box.system, Controller("K1", true));
    box.second = Adopt(box.system, Controller("K2"));
    box.drive = Adopt(box.first, Drive(0));
    Set(box.first, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    Set(box.second, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    return box;
}

const char* const kOk = "ATTR_VALUE_STATUS_OK";
const char* const kNotPresent = "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT";

// The first controller stays OK in each case, so a refusal can come only from the second. A bad or
// missing status is excused when the controller is reported as not present, but not when it is
// locked up.
TEST(ControllerStatusFilter, EveryControllerOfTheDomainMustBeOk)
{
    struct Case {
        const char* status;  // null: absent
        const char* state;   // null: absent
        const char* answer;
    };
    const std::vector<Case> cases = {
        {kOk, nullptr, "available"},
        {"ATTR_VALUE_STATUS_NOT_OK", kNotPresent, "available"},
        {nullptr, kNotPresent, "available"},
        {"ATTR_VALUE_STATUS_NOT_OK", nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {nullptr, nullptr, "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
        {"ATTR_VALUE_STATUS_NOT_OK", "ATTR_VALUE_CONTROLLER_STATE_LOCKED_UP",
         "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK"},
    };
    for (const Case& c : cases) {
        Box box = TwoControllerBox();
        // The builder has already set OK here; without the removal, the cases with a null status
        // would test an OK controller instead of an absent status.
        box.second->RemoveAttribute("ATTR_NAME_STATUS");
        if (c.status != nullptr) {
            Set(box.second, "ATTR_NAME_STATUS", c.status);
        }
        if (c.state != nullptr) {
            Set(box.second, "ATTR_NAME_CONTROLLER_STATE", c.state);
        }
        SCOPED_TRACE(std::string(c.status ? c.status : "-") + " / " + (c.state ? c.state : "-"));
        // Applied below the first controller, the second one still counts.
        EXPECT_EQ(Answer<FilterControllerStatusNoEncryptionLockoutCheck>(box.drive), c.answer);
        // No case sets an encryption lock, so this filter must agree with the one that skips the
        // lock check, and asking from the system must agree with asking from the drive.
        EXPECT_EQ(Answer<FilterControllerStatus>(box.system), c.answer);
    }
}

TEST(ControllerStatusFilter, NoControllersMeansNotYetDiscovered)
{
    const std::string notYet = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED";
    Box box = TwoControllerBox();
    // The controllers remain in the tree and are merely marked, so the filters have to skip
    // deleted devices rather than find an empty child list.
    static_cast<StaleableController*>(box.first.get())->MarkDeleted();
    static_cast<StaleableController*>(box.second.get())->MarkDeleted();
    EXPECT_EQ(Answer<FilterControllerStatusNoEncryptionLockoutCheck>(box.system), notYet);
    EXPECT_EQ(Answer<FilterControllerStatusHBAMode>(box.system), notYet);
    EXPECT_EQ(Answer<FilterIsSSP2Controller>(box.system), notYet);
    // This filter has no separate answer for an undiscovered controller and gives its general
    // refusal.
    EXPECT_EQ(Answer<FilterIsHostModeController>(box.system), "ATTR_VALUE_UNAVAILABLE_REASON_HOST_MODES_NOT_SUPPORTED");

    // A device with no domain at all, and no device.
    DevicePtr alone = Drive(1);
    EXPECT_EQ(Answer<FilterControllerStatus>(alone), notYet);
    // An empty pointer is accepted input: the filter answers with a reason instead of
    // dereferencing it.
    EXPECT_EQ(Answer<FilterControllerStatusHBAMode>(DevicePtr()), notYet);
    EXPECT_EQ(Answer<FilterSASControllerFeatures>(DevicePtr()), "ATTR_VALUE_UNAVAILABLE_REASON_SAS_FEATURES_NOT_SUPPORTED");
}

TEST(ControllerStatusFilter, WalkStopsAtTheFirstFailure)
{
    Box box = TwoControllerBox();
    box.first->RemoveAttribute("ATTR_NAME_STATUS");
    Set(box.second, "ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE");
    Set(box.first, "ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_FALSE");
    EXPECT_EQ(Answer<FilterControllerStatusNoEncryptionLockoutCheck>(box.drive),
              "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
    // The second controller is in HBA mode: refused also below the first one.
    EXPECT_EQ(Answer<FilterControllerStatusHBAMode>(box.drive), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE");
    box.second->RemoveAttribute("ATTR_NAME_HBA_MODE_ENABLED");
    // The first controller still has no status, so this filter does not refuse for that. The
    // absent attribute on the second one counts the same as not being in HBA mode.
    EXPECT_EQ(Answer<FilterControllerStatusHBAMode>(box.drive), "available");
}

TEST(ControllerStatusFilter, EncryptionLockRefusesOnlyTheControllerItself)
{
    Box box = TwoControllerBox();
    Set(box.first, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE");
    EXPECT_EQ(Answer<FilterControllerStatus>(box.first), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED");
    EXPECT_EQ(Answer<FilterControllerStatus>(box.drive), "available");
    Set(box.second, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_FALSE");
    // The attribute being present is not enough to refuse, its value decides. The lock still set
    // on the first controller does not spill over to the second.
    EXPECT_EQ(Answer<FilterControllerStatus>(box.second), "available");
    // A status refusal keeps its own reason.
    box.first->RemoveAttribute("ATTR_NAME_STATUS");
    // The lock is still set as well, so with both causes present the status reason wins over the
    // encryption reason.
    EXPECT_EQ(Answer<FilterControllerStatus>(box.first), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
}

// The drive is refused although its parent has ports, because the search does not go upwards. The
// system is accepted because the search finds the first controller below it.
TEST(SASFeaturesFilter, LooksAtTheDeviceAndBelowOnly)
{
    Box box = TwoControllerBox();
    const std::string refused = "ATTR_VALUE_UNAVAILABLE_REASON_SAS_FEATURES_NOT_SUPPORTED";
    EXPECT_EQ(Answer<FilterSASControllerFeatures>(box.first), "available");
    EXPECT_EQ(Answer<FilterSASControllerFeatures>(box.system), "available");
    EXPECT_EQ(Answer<FilterSASControllerFeatures>(box.drive), refused);
    EXPECT_EQ(Answer<FilterSASControllerFeatures>(box.second), refused);
}

TEST(HostModeFilter, NamesVersionsAndTheStorageSystemName)
{
    struct Case {
        const char* systemName;  // null: absent
        const char* controllerName;
        const char* version;
        bool available;
    };
    // The version is compared as a number read from the front of the text: 2.15 passes and 2.14
    // does not, the trailing letter of 2.15b is ignored, " +3e0" reads as 3, and v3 has no leading
    // number. The 1.90 case guards against comparing the minor parts alone, where 90 would beat
    // 15. Version 0.1 passes for another controller name, so the limit depends on the name, while
    // a missing system name or version refuses.
    const std::vector<Case> cases = {
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "2.15", true},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "2.15b", true},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", " +3e0", true},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "2.14", false},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "2.1", false},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "1.90", false},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "v3", false},
        {"box", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", "0.1", true},
        {"ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA", "ATTR_VALUE_CONTROLLER_NAME_BALDORIN", "1.0", true},
        {nullptr, "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", "5.0", false},
        {"ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA", "ATTR_VALUE_CONTROLLER_NAME_BALDORIN", nullptr, false},
    };
    for (const Case& c : cases) {
        Box box = TwoControllerBox();
        // The system name sits on the storage system and the other two values on the controller,
        // while the question is asked at the drive, so the filter must collect them from two
        // levels above it.
        if (c.systemName != nullptr) {
            Set(box.system, "ATTR_NAME_STORAGE_SYSTEM_NAME", c.systemName);
        }
        Set(box.first, "ATTR_NAME_CONTROLLER_NAME", c.controllerName);
        if (c.version != nullptr) {
            Set(box.first, "ATTR_NAME_FIRMWARE_VERSION", c.version);
        }
        SCOPED_TRACE(std::string(c.controllerName) + " " + (c.version ? c.version : "-"));
        EXPECT_EQ(Answer<FilterIsHostModeController>(box.drive),
                  c.available ? "available" : "ATTR_VALUE_UNAVAILABLE_REASON_HOST_MODES_NOT_SUPPORTED");
    }
}

TEST(SSP2Filter, OnlyListedNamesOrNoNameAtAll)
{
    struct Case {
        const char* name;  // null: absent
        const char* answer;
    };
    // A missing name passes while an unlisted one is refused, so absent and unknown must not be
    // treated alike.
    const std::vector<Case> cases = {
        {nullptr, "available"},
        {"ATTR_VALUE_CONTROLLER_NAME_HESTRIM_CL", "available"},
        {"ATTR_VALUE_CONTROLLER_NAME_BALDORIN", "available"},
        {"ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL", "available"},
        {"ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS", "available"},
        {"ATTR_VALUE_CONTROLLER_NAME_PRELLIQ", "ATTR_VALUE_UNAVAILABLE_REASON_SSP_NOT_SUPPORTED"},
    };
    for (const Case& c : cases) {
        Box box = TwoControllerBox();
        if (c.name != nullptr) {
            Set(box.first, "ATTR_NAME_CONTROLLER_NAME", c.name);
        }
        // Only the first controller of the domain is asked.
        Set(box.second, "ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_PRELLIQ");
        EXPECT_EQ(Answer<FilterIsSSP2Controller>(box.drive), c.answer) << (c.name ? c.name : "-");
    }
}

} // namespace

}  // namespace ControllerFiltersTestFile
