// The entry functions, the root's own operations and driver loading.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "driver/log/my_log.h"
#include "driver/marshal/marshal.h"
#include "stand_ins.h"

namespace EntryPointsTestFile {

namespace {

using StandIn::DriverFixture;

// The version has 8 characters and needs 9 bytes with its terminating NUL, so 9 is the smallest
// size that succeeds and 8 already fails.
TEST(DexmoVersion, WritesTheVersionWhenTheBufferHoldsIt) {
    char text[32];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(DexmoGetVersion(text, 32), 1);
    EXPECT_STREQ(text, "7.0.22.0");
    EXPECT_EQ(DexmoGetVersion(text, 9), 1);

    char small[8];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(DexmoGetVersion(small, 8), 0);
    EXPECT_EQ(DexmoGetVersion(small, 6), 0);
    // A refused call leaves the buffer as it was; the fill character is still in place.
    EXPECT_EQ(small[0], 'x');
}

// The third argument picks the direction: 0 copies the switch into the value, 1 sets the switch
// from it. An unknown switch number leaves the caller's value alone.
TEST(DexmoRescan, OnlySwitchOneExists) {
    std::uint32_t value = 7;
    EXPECT_EQ(DexmoRescanSwitch(2, &value, 0), kDXSErrUnsupported);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(DexmoRescanSwitch(1, &value, 0), kDXSInfoNoErr);
    EXPECT_EQ(value, 1u);  // on from the start

    // A value other than 1 can switch it off: 5 is written here and 0 is read back.
    std::uint32_t off = 5;
    EXPECT_EQ(DexmoRescanSwitch(1, &off, 1), kDXSInfoNoErr);
    EXPECT_EQ(DexmoRescanSwitch(1, &value, 0), kDXSInfoNoErr);
    EXPECT_EQ(value, 0u);
    // Switched on again, which also leaves the process in the state the first read of this test
    // expects.
    std::uint32_t on = 1;
    EXPECT_EQ(DexmoRescanSwitch(1, &on, 1), kDXSInfoNoErr);
    EXPECT_EQ(DexmoRescanSwitch(1, &value, 0), kDXSInfoNoErr);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(DexmoRescanSwitch(1, nullptr, 0), kDXSErrInvalidParameter);
}

TEST(DexmoRomVariables, NeverAvailable) {
    EXPECT_EQ(DexmoRomVariablesAvailable(), kDXSErrUnsupported);
    EXPECT_EQ(DexmoRomVariablesAvailable(), kDXSErrUnsupported);
}

// With no constructors for the operating-system object DexmoOpen fails, and a null handle, which
// otherwise names the root, is refused because there is no root to name.
TEST(DexmoWithoutOperatingSystem, NoRootCanBeBuilt) {
    StandIn::reset();
    OperatingSystem::setOsConstructors(nullptr, nullptr);
    EXPECT_EQ(DexmoOpen(), kDXSErrGeneral);
    std::uint32_t size = 12;
    _DEXMO_OBJECT_INFO info;
    EXPECT_EQ(DexmoRead(nullptr, DX_READ_OBJECT_INFO, 0, &info, &size), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoClose(nullptr), kDXSErrInvalidHandle);
    StandIn::reset();
}

// Closing the null handle succeeds and a later open works again, with the root still listing its
// four class types.
TEST_F(DriverFixture, OpenBuildsTheRootOverTheOperatingSystemObject) {
    EXPECT_EQ(DexmoOpen(), kDXSInfoNoErr);
    ASSERT_NE(DexmoRoot::instance(), nullptr);
    EXPECT_NE(OperatingSystem::instance(), nullptr);
    EXPECT_EQ(DexmoClose(nullptr), kDXSInfoNoErr);
    EXPECT_EQ(DexmoOpen(), kDXSInfoNoErr);
    std::vector<std::uint32_t> expected = {DX_CLASS_FIBRE_CHANNEL, DX_CLASS_HOST_ARRAY, DX_CLASS_HOST_SCSI,
                                           DX_CLASS_HOST_NONKL};
    EXPECT_EQ(DexmoRoot::instance()->classTypes(), expected);
}

// The handle is a valid address that the driver never gave out, so each entry has to recognise its
// own handles before using one. The other arguments are plausible, which leaves the handle as the
// reason for the refusal.
TEST_F(DriverFixture, MadeUpHandlesAreRefusedByEveryEntry) {
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    int notAnObject = 0;
    DexmoHandle bogus = &notAnObject;
    DexmoHandle out = nullptr;
    std::uint8_t buffer[64] = {};
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(DexmoClose(bogus), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoOpenClass(bogus, 2, &out, 0, 0), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoGetChild(bogus, 2, 0, &out, 0, 0), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoRead(bogus, DX_READ_OBJECT_INFO, 0, buffer, &size), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoWrite(bogus, DX_WRITE_SET_REQUEST_TIMEOUT, 0, buffer, &size), kDXSErrInvalidHandle);
    EXPECT_EQ(DexmoRequest(bogus, DX_REQUEST_BMIC, 1, buffer, &size, nullptr, 0), kDXSErrInvalidHandle);
}

// The record is 12 bytes long. A size of 16 is reported as too large but the record is still
// filled in; 11 is refused as too small.
TEST_F(DriverFixture, RootObjectInformationBySize) {
    struct Case {
        std::uint32_t size;
        DexmoStatus result;
    } cases[] = {{12, kDXSInfoNoErr}, {16, kDXSInfoBufferTooLarge}, {11, kDXSInfoBufferTooSmall}};
    for (const Case& c : cases) {
        std::uint8_t buffer[16];
        // The root's words are all zero, so the buffer is filled with another value first to show
        // that the zeros were written by the read.
        std::memset(buffer, 0xEE, sizeof buffer);
        std::uint32_t size = c.size;
        EXPECT_EQ(DexmoRead(nullptr, DX_READ_OBJECT_INFO, 0, buffer, &size), c.result) << c.size;
        if (c.result != kDXSInfoBufferTooSmall) {
            for (int i = 0; i < 12; ++i) {
                EXPECT_EQ(buffer[i], 0) << c.size;
            }
        }
    }
    std::uint8_t buffer[8];
    std::uint32_t size = sizeof buffer;
    // The host device record is far longer than 8 bytes, yet the answer is unsupported and not too
    // small: for the root, an unknown read type outweighs the size.
    EXPECT_EQ(DexmoRead(nullptr, DX_READ_HOST_DEVICE_INFO, 0, buffer, &size), kDXSErrUnsupported);
}

TEST_F(DriverFixture, RootRequestsAndWrites) {
    std::uint8_t request[56] = {};
    std::uint32_t size = sizeof request;
    EXPECT_EQ(DexmoRequest(nullptr, DX_REQUEST_BMIC, 1, request, &size, nullptr, 0), kDXSErrUnsupported);

    // The ROM-variable request reaches the operating-system object's handler.
    char value[8];
    _DEXMO_ROM_VARIABLE_REQUEST rom = {"BOOT", value, sizeof value};
    // One byte less than the request record, which takes 24 bytes where pointers have 8: two
    // pointers, then the length with its padding.
    size = 23;
    EXPECT_EQ(DexmoRequest(nullptr, DX_REQUEST_ROM_VARIABLE, DX_ROM_VARIABLE_READ, &rom, &size, nullptr, 0),
              kDXSInfoBufferTooSmall);
    size = 24;
    EXPECT_EQ(DexmoRequest(nullptr, DX_REQUEST_ROM_VARIABLE, DX_ROM_VARIABLE_READ, &rom, &size, nullptr, 0),
              kDXSInfoNoErr);
    // The size field works both ways: it goes in as the capacity of value, 8, and comes back as
    // the length the handler reported, 5.
    EXPECT_EQ(rom.size, 5u);
    // A single entry shows that the 23-byte call was turned away before it reached the handler.
    EXPECT_EQ(StandIn::handlerLog().romSubCodes, std::vector<std::uint32_t>{DX_ROM_VARIABLE_READ});

    std::int32_t seconds = 30;
    size = 3;
    EXPECT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoBufferTooSmall);
    size = 4;
    EXPECT_EQ(DexmoWrite(nullptr, DX_WRITE_SET_REQUEST_TIMEOUT, 0, &seconds, &size), kDXSInfoNoErr);
    EXPECT_EQ(defaultRequestTimeout(), 30);
    EXPECT_EQ(DexmoWrite(nullptr, DX_WRITE_REGISTER_NEW_DISK, 0, request, &size), kDXSErrUnsupported);
}

// ---- Bypass variables --------------------------------------------------------------------

struct BypassCase {
    const char* variable;
    const char* value;
    // Class types expected to remain on the root, in the order classTypes() gives them.
    std::vector<std::uint32_t> classTypes;
};

// The rows fit a test of the first character alone: "1" and "1x" disable a back end, while "0",
// "yes" and "01" do not.
TEST_F(DriverFixture, BypassVariablesKeepTheirBackEndsFromLoading) {
    const std::vector<std::uint32_t> all = {1, 2, 3, 5};
    const BypassCase cases[] = {
        {"DEXMO_BYPASS_FIBRE", "1", {2, 3, 5}},  {"DEXMO_BYPASS_FIBRE", "0", all},
        {"DEXMO_BYPASS_FIBRE", "yes", all},      {"DEXMO_BYPASS_FIBRE", "1x", {2, 3, 5}},
        {"DEXMO_BYPASS_FIBRE", "01", all},       {"DEXMO_BYPASS_NONKL", "1", {1, 2, 3}},
        {"DEXMO_BYPASS_VARSK", "1", {1, 2, 5}},
    };
    for (const BypassCase& c : cases) {
        // The variable has to be in place before DexmoOpen, which loads the back ends while it
        // builds the root.
        setenv(c.variable, c.value, 1);
        ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
        EXPECT_EQ(DexmoRoot::instance()->classTypes(), c.classTypes) << c.variable << "=" << c.value;
        // Without the teardown the next pass would find this root, built under the previous
        // variable, instead of loading the back ends anew.
        DexmoRoot::teardown();
        unsetenv(c.variable);
    }
    setenv("DEXMO_BYPASS_FIBRE", "1", 1);
    setenv("DEXMO_BYPASS_NONKL", "1", 1);
    setenv("DEXMO_BYPASS_VARSK", "1", 1);
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    EXPECT_EQ(DexmoRoot::instance()->classTypes(), std::vector<std::uint32_t>{2});
    // Starts out non-null, so the check below proves that a failed open clears the caller's
    // handle.
    DexmoHandle out = &out;
    EXPECT_EQ(DexmoOpenClass(nullptr, DX_CLASS_FIBRE_CHANNEL, &out, 0, 0), kDXSErrUnsupported);
    EXPECT_EQ(out, nullptr);
}

// A back end that fails to load costs only its own class type, 5 here; the open itself still
// succeeds.
TEST_F(DriverFixture, AFailingDriverIsLeftOut) {
    StandIn::machine().nonKestrelLoads = false;
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    EXPECT_EQ(DexmoRoot::instance()->classTypes(), (std::vector<std::uint32_t>{1, 2, 3}));
}

// ---- Driver log ------------------------------------------------------------------------------
// The log's state is fixed at its first use in a process, so each case runs
// in a process of its own.

// The death-test child runs the test body again in a fresh process: it finds
// the parent's folder through the environment.
std::string makeTemporaryFolder(const char* variable) {
    if (const char* inherited = std::getenv(variable)) {
        return inherited;
    }
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/zrn-driver-log-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (folder == nullptr) {
        return "";
    }
    // Set before the death test starts, so that the child process inherits it and uses the same
    // folder.
    setenv(variable, folder, 1);
    return folder;
}

// A file that cannot be opened yields an empty string, so a missing log shows up as failed
// comparisons in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs in the death-test child and does not return. The exit code tells the parent what happened:
// 0 for a successful open, 1 for a failed one, 2 when the folder could not be entered.
void openRootIn(const std::string& folder, bool withLog) {
    if (chdir(folder.c_str()) != 0) {
        std::exit(2);
    }
    // The file's presence in the current directory is what turns logging on, so it has to exist
    // before the driver's first use of the log.
    if (withLog) {
        std::ofstream("dexmolog.txt") << "old content\n";
    }
    StandIn::install();
    StandIn::machine().nonKestrelLoads = false;
    setenv("DEXMO_BYPASS_FIBRE", "1", 1);
    // std::exit runs static destructors and atexit handlers, which _exit would skip; the parent
    // expects a closing line in the finished log.
    std::exit(DexmoOpen() == kDXSInfoNoErr ? 0 : 1);
}

TEST(DriverLog, LoaderLinesWhenTheFileExists) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = makeTemporaryFolder("ZRN_TEST_LOG_FOLDER_WITH");
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(openRootIn(folder, true), ::testing::ExitedWithCode(0), "");
    std::string log = readFile(folder + "/dexmolog.txt");

    EXPECT_EQ(log.find("old content"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this checks that the log
    // begins with the header.
    EXPECT_EQ(log.rfind("----- DXLOG Created: ", 0), 0u);
    EXPECT_NE(log.find("\n\nDexmoHub Version: 7.0.22.0\n\n"), std::string::npos);
    // The blocks follow the loading order: array, non-array, fibre, SAS. The child's set-up gives
    // one failed load and one bypass among the successes, and a bypassed back end gets its own
    // line in place of a load block.
    const char* expected =
        "\nDXLOG*66*  Discoverer attempted to load...    \n"
        "DXLOG*67*     Module: Array controller driver    \n"
        "DXLOG*68*     Result: Successful    \n"
        "\n"
        "\nDXLOG*66*  Discoverer attempted to load...    \n"
        "DXLOG*67*     Module: Non-array controller driver    \n"
        "DXLOG*68*     Result: Failed or driver unavailable    \n"
        "\n"
        "DXLOG*162*  DEXMO_BYPASS_FIBRE ev found! ... fibre support disabled.    \n"
        "\nDXLOG*66*  Discoverer attempted to load...    \n"
        "DXLOG*67*     Module: SAS adapter driver    \n"
        "DXLOG*68*     Result: Successful    \n"
        "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    std::size_t end = log.find("\n\n\n----- DXLOG Ended: ");
    EXPECT_NE(end, std::string::npos) << log;
    // Guards the substr below: with fewer than 2 characters, size() - 2 would wrap around to a
    // huge position.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
    // The file goes first because rmdir removes only empty directories.
    unlink((folder + "/dexmolog.txt").c_str());
    rmdir(folder.c_str());
    // Otherwise a repeated run in this process would be handed the folder that was just removed.
    unsetenv("ZRN_TEST_LOG_FOLDER_WITH");
}

TEST(DriverLog, NoFileAppearsWithoutOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder = makeTemporaryFolder("ZRN_TEST_LOG_FOLDER_WITHOUT");
    ASSERT_FALSE(folder.empty());
    EXPECT_EXIT(openRootIn(folder, false), ::testing::ExitedWithCode(0), "");
    // access returns 0 for an existing file, so a non-zero result means that opening the driver
    // created none.
    EXPECT_NE(access((folder + "/dexmolog.txt").c_str(), F_OK), 0);
    rmdir(folder.c_str());
    unsetenv("ZRN_TEST_LOG_FOLDER_WITHOUT");
}

}  // namespace

}  // namespace EntryPointsTestFile
