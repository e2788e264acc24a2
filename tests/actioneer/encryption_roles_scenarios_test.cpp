// Runs of the built program on an encrypting controller by each role: a
// plaintext logical drive asked by a role that may not make one, the
// recovery question set by a script and a forgotten password recovered with
// it, and the manual's table of what each role may write held to what the
// program does. No secret shows in anything the runs leave.

#include "input_run_fixture.h"

#include <fstream>
#include <map>
#include <sstream>

#include "operations/write/encryption/encryption.h"
#include "operations/write/encryption/encryption_operations.h"

namespace EncryptionRolesScenariosTestFile {

using namespace ActioneerTest;

namespace {

// The four secrets double as search terms in ExpectNoSecret. Encrypting stores the two passwords
// and the key in the machine and LoginOf writes the passwords into scripts, so both sides must
// keep using these constants or each login would be refused.
const char* const kOfficer = "Crypt0#Officer7";
const char* const kUser = "Us3r#Passw0rd";
const char* const kMasterKey = "MasterKey#0001";
const char* const kAnswer = "In the basement of the old mill";
// Ends after the Controller= line, so login lines and controller keywords appended to it belong to
// SLOT 1, ahead of any Array= block.
const char* const kConfigure = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";

// The role is matched exactly. Any other text, such as "none", gives an empty string, and the
// script then runs without a login.
std::string LoginOf(const std::string& role)
{
    if (role == "crypto officer") {
        return std::string("EncryptionUser= Crypto\nEncryptionPassword= ") + kOfficer + "\n";
    }
    if (role == "user") {
        return std::string("EncryptionUser= User\nEncryptionPassword= ") + kUser + "\n";
    }
    return "";
}

// A test calls Encrypting first, which builds the machine and fills `model`, then RunScript for
// each script. Line gives the refusal to expect, Controller0 and Capture show the state left
// behind, and Keep gathers what the runs wrote until ExpectNoSecret searches it at the end.
class EncryptionRolesTest : public InputRunTest {
protected:
    // The default machine's controller, set up with both passwords and mixed
    // volumes, a boot password, and one array of three drives holding an
    // encrypted logical drive and a plaintext one; `change` adjusts the
    // "encryption" object.
    void Encrypting(const std::function<void(json& encryption)>& change = nullptr)
    {
        Use([&](json& machine) {
            json& controller = machine["controllers"][0];
            controller["sas"] = true;
            controller["physicalDrives"] = json::array();
            // Bays count from 1 to 3, while the array below names its members by their position in
            // this list, 0 to 2.
            for (int bay = 1; bay <= 3; ++bay) {
                controller["physicalDrives"].push_back(
                    json{{"bay", bay}, {"serialNumber", "ZRNERL" + std::to_string(bay)}, {"blocks", 585937500}});
            }
            json drives = json::array();
            // The order fixes the numbers the scripts use: logical drive 1 is encrypted, 2 is
            // plaintext, and a new one becomes 3, found at index 2.
            for (bool encrypted : {true, false}) {
                drives.push_back(json{{"raid", "5"}, {"blocksPerDrive", 4096}, {"encrypted", encrypted}});
            }
            // A transformation cache: the drives' encryption changes need one.
            controller["answers"]["0x59"] = json::array({json{{"offset", 4}, {"hex", "00080000"}}});
            controller["answers"]["0x11"] = json::array({json{{"offset", 184}, {"hex", "00024000"}}});
            controller["arrays"] =
                json::array({json{{"physicalDrives", json::array({0, 1, 2})}, {"logicalDrives", drives}}});
            json encryption = {{"cryptoOfficerPassword", kOfficer}, {"userPassword", kUser},
                               {"enabled", true},                 {"standalone", true},
                               {"mixedVolumes", true},            {"localMasterKey", kMasterKey},
                               {"bootPassword", "B00t#Password1"}};
            // Runs after the defaults are in place, so a case can override one of them or add a
            // field, as the role cases do with userServices.
            if (change) {
                change(encryption);
            }
            controller["encryption"] = encryption;
        });
        // Line puts the model into the text it expects, so it has to be read before the first
        // refusal is compared. The unique id is not used here.
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    // The script options go in front of the caller's. Each result passes through Keep, so a run
    // started here is covered by ExpectNoSecret without further work in the test.
    ScenarioResult RunScript(const std::string& script, std::vector<std::string> options = {})
    {
        scenario.writeFile("in.ini", script);
        scenario.writeFile("error.ini", "");  // each run's own entries only
        options.insert(options.begin(), {"-i", "in.ini"});
        const ScenarioResult result = scenario.run(options);
        Keep(result);
        return result;
    }

    // The message comes from the program's own table, so a test pins the code, the detail and the
    // controller but not the table's wording. The detail carries its own leading punctuation:
    // Line(3068, "  INSUFFICIENT PRIVILEGE") puts two spaces after the message. `model` must be
    // set already.
    std::string Line(int code, const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return "ERROR: (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model + ", SLOT 1\n";
    }

    // The count ScenarioWrites returns is dropped. The call is made for its effect ahead of
    // ReadMachine, so keep the two in this order.
    json Controller0()
    {
        ScenarioWrites();
        return ReadMachine()["controllers"][0];
    }

    // Shows the controller as the preceding script left it. The capture is kept as well, so a
    // secret printed there fails ExpectNoSecret.
    std::string Capture()
    {
        const ScenarioResult capture = scenario.run({"-c"});
        Keep(capture);
        return capture.file("zrnoutput.ini");
    }

    // Only appends; texts of earlier runs stay in `outputs` until a test clears it.
    void Keep(const ScenarioResult& result)
    {
        for (const auto& file : result.files) {
            if (file.first != "in.ini") {  // the script itself holds them
                outputs.push_back(file.second);
            }
        }
        outputs.push_back(result.standardOutput);
        outputs.push_back(result.standardError);
    }

    // No secret, in clear or as hexadecimal, in anything the runs left or
    // in the machine file with its command log.
    void ExpectNoSecret(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> all = outputs;
        all.push_back(InputRunTest::FileText(scenario.machineFile()));
        // Two lowercase digits for each byte, as a command log holds its input: "Crypt0" becomes
        // "437279707430". The loop takes unsigned char because a negative char would index outside
        // the digits.
        const auto hex = [](const std::string& text) {
            const char* digits = "0123456789abcdef";
            std::string out;
            for (unsigned char c : text) {
                out += digits[c >> 4];
                out += digits[c & 15];
            }
            return out;
        };
        // `more` is for values a test brings in itself, such as a new password its script sets;
        // the fixture cannot know those.
        std::vector<std::string> secrets = {kOfficer, kUser, kMasterKey, kAnswer};
        secrets.insert(secrets.end(), more.begin(), more.end());
        for (const std::string& secret : secrets) {
            for (const std::string& output : all) {
                EXPECT_EQ(output.find(secret), std::string::npos) << secret;
                EXPECT_EQ(output.find(hex(secret)), std::string::npos) << secret;
            }
        }
    }

    // Empty until Encrypting has run.
    std::string model;
    std::vector<std::string> outputs;
};

// The logical-drive block of a new plaintext logical drive 3 on array A.
const char* const kPlaintextDrive = "Array= A\nLogicalDrive= 3\nRAID= 5\nSize= 100\nPlainText= Yes\n";

// Every case starts from a new machine with two logical drives and asks for a third. The result is
// judged by the error file, the exit status, the machine's drive list and a capture, so a drive
// made in spite of an error line would be noticed.
TEST_F(EncryptionRolesTest, APlaintextDriveIsMadeOnlyForARoleThatMayMakeOneAndNeverEncrypted)
{
    struct Case {
        const char* role;
        std::uint32_t userServices;  // 0: the controller's default
        std::string error;           // empty: the drive is made, plaintext
    };
    // The two user cases differ in userServices alone, which ties the refusal to the privilege and
    // not to the login or the script.
    const std::vector<Case> cases = {
        {"crypto officer", 0, ""},
        {"user", 0, ". The user may not create plaintext volumes: INSUFFICIENT PRIVILEGE."},
        {"user", 0x20408u | 0x40u, ""},  // a user granted the rekey privilege
        {"none", 0, ". Login is required to create plaintext volumes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.userServices));
        // Leaves only this case's texts for the secret check at the end of the loop.
        outputs.clear();
        Encrypting([&](json& encryption) {
            if (c.userServices != 0) {
                encryption["userServices"] = c.userServices;
            }
        });
        const ScenarioResult result = RunScript(std::string(kConfigure) + LoginOf(c.role) + kPlaintextDrive);
        const json drives = Controller0()["arrays"][0]["logicalDrives"];
        const std::string capture = Capture();
        // Stays npos when the capture has no third drive, which is what a refused case expects.
        const std::size_t third = capture.find("LogicalDrive= 3\n");
        if (c.error.empty()) {
            EXPECT_EQ(result.file("error.ini"), "");
            EXPECT_EQ(result.exitStatus, 0);
            // Must stop the test on failure, since the next line reads index 2.
            ASSERT_EQ(drives.size(), 3u);
            // The default is true, so a drive without the field fails instead of passing as
            // plaintext.
            EXPECT_FALSE(drives[2].value("encrypted", true)) << "made plaintext";
            ASSERT_NE(third, std::string::npos) << capture;
            // The search starts at drive 3 because drive 2 is plaintext too, and its own line
            // earlier in the capture could satisfy it.
            EXPECT_NE(capture.find(";PlainText= Enable", third), std::string::npos) << capture;
        } else {
            EXPECT_EQ(result.file("error.ini"), Line(3049, c.error));
            EXPECT_EQ(result.exitStatus, StatusOf(3049));
            EXPECT_EQ(drives.size(), 2u) << "no drive made";
            EXPECT_EQ(third, std::string::npos) << capture;
            EXPECT_EQ(ScenarioWrites(), 0u) << "no configuration written";
            // An empty list passes as well, which suits the case without a login, where there is
            // no password to check.
            for (const unsigned sub : EncryptionSets()) {
                EXPECT_EQ(sub, 0x14u) << "only the login's check of its password";
            }
        }
        ExpectNoSecret();
    }
}

// One machine serves the whole test, so each step builds on the state the last one left: two
// refusals, a successful set-up, a recovery, then the old and the new password tried in turn.
TEST_F(EncryptionRolesTest, AScriptSetsTheRecoveryQuestionAndItsAnswerRecoversAForgottenPassword)
{
    const char* const question = "Where did the first server stand?";
    const char* const recovered = "R3covered#Pass1";
    Encrypting();
    const std::string recovery =
        std::string("EncryptionRecoveryQuestion= ") + question + "\nEncryptionRecoveryAnswer= " + kAnswer + "\n";

    // Too short an answer: refused with the bounds, nothing sent.
    ScenarioResult result = RunScript(std::string(kConfigure) + LoginOf("crypto officer") +
                                      "EncryptionRecoveryQuestion= Name of my first pet?\nEncryptionRecoveryAnswer= Rex\n");
    // The question's 21 characters lie within the bounds and the answer's 3 do not, so the answer
    // alone causes the refusal.
    EXPECT_EQ(result.file("error.ini"),
              Line(3068, ". The recovery question must have 16 to 256 characters and the answer 16 to 64."));
    // Exactly one set command: the login is checked before the question and answer are refused.
    EXPECT_EQ(EncryptionSets(), std::vector<unsigned>{0x14u});
    // The user lacks the privilege.
    result = RunScript(std::string(kConfigure) + LoginOf("user") + recovery);
    EXPECT_EQ(result.file("error.ini"), Line(3068, "  INSUFFICIENT PRIVILEGE"));
    EXPECT_FALSE(Controller0()["encryption"].contains("recoveryAnswer"));

    // The same lines that were just refused, now under the other role, so only the login can
    // account for the different result.
    result = RunScript(std::string(kConfigure) + LoginOf("crypto officer") + recovery);
    EXPECT_EQ(result.file("error.ini"), "");
    // The question can be compared in clear. For the answer only its presence is checked, because
    // ExpectNoSecret requires that its text is not in the machine file.
    json encryption = Controller0()["encryption"];
    EXPECT_EQ(encryption.value("recoveryQuestion", ""), question);
    EXPECT_TRUE(encryption.contains("recoveryAnswer"));

    // The crypto officer's password is forgotten: the recovery runs through
    // the library, as the program offers no keyword for it.
    std::ofstream(machine_.file()) << InputRunTest::FileText(scenario.machineFile());
    // The stream above is a temporary that closes at the end of its statement, so the copied file
    // is complete before the fixture's own machine is refreshed from it.
    Refresh();
    Encryption::EmptyLoginCache();
    // This answer has 31 characters, within the 16 to 64 allowed, so it fails for being wrong and
    // not for its length. The default of 0 in the attempts check makes a missing counter fail too.
    const Core::OperationReturn wrong = OperationsTest::Perform<Operations::WriteSetEncryptionRecoverPassword>(
        Controller(), {{"ATTR_NAME_NEW_PASSWORD", recovered},
                       {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", "Not the answer to that question"}});
    EXPECT_NE(wrong.GetAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(ReadMachine()["controllers"][0]["encryption"].value("cryptoAttempts", 0), 4) << "an attempt spent";
    // Only the answer differs from the failed call.
    const Core::OperationReturn right = OperationsTest::Perform<Operations::WriteSetEncryptionRecoverPassword>(
        Controller(), {{"ATTR_NAME_NEW_PASSWORD", recovered}, {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", kAnswer}});
    EXPECT_EQ(right.GetAttributeString("ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_SUCCESS");
    Release();
    Encryption::EmptyLoginCache();
    // Carries the recovered state back to the scenario's machine, the reverse of the copy above.
    // Without it the program would still run against the old password.
    scenario.writeMachine(InputRunTest::FileText(machine_.file()));

    // The old password is refused, the recovered one logs in and writes.
    result = RunScript(std::string(kConfigure) + LoginOf("crypto officer") + "FirmwareLock= Lock\n");
    EXPECT_EQ(result.file("error.ini"), Line(3049, ". The password supplied is invalid."));
    // Both runs ask for the same firmware lock and the first is refused, so the lock found below
    // comes from the login with the recovered password.
    result = RunScript(std::string(kConfigure) + "EncryptionUser= Crypto\nEncryptionPassword= " + recovered +
                       "\nFirmwareLock= Lock\n");
    EXPECT_EQ(result.file("error.ini"), "");
    encryption = Controller0()["encryption"];
    EXPECT_TRUE(encryption.value("firmwareLocked", false));
    // Recovering the password leaves the question in place for another time.
    EXPECT_EQ(encryption.value("recoveryQuestion", ""), question);
    ExpectNoSecret({recovered, "Not the answer to that question"});
}

// One row of the manual's table: its keyword, the privilege, and per role
// "yes" or the code and reason of the refusal.
struct RoleRow {
    std::string keyword;
    // Keyed by column head. The test hands that head to LoginOf, so the manual's heads must be
    // spelled like its role names.
    std::map<std::string, std::string> cells;
};

// Splits a table line that starts with a bar and trims the spaces: "| a |  | b |" gives "a", ""
// and "b". The first bar is cut off beforehand, and the closing one adds no cell because nothing
// follows it. An empty line would make substr throw, so callers test the line's start first.
std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        const std::size_t first = cell.find_first_not_of(' ');
        const std::size_t last = cell.find_last_not_of(' ');
        // A blank cell has no first character to cut from, and substr at npos would throw.
        cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    return cells;
}

// Rows count only after the head line has been seen, since the head names their cells. The
// separator line matches neither pattern and is skipped. If the file cannot be opened the result
// is empty, which the test's row count turns into a failure.
std::vector<RoleRow> ManualTable()
{
    std::ifstream in(std::string(ZRN_DOCS_DIR) + "/encryption-roles.md");
    std::vector<RoleRow> rows;
    std::vector<std::string> heads;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| keyword |", 0) == 0) {
            heads = Cells(line);
        } else if (!heads.empty() && line.rfind("| `", 0) == 0) {
            const std::vector<std::string> cells = Cells(line);
            RoleRow row;
            // Drops the backquotes around the keyword: 15 characters with them, 13 for
            // FirmwareLock= without.
            row.keyword = cells.at(0).substr(1, cells.at(0).size() - 2);
            // Columns 0 and 1 are the keyword and the privilege, so roles start at 2. A row
            // shorter than the head yields fewer cells and fails the test's check for three.
            for (std::size_t i = 2; i < cells.size() && i < heads.size(); ++i) {
                row.cells[heads[i]] = cells[i];
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Runs each keyword once for each role, 14 times 3 runs, and compares the outcome with the
// manual's cell. A new keyword needs both a row in the manual and a script here. The @ in a script
// marks where the login lines go, ahead of any Array= block.
TEST_F(EncryptionRolesTest, TheManualsTableOfWhatEachRoleMayWriteIsWhatTheProgramDoes)
{
    // The script of each keyword, with its block where it needs one.
    const std::map<std::string, std::string> scripts = {
        {"FirmwareLock=", std::string(kConfigure) + "@FirmwareLock= Lock\n"},
        {"ControllerPassword=", std::string(kConfigure) + "@ControllerPassword= B00t#Password9\n"},
        {"ControllerPasswordMode=", std::string(kConfigure) + "@ControllerPasswordMode= Suspend\n"},
        {"EncryptionCryptoPasswordSet=", std::string(kConfigure) + "@EncryptionCryptoPasswordSet= N3w#Crypt0Pass\n"},
        {"EncryptionUserPasswordSet=", std::string(kConfigure) + "@EncryptionUserPasswordSet= N3w#UserPass1\n"},
        {"EncryptionRecoveryQuestion=",
         std::string(kConfigure) + "@EncryptionRecoveryQuestion= Where did the first server stand?\n"
                                   "EncryptionRecoveryAnswer= " + kAnswer + "\n"},
        {"Encryption=", std::string(kConfigure) + "@Encryption= On\n"},
        {"AllowPlainText=", std::string(kConfigure) + "@AllowPlainText= Yes\n"},
        {"EncryptionMasterKey=", std::string(kConfigure) + "@EncryptionMasterKey= MasterKey#0002\n"},
        {"EncryptionRekeyController=", std::string(kReconfigure) + "@EncryptionRekeyController= Yes\n"},
        {"EncryptionRekeyVolume=", std::string(kReconfigure) + "@Array= A\nLogicalDrive= 1\nEncryptionRekeyVolume= Yes\n"},
        {"Encode=", std::string(kReconfigure) + "@Array= A\nLogicalDrive= 2\nEncode= PreserveData\n"},
        {"InstantSecureErase=", std::string(kReconfigure) + "@Array= A\nLogicalDrive= 1\nInstantSecureErase= Yes\n"},
        {"PlainText=", std::string(kConfigure) + "@" + kPlaintextDrive},
    };
    const std::vector<RoleRow> rows = ManualTable();
    ASSERT_EQ(rows.size(), scripts.size()) << "a row for each keyword, and a script for each row";
    for (const RoleRow& row : rows) {
        // Guards the lookup with at() below, which would throw for a keyword without a script.
        ASSERT_EQ(scripts.count(row.keyword), 1u) << row.keyword;
        ASSERT_EQ(row.cells.size(), 3u) << row.keyword;
        for (const auto& cell : row.cells) {
            SCOPED_TRACE(row.keyword + " as " + cell.first);
            // A new controller for every cell, because a permitted run changes passwords, keys or
            // drives and would alter what the next role meets.
            Encrypting();
            std::string script = scripts.at(row.keyword);
            // Only the first @ is replaced, so none may stand before the marker. For a role
            // without a login it is simply removed.
            script.replace(script.find('@'), 1, LoginOf(cell.first));
            const ScenarioResult result = RunScript(script);
            const std::string errors = result.file("error.ini");
            if (cell.second == "yes") {
                EXPECT_EQ(errors, "");
                continue;
            }
            // A refusal cell is the code, one space and the reason: "3049 Login is required"
            // splits at 4 into "3049" and "Login is required".
            const std::size_t space = cell.second.find(' ');
            ASSERT_NE(space, std::string::npos) << cell.second;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(errors.rfind("ERROR: (" + cell.second.substr(0, space) + ") ", 0), 0u) << errors;
            EXPECT_NE(errors.find(cell.second.substr(space + 1)), std::string::npos) << errors;
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
            EXPECT_EQ(ScenarioWrites(), 0u) << "no configuration written";
            for (const unsigned sub : EncryptionSets()) {
                EXPECT_EQ(sub, 0x14u) << "only the login's check of its password";
            }
        }
    }
    // `outputs` is not cleared in this test, so the search covers the runs of all roles. The
    // values listed are the new secrets the scripts set.
    ExpectNoSecret({"N3w#Crypt0Pass", "N3w#UserPass1", "MasterKey#0002", "B00t#Password9"});
}

} // namespace

}  // namespace EncryptionRolesScenariosTestFile
