// The cache settings of a new logical drive: the controller's cache
// (its array accelerator) switched on or off for the drive, and a caching
// logical drive bound to the data logical drive it caches.

#include "operations/write/create/create_logical_drive.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/special_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kCacheStatus = "CACHE_CONFIG_STATUS";
const char* const kCreate = "LU_CACHE_CREATE";
const char* const kArgumentInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";

typedef Common::copy_ptr<_CACHE_CONFIG_STATUS> CacheStatusPointer;

// Switches the cache of one logical drive in a status read from the
// controller and writes it back. false when the map does not lie where the
// status says (nothing is written then).
bool WriteAccelerator(Schema::Array& array, CacheStatusPointer& status, std::uint16_t number, bool on,
                      Core::OperationReturn& result)
{
    // The view stands for the stored disabled map. SetBitsFrom below changes only the view; the
    // record takes the new bits at WriteTo, so an error before the set command leaves the
    // controller's settings as they were.
    CacheDisabledMapView stored(array, status);
    if (!stored.IsInRange()) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return false;
    }
    // A set bit of the working map: the cache is on for that drive.
    DriveMap working(stored.GetByteSize());
    // The stored map marks drives whose cache is off, so it is inverted to get the working map.
    // With drives 0 and 2 disabled out of 8, the working map holds 1 and 3 to 7; switching drive 2
    // on gives 1 to 7, and inverting again writes back only drive 0 as disabled. With bDisableFlag
    // set the stored bits are not consulted, so they cannot bring back other drives' caches.
    if (LogicalDriveRecord::GetField(status, kCacheStatus, "bDisableFlag") == 0) {
        working.AssignBits(stored.GetBits());
        working.Invert();
    }
    // A number past the end of the map has no bit to change: an 8-byte map holds drives 0 to 63,
    // so drive 64 is passed over and the rest of the status is still written.
    if (number < working.GetByteSize() * 8) {
        if (on) {
            working.SetBit(number);
        } else {
            working.ClearBit(number);
        }
    }
    // The flag follows from the finished map: 0 while at least one drive has its cache on, 1 once
    // none has. It must be settled after the bit of this drive is changed, since switching off the
    // last drive is what sets it.
    LogicalDriveRecord::PutField(status, kCacheStatus, "bDisableFlag", 0);
    if (working.CountSetBits() == 0) {
        LogicalDriveRecord::PutField(status, kCacheStatus, "bDisableFlag", 1);
        working.Clear();
    }
    DriveMap disabled(working);
    disabled.Invert();
    stored.SetBitsFrom(disabled);
    // When the view did not use the extended map, an offset that falls inside the record is
    // zeroed. One at or past byteSize is left as it was read.
    if (!stored.IsExtended()) {
        const std::uint64_t extended = LogicalDriveRecord::GetField(status, kCacheStatus, "wOffsetToExtendedCacheDisabledMap");
        if (extended != 0 && extended < status.byteSize) {
            LogicalDriveRecord::PutField(status, kCacheStatus, "wOffsetToExtendedCacheDisabledMap", 0);
        }
    }
    if (!stored.WriteTo(status)) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return false;
    }
    // The whole status goes back, not one drive's setting, which is why the caller has to sense it
    // first and hand over that same buffer.
    SetControllerCommand<SetControllerCacheConfigStatusTrait> write(0, 0, status);
    return SendCommandAndPublishStatus(write, array, &result) && result.Succeeded();
}

// A command count of 0 to 64; a wider text is read whole, so "300" is not
// taken for its low byte.
void CommandLimit(const Core::DeviceOperation& operation, const char* name, const char* field,
                  Common::copy_ptr<_LU_CACHE_CREATE>& record, Core::OperationReturn& result)
{
    // Without the argument the field keeps what the record was allocated with.
    if (!operation.HasArgument(name)) {
        return;
    }
    const std::uint64_t value = StringToUInt64Value(operation.GetArgumentString(name));
    if (value > 64) {
        // A refusal is only noted in the result. The caller looks at it after both limits, so
        // nothing is sent with a refused limit.
        PublishArgumentStatus(kArgumentInvalid, name, &result);
        return;
    }
    LogicalDriveRecord::PutField(record, kCreate, field, value);
}

} // namespace

namespace Operations {

// Settles on or off from the arguments, then senses the controller's status and lets
// WriteAccelerator change this one drive in it. Errors reach the caller through the result alone.
void WriteCreateLogicalDrive::SetLogicalDriveAccelerator(Schema::Array& array, std::uint16_t number,
                                                         Core::OperationReturn& result)
{
    bool on = false;
    // A caching logical drive gets no controller cache, whatever the arguments say. For other
    // drives ATTR_NAME_ARRAY_ACCELERATOR wins over the logical drive argument: any value but
    // DISABLED switches on, while the second argument switches on only for CONTROLLER_CACHE. With
    // neither given the cache is off.
    if (!isCachingLogicalDrive) {
        if (HasArgument("ATTR_NAME_ARRAY_ACCELERATOR")) {
            on = !HasArgumentValue("ATTR_NAME_ARRAY_ACCELERATOR", "ATTR_VALUE_ARRAY_ACCELERATOR_DISABLED");
        } else {
            on = HasArgumentValue("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR",
                                  "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_CONTROLLER_CACHE");
        }
    }
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> sense;
    if (!SendCommandAndPublishStatus(sense, array, &result) || !result.Succeeded()) {
        return;
    }
    CacheStatusPointer status = sense.getBuffer();
    WriteAccelerator(array, status, number, on, result);
}

// Builds and checks the whole create record first, then finds the primary drive, then makes sure
// the controller's cache is on for it, and sends the create command last. The first two stages
// write nothing to the controller, so a bad argument or an unknown primary drive ends the call
// with its settings unchanged.
bool WriteCreateLogicalDrive::CreateSSDCacheLUN(Schema::Array& array, std::uint16_t primary, std::uint16_t cache,
                                                Core::OperationReturn& result)
{
    Common::copy_ptr<_LU_CACHE_CREATE> record;
    record.allocateBytes(512);
    // Defaults for arguments that are not given. In the numbering of the tables below, algorithm 1
    // is HASHING and write policy 2 is WRITETHROUGH.
    LogicalDriveRecord::PutField(record, kCreate, "bCachingAlgorithm", 1);
    LogicalDriveRecord::PutField(record, kCreate, "bWritePolicy", 2);
    LogicalDriveRecord::PutField(record, kCreate, "wPrimaryLUN", primary);
    LogicalDriveRecord::PutField(record, kCreate, "dwCacheLineSizeBlocks", 128);
    LogicalDriveRecord::PutField(record, kCreate, "bWarmDepth", 3);

    if (HasArgument("ATTR_NAME_CACHE_ALGORITHM")) {
        static const char* const kAlgorithms[] = {"ATTR_VALUE_CACHE_ALGORITHM_HASHING", "ATTR_VALUE_CACHE_ALGORITHM_ONELINE",
                                                  "ATTR_VALUE_CACHE_ALGORITHM_REGIONAL",
                                                  "ATTR_VALUE_CACHE_ALGORITHM_SIMPLE"};
        bool known = false;
        // The field value is the table position plus one, so REGIONAL at index 2 is stored as 3.
        // The order of the names is therefore part of the record format.
        for (std::uint64_t i = 0; i < 4; ++i) {
            if (HasArgumentValue("ATTR_NAME_CACHE_ALGORITHM", kAlgorithms[i])) {
                LogicalDriveRecord::PutField(record, kCreate, "bCachingAlgorithm", i + 1);
                known = true;
            }
        }
        if (!known) {
            PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_CACHE_ALGORITHM", &result);
        }
    }
    if (HasArgument("ATTR_NAME_CACHE_LINE_SIZE")) {
        static const char* const kSizes[] = {"ATTR_VALUE_CACHE_LINE_SIZE_32", "ATTR_VALUE_CACHE_LINE_SIZE_64",
                                             "ATTR_VALUE_CACHE_LINE_SIZE_128", "ATTR_VALUE_CACHE_LINE_SIZE_256",
                                             "ATTR_VALUE_CACHE_LINE_SIZE_512"};
        std::uint64_t blocks = 0;
        for (std::uint64_t i = 0; i < 5; ++i) {
            if (HasArgumentValue("ATTR_NAME_CACHE_LINE_SIZE", kSizes[i])) {
                // Each name doubles the one before: index 0 gives 32, index 2 gives 32 << 2 = 128,
                // index 4 gives 512. Zero is left to mean that no name matched.
                blocks = 32u << i;
            }
        }
        if (blocks == 0) {
            PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_CACHE_LINE_SIZE", &result);
            // The refusal is already in the result; the default only gives the limit check below a
            // real size to work on.
            blocks = 128;
        }
        LogicalDriveRecord::PutField(record, kCreate, "dwCacheLineSizeBlocks", blocks);
        // The limit depends on the algorithm, so it is read back from the record, which holds
        // either the requested one or the default. The algorithm argument must be handled before
        // this point.
        const std::uint8_t algorithm =
            static_cast<std::uint8_t>(LogicalDriveRecord::GetField(record, kCreate, "bCachingAlgorithm"));
        if (blocks > SSDCacheLineLimit(algorithm)) {
            PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_CACHE_LINE_SIZE", &result);
        }
    }
    if (HasArgument("ATTR_NAME_CACHE_WRITE_POLICY")) {
        static const char* const kPolicies[] = {
            "ATTR_VALUE_CACHE_WRITE_POLICY_READONLY", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGH",
            "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE",
            "ATTR_VALUE_CACHE_WRITE_POLICY_WRITETHROUGHNOLOAD"};
        bool known = false;
        for (std::uint64_t i = 0; i < 5; ++i) {
            if (HasArgumentValue("ATTR_NAME_CACHE_WRITE_POLICY", kPolicies[i])) {
                // Position plus one again: WRITEBACKSAFE at index 2 is stored as 3.
                LogicalDriveRecord::PutField(record, kCreate, "bWritePolicy", i + 1);
                known = true;
            }
        }
        if (!known) {
            PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_CACHE_WRITE_POLICY", &result);
        }
    }
    CommandLimit(*this, "ATTR_NAME_MAX_LU_WRITE_COMMANDS", "bMaxWriteCommands", record, result);
    CommandLimit(*this, "ATTR_NAME_MAX_LU_READ_COMMANDS", "bMaxReadCommands", record, result);
    // All arguments have been looked at by now, so one call can report several bad ones.
    if (!result.Succeeded()) {
        return false;
    }

    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Core::DeviceFinder finder(FindStorageSystem(self));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_NUMBER", Core::AttributeValue(UInt16ToString(primary))));
    // The create command is addressed to the primary drive's device, not to the array, so a drive
    // number alone is not enough here.
    Common::shared_ptr<Core::Device> primaryDevice = finder.Find(2);
    if (!primaryDevice) {
        PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_PRIMARY_LUN_TO_CACHE", &result);
        return false;
    }
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> sense;
    if (SendCommandAndPublishStatus(sense, array, &result) && result.Succeeded()) {
        CacheStatusPointer status = sense.getBuffer();
        WriteAccelerator(array, status, primary, true, result);
    }
    // Sensed afresh, because the status read above predates the write. The flag can still be set,
    // for instance when the primary's number lies past the map and no other drive has its cache
    // on. Only the flag is cleared then, and the map goes back as read.
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> again;
    if (SendCommandAndPublishStatus(again, array, &result) && result.Succeeded()) {
        CacheStatusPointer status = again.getBuffer();
        if (LogicalDriveRecord::GetField(status, kCacheStatus, "bDisableFlag") != 0) {
            LogicalDriveRecord::PutField(status, kCacheStatus, "bDisableFlag", 0);
            SetControllerCommand<SetControllerCacheConfigStatusTrait> write(0, 0, status);
            SendCommandAndPublishStatus(write, array, &result);
        }
    }
    // The command carries the caching drive's number, while the primary's number travels inside
    // the record as wPrimaryLUN.
    SetSSDCacheConfigCreate create(cache, record);
    SendCommandAndPublishStatus(create, *primaryDevice, &result);
    return result.Succeeded();
}

} // namespace Operations
