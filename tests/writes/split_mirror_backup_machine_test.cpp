// Split-mirror backups on emulated controllers: what the split with backup
// sends and what the controller then holds as primary and backup; which
// ending each set offers; what re-mirror, roll back and activation send and
// whose data each keeps; and the refusals, which change nothing.

#include "command/bmic/bmic_command.h"
#include "command/bmic/bmic_device.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/maintain/split_mirror_backup.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace SplitMirrorBackupMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kCreate = "OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP";
const char* const kManage = "OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP";
const char* const kAction = "ATTR_NAME_SPLIT_MIRROR_ACTION";
const char* const kRemirror = "ATTR_VALUE_SPLIT_MIRROR_ACTION_REMIRROR";
const char* const kRollback = "ATTR_VALUE_SPLIT_MIRROR_ACTION_ROLLBACK";
const char* const kActivate = "ATTR_VALUE_SPLIT_MIRROR_ACTION_ACTIVATE_BACKUP";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kPrimaryType = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY";
const char* const kBackupType = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP";
// 14:07 on 9 March 2013, and the backup timestamp of that minute.
const std::int64_t kSplitTime = 1362838020;
const std::uint32_t kStamp = 0x7DD34B87;

json Ld(const char* raid, std::uint64_t blocksPerDrive = 100000)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

json Numbered(json ld, int number)
{
    ld["number"] = number;
    return ld;
}

json ArrayOn(const std::vector<int>& positions, const json& logicalDrives)
{
    return json{{"physicalDrives", positions}, {"logicalDrives", logicalDrives}};
}

std::string Block(unsigned char fill)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 512; ++i) {
        const unsigned char byte = static_cast<unsigned char>(fill ^ i);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// What the controller's identify answer claims.
struct Facts {
    bool rollback = true;
    bool nway = true;
    int configured = -1;  // the count of logical drives it reports; -1: its own
    bool rapidParity = false;  // shows logical drives whose parity is being initialized
};

struct Request {
    int unit;
    std::string data;  // hexadecimal
    std::uint64_t Field(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | std::stoull(data.substr(2 * (offset + i), 2), nullptr, 16);
        }
        return value;
    }
};

// Catches what the library hands the controller's adapter: reads go on to the
// controller, writes stop here and fail.
class CatchingFace : public BMICDevice {
public:
    explicit CatchingFace(BMICDevice& real) : m_real(real) {}
    std::uint8_t getTarget() override { return m_real.getTarget(); }
    std::uint16_t getMaxLogicalDrives() override { return m_real.getMaxLogicalDrives(); }
    std::uint16_t getMaxPhysicalDrives() override { return m_real.getMaxPhysicalDrives(); }
    bool sendBmic(BmicCommandRequest& request) override
    {
        seen.push_back(request);
        if (request.direction == kBmicDirectionRead) return m_real.sendBmic(request);
        request.driverResult = 1;
        return false;
    }
    std::uint32_t getTransferSize(std::uint8_t command) override { return m_real.getTransferSize(command); }
    void setTransferSize(std::uint8_t command, std::uint32_t size) override { m_real.setTransferSize(command, size); }

    std::vector<BmicCommandRequest> seen;

private:
    BMICDevice& m_real;
};

// The step that marks a new backup, called on its own.
class MarkingStep : public Operations::WriteCreateSplitMirrorBackup {
public:
    using Operations::WriteCreateSplitMirrorBackup::FinishSplit;
};

class SplitMirrorBackupTest : public WriteMachineTest {
protected:
    // `drives` drives, the arrays given; the controller pairs its mirrors
    // and can split them online. `logged`: with a command log (each logged
    // request saves the whole machine, so the filter cases go without).
    void Use(int drives, const json& arrays, const Facts& facts = Facts(), bool logged = true)
    {
        WriteMachine([&](json& machine) {
            machine["facts"]["virtualTime"] = true;
            machine["facts"]["calendarStart"] = kSplitTime;
            json& c = machine["controllers"][0];
            json list = json::array();
            for (int bay = 1; bay <= drives; ++bay) {
                list.push_back(json{{"bay", bay}, {"serialNumber", "ZRNB0" + std::to_string(100 + bay)}, {"blocks", 585937500}});
            }
            c["physicalDrives"] = list;
            c["arrays"] = arrays;
            c["mirrorGroupInfo"] = true;
            // Feature bytes 0 (split mirrors), 4 (online) and 5 (n-way mirrors);
            // bit 22 of the flags at 268: roll back.
            json patches = json::array({DWordPatch(184, 1u << 9), json{{"offset", 118}, {"hex", facts.nway ? "500000004001" : "500000004000"}},
                                        DWordPatch(268, (facts.rollback ? 1u << 22 : 0u) | (facts.rapidParity ? 1u << 16 : 0u))});
            if (facts.configured >= 0) {
                patches.push_back(DWordPatch(0, static_cast<std::uint32_t>(facts.configured) | 0x100u));
            }
            c["answers"]["0x11"] = patches;
            if (logged) {
                machine["commandLog"] = json::array();
            } else {
                machine.erase("commandLog");
            }
        });
        Refresh();
    }

    void Edit(const std::function<void(json& controller)>& change)
    {
        json machine = ReadMachine();
        change(machine["controllers"][0]);
        WriteMachine([&](json& m) { m = machine; });
        Refresh();
    }

    std::vector<Request> Sent(std::size_t from, int command)
    {
        std::vector<Request> out;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            if (input.size() < 2 * 148 || input.substr(2 * 28, 16) != "0000000000000000" ||
                std::stoi(input.substr(2 * 46, 2), nullptr, 16) != command) {
                continue;
            }
            const int unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16);
            out.push_back(Request{unit, input.substr(2 * 148)});
        }
        return out;
    }

    std::vector<int> Units(const std::vector<Request>& requests)
    {
        std::vector<int> units;
        for (const Request& r : requests) units.push_back(r.unit);
        return units;
    }

    std::vector<int> SensedUnits(std::size_t from)
    {
        std::vector<int> units;
        for (const Bmic& b : BmicSince(from)) {
            if (!b.write && b.command == 0x50) units.push_back(b.unit);
        }
        return units;
    }

    Core::OperationReturn Create(const DevicePtr& array)
    {
        return PerformOffered(array, kCreate, DefaultDrives(array));
    }

    // The drives the operation's own capability marks as default.
    OperationsTest::Arguments DefaultDrives(const DevicePtr& array)
    {
        Operations::WriteCreateSplitMirrorBackup probe;
        OperationsTest::Arguments out;
        Common::shared_ptr<Core::Capability> tree = probe.GetCapability(array);
        for (auto c = tree->ChildrenBegin(); c != tree->ChildrenEnd(); ++c) {
            for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                if ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
                    out.push_back({"ATTR_NAME_UNIQUE_ID", text((*i)->GetAttributeString("ATTR_NAME_UNIQUE_ID"))});
                }
            }
        }
        return out;
    }

    Core::OperationReturn Manage(const DevicePtr& array, const char* action)
    {
        return PerformOffered(array, kManage, {{kAction, action}});
    }

    // The actions offered, "*" after the default.
    std::vector<std::string> Actions(const DevicePtr& array)
    {
        Operations::WriteManageSplitMirrorBackup probe;
        Common::shared_ptr<Core::Capability> tree = probe.GetCapability(array);
        std::vector<std::string> out;
        for (auto c = tree->ChildrenBegin(); c != tree->ChildrenEnd(); ++c) {
            EXPECT_EQ(text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")), kAction);
            for (auto i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                out.push_back(text((*i)->GetAttributeString(kAction)) + ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : ""));
            }
        }
        return out;
    }

    DevicePtr ArrayOfType(const char* type)
    {
        for (const DevicePtr& array : All("ATTR_VALUE_TYPE_ARRAY")) {
            if (Attr(array, "ATTR_NAME_ARRAY_TYPE") == type) return array;
        }
        ADD_FAILURE() << "no array of type " << type;
        return DevicePtr();
    }

    // A mirrored array split with its defaults, the tree refreshed.
    void SplitWithBackup(int drives, const json& logicalDrives, const Facts& facts = Facts())
    {
        std::vector<int> positions;
        for (int i = 0; i < drives; ++i) positions.push_back(i);
        Use(drives, json::array({ArrayOn(positions, logicalDrives)}), facts);
        ASSERT_EQ(Status(Create(Array())), kSuccess);
        Refresh();
    }

    // Every logical drive's record, extents and blocks.
    std::string Holdings() const
    {
        const json c = ReadMachine()["controllers"][0];
        return c["arrays"].dump();
    }
};

TEST_F(SplitMirrorBackupTest, TheFilterRefusesWhatCannotBeSplitWithBackup)
{
    struct Case {
        const char* what;
        int drives;
        json logicalDrives;
        Facts facts;
        std::string reason;  // empty: offered
    };
    Facts full, noRollback, thirty, twentyNine;
    noRollback.rollback = false;
    thirty.configured = 30;
    twentyNine.configured = 29;
    const std::vector<Case> cases = {
        {"offered online", 2, json::array({Ld("1")}), full, ""},
        {"no roll back", 2, json::array({Ld("1")}), noRollback, "ATTR_VALUE_UNAVAILABLE_REASON_ROLLBACK_NOT_SUPPORTED"},
        {"30 of 32 and three more", 4, json::array({Ld("10"), Ld("10"), Ld("10")}), thirty,
         "ATTR_VALUE_UNAVAILABLE_REASON_MAX_LOGICAL_DRIVE_COUNT_REACHED"},
        {"29 of 32 and three more", 4, json::array({Ld("10"), Ld("10"), Ld("10")}), twentyNine, ""},
        {"three-way beside two-way", 6, json::array({Ld("10ADM"), Ld("10")}), full,
         "ATTR_VALUE_UNAVAILABLE_REASON_MIXED_RAID_LEVELS"},
        {"no mirror", 3, json::array({Ld("5")}), full, "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_1_OR_RAID_10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> positions;
        for (int i = 0; i < c.drives; ++i) positions.push_back(i);
        Use(c.drives, json::array({ArrayOn(positions, c.logicalDrives)}), c.facts, false);
        EXPECT_EQ(Refusal(Array(), kCreate), c.reason);
    }

    // A logical drive initializing its parity: the array says so (only a
    // controller of rapid parity initialization shows such a drive).
    Facts initializing;
    initializing.rapidParity = true;
    Use(2, json::array({ArrayOn({0, 1}, json::array({Ld("1")}))}), initializing, false);
    Edit([](json& c) { c["answers"]["0x12/0"] = json::array({json{{"offset", 0}, {"hex", "12"}}}); });
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE");
    EXPECT_EQ(Refusal(Array(), kCreate), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");

    // An array already split is no ordinary data array.
    SplitWithBackup(2, json::array({Ld("1")}));
    EXPECT_EQ(Refusal(ArrayOfType(kPrimaryType), kCreate), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
}

TEST_F(SplitMirrorBackupTest, ASplitWithBackupMarksEveryNewLogicalDriveAsTheBackup)
{
    Use(6, json::array({ArrayOn({0, 1, 2, 3}, json::array({Numbered(Ld("10"), 0), Numbered(Ld("10", 200000), 1)})),
                        ArrayOn({4, 5}, json::array({Numbered(Ld("1"), 3)}))}));
    const std::size_t log = LogSize();
    const Core::OperationReturn created = Create(Array(0));
    const std::vector<Request> splits = Sent(log, 0x5E);
    ASSERT_EQ(Status(created), kSuccess) << Units(splits).size() << " splits, " << Sent(log, 0x51).size() << " sets; "
                                         << ReadMachine()["controllers"][0]["arrays"].dump();
    ASSERT_EQ(Units(splits), std::vector<int>({0, 1}));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(splits[i].Field(232, 2), i == 0 ? 2u : 4u) << "the lowest free numbers";
        EXPECT_EQ(splits[i].Field(73, 1) & 0x02u, 0x02u) << "hidden";
        EXPECT_EQ(splits[i].Field(12, 2), 0u);
        EXPECT_EQ(splits[i].Field(56, 1), 1u);
        EXPECT_EQ(splits[i].Field(10, 2), 2u);
    }
    // Each backup sensed anew, then marked with one timestamp.
    const std::vector<Request> sets = Sent(log, 0x51);
    ASSERT_EQ(Units(sets), std::vector<int>({2, 4}));
    for (const Request& set : sets) {
        EXPECT_EQ(set.Field(87, 1) & 0x02u, 0x02u);
        EXPECT_EQ(set.Field(89, 4), kStamp);
    }
    const std::vector<int> sensed = SensedUnits(log);
    EXPECT_NE(std::find(sensed.begin(), sensed.end(), 2), sensed.end());
    EXPECT_NE(std::find(sensed.begin(), sensed.end(), 4), sensed.end());

    Refresh();
    const DevicePtr primary = ArrayOfType(kPrimaryType);
    const DevicePtr backup = ArrayOfType(kBackupType);
    ASSERT_TRUE(primary && backup);
    for (const DevicePtr& ld : All("ATTR_VALUE_TYPE_LOGICAL_DRIVE", backup)) {
        EXPECT_EQ(Attr(ld, "ATTR_NAME_IS_VOLUME_HIDDEN"), "ATTR_VALUE_IS_VOLUME_HIDDEN_TRUE");
        EXPECT_EQ(Attr(ld, "ATTR_NAME_LOGICAL_DRIVE_TYPE"), "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP");
    }
    EXPECT_EQ(Operations::WriteManageSplitMirrorBackup::FindMatchingArray(primary).get(), backup.get());

    // The backup's record is sensed with the no-store option, so the command
    // cache keeps no answer of it. The option stays on the host (the command
    // log cannot show it), so the sense is caught on its way to the adapter;
    // the mark that follows is stopped there and the machine keeps its records.
    BMICDevice* real = dynamic_cast<BMICDevice*>(backup.get());
    ASSERT_NE(real, nullptr);
    CatchingFace face(*real);
    MarkingStep step;
    Core::OperationReturn marked("ATTR_VALUE_STATUS_SUCCESS");
    const std::string split = Holdings();
    step.FinishSplit(face, *FindArrayController(backup), 2, true, marked);
    ASSERT_EQ(face.seen.size(), 2u);
    EXPECT_EQ(face.seen[0].command, 0x50);
    EXPECT_EQ(face.seen[0].unit, 2);
    EXPECT_EQ(face.seen[0].direction, kBmicDirectionRead);
    EXPECT_TRUE(face.seen[0].doNotStore);
    EXPECT_EQ(face.seen[1].command, 0x51) << "the mark follows the sense";
    EXPECT_EQ(Holdings(), split);
}

TEST_F(SplitMirrorBackupTest, WithoutDrivesOrWhenABackupCannotBeMarkedTheRunFails)
{
    // No argument: the controller refuses a split that keeps no drive.
    Use(4, json::array({ArrayOn({0, 1, 2, 3}, json::array({Ld("10"), Ld("10")}))}));
    std::string before = Holdings();
    std::size_t log = LogSize();
    EXPECT_NE(Status(PerformOffered(Array(), kCreate)), kSuccess);
    std::vector<Request> splits = Sent(log, 0x5E);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].Field(10, 2), 0u);
    EXPECT_EQ(Holdings(), before);

    // The backup's record cannot be written: the failure is the run's, and
    // the second logical drive is not split.
    json faulty = ReadMachine();
    faulty["faults"] = json::array({json{{"afterWrites", 1}, {"error", 31}, {"times", 1}}});
    WriteMachine([&](json& machine) { machine = faulty; });
    Refresh();
    log = LogSize();
    EXPECT_NE(Status(Create(Array())), kSuccess);
    EXPECT_EQ(Units(Sent(log, 0x5E)), std::vector<int>({0}));
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 1u) << "drive 1 still spans both sides";

    // The first backup cannot be sensed: the refusal is the run's, no mark
    // is written and the second logical drive is not split; the machine
    // holds the first split alone.
    Use(4, json::array({ArrayOn({0, 1, 2, 3}, json::array({Ld("10"), Ld("10")}))}));
    Edit([](json& c) { c["refusedCommands"]["0x50:2"] = "052400"; });
    log = LogSize();
    const Core::OperationReturn refused = Create(Array());
    EXPECT_NE(Status(refused), kSuccess);
    EXPECT_TRUE(refused.HasAttribute("ATTR_NAME_SCSI_STATUS"));
    EXPECT_EQ(Units(Sent(log, 0x5E)), std::vector<int>({0}));
    EXPECT_TRUE(Sent(log, 0x51).empty());
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    ASSERT_EQ(arrays.size(), 1u);
    std::vector<int> numbers;
    for (const json& ld : arrays[0]["logicalDrives"]) {
        numbers.push_back(ld["number"].get<int>());
        const Request record{0, ld["configuration"].get<std::string>()};
        EXPECT_EQ(record.Field(87, 1) & 0x02u, 0u) << "no backup mark on " << numbers.back();
        EXPECT_EQ(ld["raid"], numbers.back() == 1 ? "10" : "0");
    }
    EXPECT_EQ(numbers, std::vector<int>({0, 1, 2}));
}

TEST_F(SplitMirrorBackupTest, EachEndingKeepsTheDataItPromises)
{
    json mirrored = Ld("1");
    mirrored["blocks"] = json{{"3", Block(0x11)}};
    const auto blockOf = [this](std::size_t array) {
        return ReadMachine()["controllers"][0]["arrays"][array]["logicalDrives"][0]["blocks"].value("3", "");
    };
    const auto rewritePrimary = [this]() {
        Edit([](json& c) {
            for (json& array : c["arrays"]) {
                for (json& ld : array["logicalDrives"]) {
                    if (ld.value("number", 0) == 0) ld["blocks"]["3"] = Block(0x22);
                }
            }
        });
    };

    for (const char* action : {kRemirror, kRollback}) {
        SCOPED_TRACE(action);
        SplitWithBackup(2, json::array({mirrored}));
        ASSERT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 2u);
        EXPECT_EQ(blockOf(0), Block(0x11));
        EXPECT_EQ(blockOf(1), Block(0x11));
        rewritePrimary();
        ASSERT_EQ(Status(Manage(ArrayOfType(kPrimaryType), action)), kSuccess);
        const json arrays = ReadMachine()["controllers"][0]["arrays"];
        ASSERT_EQ(arrays.size(), 1u);
        EXPECT_EQ(arrays[0]["physicalDrives"].size(), 2u);
        EXPECT_EQ(blockOf(0), Block(action == kRemirror ? 0x22 : 0x11));
        Refresh();
        EXPECT_EQ(Attr(Array(), "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_DATA");
        const DevicePtr ld = First("ATTR_VALUE_TYPE_LOGICAL_DRIVE");
        EXPECT_EQ(Attr(ld, "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_1");
        EXPECT_EQ(Attr(ld, "ATTR_NAME_IS_VOLUME_HIDDEN"), "ATTR_VALUE_IS_VOLUME_HIDDEN_FALSE");
    }

    // Activated, the backup is an ordinary array of its own.
    SplitWithBackup(2, json::array({mirrored}));
    rewritePrimary();
    ASSERT_EQ(Status(Manage(ArrayOfType(kPrimaryType), kActivate)), kSuccess);
    Refresh();
    const std::vector<DevicePtr> arrays = All("ATTR_VALUE_TYPE_ARRAY");
    ASSERT_EQ(arrays.size(), 2u);
    for (const DevicePtr& array : arrays) {
        EXPECT_EQ(Attr(array, "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_DATA");
    }
    EXPECT_EQ(blockOf(0), Block(0x22));
    EXPECT_EQ(blockOf(1), Block(0x11));
}

TEST_F(SplitMirrorBackupTest, WhichEndingsASetOffers)
{
    SplitWithBackup(4, json::array({Ld("10")}));
    const DevicePtr primary = ArrayOfType(kPrimaryType);
    const std::vector<std::string> three{std::string(kRemirror) + "*", kRollback, kActivate};
    EXPECT_EQ(Actions(primary), three);
    EXPECT_EQ(Refusal(primary, kManage), "");
    EXPECT_EQ(Refusal(ArrayOfType(kBackupType), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    const std::string split = ReadMachine()["controllers"][0]["arrays"].dump();

    // The primary's records gone: an orphaned backup, activation alone.
    Edit([](json& c) { c["arrays"].erase(0); });
    ASSERT_EQ(Attr(Array(), "ATTR_NAME_ARRAY_TYPE"), "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN");
    EXPECT_EQ(Actions(Array()), std::vector<std::string>({std::string(kActivate) + "*"}));
    EXPECT_EQ(Refusal(Array(), kManage), "");
    std::size_t log = LogSize();
    EXPECT_EQ(Status(Manage(Array(), kRemirror)), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(WritesSince(log).empty());

    // The backup failed: the primary has no ending to offer.
    Edit([&](json& c) {
        c["arrays"] = json::parse(split);
        c["answers"]["0x12/1"] = json::array({json{{"offset", 0}, {"hex", "01"}}});
    });
    ASSERT_EQ(Attr(Array(), "ATTR_NAME_ARRAY_TYPE"), kPrimaryType);
    EXPECT_TRUE(Actions(Array()).empty());
    EXPECT_EQ(Refusal(Array(), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_MATCHING_ARRAY_NOT_FOUND");

    // A RAID 1 primary (split off a three-way mirror) joins only where the
    // controller keeps three copies.
    Facts twoCopies;
    twoCopies.nway = false;
    SplitWithBackup(3, json::array({Ld("1ADM")}), twoCopies);
    const std::vector<Request> splits = Sent(0, 0x5E);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].Field(12, 2), 2u);
    EXPECT_EQ(Refusal(ArrayOfType(kPrimaryType), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
}

TEST_F(SplitMirrorBackupTest, WhatReMirrorRollBackAndActivationSend)
{
    // A RAID 10ADM on six drives leaves a RAID 10 primary on four and a
    // RAID 0 backup on two; re-mirror makes one three-way mirror again.
    SplitWithBackup(6, json::array({Ld("10ADM")}));
    const std::vector<Request> splits = Sent(0, 0x5E);
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].Field(12, 2), 2u) << "the kept side of a three-way mirror mirrors on";
    EXPECT_EQ(splits[0].Field(56, 1), 1u);
    DevicePtr primary = ArrayOfType(kPrimaryType);
    std::size_t log = LogSize();
    ASSERT_EQ(Status(Manage(primary, kRemirror)), kSuccess);
    std::vector<Request> joins = Sent(log, 0x5E);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].unit, 0);
    EXPECT_EQ(joins[0].Field(232, 2), 1u);
    EXPECT_EQ(joins[0].Field(12, 2), 6u);
    EXPECT_EQ(joins[0].Field(14, 2), 4u);
    EXPECT_EQ(joins[0].Field(10, 2), 6u);
    EXPECT_EQ(joins[0].Field(56, 1), 2u);
    EXPECT_EQ(joins[0].Field(73, 1) & 0x02u, 0u);
    EXPECT_EQ(joins[0].Field(87, 1) & 0x02u, 0u);
    EXPECT_EQ(joins[0].Field(89, 4) | joins[0].Field(58, 4), 0u);
    Refresh();
    ASSERT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), 1u);
    EXPECT_EQ(dynamic_cast<Schema::Array*>(Array().get())->GetDataDriveMap().CountSetBits(), 6u);
    EXPECT_EQ(Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_10ADM");

    // Two RAID 0 halves over four drives: roll back keeps the backup's drive.
    SplitWithBackup(4, json::array({Ld("10")}));
    primary = ArrayOfType(kPrimaryType);
    log = LogSize();
    ASSERT_EQ(Status(Manage(primary, kRollback)), kSuccess);
    joins = Sent(log, 0x5E);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].unit, 1);
    EXPECT_EQ(joins[0].Field(232, 2), 0u);
    EXPECT_EQ(joins[0].Field(12, 2), 2u);
    EXPECT_EQ(joins[0].Field(14, 2), 0u) << "as sensed of the RAID 0 backup";
    EXPECT_EQ(joins[0].Field(56, 1), 14u);
    Refresh();
    ASSERT_EQ(All("ATTR_VALUE_TYPE_LOGICAL_DRIVE").size(), 1u);
    EXPECT_EQ(Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_DRIVE_NUMBER"), "1");
    EXPECT_EQ(Attr(First("ATTR_VALUE_TYPE_LOGICAL_DRIVE"), "ATTR_NAME_RAID"), "ATTR_VALUE_RAID_10");

    // Activation asked on the primary rewrites the backup's drives alone, in
    // ascending data offset (drive 1 lies first, so its backup 3 does).
    SplitWithBackup(4, json::array({Numbered(Ld("10"), 1), Numbered(Ld("10"), 0)}));
    primary = ArrayOfType(kPrimaryType);
    const std::string primaryBefore = ReadMachine()["controllers"][0]["arrays"][0].dump();
    log = LogSize();
    ASSERT_EQ(Status(Manage(primary, kActivate)), kSuccess);
    const std::vector<Request> sets = Sent(log, 0x51);
    EXPECT_EQ(Units(sets), std::vector<int>({3, 2}));
    for (const Request& set : sets) {
        EXPECT_EQ(set.Field(73, 1) & 0x02u, 0u);
        EXPECT_EQ(set.Field(87, 1) & 0x02u, 0u);
        EXPECT_EQ(set.Field(58, 4) | set.Field(89, 4), 0u);
    }
    EXPECT_TRUE(Sent(log, 0x5E).empty());
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"][0].dump(), primaryBefore);

    // No action, or one no set offers: nothing is sent.
    SplitWithBackup(2, json::array({Ld("1")}));
    primary = ArrayOfType(kPrimaryType);
    const std::string before = Holdings();
    log = LogSize();
    EXPECT_EQ(Status(PerformOffered(primary, kManage)), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(Status(Manage(primary, "ATTR_VALUE_SPLIT_MIRROR_ACTION_SPLIT")), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_TRUE(WritesSince(log).empty());
    EXPECT_EQ(Holdings(), before);

    // Past the filter, an ordinary array is left alone.
    Use(2, json::array({ArrayOn({0, 1}, json::array({Ld("0", 200000)}))}));
    Common::shared_ptr<Core::DeviceOperation> direct(new Operations::WriteManageSplitMirrorBackup());
    direct->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, kAction, Core::AttributeValue(kActivate));
    log = LogSize();
    EXPECT_EQ(Status(Array()->PerformOperation(direct)), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_TRUE(WritesSince(log).empty());
}

} // namespace

}  // namespace SplitMirrorBackupMachineTestFile
