/*
 * Carries out one of four changes to the MNP statistics a controller holds for a physical drive,
 * picked by the option argument. Reset and erase each send one 512-byte block, while setting or
 * clearing the predictive-failure count runs a sense, edit and write-back round for selectors 0
 * and 1. Visit is the entry: it works out the drive's index once, drops the remembered statistics
 * before any command goes out, and hands the index on. GetCapability lists the same four option
 * values that Visit tests for, so the two have to be kept in step.
 */
#include "operations/write/maintain/drive_statistics_writes.h"

#include <cstring>

#include "command/bmic/special_commands.h"
#include "core/device/device_finder.h"
#include "dictionary/mnp_statistics_reset.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/drive/drive_read_passes.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef Common::copy_ptr<_SENSE_MNP_STATISTICS> StatisticsPointer;

const char* const kOptions = "ATTR_NAME_MODIFY_RIS_OPTIONS";
const char* const kReset = "ATTR_VALUE_MODIFY_RIS_OPTIONS_RESET_ALL_MNP_STATISTICS";
const char* const kClear = "ATTR_VALUE_MODIFY_RIS_OPTIONS_CLEAR_PREDICTIVE_FAIL";
const char* const kSet = "ATTR_VALUE_MODIFY_RIS_OPTIONS_SET_PREDICTIVE_FAIL";
const char* const kErase = "ATTR_VALUE_MODIFY_RIS_OPTIONS_ERASE_MNP_DATA";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";

class WriteClearSmartTripInRISFilter : public Core::Filter {
    // Looks at nothing on the device, so the answer is the same for every drive.
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

// A controller without the SAS feature set numbers its drives from 128 here.
std::uint16_t StatisticsIndex(Schema::PhysicalDrive& drive)
{
    const std::uint16_t number = drive.GetDeviceNumber();
    const Common::shared_ptr<Core::Device> parent = drive.GetParent();
    // A drive without a parent passes its null pointer on as the domain; that counts as having no
    // SAS feature set, so such a drive gets the offset too.
    const Common::shared_ptr<Core::Device> domain = parent ? FindStorageSystem(parent) : parent;
    const bool sas = domain && FilterSASControllerFeatures().Apply(domain).IsAvailable();
    // Drive 5 has index 5 with the feature set and 133 without it. The sum is an int, hence the
    // cast back to 16 bits.
    return static_cast<std::uint16_t>(sas ? number : number + 128);
}

StatisticsPointer ZeroBlock()
{
    StatisticsPointer block;
    block.allocateBytes(512);
    // Bytes that a caller does not fill go to the controller as zero, which is what the erase
    // relies on for its whole block.
    std::memset(block.get(), 0, 512);
    return block;
}

} // namespace

WriteModifyRIS::WriteModifyRIS() : Core::DeviceOperation(7) {}

Common::string WriteModifyRIS::GetName() const
{
    return "OPERATION_WRITE_MODIFY_RIS";
}

std::int32_t WriteModifyRIS::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteModifyRIS::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteClearSmartTripInRISFilter());
}

Common::shared_ptr<Core::Capability> WriteModifyRIS::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> options(new CapabilityClass(kOptions, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                     "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                     "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                     "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    if (!root || !options) {
        return root;
    }
    for (const char* value : {kReset, kClear, kSet, kErase}) {
        // Compares addresses, not text. This works because the list holds the very pointers
        // declared above; an equal literal written here would not be sure to match.
        const bool chosen = value == kClear;
        options->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, chosen, chosen)));
    }
    root->AddChild(options);
    return root;
}

Core::OperationReturn WriteModifyRIS::SetPredictiveFailures(Schema::PhysicalDrive& drive, std::uint16_t index,
                                                            std::uint32_t count)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Selector 1 is reached only when selector 0 went through. If selector 1 then fails, selector
    // 0 keeps its new count, as nothing is rolled back.
    for (std::uint8_t selector = 0; selector <= 1 && result.Succeeded(); ++selector) {
        SenseMNPStatistics sense(index, selector, 0x02);
        // Sent twice; a failure of either stops the change before any set.
        if (!sense.execute(drive) || !sense.execute(drive)) {
            return Core::OperationReturn(kFailure);
        }
        StatisticsPointer sensed = sense.getBuffer();
        LogicalDriveRecord::PutField(sensed, "SENSE_MNP_STATISTICS", "dwPredictiveFailureErrors", count);
        // The whole sensed block goes back, only the count changed.
        Common::copy_ptr<SetMNPStatistics::Structure> block;
        block.allocateBytes(512);
        std::memset(block.get(), 0, 512);
        // The copy is bounded both ways: a reply of 600 bytes is cut at 512, and one of 100 bytes
        // leaves the last 412 as the zeros set above.
        std::memcpy(block.get(), sensed.get(), sensed.byteSize < 512 ? sensed.byteSize : 512);
        SetMNPStatistics set(index, block, selector, 0x08);
        if (!set.execute(drive)) {
            result = Core::OperationReturn(kFailure);
        }
        SenseMNPStatistics reread(index, selector, 0x08);
        // The outcome of this re-read is not looked at; only the sense and set commands decide the
        // result.
        reread.execute(drive);
    }
    return result;
}

Core::OperationReturn WriteModifyRIS::Visit(Schema::PhysicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kOptions)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    }
    const std::uint16_t index = StatisticsIndex(drive);
    // The counters change here: the next read asks the drive again.
    ForgetDriveStatistics();
    // Reset and erase share one command and differ in the block's content and the last code. Reset
    // is tested first and so decides the contents.
    if (HasArgumentValue(kOptions, kReset) || HasArgumentValue(kOptions, kErase)) {
        const bool reset = HasArgumentValue(kOptions, kReset);
        StatisticsPointer block = ZeroBlock();
        if (reset) {
            // Only the reset carries the guard text, at the start of the block, with zeros after
            // it. The text must not grow beyond the block's 512 bytes.
            std::memcpy(block.get(), MnpStatistics::kResetGuardText, sizeof MnpStatistics::kResetGuardText);
        }
        ResetMNPStatistics command(index, block, 0x00, reset ? 0x84 : 0x10);
        if (!command.execute(drive)) {
            result = Core::OperationReturn(kFailure);
        }
    } else if (HasArgumentValue(kOptions, kClear)) {
        result = SetPredictiveFailures(drive, index, 0);
    } else if (HasArgumentValue(kOptions, kSet)) {
        result = SetPredictiveFailures(drive, index, 1);
    } else {
        // An unknown option sends no command, though the remembered statistics have been dropped
        // by then.
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kOptions, &result);
    }
    return result;
}

} // namespace Operations
