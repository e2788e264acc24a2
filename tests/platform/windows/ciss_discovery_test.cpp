// Drive discovery of the plain and SAS controller nodes over the emulated
// controller: each node sends through a pass-through device to its port, as
// a host controller does.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/ciss/ciss_device.h"
#include "platform/windows/hardware/drives.h"

namespace CissDiscoveryTestFile {

namespace {

using nlohmann::json;
using namespace Hardware;

const std::uint8_t kControllerLun[8] = {};

// Gives a node a pass-through device of its own on the given port. The send method is the one
// replaced, so discovery, probes and device reads of either node type take the same path to the
// emulated controller.
template <class Node>
class OnPort : public Node {
public:
    explicit OnPort(std::int32_t port) : Node(ContextRef(), ChainRef()), device_(port, kControllerLun) {}
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override {
        return device_.sendScsiRequest(subCode, request);
    }

private:
    Driver::ScsiPortCissDevice device_;
};

typedef OnPort<BmicControllerNode<DefaultBmicController>> PlainNode;
typedef OnPort<SasBmicControllerNode<DefaultSasBmicController>> SasNode;

// The children of one discovery, released with the holder.
struct Found {
    DexmoStatus result = kDXSInfoNoErr;
    ManageableDeviceList devices;
    ~Found() {
        for (ManageableDevice* device : devices) {
            delete device;
        }
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (ManageableDevice* device : devices) {
            list.push_back(device->readName());
        }
        return list;
    }
    // The list is walked to position i, which must be below its size. The position counts found
    // devices and differs from the drive number once a drive is missing.
    ManageableDevice* at(std::size_t i) const {
        auto it = devices.begin();
        std::advance(it, i);
        return *it;
    }
};

template <class Node>
std::unique_ptr<Found> discover(const ChainRef& node, std::uint32_t classCode) {
    std::unique_ptr<Found> found(new Found);
    found->result = dynamic_cast<Node*>(node.get())->discover(nullptr, classCode, found->devices);
    return found;
}

json drives(unsigned count, unsigned firstNumber = 0) {
    json list = json::array();
    for (unsigned i = 0; i < count; ++i) {
        // The bay wraps to stay within 1 to 255: i = 254 gives 255 and i = 255 gives 1.
        // firstNumber moves the number and the serial number together, but not the bay.
        list.push_back({{"number", firstNumber + i}, {"bay", (i % 255) + 1},
                        {"serialNumber", "ZRNPD" + std::to_string(firstNumber + i)}, {"blocks", 585937500}});
    }
    return list;
}

// The format must hold exactly one integer conversion, as the number is the sole argument. Text
// beyond 31 characters would be cut off.
std::vector<std::string> numbered(const char* format, std::vector<unsigned> numbers) {
    std::vector<std::string> names;
    for (unsigned n : numbers) {
        char text[32];
        std::snprintf(text, sizeof(text), format, n);
        names.push_back(text);
    }
    return names;
}

class CissDiscoveryTest : public MachineTest {
protected:
    // The default machine with its controller changed; a command log unless
    // the test sends too many requests for one.
    void controller(const std::function<void(json&)>& change, bool logged = true) {
        writeMachine([&](json& m) {
            // The presence of the array turns logging on. Writing the machine again starts an
            // empty log, so commandsSent() covers the time since the last call of this method.
            if (logged) {
                m["commandLog"] = json::array();
            }
            change(m["controllers"][0]);
        });
    }
    // BMIC command bytes of the logged requests, in order (0 for a SCSI command).
    std::vector<unsigned> commandsSent() {
        std::vector<unsigned> commands;
        const json log = readMachine()["commandLog"];
        for (const json& entry : log) {
            const std::string input = entry["input"];
            // The input is hexadecimal text with two digits for a byte, so position 80 is byte 40,
            // where the command block starts, and 92 is byte 46, the block's byte 6 with the BMIC
            // command. Another opcode is listed as itself, such as 0xC3.
            const unsigned op = std::stoul(input.substr(80, 2), nullptr, 16);
            commands.push_back(op == 0x26 || op == 0x27 ? std::stoul(input.substr(92, 2), nullptr, 16) : op);
        }
        return commands;
    }
};

TEST_F(CissDiscoveryTest, PlainNodeAtOneHundredTwentyEightDrives) {
    controller([](json& c) {
        c["physicalDrives"] = drives(128);
        c["physicalDrives"][17]["type"] = "sata";
        // The last drive becomes a tape, so the disk discovery must yield 0 to 126 and leave 127
        // to the tape discovery.
        c["physicalDrives"][127]["type"] = "tape";
    }, false);
    ChainRef node(new PlainNode(0));

    auto physical = discover<PlainNode>(node, DX_CLASS_PHYSICAL_DISK);
    EXPECT_EQ(physical->result, kDXSInfoNoErr);
    std::vector<unsigned> indexes;
    for (unsigned n = 0; n < 127; ++n) {
        // Plain nodes show the index with its top bit set, so the names run from 128 to 254.
        indexes.push_back(0x80 | n);
    }
    EXPECT_EQ(physical->names(), numbered("pdrive %d", indexes));

    _DEXMO_BMIC_INFO index = {};
    _DEXMO_SCSI_ADDRESSING_INFO address = {};
    _DEXMO_PRESENCE_INFO presence = {9};
    ManageableDevice* first = physical->at(0);
    EXPECT_EQ(first->readBmicInfo(0, &index), kDXSInfoNoErr);
    EXPECT_EQ(index.value, 0x80u);
    ManageableDevice* d21 = physical->at(0x21);
    d21->readScsiAddressingInfo(0, &address);
    // Index 0x21 is 33: bus 33 / 16 = 2, target 33 % 16 = 1.
    EXPECT_EQ(std::vector<int>({address.pathId, address.targetId, address.lun}), std::vector<int>({2, 1, 0}));
    // A SATA drive answers (bus, its LUN, 0): the same address by the rule.
    physical->at(17)->readScsiAddressingInfo(0, &address);
    EXPECT_EQ(std::vector<int>({address.pathId, address.targetId, address.lun}), std::vector<int>({1, 1, 0}));
    EXPECT_EQ(physical->at(126)->readPresenceInfo(0, &presence), kDXSInfoNoErr);
    EXPECT_EQ(presence.present, 0u);

    auto tapes = discover<PlainNode>(node, DX_CLASS_TAPE);
    // Tape names use hexadecimal, 127 being 7f, while disk names are decimal.
    EXPECT_EQ(tapes->names(), std::vector<std::string>({"tape 7f"}));
    tapes->at(0)->readScsiAddressingInfo(0, &address);
    // 127 gives bus 7 and target 15 by the same split, but a tape reports 0xFF for its LUN. Its
    // index below has the top bit set like a disk's.
    EXPECT_EQ(std::vector<int>({address.pathId, address.targetId, address.lun}), std::vector<int>({7, 15, 0xFF}));
    tapes->at(0)->readBmicInfo(0, &index);
    EXPECT_EQ(index.value, 0xFFu);

    auto logical = discover<PlainNode>(node, DX_CLASS_LOGICAL_DISK);
    EXPECT_EQ(logical->names(), std::vector<std::string>({"ldrive 0"}));
    auto* drive = dynamic_cast<LogicalDriveBinding*>(logical->at(0));
    ASSERT_NE(drive, nullptr);
    std::uint8_t identifier[16];
    dynamic_cast<WindowsLogicalDrive*>(drive->node())->uniqueIdentifier(identifier);
    EXPECT_NE(std::vector<std::uint8_t>(identifier, identifier + 16), std::vector<std::uint8_t>(16, 0));
    logical->at(0)->readPresenceInfo(0, &presence);
    EXPECT_EQ(presence.present, 0u);
    // A plain node has no external volumes: asking for local ones gives the same list, and asking
    // for external ones is an error and not an empty list.
    EXPECT_EQ(discover<PlainNode>(node, DX_CLASS_LOGICAL_DISK_LOCAL)->names(), logical->names());
    EXPECT_EQ(discover<PlainNode>(node, DX_CLASS_LOGICAL_DISK_EXTERNAL)->result, kDXSErrUnsupported);

    PlainNode* plain = dynamic_cast<PlainNode*>(node.get());
    plain->read(static_cast<void*>(nullptr), presence);
    EXPECT_EQ(presence.present, 0u);
}

TEST_F(CissDiscoveryTest, PlainNodeStopsAtTheConfiguredLogicalDriveCount) {
    controller([](json& c) {
        c["physicalDrives"] = drives(8);
        // Three volumes share the two drives one after another, at offsets 0, 1000 and 2000. The
        // gaps between their numbers 0, 2 and 7 show whether the walk counts volumes found or
        // numbers tried.
        c["arrays"] = json::array({{{"physicalDrives", {0, 1}},
                                    {"logicalDrives", {{{"number", 0}, {"raid", "0"}, {"blocksPerDrive", 1000}},
                                                       {{"number", 2}, {"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 1000}},
                                                       {{"number", 7}, {"raid", "0"}, {"blocksPerDrive", 1000}, {"dataOffset", 2000}}}}}});
    });
    ChainRef node(new PlainNode(0));
    auto logical = discover<PlainNode>(node, DX_CLASS_LOGICAL_DISK);
    EXPECT_EQ(logical->names(), std::vector<std::string>({"ldrive 0", "ldrive 2", "ldrive 7"}));
    // One identify of the controller, then identify logical drive 0 to 7 and no further.
    EXPECT_EQ(commandsSent(), std::vector<unsigned>({0x11, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}));
    _DEXMO_SCSI_ADDRESSING_INFO address = {};
    logical->at(2)->readScsiAddressingInfo(0, &address);
    // A logical drive has its number as the target, on path 0 and LUN 0.
    EXPECT_EQ(std::vector<int>({address.pathId, address.targetId, address.lun}), std::vector<int>({0, 7, 0}));
}

TEST_F(CissDiscoveryTest, SasNodeWithinTheFirstLimits) {
    controller([](json& c) {
        c["sas"] = true;
        c["physicalDrives"] = drives(128);
        c["physicalDrives"][100]["type"] = "tape";
    }, false);
    ChainRef node(new SasNode(0));
    auto physical = discover<SasNode>(node, DX_CLASS_PHYSICAL_DISK);
    std::vector<unsigned> numbers;
    for (unsigned n = 0; n < 128; ++n) {
        if (n != 100) {
            numbers.push_back(n);
        }
    }
    EXPECT_EQ(physical->names(), numbered("pdrive %d", numbers));
    _DEXMO_BMIC_INFO index = {};
    // Drive 100 is the tape, so the disks behind it move up by one and position 126 holds number
    // 127. The index has no 0x80 added, unlike on the plain node.
    physical->at(126)->readBmicInfo(0, &index);
    EXPECT_EQ(index.value, 127u);
    _DEXMO_PRESENCE_INFO presence = {9};
    physical->at(126)->readPresenceInfo(0, &presence);
    EXPECT_EQ(presence.present, 0u);
    // Number 100 in hexadecimal is 64.
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_TAPE)->names(), std::vector<std::string>({"tape 64"}));
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_LOGICAL_DISK)->names(), std::vector<std::string>({"ldrive 0"}));
}

TEST_F(CissDiscoveryTest, SasNodeAtTheExtendedLimits) {
    controller([](json& c) {
        c["sas"] = true;
        // The higher limits make room for the numbers 261 and 1023, which do not fit in one byte,
        // and for logical drive 40, which lies past the first 32.
        c["maxPhysicalDrives"] = 1024;
        c["maxLogicalDrives"] = 64;
        c["physicalDrives"] = drives(4, 130);
        c["physicalDrives"].push_back({{"number", 1023}, {"bay", 5}, {"serialNumber", "ZRNPD1023"}, {"blocks", 585937500}});
        c["physicalDrives"].push_back({{"number", 0x105}, {"bay", 6}, {"serialNumber", "ZRNTP261"}, {"blocks", 0}, {"type", "tape"}});
        c["arrays"] = json::array({{{"physicalDrives", {0, 1}},
                                    {"logicalDrives", {{{"number", 40}, {"raid", "1"}, {"blocksPerDrive", 1000}}}}}});
    }, false);
    ChainRef node(new SasNode(0));
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_PHYSICAL_DISK)->names(),
              numbered("pdrive %d", {130, 131, 132, 133, 1023}));
    // The emulated controller finds the tape by the probe's drive-index high
    // byte and the number's low byte at the top of the block field.
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_TAPE)->names(), std::vector<std::string>({"tape 105"}));
    // The numbers 0 to 39 hold no volume, so the walk must go past the gaps to reach 40.
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_LOGICAL_DISK)->names(), std::vector<std::string>({"ldrive 40"}));
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_LOGICAL_DISK_LOCAL)->names(), std::vector<std::string>({"ldrive 40"}));
}

TEST_F(CissDiscoveryTest, SasNodeKindsSendOnlyTheirCommands) {
    controller([](json& c) { c["sas"] = true; });
    ChainRef node(new SasNode(0));
    EXPECT_TRUE(discover<SasNode>(node, DX_CLASS_LOGICAL_DISK_EXTERNAL)->devices.empty());
    // External volumes come from the physical and logical LUN lists, 0xC3 and 0xC2; no logical
    // drive is identified by number.
    EXPECT_EQ(commandsSent(), std::vector<unsigned>({0x11, 0xC3, 0xC2}));
    // Written again to empty the log, so that the next check does not see the three commands
    // above.
    controller([](json& c) { c["sas"] = true; });
    EXPECT_EQ(discover<SasNode>(node, DX_CLASS_LOGICAL_DISK_LOCAL)->names(), std::vector<std::string>({"ldrive 0"}));
    // The single configured drive is number 0, so one probe is enough and the LUN lists are not
    // read.
    EXPECT_EQ(commandsSent(), std::vector<unsigned>({0x11, 0x10}));
    EXPECT_EQ(discover<SasNode>(node, 0x8000)->result, kDXSErrUnsupported);
}

TEST_F(CissDiscoveryTest, AControllerThatDoesNotAnswerYieldsNothing) {
    writeMachine([](json& m) { m["faults"] = json::array({{{"error", 31}}}); });
    for (const std::uint32_t classCode : {DX_CLASS_LOGICAL_DISK, DX_CLASS_PHYSICAL_DISK, DX_CLASS_TAPE}) {
        ChainRef plain(new PlainNode(0));
        auto found = discover<PlainNode>(plain, classCode);
        // A controller that cannot be identified counts as one without drives, so the result is a
        // success with an empty list and not an error.
        EXPECT_EQ(found->result, kDXSInfoNoErr);
        EXPECT_TRUE(found->devices.empty());
        ChainRef sas(new SasNode(0));
        // The assignment deletes the first Found and its devices while the plain node still
        // exists.
        found = discover<SasNode>(sas, classCode);
        EXPECT_EQ(found->result, kDXSInfoNoErr);
        EXPECT_TRUE(found->devices.empty());
    }
    ChainRef sas(new SasNode(0));
    // Starts as present, so the 1 for absent must have been written by the read.
    _DEXMO_PRESENCE_INFO presence = {0};
    dynamic_cast<SasNode*>(sas.get())->read(static_cast<void*>(nullptr), presence);
    EXPECT_EQ(presence.present, 1u);
}

}  // namespace

}  // namespace CissDiscoveryTestFile
