// The discovery rules that the emulated controller never exercises (failed
// or odd answers, external controllers and volumes, byte-swapped boards),
// over controller nodes whose SCSI face answers from a script.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "command/bmic/structures.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/hardware/drives.h"
#include "tests/support/structure_fields.h"

namespace CissBmicRulesTestFile {

namespace {

using TestSupport::fieldOffset;

using namespace Hardware;
using Bytes = std::vector<std::uint8_t>;

// A default Reply is an empty success. Failure can be told in two layers: the statuses belong to a
// request that got through, while result belongs to sending itself, so a script can vary them
// separately.
struct Reply {
    Bytes data;
    std::uint8_t scsiStatus = 0;
    std::uint16_t commandStatus = 0;
    DexmoStatus result = kDXSInfoNoErr;
};
typedef std::function<Reply(const Bytes& cdb)> Script;

Reply ok(Bytes data) {
    Reply r;
    r.data = std::move(data);
    return r;
}
// The request itself still succeeds, since result keeps its default; the refusal shows in the two
// statuses alone. Code that looked just at the returned DexmoStatus would take this for a good
// answer.
Reply refused() {
    Reply r;
    r.scsiStatus = 2;
    r.commandStatus = 1;
    return r;
}

// Answers a request from the script and remembers its CDB.
DexmoStatus answer(const Script& script, std::vector<Bytes>& sent, _DEXMO_SCSI_REQUEST* request) {
    const auto* cdb = static_cast<const std::uint8_t*>(request->cdb);
    // The block is copied and stored before the script runs, so it is on record even when the
    // answer is a refusal. The script receives a reference into this vector and must not add to
    // it.
    sent.emplace_back(cdb, cdb + request->cdbLength);
    const Reply reply = script(sent.back());
    if (request->dataBuffer != nullptr && !reply.data.empty()) {
        // The smaller of the two sizes is copied, so a long scripted answer cannot run past the
        // caller's buffer. A short one leaves the rest of the buffer as the caller filled it, and
        // dataLength is not changed to tell the difference. The statuses do not matter here: a
        // failed reply still delivers its bytes.
        std::memcpy(request->dataBuffer, reply.data.data(), std::min<std::size_t>(reply.data.size(), request->dataLength));
    }
    request->scsiStatus = reply.scsiStatus;
    request->commandStatus = reply.commandStatus;
    return reply.result;
}

// Replaces the send method of a real controller node, so the discovery and BMIC code inherited
// from Node runs unchanged and its requests end at the script. The sub code is ignored, as the
// opcode in the block already tells reads from writes.
template <class Node>
class Scripted : public Node {
public:
    explicit Scripted(Script script, ChainRef parent = ChainRef())
        : Node(ContextRef(), parent), script_(std::move(script)) {}
    DexmoStatus sendScsiRequest(std::uint32_t, _DEXMO_SCSI_REQUEST* request) override {
        return answer(script_, sent, request);
    }
    // Blocks in the order they were sent. Tests take back() as the latest request, so it must be
    // looked at before another call on the node or its devices sends more.
    std::vector<Bytes> sent;

private:
    Script script_;
};

typedef Scripted<BmicControllerNode<DefaultBmicController>> Plain;
typedef Scripted<SasBmicControllerNode<DefaultSasBmicController>> Sas;

// The back end above a SAS controller that carries CISS-LUN requests.
class LunCarrier : public RequestChainNode, public WriteOp<CissLun, ScsiRequestStruct> {
public:
    explicit LunCarrier(Script script) : RequestChainNode(ContextRef(), ChainRef()), script_(std::move(script)) {}
    DexmoStatus write(CissLun* unit, ScsiRequestStruct& record) override {
        // The eight address bytes are copied, so the record does not depend on how long the unit
        // lives. luns and sent grow together: entry i of one belongs to entry i of the other.
        luns.emplace_back(unit->lun, unit->lun + 8);
        return answer(script_, sent, record.request);
    }
    std::vector<Bytes> luns;
    std::vector<Bytes> sent;

private:
    Script script_;
};

// Stores the value lowest byte first, the order of the BMIC structures: width 2 and value 0x1234
// give 34 12. Higher bytes that do not fit the width are dropped, and at() throws when the field
// would lie outside the buffer.
void put(Bytes& b, std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
        b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Numbers bits from the lowest bit of the first byte, as the drive maps do. Bit 17 is in byte 17 /
// 8 = 2 under the mask 1 << 1 = 0x02. Bits already set stay set.
void setBit(Bytes& b, std::size_t offset, unsigned n) {
    b.at(offset + n / 8) |= static_cast<std::uint8_t>(1u << (n % 8));
}

const char* const ID = "IDENTIFY_CONTROLLER";

// The smallest useful identify answer: it tells its own length, so the node has no reason to read
// again, and 16 drives per bus, so indexes can be split into addresses. The drive maps stay empty
// until a test sets bits.
Bytes identifyAnswer(std::size_t length = 512) {
    Bytes b(length, 0);
    put(b, fieldOffset(ID, "bDrivesPerBus"), 1, 16);
    put(b, fieldOffset(ID, "dwTotalStructureLength"), 4, length);
    return b;
}

bool bmic(const Bytes& cdb, std::uint8_t command) {
    // The size is checked first, so the 6-byte inquiry is turned down before its missing byte 6
    // would be read. Both opcodes match: 0x26 carries reads and 0x27 writes.
    return cdb.size() == 10 && (cdb[0] == 0x26 || cdb[0] == 0x27) && cdb[6] == command;
}

// The block field is sent highest byte first, unlike the fields that put() writes: bytes 82 00 00
// 00 give 0x82000000. The casts come before the shifts so that a top byte of 0x80 or more does not
// overflow a signed int.
std::uint32_t blockOf(const Bytes& cdb) {
    return (std::uint32_t(cdb[2]) << 24) | (std::uint32_t(cdb[3]) << 16) | (std::uint32_t(cdb[4]) << 8) | cdb[5];
}

// Owns the devices that a discovery appended and deletes them with itself. A copy would delete
// them twice, which is why discover() hands it out through a unique_ptr.
struct Found {
    DexmoStatus result;
    ManageableDeviceList devices;
    ~Found() {
        for (ManageableDevice* d : devices) delete d;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (ManageableDevice* d : devices) list.push_back(d->readName());
        return list;
    }
    std::vector<std::vector<int>> addresses() const {
        std::vector<std::vector<int>> list;
        for (ManageableDevice* d : devices) {
            // Zeroed for each device, so a field that the read does not fill is compared as zero
            // and not as a leftover of the drive before.
            _DEXMO_SCSI_ADDRESSING_INFO a = {};
            d->readScsiAddressingInfo(0, &a);
            list.push_back({a.pathId, a.targetId, a.lun});
        }
        return list;
    }
    // Fits discoveries of logical disks alone, since the inner cast names their device class; i
    // must be below the number of devices. The outer cast gives null when the node behind the
    // device is of another type.
    template <class Drive>
    Drive* node(std::size_t i) const {
        auto it = devices.begin();
        std::advance(it, i);
        return dynamic_cast<Drive*>(dynamic_cast<RequestingDevice<DefaultLogicalDrive, DX_CLASS_LOGICAL_DISK>*>(*it)->node());
    }
};

template <class Node>
std::unique_ptr<Found> discover(ChainRef& node, std::uint32_t classCode) {
    std::unique_ptr<Found> found(new Found);
    found->result = dynamic_cast<Node*>(node.get())->discover(nullptr, classCode, found->devices);
    return found;
}

template <class Node>
Node& of(ChainRef& node) {
    return *dynamic_cast<Node*>(node.get());
}

TEST(BmicRules, IdentifyIsReadAgainAtItsToldLengthUpToTheCommandBlockLimit) {
    // The command block has 16 bits for the length, so 2048 can be asked for and 70000, above
    // 65535, cannot.
    for (const std::uint32_t told : {2048u, 70000u}) {
        SCOPED_TRACE(told);
        ChainRef node(new Plain([&](const Bytes& cdb) {
            Bytes id = identifyAnswer();
            put(id, fieldOffset(ID, "dwTotalStructureLength"), 4, told);
            // Bit 0 makes one candidate drive, so the second pass ends with an empty list because
            // of the length and not for want of drives.
            setBit(id, fieldOffset(ID, "pbBigDrivePresentMap"), 0);
            return bmic(cdb, 0x11) ? ok(id) : refused();
        }));
        auto found = discover<Plain>(node, DX_CLASS_PHYSICAL_DISK);
        const auto& sent = of<Plain>(node).sent;
        ASSERT_GE(sent.size(), 2u);
        // Bytes 6 to 8 are the command and the length, high byte first: 0x0200 is the first
        // reading of 512 bytes, and 0x0800 below is the told 2048.
        EXPECT_EQ(Bytes(sent[0].begin() + 6, sent[0].begin() + 9), Bytes({0x11, 0x02, 0x00}));
        if (told == 2048) {
            EXPECT_EQ(Bytes(sent[1].begin() + 6, sent[1].begin() + 9), Bytes({0x11, 0x08, 0x00}));
            // Index 0 is shown as 0 | 0x80 = 128. The drive is listed although the script refuses
            // what follows the identify.
            EXPECT_EQ(found->names(), std::vector<std::string>({"pdrive 128"}));
        } else {
            // One identify and the inquiry: a length the block cannot ask for is a failure.
            EXPECT_EQ(sent[1][0], 0x12);
            EXPECT_TRUE(found->devices.empty());
        }
    }
}

TEST(BmicRules, PlainPhysicalDriveAddresses) {
    struct Case {
        const char* what;
        std::vector<unsigned> bits;
        bool identifyOk;
        unsigned deviceType, scsiId, scsiLun;
        std::vector<std::vector<int>> addresses;
    };
    // With 16 drives per bus, index 17 becomes bus 17 / 16 = 1 and target 17 % 16 = 1, and index 5
    // stays on bus 0. The last row keeps the whole index as the target; its ID 4 and LUN 2 do not
    // show up in the address.
    const std::vector<Case> cases = {
        {"identify fails", {0, 5}, false, 0, 0, 0, {{0, 0, 0}, {0, 5, 0}}},
        {"not SATA", {0, 5}, true, 2, 0, 0, {{0, 0, 0}, {0, 5, 0}}},
        {"SATA", {17}, true, 1, 0, 0, {{1, 1, 0}}},
        {"SATA addressed by index", {17}, true, 3, 4, 2, {{0, 17, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChainRef node(new Plain([&](const Bytes& cdb) {
            if (bmic(cdb, 0x11)) {
                Bytes id = identifyAnswer();
                for (unsigned n : c.bits) setBit(id, fieldOffset(ID, "pbBigDrivePresentMap"), n);
                return ok(id);
            }
            // When identifyOk is false the request falls through to the refusal. The drives must
            // still be listed, with the address worked out from the index alone.
            if (bmic(cdb, 0x15) && c.identifyOk) {
                Bytes drive(2048, 0);
                put(drive, fieldOffset("PHYSICAL_DRIVE_STATUS", "bDeviceType"), 1, c.deviceType);
                put(drive, fieldOffset("PHYSICAL_DRIVE_STATUS", "bSCSIID"), 1, c.scsiId);
                put(drive, fieldOffset("PHYSICAL_DRIVE_STATUS", "bSCSILun"), 1, c.scsiLun);
                return ok(drive);
            }
            return refused();
        }));
        auto found = discover<Plain>(node, DX_CLASS_PHYSICAL_DISK);
        EXPECT_EQ(found->result, kDXSInfoNoErr);
        EXPECT_EQ(found->addresses(), c.addresses);
        std::vector<std::string> names;
        // Plain nodes name a drive by its index with the top bit set, so 0, 5 and 17 become 128,
        // 133 and 145.
        for (unsigned n : c.bits) names.push_back("pdrive " + std::to_string(n | 0x80));
        EXPECT_EQ(found->names(), names);
    }
}

TEST(BmicRules, ExternalControllersTakeTheIndexInTheLowByteOfTheBlock) {
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external);
        ChainRef node(new Plain([&](const Bytes& cdb) {
            if (bmic(cdb, 0x11)) {
                Bytes id = identifyAnswer();
                setBit(id, fieldOffset(ID, "pbBigDrivePresentMap"), 0x11);
                return ok(id);
            }
            if (cdb[0] == 0x12) {
                // Product identification is the 16 bytes from offset 16 of a standard inquiry.
                // Blanks there match no external product, so the two passes differ in this field
                // alone.
                Bytes inquiry(36, ' ');
                if (external) std::memcpy(&inquiry[16], ExternalControllerProducts[1], 16);
                return ok(inquiry);
            }
            return ok(Bytes(2048, 0));
        }));
        auto found = discover<Plain>(node, DX_CLASS_PHYSICAL_DISK);
        ASSERT_EQ(found->devices.size(), 1u);
        // Taken as a copy, because the presence probe below appends to sent and may move its
        // storage.
        const Bytes identify = of<Plain>(node).sent.back();
        EXPECT_EQ(identify[6], 0x15);
        // Bit 0x11 of the map gives 0x11 | 0x80 = 0x91. Byte 1 carries that index in both passes;
        // the kind of controller changes just its place in the block field.
        EXPECT_EQ(identify[1], 0x91);
        EXPECT_EQ(blockOf(identify), external ? 0x91u : 0x91000000u);
        // The presence probe always uses the top byte.
        _DEXMO_PRESENCE_INFO presence = {9};
        found->devices.front()->readPresenceInfo(0, &presence);
        EXPECT_EQ(presence.present, 0u);
        EXPECT_EQ(blockOf(of<Plain>(node).sent.back()), 0x91000000u);
    }
}

TEST(BmicRules, NoDrivesPerBusIsAnError) {
    ChainRef node(new Plain([](const Bytes& cdb) {
        Bytes id = identifyAnswer();
        // The count is what splits an index into bus and target, so with zero no address can be
        // formed and the discovery reports an error instead of an empty success.
        put(id, fieldOffset(ID, "bDrivesPerBus"), 1, 0);
        // One candidate in each map, and good answers to the later requests, leave the zero count
        // as the sole reason for the empty lists.
        setBit(id, fieldOffset(ID, "pbBigDrivePresentMap"), 3);
        setBit(id, fieldOffset(ID, "pbBigNonDiskMap"), 4);
        return bmic(cdb, 0x11) ? ok(id) : ok(Bytes(2048, 0));
    }));
    for (const std::uint32_t classCode : {DX_CLASS_PHYSICAL_DISK, DX_CLASS_TAPE}) {
        auto found = discover<Plain>(node, classCode);
        EXPECT_EQ(found->result, kDXSErrGeneral);
        EXPECT_TRUE(found->devices.empty());
    }
}

TEST(BmicRules, TapeCandidatesByTheirDeviceType) {
    struct Case {
        bool inquiryOk;
        std::uint8_t type;
        bool tape;
    };
    // The type byte is judged together with the status. Type 5 is taken although the command
    // failed, while type 1 is not. 0x81 and 0x21 have the same low five bits and both come with a
    // good status, yet just the first is a tape, so the upper bits count too.
    for (const Case& c : {Case{false, 5, true}, Case{true, 0x81, true}, Case{true, 0x21, false}, Case{false, 1, false}}) {
        SCOPED_TRACE(int(c.type));
        ChainRef node(new Plain([&](const Bytes& cdb) {
            if (bmic(cdb, 0x11)) {
                Bytes id = identifyAnswer();
                setBit(id, fieldOffset(ID, "pbBigNonDiskMap"), 2);
                return ok(id);
            }
            Reply r = ok(Bytes(802, 0));
            r.data[fieldOffset("PASS_THROUGH_SPECIAL_INQUIRY", "deviceInformationResponse")] = c.type;
            // The data is still delivered with the failing status, so the node sees the type byte
            // in both cases.
            if (!c.inquiryOk) r.commandStatus = 1;
            return r;
        }));
        auto found = discover<Plain>(node, DX_CLASS_TAPE);
        const Bytes probe = of<Plain>(node).sent.back();
        EXPECT_EQ(probe[1], 0);
        // The probe carries candidate 2 as 2 | 0x80 = 0x82 in the top byte of the block and leaves
        // byte 1 zero, while the name below uses the bare number.
        EXPECT_EQ(blockOf(probe), 0x82000000u);
        EXPECT_EQ(found->names(), c.tape ? std::vector<std::string>({"tape 2"}) : std::vector<std::string>());
    }
}

TEST(BmicRules, SasLogicalDriveCountsAndLimits) {
    struct Case {
        unsigned configured, extended, maximum;
        unsigned found, lastProbed;
    };
    // Every number answers with blocks except where the walk stops first.
    for (const Case& c : {Case{0xFF, 40, 64, 40, 39}, Case{0xFF, 0, 300, 255, 254}, Case{100, 0, 0, 32, 31}}) {
        SCOPED_TRACE(c.configured * 1000 + c.maximum);
        ChainRef node(new Sas([&](const Bytes& cdb) {
            if (bmic(cdb, 0x11)) {
                Bytes id = identifyAnswer();
                put(id, fieldOffset(ID, "bConfiguredLogicalDrives"), 1, c.configured);
                put(id, fieldOffset(ID, "wExtendedLogicalUnitCount"), 2, c.extended);
                put(id, fieldOffset(ID, "wMaximumLogicalDevicesSupported"), 2, c.maximum);
                return ok(id);
            }
            Bytes drive(512, 0);
            // A block count above zero makes the number an existing volume, so the walk finds one
            // at each step and ends by count or limit alone.
            put(drive, fieldOffset("IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume"), 4, 1000);
            return ok(drive);
        }));
        auto found = discover<Sas>(node, DX_CLASS_LOGICAL_DISK_LOCAL);
        EXPECT_EQ(found->devices.size(), c.found);
        const Bytes last = of<Sas>(node).sent.back();
        EXPECT_EQ(last[6], 0x10);
        // The drive number is split, with its low byte in byte 1 and its high byte in byte 9. The
        // numbers here stay below 256, so byte 9 must be zero.
        EXPECT_EQ(last[1] | (last[9] << 8), int(c.lastProbed));
    }
}

// Physical LUN list: enclosures with keys 5, 5, 9; logical LUN list: an
// external volume in enclosure 5, a local volume, an external volume in 9,
// and an external one that calls itself a volume.
Bytes lunList(const std::vector<std::pair<Bytes, Bytes>>& entries) {
    // Room for the 8-byte header and 1000 entries of 24 bytes, the size of the whole answer
    // however few entries are filled.
    Bytes b(24008, 0);
    const std::uint32_t length = static_cast<std::uint32_t>(24 * entries.size());
    // The header counts the bytes of the entries without itself, highest byte first: three entries
    // give 72, stored as 00 00 00 48.
    b[0] = static_cast<std::uint8_t>(length >> 24);
    b[1] = static_cast<std::uint8_t>(length >> 16);
    b[2] = static_cast<std::uint8_t>(length >> 8);
    b[3] = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry is the 8-byte LUN address followed by its identifier, so entry 1 has its
        // address at 32 and its identifier at 40. A physical entry gives 8 identifier bytes and
        // leaves the last 8 zero.
        std::copy(entries[i].first.begin(), entries[i].first.end(), b.begin() + 8 + 24 * i);
        std::copy(entries[i].second.begin(), entries[i].second.end(), b.begin() + 16 + 24 * i);
    }
    return b;
}

TEST(BmicRules, SasExternalVolumesThroughTheLunLists) {
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        const Bytes id16 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        // Byte 2 of a volume's address is the key of its enclosure, matched against byte 3 of the
        // physical entries below.
        const Bytes lunA = {0, 0, 5, 0, 1, 0, 0, 0};
        const Bytes lunLocal = {1, 0, 0, 0x40, 0, 0, 0, 0};
        const Bytes lunB = {0, 0, 9, 0, 1, 0x40, 0, 0};  // bits of byte 5 beyond 0x3F do not matter
        const Bytes lunVolume = {0, 0, 9, 0, 1, 0, 0, 0};
        auto script = [&](const Bytes& cdb) {
            if (bmic(cdb, 0x11)) {
                Bytes id = identifyAnswer();
                // The board number alone decides whether volume identifiers are turned round; the
                // LUN lists are the same in both passes.
                put(id, fieldOffset(ID, "dwBoardID"), 4, swapped ? ByteSwappedVolumeIdentifierBoard : 0x12345678u);
                return ok(id);
            }
            if (cdb[0] == 0xC3) {
                // 0x45 has the key 5 once its upper two bits are masked off, so the first two
                // entries share a key and the later one wins.
                Reply r = ok(lunList({{{0, 0, 0, 5, 0, 0, 0, 0}, Bytes(8, 0x51)},
                                      {{0, 0, 0, 0x45, 0, 0, 0, 0}, Bytes(8, 0x52)},
                                      {{0, 0, 0, 9, 0, 0, 0, 0}, Bytes(8, 0x90)}}));
                r.commandStatus = 2;  // an underrun is a good answer
                return r;
            }
            if (cdb[0] == 0xC2) {
                return ok(lunList({{lunA, id16}, {lunLocal, id16}, {lunB, id16}, {lunVolume, id16}}));
            }
            return refused();
        };
        ChainRef carrier(new LunCarrier([&](const Bytes& cdb) {
            Bytes inquiry(36, 0);
            std::memcpy(&inquiry[16], "EXT BOX DRIVE", 13);
            return cdb[0] == 0x12 ? ok(inquiry) : refused();
        }));
        auto* lunCarrier = dynamic_cast<LunCarrier*>(carrier.get());
        // The carrier is passed as the parent, because requests to a volume's own LUN go up the
        // chain instead of through the node's script.
        ChainRef node(new Sas(script, carrier));
        int inquiries = 0;
        (void)inquiries;
        auto found = discover<Sas>(node, DX_CLASS_LOGICAL_DISK_EXTERNAL);
        // The number is the position in the logical list. The local volume at position 1 is left
        // out without closing the gap.
        EXPECT_EQ(found->names(), std::vector<std::string>({"ldrive 0", "ldrive 2", "ldrive 3"}));
        // The inquiries went to the external volumes' own LUNs.
        EXPECT_EQ(lunCarrier->luns, std::vector<Bytes>({lunA, lunB, lunVolume}));

        auto* first = found->node<WindowsLogicalDrive>(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->external(), 1);
        std::uint8_t identifier[16], enclosure[8], product[16];
        first->uniqueIdentifier(identifier);
        first->enclosureIdentifier(enclosure);
        first->productIdentification(product);
        // The swap turns round the bytes within each group of four, so 00 11 22 33 becomes 33 22
        // 11 00; the groups keep their order.
        const Bytes expected = swapped ? Bytes({0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44, 0xBB, 0xAA, 0x99, 0x88,
                                                0xFF, 0xEE, 0xDD, 0xCC})
                                       : id16;
        EXPECT_EQ(Bytes(identifier, identifier + 16), expected);
        EXPECT_EQ(Bytes(enclosure, enclosure + 8), Bytes(8, 0x52)) << "the later entry of key 5";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(product), 13), "EXT BOX DRIVE");
        EXPECT_EQ(Bytes(first->lun(), first->lun() + 8), lunA);
        std::uint8_t second[8];
        found->node<WindowsLogicalDrive>(1)->enclosureIdentifier(second);
        EXPECT_EQ(Bytes(second, second + 8), Bytes(8, 0x90));
    }
}

TEST(BmicRules, SasVolumesThatCallThemselvesVolumesOrDoNotAnswerAreSkipped) {
    const Bytes lun = {0, 0, 0, 0, 1, 0, 0, 0};
    // The empty product stands for a volume whose inquiry is refused. Both cases must end without
    // a device although one inquiry was sent.
    for (const char* product : {"LOGICAL VOLUME", ""}) {
        ChainRef carrier(new LunCarrier([&](const Bytes&) {
            if (*product == 0) return refused();
            Bytes inquiry(36, 0);
            std::memcpy(&inquiry[16], product, std::strlen(product));
            return ok(inquiry);
        }));
        ChainRef node(new Sas(
            [&](const Bytes& cdb) {
                if (cdb[0] == 0xC2) return ok(lunList({{lun, Bytes(16, 1)}}));
                return refused();  // no identify, no physical list: external volumes are still looked for
            },
            carrier));
        EXPECT_TRUE(discover<Sas>(node, DX_CLASS_LOGICAL_DISK)->devices.empty());
        EXPECT_EQ(dynamic_cast<LunCarrier*>(carrier.get())->luns.size(), 1u);
    }
    // Without a node above that carries CISS-LUN requests nothing is sent.
    ChainRef alone(new Sas([&](const Bytes& cdb) { return cdb[0] == 0xC2 ? ok(lunList({{lun, Bytes(16, 1)}})) : refused(); }));
    EXPECT_TRUE(discover<Sas>(alone, DX_CLASS_LOGICAL_DISK_EXTERNAL)->devices.empty());
    std::uint8_t address[8] = {};
    // The unit looks up the chain from its node for one that takes CISS-LUN requests; with none
    // there, it answers unsupported.
    CissLun orphan(alone.get(), address);
    EXPECT_EQ(orphan.sendScsiRequest(1, nullptr), kDXSErrUnsupported);
}

TEST(BmicRules, SasExtendedMapThatDoesNotFitTheAnswer) {
    // A map for 256 drives takes 256 / 8 = 32 bytes. From 400 it ends at 432, inside the 512-byte
    // answer; from 600 it would end at 632, so the node goes back to the ordinary map with its bit
    // 7.
    for (const std::uint32_t offset : {400u, 600u}) {
        SCOPED_TRACE(offset);
        ChainRef node(new Sas([&](const Bytes& cdb) {
            Bytes id = identifyAnswer();
            put(id, fieldOffset(ID, "wMaximumPhysicalDevicesSupported"), 2, 256);
            put(id, fieldOffset(ID, "wOffsetToExtendedDrivePresentMap"), 2, offset);
            setBit(id, fieldOffset(ID, "pbBigDrivePresentMap"), 7);
            // Sets bits just where the map fits; otherwise at() in setBit would throw from inside
            // the script.
            if (offset + 32 <= id.size()) {
                setBit(id, offset, 9);
                setBit(id, offset, 200);
            }
            return bmic(cdb, 0x11) ? ok(id) : refused();
        }));
        auto found = discover<Sas>(node, DX_CLASS_PHYSICAL_DISK);
        EXPECT_EQ(found->names(), offset == 400 ? std::vector<std::string>({"pdrive 9", "pdrive 200"})
                                                : std::vector<std::string>({"pdrive 7"}));
        _DEXMO_BMIC_INFO index = {};
        found->devices.back()->readBmicInfo(0, &index);
        EXPECT_EQ(index.value, offset == 400 ? 200u : 7u);
        // Starts as present, so the 1 for absent must come from the probe, which the script
        // refuses.
        _DEXMO_PRESENCE_INFO presence = {0};
        found->devices.back()->readPresenceInfo(0, &presence);
        EXPECT_EQ(presence.present, 1u);
        const Bytes probe = of<Sas>(node).sent.back();
        // SAS nodes put the plain number in the top byte, without the 0x80 of the plain nodes: 200
        // gives 0xC8000000.
        EXPECT_EQ(blockOf(probe), (offset == 400 ? 200u : 7u) << 24);
    }
}

TEST(BmicRules, BmicOverScsiAndTheC5Wrapper) {
    ChainRef node(new Plain([](const Bytes&) { return ok(Bytes(16, 0xAB)); }));
    Plain& plain = of<Plain>(node);
    Bytes data(16, 0);
    _DEXMO_BMIC_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.command = 0x51;
    request.unitNumber = 0x1234;
    request.blockField = 0xAABBCCDDu;
    request.dataBuffer = data.data();
    // More than the command block's 16 bits of length is refused, nothing sent.
    request.dataLength = 0x12345;
    BmicRequestStruct record = {2, &request};
    EXPECT_EQ(plain.write(nullptr, record), kDXSErrInvalidParameter);
    EXPECT_TRUE(plain.sent.empty());
    request.dataLength = 0x10000;
    EXPECT_EQ(plain.write(nullptr, record), kDXSErrInvalidParameter);
    request.dataLength = 16;
    // The override has the same limit, even though dataLength now fits.
    request.transferLength = 0x10000;
    EXPECT_EQ(plain.write(nullptr, record), kDXSErrInvalidParameter);
    EXPECT_TRUE(plain.sent.empty());
    // The length, or the override when it is set.
    request.transferLength = 0;
    Bytes largest(0xFFFF, 0);
    request.dataBuffer = largest.data();
    request.dataLength = 0xFFFF;
    EXPECT_EQ(plain.write(nullptr, record), kDXSInfoNoErr);
    // The unit number 0x1234 is split between byte 1 (34) and the last byte (12). The block field
    // and the length go highest byte first, and sub code 2 chooses the write opcode 0x27.
    EXPECT_EQ(plain.sent.back(), Bytes({0x27, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0x51, 0xFF, 0xFF, 0x12}));
    request.dataBuffer = data.data();
    // The override changes the length told in the block to 0x200, while the buffer is still
    // described by dataLength, 16 bytes.
    request.transferLength = 0x200;
    request.dataLength = 16;
    plain.sendBmicRequest(1, &request);
    EXPECT_EQ(plain.sent.back(), Bytes({0x26, 0x34, 0xAA, 0xBB, 0xCC, 0xDD, 0x51, 0x02, 0x00, 0x12}));
    EXPECT_EQ(ScsiDeviceToBmicDeviceAdapter(nullptr).sendBmicRequest(1, &request), kDXSErrUnsupported);

    C5ScsiInterfaceAdaptor wrapper(0xB0, &plain);
    Bytes cdb = {0x12, 0, 0, 0, 0x24, 0};
    _DEXMO_SCSI_REQUEST scsi;
    std::memset(&scsi, 0, sizeof(scsi));
    scsi.cdb = cdb.data();
    scsi.cdbLength = 6;
    EXPECT_EQ(wrapper.sendScsiRequest(1, &scsi), kDXSInfoNoErr);
    // The wrapper sends a 16-byte block: its opcode, the address byte given to the constructor, a
    // zero, then the inner block from byte 3 with zeros behind it.
    EXPECT_EQ(plain.sent.back(), Bytes({0xC5, 0xB0, 0, 0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0, 0}));
    cdb.resize(13);
    // The pointer is taken again because resize() may have moved the bytes.
    scsi.cdb = cdb.data();
    scsi.cdbLength = 13;
    const std::size_t before = plain.sent.size();
    EXPECT_EQ(wrapper.sendScsiRequest(1, &scsi), kDXSErrInvalidParameter);
    EXPECT_EQ(plain.sent.size(), before);
}

}  // namespace

}  // namespace CissBmicRulesTestFile
