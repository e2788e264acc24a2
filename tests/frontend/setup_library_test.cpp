#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command/bmic/scsi_status.h"
#include "core/device/mod_root.h"
#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/controller_restriction.h"
#include "frontend/setup/library_setup.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"
#include "setup_test_devices.h"

namespace SetupLibraryTestFile {

using namespace SetupTest;
using Common::shared_ptr;

namespace {

// Joins type and operation into one text, so that a pair can be compared, searched and put into a
// set as a single value.
std::vector<std::string> Pairs(const OperationAllowList& list)
{
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < list.count; ++i) {
        pairs.push_back(std::string(list.pairs[i].type) + " " + list.pairs[i].operation);
    }
    return pairs;
}

bool Holds(const std::vector<std::string>& pairs, const std::string& type, const std::string& operation)
{
    // Callers pass the short names; the prefixes are added here to give the same form that Pairs
    // produces, with one space between the halves.
    const std::string wanted = "ATTR_VALUE_TYPE_" + type + " OPERATION_" + operation;
    for (const std::string& pair : pairs) {
        if (pair == wanted) return true;
    }
    return false;
}

} // namespace

TEST(SetupLibrary, AllowListsHoldTheirPairsOnce)
{
    const std::vector<std::string> minimal = Pairs(minimalOperationAllowList());
    const std::vector<std::string> full = Pairs(fullOperationAllowList());

    // The size is asserted first because front and back may not be called on an empty vector.
    ASSERT_EQ(minimal.size(), 12u);
    EXPECT_EQ(minimal.front(), "ATTR_VALUE_TYPE_MOD_ROOT OPERATION_WRITE_CACHE_SETTINGS");
    EXPECT_EQ(minimal.back(), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION");
    // A set drops duplicates, so equal sizes mean that no pair is listed twice.
    EXPECT_EQ(std::set<std::string>(full.begin(), full.end()).size(), full.size());
    EXPECT_EQ(full.size(), 102u);

    std::map<std::string, int> perType;
    for (std::size_t i = 0; i < fullOperationAllowList().count; ++i) {
        ++perType[fullOperationAllowList().pairs[i].type];
    }
    // The counts add up to the 102 pairs expected above; a pair moved to another type keeps the
    // total but fails here.
    const std::map<std::string, int> expected = {
        {"ATTR_VALUE_TYPE_MOD_ROOT", 5},         {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", 22},
        {"ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", 2}, {"ATTR_VALUE_TYPE_DRIVE_CAGE", 1},
        {"ATTR_VALUE_TYPE_ARRAY_CONTROLLER", 34}, {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", 17},
        {"ATTR_VALUE_TYPE_ARRAY", 17},           {"ATTR_VALUE_TYPE_PHYSICAL_DRIVE", 2},
        {"ATTR_VALUE_TYPE_INITIATOR", 2},
    };
    EXPECT_EQ(perType, expected);

    // Every minimal pair but the cache settings is also a full pair; a
    // capture never enables the cache settings.
    for (const std::string& pair : minimal) {
        // The search goes by operation name, so the exception covers the cache settings for
        // whatever type they are listed under.
        const bool cache = pair.find("OPERATION_WRITE_CACHE_SETTINGS") != std::string::npos;
        EXPECT_EQ(std::find(full.begin(), full.end(), pair) != full.end(), !cache) << pair;
    }
    // Samples of pairs that are easily mixed up: rekeying belongs to logical drives and
    // controllers but not to arrays, while creating a caching logical drive is listed for both
    // arrays and logical drives.
    EXPECT_TRUE(Holds(full, "LOGICAL_DRIVE", "WRITE_SET_ENCRYPTION_REKEY"));
    EXPECT_TRUE(Holds(full, "ARRAY_CONTROLLER", "WRITE_SET_ENCRYPTION_REKEY"));
    EXPECT_FALSE(Holds(full, "ARRAY", "WRITE_SET_ENCRYPTION_REKEY"));
    EXPECT_FALSE(Holds(full, "ARRAY", "WRITE_HEAL_ARRAY"));
    EXPECT_TRUE(Holds(full, "ARRAY", "WRITE_CREATE_CACHING_LOGICAL_DRIVE"));
    EXPECT_TRUE(Holds(full, "LOGICAL_DRIVE", "WRITE_CREATE_CACHING_LOGICAL_DRIVE"));
    EXPECT_TRUE(Holds(full, "ARRAY_CONTROLLER", "WRITE_SET_SPARE_MODE"));
}

namespace {

// Operations of the modules that have not landed yet stand in for them: the
// test registers them under the real type names, as a module's registration
// group will.
const char* const STAND_IN_NAMES[] = {
    "OPERATION_WRITE_CACHE_SETTINGS",               // 0
    "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY", // 1
    "OPERATION_WRITE_SET_CAPABILITY_MASK",          // 2
    "OPERATION_DISCOVER_HOST_BUS_ADAPTERS",         // 3
    "OPERATION_READ_ARRAY_CONTROLLER_INFO",         // 4
    "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION", // 5
    "OPERATION_DISCOVER_ARRAYS",                    // 6
    "OPERATION_WRITE_CREATE_ARRAY",                 // 7
    "OPERATION_WRITE_HEAL_ARRAY",                   // 8
    "OPERATION_WRITE_CREATE_LOGICAL_DRIVE",         // 9
    "OPERATION_WRITE_DELETE_ARRAY",                 // 10
};

// What the root's stand-in writes were given, in order.
std::vector<Arguments>& RootWrites()
{
    static std::vector<Arguments> writes;
    return writes;
}

// The index is a template parameter because a creator is made from a type alone: each name needs a
// class of its own that can be constructed without arguments.
template <int Index>
class RootStandIn : public Core::DeviceOperation, public Schema::VisitorModRoot {
public:
    using Core::DeviceOperation::Visit;
    RootStandIn() : Core::DeviceOperation(7) {}
    Common::string GetName() const override { return STAND_IN_NAMES[Index]; }
    std::int32_t GetKind() const override { return KIND_WRITE; }
    Core::OperationReturn Visit(Schema::ModRoot&) override
    {
        Arguments arguments = ArgumentsOf(*this);
        // The operation's name goes in front of its arguments, so that one log shows both what was
        // written and in which order the operations ran.
        arguments.insert(arguments.begin(), {"operation", STAND_IN_NAMES[Index]});
        RootWrites().push_back(arguments);
        return Success();
    }
};

// Tags of the two node types that take the place of controllers and arrays. Each is a separate
// instantiation with its own operation list.
const int CONTROLLER = 154;
const int ARRAY = 155;

template <int Tag, int Index>
class StandIn : public TestTree::Operation<Tag> {
public:
    // The base class takes the name as a constructor argument, so a lookup by index is enough here
    // and no method has to be overridden.
    StandIn() : TestTree::Operation<Tag>(STAND_IN_NAMES[Index], Core::DeviceOperation::KIND_WRITE, 7) {}
};

// Ties the list to the device type and then adds a creator for one operation. Nothing enters the
// list at this point; that happens when the operation is enabled.
template <class T>
void Register(const char* type, Core::OperationList& list)
{
    RegisterOperationRegistry(type, &list);
    RegisterOperationCreator(type, new DeviceOperationCreator<T>());
}

// Has to run before the set-up functions, which can enable only what has a creator. Afterwards the
// lists are still empty, which lets the scenarios see exactly what each set enables.
void RegisterStandIns()
{
    Core::OperationList& root = DeviceOperationRegistry<Schema::ModRoot>::List();
    Core::OperationList& controller = TestTree::Node<CONTROLLER>::List();
    Core::OperationList& array = TestTree::Node<ARRAY>::List();
    const char* const rootType = "ATTR_VALUE_TYPE_MOD_ROOT";
    const char* const controllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
    Register<RootStandIn<0>>(rootType, root);
    Register<RootStandIn<1>>(rootType, root);
    Register<RootStandIn<2>>(rootType, root);
    Register<RootStandIn<3>>(rootType, root);
    // The cache group's creator of the name serves the controller too.
    RegisterOperationCreator(controllerType, new DeviceOperationCreator<RootStandIn<0>>());
    // The controller's list is registered separately because the creator just above it was added
    // without going through Register.
    RegisterOperationRegistry(controllerType, &controller);
    Register<StandIn<CONTROLLER, 4>>(controllerType, controller);
    Register<StandIn<CONTROLLER, 5>>(controllerType, controller);
    Register<StandIn<CONTROLLER, 6>>(controllerType, controller);
    Register<StandIn<CONTROLLER, 7>>(controllerType, controller);
    // Has a creator like its neighbours but is expected in neither set, so its absence from the
    // lists shows that the allow list decides and not the registration.
    Register<StandIn<CONTROLLER, 8>>(controllerType, controller);
    Register<StandIn<ARRAY, 9>>("ATTR_VALUE_TYPE_ARRAY", array);
}

// Keeps the order of the list, so comparisons against it also check the order in which operations
// were enabled.
std::vector<std::string> NamesOf(Core::OperationList& list)
{
    std::vector<std::string> names;
    for (Core::OperationList::iterator it = list.begin(); it != list.end(); ++it) {
        names.push_back(TestTree::Text((*it)->Name()));
    }
    return names;
}

// Collects what differs; the checks run in a process of their own, because
// the set-up happens once per process.
class Checks {
public:
    // Only notes the difference and carries on, so that one run of the child process can report
    // several failures.
    template <class A, class B>
    void equal(const A& actual, const B& expected, const char* what)
    {
        if (!(actual == expected)) {
            m_out << what << " differs\n";
        }
    }
    void truth(bool value, const char* what)
    {
        if (!value) {
            m_out << what << " does not hold\n";
        }
    }
    // Ends the process, since the scenarios must not return into the test. The collected text goes
    // to standard error, and the exit code is 0 only if nothing was collected, which is what the
    // tests at the end expect.
    [[noreturn]] void finish()
    {
        std::cerr << m_out.str();
        std::exit(m_out.str().empty() ? 0 : 1);
    }

private:
    std::ostringstream m_out;
};

typedef std::vector<std::string> Names;

// The path of an input run: the minimal set first, the full set once controllers are matched, then
// the scripting root and its writes. Each stage builds on the state the one before left behind.
[[noreturn]] void InputRunThenMatching()
{
    Checks check;
    RegisterStandIns();
    Core::OperationList& root = DeviceOperationRegistry<Schema::ModRoot>::List();
    Core::OperationList& controller = TestTree::Node<CONTROLLER>::List();
    Core::OperationList& array = TestTree::Node<ARRAY>::List();

    // Three operations each are enabled for the root and the controller. The host bus adapter
    // discovery and the array operations have creators too, but stay out until the full set.
    registerMinimalOperationSet();
    check.equal(NamesOf(root),
                Names{"OPERATION_WRITE_CACHE_SETTINGS", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY",
                      "OPERATION_WRITE_SET_CAPABILITY_MASK"},
                "root operations of the minimal set");
    check.equal(NamesOf(controller),
                Names{"OPERATION_WRITE_CACHE_SETTINGS", "OPERATION_READ_ARRAY_CONTROLLER_INFO",
                      "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION"},
                "controller operations of the minimal set");
    check.truth(array.empty(), "no array operation before matching");
    check.truth(CacheOperationsRegistered() && DiscoveryOperationsRegistered() && PresentationOperationsRegistered(),
                "minimal groups registered");
    // Taken between the two calls, because after the full set these groups are registered as well.
    check.truth(!WriteOperationsRegistered() && !FirmwareOperationsRegistered(), "write groups wait for matching");

    registerFullOperationSet();
    // The three operations of the minimal set keep their places and appear once, although the full
    // list names the two reads again. The new ones are added behind them.
    check.equal(NamesOf(controller),
                Names{"OPERATION_WRITE_CACHE_SETTINGS", "OPERATION_READ_ARRAY_CONTROLLER_INFO",
                      "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION", "OPERATION_DISCOVER_ARRAYS",
                      "OPERATION_WRITE_CREATE_ARRAY"},
                "controller operations after matching");
    check.equal(NamesOf(root).back(), std::string("OPERATION_DISCOVER_HOST_BUS_ADAPTERS"), "root discovers adapters");
    check.equal(NamesOf(array), Names{"OPERATION_WRITE_CREATE_LOGICAL_DRIVE"}, "array operations after matching");
    check.truth(WriteOperationsRegistered() && FirmwareOperationsRegistered(), "all groups registered");

    // A second call returns at once: a pair registered since stays off.
    RegisterOperationCreator("ATTR_VALUE_TYPE_ARRAY", new DeviceOperationCreator<StandIn<ARRAY, 10>>());
    registerFullOperationSet();
    check.equal(NamesOf(array), Names{"OPERATION_WRITE_CREATE_LOGICAL_DRIVE"}, "array operations after a second call");

    // The scripting root: a refreshed copy of the library's root.
    ZRNSSL_PRIVATE::_ScriptingGlobals::createRoot(true);
    ZRNSSL_PRIVATE::_ScriptingGlobals& globals = ZRNSSL_PRIVATE::scriptingGlobals();
    shared_ptr<Core::Device> libraryRoot = Core::DeviceFactory().CreateRoot();
    check.truth(static_cast<bool>(globals.root), "scripting root made");
    // The checks that follow dereference the root. finish does not return, so a missing root is
    // reported and does not crash the process.
    if (!globals.root) {
        check.finish();
    }
    // A different object with the same unique id: writes go to the copy, while its path still
    // reads as the library's root.
    check.truth(globals.root.get() != libraryRoot.get(), "scripting root is a copy");
    check.equal(std::string(globals.root->GetUniqueId().c_str()), std::string(libraryRoot->GetUniqueId().c_str()),
                "the copy keeps the root's path");
    check.truth(globals.offline, "offline kept");
    check.truth(globals.root->HasOperation("OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"), "copy offers its writes");
    // The address is kept to tell whether the second call replaced the root. Its argument differs
    // on purpose: neither the root nor the offline flag may change.
    Core::Device* first = globals.root.get();
    ZRNSSL_PRIVATE::_ScriptingGlobals::createRoot(false);
    check.truth(globals.root.get() == first && globals.offline, "the root is made once");

    // Starts an empty log, so that the comparison below covers just the three calls that follow.
    RootWrites().clear();
    restrictControllerDiscovery(globals.root);
    setOfflineCapabilityMask(globals.root);
    setScriptingCapabilityMask(globals.root);
    // The expected discovery write: the log's own name entry, then the mask type, then the allowed
    // names in table order.
    Arguments allowed{{"operation", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY"},
                      {"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"}};
    for (std::size_t i = 0; i < ALLOWED_CONTROLLER_NAME_COUNT; ++i) {
        allowed.emplace_back("ATTR_NAME_CONTROLLER_NAME", ALLOWED_CONTROLLER_NAMES[i]);
    }
    // The order follows the calls above: discovery, offline mask, scripting mask. Both masks go
    // through the same operation and differ only in their argument.
    const std::vector<Arguments> writes = {
        allowed,
        {{"operation", "OPERATION_WRITE_SET_CAPABILITY_MASK"},
         {"ATTR_NAME_CAPABILITY_MASK_OFFLINE", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE"}},
        {{"operation", "OPERATION_WRITE_SET_CAPABILITY_MASK"},
         {"ATTR_NAME_CAPABILITY_MASK_ZRN_SCRIPTING", "ATTR_VALUE_CAPABILITY_MASK_ZRN_SCRIPTING_ENABLE"}},
    };
    check.equal(RootWrites(), writes, "writes performed on the scripting root");
    check.finish();
}

// A capture has no matching stage, so the set-up is one call that enables the full set straight
// away, without the cache settings.
[[noreturn]] void CaptureRun()
{
    Checks check;
    RegisterStandIns();
    RootWrites().clear();
    // The first argument asks for a capture, the second for an online run; the root that comes
    // back is the one held in the scripting globals.
    shared_ptr<Core::Device> root = setUpLibrary(true, false);
    check.truth(root && root.get() == ZRNSSL_PRIVATE::scriptingGlobals().root.get(), "the scripting root comes back");
    check.truth(!ZRNSSL_PRIVATE::scriptingGlobals().offline, "online run");
    // Only the discovery restriction is written in this run, although the capability mask
    // operation is enabled on the root too.
    check.equal(RootWrites().size(), 1u, "one write on the root");
    // The name entry and the mask type make 2, and the 34 allowed names bring the total to 36.
    check.truth(!RootWrites().empty() && RootWrites()[0].size() == 2 + ALLOWED_CONTROLLER_NAME_COUNT,
                "the allowed families went to the root");
    check.equal(NamesOf(DeviceOperationRegistry<Schema::ModRoot>::List()),
                Names{"OPERATION_DISCOVER_HOST_BUS_ADAPTERS", "OPERATION_WRITE_ALLOWED_CONTROLLER_DISCOVERY",
                      "OPERATION_WRITE_SET_CAPABILITY_MASK"},
                "root operations of a capture");
    // The same controller operations as after matching, minus the cache settings, but in another
    // order: with no minimal set before it, the presentation read comes last.
    check.equal(NamesOf(TestTree::Node<CONTROLLER>::List()),
                Names{"OPERATION_READ_ARRAY_CONTROLLER_INFO", "OPERATION_DISCOVER_ARRAYS",
                      "OPERATION_WRITE_CREATE_ARRAY", "OPERATION_READ_ARRAY_CONTROLLER_PRESENTATION"},
                "controller operations of a capture");
    check.truth(!CacheOperationsRegistered(), "a capture does not register the cache group");
    check.finish();
}

// The command cache's own classes, with no stand-ins: the minimal set
// registers them and enables cache settings on root, storage systems and
// controllers; the other cache operations exist but are never enabled.
[[noreturn]] void CacheGroupOfTheMinimalSet()
{
    Checks check;
    registerMinimalOperationSet();
    check.truth(CacheOperationsRegistered(), "cache group ran");
    const Names settings{"OPERATION_WRITE_CACHE_SETTINGS"};
    check.equal(NamesOf(DeviceOperationRegistry<Schema::ModRoot>::List()), settings, "root offers cache settings");
    check.equal(NamesOf(DeviceOperationRegistry<Schema::StorageSystem>::List()), settings,
                "storage system offers cache settings");
    check.equal(NamesOf(DeviceOperationRegistry<Schema::ArrayController>::List()), settings,
                "controller offers cache settings");
    // Registered, so enabling works; nothing of the front end enables it.
    EnableOperation("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", "OPERATION_WRITE_TRANSACTION_SETTINGS");
    check.equal(NamesOf(DeviceOperationRegistry<Schema::ArrayController>::List()).size(), 2u,
                "transaction options registered for controllers");
    check.finish();
}

// A command outcome as the command layer records it.
class Outcome : public SCSIStatus {
public:
    // Builds a command that reached the device and was answered with a check condition. Status and
    // sense key are the same for each case, so the additional sense code alone decides which row
    // matches.
    static Outcome checkCondition(std::uint8_t asc)
    {
        Outcome outcome;
        outcome.m_commandStatus = 1;
        outcome.m_scsiStatus = 2;
        outcome.m_senseKey = 5;
        outcome.m_asc = asc;
        return outcome;
    }
    // The command never reached a device, so there is no SCSI status to map and the driver's
    // result has to select the text.
    static Outcome undelivered(std::uint32_t driverResult)
    {
        Outcome outcome;
        outcome.m_delivered = false;
        outcome.m_driverResult = driverResult;
        return outcome;
    }
};

struct MappingCase {
    Outcome outcome;
    const char* minimal;  // after the minimal set (an input run before matching)
    const char* full;     // after the full set
};

// The set-up's own status rows: the invalid-field rows and the driver codes
// come with the first registration, the flash-error row with the full set.
[[noreturn]] void StatusRowsOfTheSetUp()
{
    Checks check;
    // Sense code 0x2C is the row whose text changes between the two sets. 0x20 has no row in
    // either and stays at the general failure, which guards against a mapping that matches too
    // much.
    const MappingCase cases[] = {
        {Outcome::checkCondition(0x24), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB", "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"},
        {Outcome::checkCondition(0x26), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST",
         "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"},
        {Outcome::checkCondition(0x2C), "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR"},
        {Outcome::checkCondition(0x20), "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_STATUS_FAILURE"},
        {Outcome::undelivered(0x8000000D), "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_OVERRUN",
         "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_OVERRUN"},
        {Outcome::undelivered(0x8000000C), "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_UNDERRUN",
         "ATTR_VALUE_STATUS_LOW_LEVEL_BUFFER_UNDERRUN"},
        {Outcome::undelivered(0x80000006), "ATTR_VALUE_STATUS_COMMUNICATION_ERROR",
         "ATTR_VALUE_STATUS_COMMUNICATION_ERROR"},
    };
    // Has to come before the first registration; it proves that the rows are added by the set-up
    // and were not there already.
    check.equal(std::string(cases[0].outcome.mappedStatus()), std::string("ATTR_VALUE_STATUS_FAILURE"),
                "no invalid-field row before the set-up");
    registerMinimalOperationSet();
    for (const MappingCase& c : cases) {
        // The expected text doubles as the label, so a failure names the status that was missed.
        check.equal(std::string(c.outcome.mappedStatus()), std::string(c.minimal), c.minimal);
    }
    registerFullOperationSet();
    // Called twice on purpose: the mappings have to read the same after a repeated set-up.
    registerFullOperationSet();
    for (const MappingCase& c : cases) {
        check.equal(std::string(c.outcome.mappedStatus()), std::string(c.full), c.full);
    }
    check.finish();
}

// A module whose rows were refused makes the capture fail with an error that
// names the library set-up, before any device is touched.
[[noreturn]] void RefusedAttachFailsTheCapture()
{
    Checks check;
    // Names of this process's own: a second copy of the suite may run beside it.
    const std::string folder = ::testing::TempDir() + std::to_string(::getpid()) + "-";
    // A null row table makes the write group count as refused. It has to be attached before the
    // capture starts, since the set-up looks at it from there.
    AttachRegistrationRows(REGISTRATION_GROUP_WRITE, nullptr);
    {
        // The reporter is declared outside the inner block because the capture works with it and
        // must end first; the entries are read after that.
        ErrorReporter reporter(Common::string((folder + "refused-error.ini").c_str()));
        {
            ConfigCapture capture(Common::string((folder + "refused.ini").c_str()), true, false, false, reporter);
            capture.buildControllerList();
            check.truth(capture.failed(), "the capture failed");
        }
        check.equal(reporter.entries().size(), 1u, "one entry");
        check.equal(reporter.lastErrorCode, 3002, "error 3002");
        // The entry is only looked at when there is one. The text checked for includes the count,
        // one refused group here.
        check.truth(!reporter.entries().empty() &&
                        std::string(reporter.entries()[0].detail.c_str()).find("Library set-up: 1 operation") !=
                            std::string::npos,
                    "the detail names the library set-up");
    }
    // The failure comes early enough that the globals are still without a root.
    check.truth(!ZRNSSL_PRIVATE::scriptingGlobals().root, "no scripting root was made");
    check.finish();
}

} // namespace

TEST(SetupLibrary, SetUpAppendsTheStatusMappings)
{
    // In the threadsafe style, GoogleTest starts the test program anew for the child. A plain fork
    // would inherit whatever set-up this process had already done, and these scenarios need it
    // untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern places no demand on the child's output; the exit code is the verdict, and
    // the differences written by finish help to explain a failure.
    EXPECT_EXIT(StatusRowsOfTheSetUp(), ::testing::ExitedWithCode(0), "");
}

TEST(SetupLibrary, ARefusedRegistrationFailsTheSetUpLoudly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code 0 here means that the child saw the capture fail as it should, not that the capture
    // succeeded.
    EXPECT_EXIT(RefusedAttachFailsTheCapture(), ::testing::ExitedWithCode(0), "");
}

TEST(SetupLibrary, InputRunEnablesControllerReadsFirstAndTheRestAfterMatching)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(InputRunThenMatching(), ::testing::ExitedWithCode(0), "");
}

// Needs a separate process from the input run, whose minimal set would already have enabled the
// cache settings.
TEST(SetupLibrary, CaptureRunNeverEnablesTheCacheSettings)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CaptureRun(), ::testing::ExitedWithCode(0), "");
}

TEST(SetupLibrary, MinimalSetRegistersTheCommandCacheOperations)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CacheGroupOfTheMinimalSet(), ::testing::ExitedWithCode(0), "");
}

}  // namespace SetupLibraryTestFile
