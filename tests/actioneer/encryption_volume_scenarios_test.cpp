// Runs of the built program that change encrypted logical drives: the
// Reconfigure keywords of a logical drive (INSTANTSECUREERASE, ENCODE,
// ENCRYPTIONREKEYVOLUME) and the controller's ENCRYPTIONREKEYCONTROLLER on
// the login of the controller block, and no secret of any encryption run in
// anything the runs leave.

#include "input_run_fixture.h"

#include <fstream>
#include <sstream>

namespace EncryptionVolumeScenariosTestFile {

using namespace ActioneerTest;

namespace {

// The same password is written out again inside kLogin, because a literal cannot be built from
// another constant here. Change both together, or the login lines no longer match the controller
// that the tests set up.
const char* const kOfficer = "Crypt0#Officer7";
const char* const kUser = "Us3r#Passw0rd";
// These lines belong to the controller block, so the scripts place them after kReconfigure and
// before the first Array line.
const char* const kLogin = "EncryptionUser= CRYPTO\nEncryptionPassword= Crypt0#Officer7\n";
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";
// The tests compare the stored block with this same string after a run, which is how they tell
// kept data from changed data.
const std::string kHeldBlock(1024, 'A');

// Volumes() writes the starting machine, a test runs a script on it, and Machine(), Rekeys() and
// PlaintextLines() then read back three views of the result: the controller's state, the requests
// sent and what a capture reports. Volumes() has to come first, since it also fills in the model
// that expected error lines quote.
class EncryptionVolumeRunTest : public InputRunTest {
protected:
    // An encrypting controller set up with mixed volumes: one array of three
    // drives with an encrypted RAID 5 logical drive and a plaintext one, each
    // holding a block.
    void Volumes()
    {
        Use([](json& machine) {
            json& controller = machine["controllers"][0];
            controller["sas"] = true;
            controller["physicalDrives"] = json::array();
            // The bays count from 1, while the array below names its drives by their position in
            // this list, from 0. Bay 1 is therefore drive 0.
            for (int bay = 1; bay <= 3; ++bay) {
                controller["physicalDrives"].push_back(
                    json{{"bay", bay}, {"serialNumber", "ZRNEVR" + std::to_string(bay)}, {"blocks", 585937500}});
            }
            json drives = json::array();
            // The order matters: the encrypted drive becomes logical drive 1 (index 0) and the
            // plaintext one logical drive 2 (index 1), and the tests address them by those
            // numbers.
            for (bool encrypted : {true, false}) {
                drives.push_back(json{{"raid", "5"},
                                      {"blocksPerDrive", 4096},
                                      {"encrypted", encrypted},
                                      {"blocks", json{{"0", kHeldBlock}}}});
            }
            // A transformation cache (2,048 blocks): the drives' encryption changes need one.
            controller["answers"]["0x59"] = json::array({json{{"offset", 4}, {"hex", "00080000"}}});
            controller["answers"]["0x11"] = json::array({json{{"offset", 184}, {"hex", "00024000"}}});
            controller["arrays"] =
                json::array({json{{"physicalDrives", json::array({0, 1, 2})}, {"logicalDrives", drives}}});
            controller["encryption"] = json{{"cryptoOfficerPassword", kOfficer}, {"userPassword", kUser},
                                            {"enabled", true},           {"standalone", true},
                                            {"mixedVolumes", true},      {"localMasterKey", "MasterKey#0001"}};
        });
        // The call hands back both values, but only the model is kept, for the error lines.
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    json Machine()
    {
        // Called for its effect ahead of ReadMachine(), with its count ignored; the other readers
        // of the machine in this class keep the same order.
        ScenarioWrites();
        return ReadMachine()["controllers"][0];
    }

    // The key types and units of the rekey requests (0x1E/16) the run sent.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Rekeys()
    {
        ScenarioWrites();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rekeys;
        const json log = ReadMachine()["commandLog"];
        for (const json& request : log) {
            const std::string input = request.value("input", "");
            // The log holds each request as lower-case hex, two digits a byte, so byte n starts at
            // 2 * n. The size test comes first because the last word read below ends at byte 175.
            // The four bytes from 42 are big-endian: 00000010 is 16.
            if (input.size() > 2 * 176 && input.substr(2 * 46, 2) == "1e" && input.substr(2 * 40, 2) == "27" &&
                input.substr(2 * 42, 8) == "00000010") {
                const auto word = [&](std::size_t offset) {
                    std::uint32_t value = 0;
                    // The payload starts at byte 148 and its words are little-endian, so the loop
                    // takes the highest byte first: bytes 04 00 00 00 are read as 0, 0, 0, 4 and
                    // give 4.
                    for (int i = 3; i >= 0; --i) {
                        value = (value << 8) | static_cast<std::uint32_t>(
                                                   std::stoul(input.substr(2 * (148 + offset + i), 2), nullptr, 16));
                    }
                    return value;
                };
                // Units count from 0, so a request for logical drive 2 is logged with unit 1.
                rekeys.emplace_back(word(20), word(24));
            }
        }
        return rekeys;
    }

    std::size_t PlaintextLines()
    {
        // This is another run of the program on the scenario's machine, so the count reflects what
        // the controller reports now and not what the script asked for.
        const ScenarioResult capture = scenario.run({"-c"});
        const std::string text = capture.file("zrnoutput.ini");
        std::size_t count = 0;
        // Each search starts one character past the last hit; starting at the hit itself would
        // find it forever.
        for (std::size_t at = text.find(";PlainText= Enable"); at != std::string::npos;
             at = text.find(";PlainText= Enable", at + 1)) {
            ++count;
        }
        return count;
    }

    std::string model;
};

TEST_F(EncryptionVolumeRunTest, InstantSecureEraseNeedsTheLoginAndDropsTheData)
{
    Volumes();
    // The script leaves out kLogin on purpose. The checks that follow show that the refusal comes
    // before any write, with no rekey request sent and the block still held.
    ScenarioResult result = Run(std::string(kReconfigure) + "Array= A\nLogicalDrive= 1\nInstantSecureErase= Yes\n");
    // The reporter serves only to look up message texts, so the expected line follows the message
    // table instead of repeating its wording.
    ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
    EXPECT_EQ(result.file("error.ini"), std::string("ERROR: (3064) ") + table.messageFor(3064).c_str() +
                                            ",  ENCRYPTION NEEDS LOGIN.\tController ZX " + model + ", SLOT 1\n");
    EXPECT_EQ(ScenarioWrites(), 0u);
    EXPECT_TRUE(Rekeys().empty());
    EXPECT_TRUE(Machine()["arrays"][0]["logicalDrives"][0].contains("blocks"));

    // Its own error file: the first run's stays in the folder.
    scenario.writeFile("in.ini", std::string(kReconfigure) + kLogin + "Array= A\nLogicalDrive= 1\nInstantSecureErase= Yes\n");
    // A missing error file is the sign of success, so this run needs a name that no earlier run
    // has used.
    result = scenario.run({"-i", "in.ini", "-e", "second.ini"});
    EXPECT_FALSE(result.has("second.ini")) << result.file("second.ini");
    const json controller = Machine();
    EXPECT_FALSE(controller["arrays"][0]["logicalDrives"][0].contains("blocks")) << "its data is gone";
    // The neighbour in the same array must keep its block, which shows that the erase reached one
    // logical drive only.
    EXPECT_TRUE(controller["arrays"][0]["logicalDrives"][1].contains("blocks"));
    EXPECT_EQ(Rekeys(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 0}}));
}

TEST_F(EncryptionVolumeRunTest, EncodeRunsOnTheLogin)
{
    Volumes();
    // The count before the run gives the later 0 its meaning: it shows that a capture does print
    // the line while the drive is plaintext.
    EXPECT_EQ(PlaintextLines(), 1u);
    const ScenarioResult result =
        Run(std::string(kReconfigure) + kLogin + "Array= A\nLogicalDrive= 2\nEncode= PRESERVEDATA\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(Rekeys(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 1}}));
    EXPECT_EQ(PlaintextLines(), 0u) << "its job done, the drive is encrypted";
    EXPECT_EQ(Machine()["arrays"][0]["logicalDrives"][1]["blocks"]["0"], kHeldBlock) << "with its data";
}

TEST_F(EncryptionVolumeRunTest, RekeyOfAVolumeRunsOnTheLogin)
{
    Volumes();
    const ScenarioResult result =
        Run(std::string(kReconfigure) + kLogin + "Array= A\nLogicalDrive= 1\nEncryptionRekeyVolume= Yes\n");
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const auto rekeys = Rekeys();
    // An assertion that stops the test, because the next line indexes the first element and an
    // empty list has none.
    ASSERT_EQ(rekeys.size(), 1u) << "one rekey, of the encrypted drive";
    EXPECT_EQ(rekeys[0].second, 0u);
    EXPECT_EQ(Machine()["arrays"][0]["logicalDrives"][0]["blocks"]["0"], kHeldBlock) << "its data kept";
}

// The k-th controller write of the run refused once (a communication
// error): the error names the step and the controller's answer, what the
// run then left, and what the machine holds; a capture agrees.
TEST_F(EncryptionVolumeRunTest, ARefusedEncryptionWriteIsNamedWithWhatTheMachineHolds)
{
    const char* const refused = " (controller status: COMMUNICATION ERROR, low-level status -2147483639)";
    const std::string both = std::string(kReconfigure) + kLogin +
                             "Array= A\nLogicalDrive= 1\nEncryptionRekeyVolume= Yes\nLogicalDrive= 2\nEncode= PRESERVEDATA\n";
    const std::string erase = std::string(kReconfigure) + kLogin + "Array= A\nLogicalDrive= 1\nInstantSecureErase= Yes\n";
    struct Case {
        const char* what;
        // A reference to one of the two strings above, which must outlive the table; a temporary
        // given here would dangle.
        const std::string& script;
        std::size_t writes;  // the writes that go through before the refused one
        int code;
        std::string detail;
        const char* left;    // the detail of warning 4014, or null
        // The number of plaintext lines a capture shows afterwards: 1 until the encode has gone
        // through, then 0.
        std::size_t plaintext;
        bool erased;
    };
    // The write counts follow the order of the run. For the first script, write 0 is the login, 1
    // the encode of logical drive 2 and 2 the rekey of logical drive 1. For the erase, 0 is the
    // login, 1 the hiding, 2 the erase and 3 the showing again. Only the last case has lost its
    // data, as the erase went through before the refusal.
    const std::vector<Case> cases = {
        // A login the controller never answered is no wrong password.
        {"the login", both, 0, 3049, refused, ": \"ARRAY= A\", line 6", 1, false},
        // The later block runs first.
        {"the encode", both, 1, 3063, refused, ": \"LOGICALDRIVE= 1\", line 7", 1, false},
        {"the rekey", both, 2, 3062, refused, nullptr, 0, false},
        // Hidden from the host for the erase, then shown again.
        {"the erase's hiding", erase, 1, 3064, refused, nullptr, 1, false},
        {"the erase", erase, 2, 3064, refused, nullptr, 1, false},
        {"the drive shown again", erase, 3, 3064,
         std::string(". The data of the logical drive was erased, but the controller refused to show the drive to the "
                     "host again") + refused,
         nullptr, 1, true},
    };
    ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
    const auto line = [&](const char* kind, int code, const std::string& detail) {
        return std::string(kind) + ": (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model + ", SLOT 1\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from fresh volumes, since the case before may have encoded or erased a
        // drive. The fault is added after this, because it is an edit of the machine file that
        // this call sets up.
        Volumes();
        json machine = Emulator::loadMachine(scenario.machineFile());
        // With a count of 2, writes 0 and 1 pass and write 2 fails. The single refusal lets later
        // writes through again, so a case tests one failed step and not a dead controller.
        machine["faults"] = json::array({json{{"error", 31}, {"times", 1}, {"afterWrites", c.writes}}});
        scenario.writeMachine(machine.dump(2));
        const ScenarioResult result = Run(c.script);
        std::string expected = line("ERROR", c.code, c.detail);
        if (c.left != nullptr) {
            expected += line("Warning", 4014, c.left);
        }
        // The whole file is compared, so an extra or missing warning fails the case as well.
        EXPECT_EQ(result.file("error.ini"), expected);
        EXPECT_EQ(result.exitStatus, StatusOf(c.code));
        EXPECT_EQ(PlaintextLines(), c.plaintext);
        EXPECT_EQ(Machine()["arrays"][0]["logicalDrives"][0].contains("blocks"), !c.erased);
    }
}

TEST_F(EncryptionVolumeRunTest, NoSecretOfTheRunsShowsAnywhere)
{
    const char* const newOfficer = "N3w#Crypt0Pass";
    const char* const newUser = "N3w#UserPass";
    const char* const wrong = "Wr0ng#Password1";
    const char* const masterKey = "ZrnMasterKey#4711";
    const char* const answer = "the answer of sixteen and more";
    const char* const boot = "B00t#Password9";
    Use([](json& machine) {
        json& controller = machine["controllers"][0];
        controller["sas"] = true;
        controller["arrays"] = json::array();
        controller["physicalDrives"] = json::array({json{{"bay", 1}, {"serialNumber", "ZRNEVS01"}, {"blocks", 585937500}}});
        controller["encryption"] = json{{"cryptoOfficerPassword", kOfficer}, {"userPassword", kUser},
                                        {"enabled", true}, {"standalone", true}, {"localMasterKey", "MasterKey#0001"}};
    });
    scenario.writeFile("dexmolog.txt", "");
    const std::string head = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
    std::vector<std::string> outputs;
    // Collects five files and both output streams of a run. Three runs give 21 texts, and the
    // machine file added later makes 22.
    const auto keep = [&](const ScenarioResult& result) {
        for (const char* name : {"error.ini", "good.ini", "output.txt", "dexmolog.txt", "zrnoutput.ini"}) {
            outputs.push_back(result.file(name));
        }
        outputs.push_back(result.standardOutput);
        outputs.push_back(result.standardError);
    };
    // A mistyped password is a secret too, so the refused login is searched like the successful
    // run.
    keep(Run(head + "EncryptionUser= CRYPTO\nEncryptionPassword= " + wrong + "\n"));
    // Its own error file: the first run's stays in the folder.
    scenario.writeFile("in.ini", head + kLogin + "EncryptionCryptoPasswordSet= " + newOfficer +
                              "\nEncryptionUserPasswordSet= " + newUser + "\nEncryptionMasterKey= " + masterKey +
                              "\nEncryptionRecoveryQuestion= Where did the first server stand?\nEncryptionRecoveryAnswer= " +
                              answer + "\nControllerPassword= " + boot +
                              "\nArray= A\nDrive= 1I:1:1\nLogicalDrive= 1\nRAID= 0\nSize= 255\n");
    const ScenarioResult good = scenario.run({"-i", "in.ini", "-e", "good.ini"});
    // If this run failed, the new secrets might never have been used and the search below would
    // prove little.
    EXPECT_FALSE(good.has("good.ini")) << good.file("good.ini");
    keep(good);
    keep(scenario.run({"-c"}));
    ScenarioWrites();
    const json encryption = ReadMachine()["controllers"][0]["encryption"];
    // These two entries show that the boot password and the recovery answer reached the
    // controller.
    EXPECT_TRUE(encryption.contains("bootPassword"));
    EXPECT_TRUE(encryption.contains("recoveryAnswer"));
    std::ifstream machineFile(scenario.machineFile());
    std::stringstream machineText;
    machineText << machineFile.rdbuf();
    outputs.push_back(machineText.str());
    // Without the command log in the text, the search for secrets in the logged requests would
    // pass on nothing.
    ASSERT_NE(machineText.str().find("commandLog"), std::string::npos);

    const auto hex = [](const std::string& text, bool upper) {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string out;
        // The unsigned type keeps the digit index between 0 and 15 for any byte. The high half
        // goes first: 'N' is 0x4E and becomes "4e" or "4E".
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    // Every secret is looked for as plain text and in both hex spellings, because the search is
    // case-sensitive and a dumped request would show bytes, not characters.
    for (const char* secret : {kOfficer, newOfficer, newUser, wrong, masterKey, answer, boot}) {
        for (const std::string& output : outputs) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
            EXPECT_EQ(output.find(hex(secret, false)), std::string::npos) << secret;
            EXPECT_EQ(output.find(hex(secret, true)), std::string::npos) << secret;
        }
    }
}

} // namespace

}  // namespace EncryptionVolumeScenariosTestFile
