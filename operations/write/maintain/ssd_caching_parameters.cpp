/*
 * Changes the write policy and the outstanding command limits of a logical drive that an SSD cache
 * drive serves. The filter admits cached drives while the debug mask is on, and GetCapability
 * lists the values to choose from. Visit senses the drive's record, copies its current cache
 * settings into a zeroed block, lays the given arguments over them and sends the block to the
 * cache drive. The sense has to come first, since both the settings to keep and the cache drive's
 * number are read from that record.
 */
#include "operations/write/maintain/ssd_caching_parameters.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"

namespace Operations {

namespace {

const char* const kPolicy = "ATTR_NAME_CACHE_WRITE_POLICY";
const char* const kWrites = "ATTR_NAME_MAX_LU_WRITE_COMMANDS";
const char* const kReads = "ATTR_NAME_MAX_LU_READ_COMMANDS";
// The layout name under which the fields of the parameter block are looked up.
const char* const kCreate = "LU_CACHE_CREATE";
// Upper limit for both counts. GetCapability publishes the same limit as the text "64", so the two
// have to change together.
const unsigned kMostCommands = 64;

// The policies in the order the visit compares them; the index plus one is
// the controller's code.
const char* const kPolicies[] = {"ATTR_VALUE_CACHE_WRITE_POLICY_READONLY", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH",
                                 "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE",
                                 "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE",
                                 "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGHNOLOAD"};

// The mask is tested before the device, so with the mask off even a cached drive reads as not
// supported. A null device gets the same reason as a drive that is not cached.
class WriteManageSSDCachingFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        if (!IsCapabilityMaskOn(CAPABILITY_MASK_QUARVEL_DEBUG)) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
        }
        if (!device ||
            !device->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_A_CACHING_VOLUME");
        }
        return Core::FilterReturn();
    }
};

// Builds a class that takes a single, absolute value. The range is closed for the policies, which
// are listed one by one, and open for the counts, which are bounded by a minimum and a maximum
// instead.
Common::shared_ptr<Core::Capability> NewClass(const char* name, const char* type, const char* range)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

} // namespace

WriteManageSSDCaching::WriteManageSSDCaching() : Core::DeviceOperation(7) {}

Common::string WriteManageSSDCaching::GetName() const
{
    return "OPERATION_WRITE_MODIFY_SSD_CACHING_PARAMETERS";
}

std::int32_t WriteManageSSDCaching::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageSSDCaching::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageSSDCachingFilter());
}

// Offers the policies, with read-only as the default and the drive's present policy marked as
// current, and then the two command counts unless the DRL mask is on.
Common::shared_ptr<Core::Capability> WriteManageSSDCaching::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!root) {
        return root;
    }
    const bool raid0 = device && device->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0");
    const Common::string present = device ? device->GetAttributeString(kPolicy) : Common::string();
    const bool debug = IsCapabilityMaskOn(CAPABILITY_MASK_QUARVEL_DEBUG);
    Common::shared_ptr<Core::Capability> policies =
        NewClass(kPolicy, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    const auto add = [&](const char* value, bool isDefault) {
        policies->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(value, isDefault, present == Common::string(value))));
    };
    // Both write-back policies need the debug mask, and the safe one is also left out for a RAID 0
    // drive. A RAID 0 drive under the mask therefore gets four choices, another drive five.
    if (debug && !raid0) {
        add("ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE", false);
    }
    if (debug) {
        add("ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE", false);
    }
    add("ATTR_VALUE_CACHE_WRITE_POLICY_READONLY", true);
    add("ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH", false);
    add("ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGHNOLOAD", false);
    root->AddChild(policies);
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_DRL)) {
        for (const char* name : {kWrites, kReads}) {
            Common::shared_ptr<Core::Capability> count =
                NewClass(name, "ATTR_VALUE_INSTANCE_TYPE_BLOCK", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
            Core::AttributePublisher::PublishAttribute(
                *count, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue("64")));
            Core::AttributePublisher::PublishAttribute(
                *count, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue("0")));
            // The default is 0 and it is not marked as current, because the drive's present count
            // is not read here.
            count->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("0", true, false)));
            root->AddChild(count);
        }
    }
    return root;
}

// An absent argument is a success that leaves the field as the caller set it. A rejected one
// publishes its status against the argument's name and also leaves the field alone.
bool WriteManageSSDCaching::CountInto(const char* argument, unsigned char& field, Core::OperationReturn& result) const
{
    if (!HasArgument(argument)) {
        return true;
    }
    // Read wide, so that 300 is not taken as 44 nor -1 as 255; a text without
    // digits counts as 0.
    const Common::string text = GetArgumentString(argument);
    const char* c = text.c_str();
    while (*c == ' ' || *c == '\t') {
        ++c;
    }
    // Signs are refused outright, even in "+5"; the blanks before them have been skipped by now.
    bool valid = *c != '+' && *c != '-';
    unsigned value = 0;
    // The limit is tested after every digit, so the value cannot overflow however long the text
    // is: it never gets past 649 (64 followed by a 9). For "300" it goes 3, 30, 300 and stops
    // there as invalid.
    for (; valid && *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + static_cast<unsigned>(*c - '0');
        valid = value <= kMostCommands;
    }
    if (!valid) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", argument, &result);
        return false;
    }
    // The value is at most 64 here, so the narrowing loses nothing.
    field = static_cast<unsigned char>(value);
    return true;
}

Core::OperationReturn WriteManageSSDCaching::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    // Without the record there are no current settings to carry over, so nothing is sent.
    if (!SendCommandAndPublishStatus(sense, drive, &result) || !result.Succeeded()) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
    }
    const LogicalDriveConfigPointer record = sense.getBuffer();
    Common::copy_ptr<_LU_CACHE_CREATE> block;
    // The block is cleared first, so fields that are not filled in below go out as 0.
    block.allocateBytes(512);
    std::memset(block.get(), 0, 512);
    // Copies one field from the sensed record into the block; the two layouts name some of the
    // same settings differently.
    const auto copy = [&](const char* to, const char* from) {
        LogicalDriveRecord::PutField(block, kCreate, to, LogicalDriveRecord::Get(record, from));
    };
    copy("dwCacheLineSizeBlocks", "dwCacheLineSizeBlocks");
    // Twelve bytes are asked for because the warm depth is the last of them, at index 11. If the
    // record does not yield them, the depth is sent as 0.
    const unsigned char* details = LogicalDriveRecord::At(record, "bLUCacheAlgorithmDetails", 12);
    LogicalDriveRecord::PutField(block, kCreate, "bWarmDepth", details != nullptr ? details[11] : 0);
    copy("bWritePolicy", "bLUCacheWritePolicy");
    copy("bCachingAlgorithm", "bLUCacheCachingAlgorithm");
    LogicalDriveRecord::PutField(block, kCreate, "wPrimaryLUN", number);
    // A given policy replaces the one copied from the record; without the argument the drive keeps
    // what it has. Read-only, at index 0, is sent as 1 and write-through without load, at index 4,
    // as 5, so reordering the table would change what the controller is told.
    if (HasArgument(kPolicy)) {
        bool known = false;
        for (std::size_t i = 0; i < sizeof kPolicies / sizeof kPolicies[0] && !known; ++i) {
            if (HasArgumentValue(kPolicy, kPolicies[i])) {
                LogicalDriveRecord::PutField(block, kCreate, "bWritePolicy", i + 1);
                known = true;
            }
        }
        if (!known) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kPolicy, &result);
        }
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    unsigned char writes = 0;
    unsigned char reads = 0;
    // Both counts start at 0, so an absent argument sends 0, which is also the default the
    // capability offers. The drive's earlier counts are not carried over.
    if (CountInto(kWrites, writes, result)) {
        bytes[BmicLayout::FieldOffset(kCreate, "bMaxWriteCommands")] = writes;
    }
    if (CountInto(kReads, reads, result)) {
        bytes[BmicLayout::FieldOffset(kCreate, "bMaxReadCommands")] = reads;
    }
    // The command is addressed to the cache drive by its number, while wPrimaryLUN in the block
    // names the cached drive being changed.
    const std::uint16_t cache = static_cast<std::uint16_t>(LogicalDriveRecord::Get(record, "wLUCacheOtherUnitNumber"));
    SetSSDCacheChangeParameters change(cache, block);
    SendCommandAndPublishStatus(change, drive, &result);
    return result;
}

} // namespace Operations
