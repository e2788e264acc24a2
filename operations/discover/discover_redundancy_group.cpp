/*
 * Turns the controller's pairing answer into groups of drive numbers below a logical drive. Both
 * operations check the RAID level first and then call ReadPairing, which returns each data drive
 * with its 16-bit word. The meaning of the word depends on the level: the partner's drive number
 * for two-way mirrors, the set number for triple mirrors, and a group number in the low byte for
 * RAID 50 and 60. Each early exit reports success, so a failed read looks the same to the caller
 * as a drive without groups.
 */
#include "operations/discover/discover_redundancy_group.h"

#include <map>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "schema/array/array.h"
#include "schema/array/mirror_group.h"
#include "schema/controller/array_controller.h"

namespace Operations {

namespace {

// The pairing words cover drives 0 to 255; the answer's header follows them,
// so a higher drive number has no word of its own.
constexpr std::uint16_t kWordedDrives = 256;
constexpr std::uint16_t kMirrorSets = 96;

typedef SenseLogicalDriveCommand<MirrorDrivePairInfoTrait> MirrorDrivePairInfo;

// The data drives of the logical drive with their pairing words, in
// ascending drive order; false when the logical drive has no groups to read.
bool ReadPairing(Schema::LogicalDrive& drive, std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairing)
{
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    const Common::shared_ptr<Core::Device> controllerDevice = FindArrayController(self);
    const Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(controllerDevice.get());
    const Core::DeviceList arrays = FindArraysAbove(self);
    // The controller must be tested for null before it is asked about mirror group support. The
    // array list must not be empty either, because its first element is read next.
    if (controller == nullptr || arrays.empty() || !controller->IsMirrorGroupSupported()) {
        return false;
    }
    Schema::Array* array = dynamic_cast<Schema::Array*>((*arrays.begin()).get());
    if (array == nullptr) {
        return false;
    }
    MirrorDrivePairInfo command(Schema::LogicalDrive::GetDriveNumber(drive));
    if (!command.execute(drive)) {
        return false;
    }
    // Copied into a vector so that its size gives the bound for the word reads below.
    const std::vector<unsigned char> answer(command.getBuffer()->bytes,
                                            command.getBuffer()->bytes + command.getBuffer().byteSize);
    const PhysicalDriveMap& data = array->GetDataDriveMap();
    for (std::uint64_t d = 0; d < data.GetByteSize() * 8 && d < kWordedDrives; ++d) {
        // The word of drive d is at bytes 2d and 2d + 1, low byte first. Drive 3 uses bytes 6 and
        // 7 and so needs an answer of at least 8 bytes. A drive whose word lies past the end is
        // left out.
        if (data.IsBitSet(d) && 2 * d + 2 <= answer.size()) {
            pairing.push_back(std::make_pair(static_cast<std::uint16_t>(d),
                                             static_cast<std::uint16_t>(answer[2 * d] | answer[2 * d + 1] << 8)));
        }
    }
    return true;
}

void PublishMirrorGroup(Schema::LogicalDrive& drive, std::uint8_t number, const Schema::GroupDriveList& drives)
{
    PublishDevice(drive, Common::shared_ptr<Core::Device>(new Schema::MirrorGroup(number, drives)));
}

} // namespace

DiscoverMirrorGroup::DiscoverMirrorGroup() : Core::DeviceOperation(7) {}

Common::string DiscoverMirrorGroup::GetName() const
{
    return "OPERATION_DISCOVER_MIRROR_GROUPS";
}

std::int32_t DiscoverMirrorGroup::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverMirrorGroup::Visit(Schema::LogicalDrive& drive)
{
    const Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Common::string raid = drive.GetAttributeString("ATTR_NAME_RAID");
    const bool triple = raid == "ATTR_VALUE_RAID_1ADM" || raid == "ATTR_VALUE_RAID_10ADM";
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairing;
    // ReadPairing comes last in the condition, so no command is sent for a level without mirrors.
    if ((!triple && raid != "ATTR_VALUE_RAID_1" && raid != "ATTR_VALUE_RAID_10") || !ReadPairing(drive, pairing)) {
        return result;
    }
    if (!triple) {
        Schema::GroupDriveList first, second;
        // Drives come in ascending order, so the lower one of a pair is met first and its partner
        // is skipped later. Words 2, 3, 0, 1 for drives 0 to 3 give first = 0, 1 and second = 2,
        // 3, with partners at the same position.
        for (const auto& entry : pairing) {
            bool partnered = false;
            for (unsigned short taken : second) {
                partnered = partnered || taken == entry.first;
            }
            if (!partnered) {
                first.push_back(entry.first);
                second.push_back(entry.second);
            }
        }
        PublishMirrorGroup(drive, 0, first);
        PublishMirrorGroup(drive, 1, second);
        return result;
    }
    // Each mirror set holds three drives; its lowest goes to the last third.
    std::vector<std::vector<std::uint16_t>> sets(kMirrorSets);
    for (const auto& entry : pairing) {
        // The word is used as an index into the sets, so one past the end gives up before the
        // access.
        if (entry.second >= kMirrorSets) {
            return result;
        }
        sets[entry.second].push_back(entry.first);
    }
    const std::size_t n = pairing.size() / 3;
    if (pairing.size() % 3 != 0) {
        return result;
    }
    Schema::GroupDriveList thirds[3];
    // The pairing holds 3n drives, so once sets 0 to n - 1 have three each, none can be left in a
    // higher set. For drives 0 to 5 with words 0, 1, 0, 1, 0, 1 the thirds become 4, 5 then 2, 3
    // then 0, 1.
    for (std::size_t t = 0; t < n; ++t) {
        if (sets[t].size() != 3) {
            return result;  // a set in the range without its three drives: no groups
        }
        thirds[2].push_back(sets[t][0]);
        thirds[1].push_back(sets[t][1]);
        thirds[0].push_back(sets[t][2]);
    }
    // Publishing waits until each set has passed, so a bad set never leaves some of the thirds
    // behind.
    for (std::uint8_t number = 0; number < 3; ++number) {
        PublishMirrorGroup(drive, number, thirds[number]);
    }
    return result;
}

DiscoverParityGroup::DiscoverParityGroup() : Core::DeviceOperation(7) {}

Common::string DiscoverParityGroup::GetName() const
{
    return "OPERATION_DISCOVER_PARITY_GROUPS";
}

std::int32_t DiscoverParityGroup::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverParityGroup::Visit(Schema::LogicalDrive& drive)
{
    const Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Common::string raid = drive.GetAttributeString("ATTR_NAME_RAID");
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairing;
    if ((raid != "ATTR_VALUE_RAID_50" && raid != "ATTR_VALUE_RAID_60") || !ReadPairing(drive, pairing)) {
        return result;
    }
    // The map keeps the groups in ascending number, and each list keeps the ascending drive order
    // of the pairing. Only the low byte selects the group: a word of 0x0102 puts the drive in
    // group 2.
    std::map<std::uint8_t, Schema::GroupDriveList> groups;
    for (const auto& entry : pairing) {
        groups[static_cast<std::uint8_t>(entry.second & 0xFF)].push_back(entry.first);
    }
    for (const auto& group : groups) {
        drive.AddDevice(Common::shared_ptr<Core::Device>(new Schema::ParityGroup(group.first, group.second)));
    }
    return result;
}

} // namespace Operations
