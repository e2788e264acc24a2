/*
 * Checks the text an error reporter leaves in its file and the state it keeps while recording. The
 * file tests hand a recording function to a helper, which runs it on a fresh reporter, destroys
 * the reporter and returns the file's content for comparison as a whole. The other tests look at a
 * live reporter's flags and last error code, or at the static conversion of reason names into
 * text.
 */
#include "frontend/script/error_reporter.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace ErrorReporterTestFile {

namespace {

// Records through a reporter on a scratch error file and answers the file.
std::string errorFileAfter(const std::function<void(ErrorReporter&)>& record) {
    ScratchFolder folder;
    const std::string path = folder.file("error.ini");
    {
        // The inner scope destroys the reporter before the file is read, so text written as late
        // as its destructor is included.
        ErrorReporter reporter(path.c_str());
        record(reporter);
    }
    return fileExists(path) ? readFile(path) : std::string("<no file>");
}

TEST(ErrorReporterTest, WritesOneLinePerEntryInRecordedOrder) {
    struct Case {
        const char* name;
        std::function<void(ErrorReporter&)> record;
        const char* expected;
    };
    // Messages come from the code and details from the caller, joined without a separator. That is
    // why the details bring their own leading blank or comma, and why the unknown code 1234 leaves
    // just ", d" after the number.
    const Case cases[] = {
        {"error with detail", [](ErrorReporter& r) { r.error(2819, " \"X\". Controller not found."); },
         "ERROR: (2819) Invalid Controller \"X\". Controller not found.\n"},
        {"warning at a line", [](ErrorReporter& r) { r.warningAtLine(4004, 12, ""); },
         "Warning: (4004) Using Repeat function Line = 12\n"},
        {"controller context, then cleared",
         [](ErrorReporter& r) {
             // With a slot set, the entry ends in a tab and the controller's name. An empty first
             // argument removes that suffix, although the second is still M1.
             r.setControllerContext("SLOT 3", "M1");
             r.error(2838, ", x");
             r.setControllerContext("", "M1");
             r.warning(4001, "");
         },
         "ERROR: (2838) Cannot create Logical Drive, x\tController ZX M1, SLOT 3\n"
         "Warning: (4001) Clear configuration command warning - configuration is already cleared\n"},
        {"message spanning three lines", [](ErrorReporter& r) { r.error(3033, ""); },
         "ERROR: (3033) This controller has been configured with a more recent version of software.\n"
         "To prevent data loss, configuration changes to this controller are not allowed.\n"
         "Please upgrade to the latest version to be able to continue to configure this controller.\n"},
        {"trailing blank of the instance message kept", [](ErrorReporter& r) { r.error(3027, ""); },
         "ERROR: (3027) Another instance of ZRN is already running (possibly a service). Please terminate the ZRN "
         "application before running the ZRN scripting. \n"},
        {"unknown code has an empty message", [](ErrorReporter& r) { r.error(1234, ", d"); },
         "ERROR: (1234) , d\n"},
        {"nothing recorded leaves no file", [](ErrorReporter&) {}, "<no file>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorFileAfter(c.record), c.expected) << c.name;
    }
}

TEST(ErrorReporterTest, LongDetailIsWrittenWhole) {
    // Far longer than an ordinary message, so a fixed-size buffer on the way to the file would
    // show up as a cut or damaged line.
    const std::string detail(20000, 'x');
    EXPECT_EQ(errorFileAfter([&](ErrorReporter& r) { r.error(3001, detail.c_str()); }),
              "ERROR: (3001) Invalid Command" + detail + "\n");
}

TEST(ErrorReporterTest, QuietRunLeavesAnExistingFileUntouched) {
    ScratchFolder folder;
    // The old text has to survive both opening and closing a reporter that recorded nothing, so
    // the file may not be truncated up front.
    const std::string path = folder.write("error.ini", "old content");
    { ErrorReporter reporter(path.c_str()); }
    EXPECT_EQ(readFile(path), "old content");
}

TEST(ErrorReporterTest, LastErrorCodeFollowsErrorsOnly) {
    ScratchFolder folder;
    ErrorReporter reporter(folder.file("error.ini").c_str());
    // A warning leaves the code at 0. The errors 2842 and 2844 then replace one another, and the
    // final warning 4001 does not disturb the 2844.
    reporter.warning(4004, "");
    EXPECT_EQ(reporter.lastErrorCode, 0);
    EXPECT_TRUE(reporter.hasWarnings);
    EXPECT_FALSE(reporter.hasErrors);
    reporter.error(2842, "");
    reporter.error(2844, "");
    reporter.warning(4001, "");
    EXPECT_EQ(reporter.lastErrorCode, 2844);
    EXPECT_TRUE(reporter.hasErrors);
}

TEST(ErrorReporterTest, ReasonText) {
    ScratchFolder folder;
    ErrorReporter reporter(folder.file("error.ini").c_str());
    // The first name has a sentence of its own. The next two have none: the part up to REASON is
    // dropped and the underscores become blanks, the one after REASON included, which gives two
    // leading blanks. A name without such a prefix is kept whole after a single blank.
    EXPECT_STREQ(ErrorReporter::reasonText("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING").c_str(),
                 ". The array is transforming.");
    EXPECT_STREQ(ErrorReporter::reasonText("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_NO_GAPS").c_str(),
                 "  ARRAY HAS NO GAPS");
    EXPECT_STREQ(ErrorReporter::reasonText("ATTR_VALUE_OPERATION_FAILURE_REASON_SIZE_TOO_BIG").c_str(),
                 "  SIZE TOO BIG");
    EXPECT_STREQ(ErrorReporter::reasonText("ATTR_VALUE_STATUS_FAILURE").c_str(), " ATTR VALUE STATUS FAILURE");
}

}  // namespace

}  // namespace ErrorReporterTestFile
