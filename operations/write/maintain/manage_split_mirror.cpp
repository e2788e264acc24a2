// Ending a split-mirror set: re-mirror and roll back join every primary
// logical drive with its backup, keeping one side's data; activation turns
// the backup's logical drives into ordinary ones. The backup array of a
// primary is found by comparing the two arrays' logical drives pair by pair.

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_command.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/create/logical_drive_record.h"
#include "operations/write/maintain/split_mirror_backup.h"
#include "operations/write/transform/join_array.h"
#include "operations/write/transform/split_mirror_pair.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

using LogicalDriveRecord::Get;
using LogicalDriveRecord::Put;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef std::vector<DevicePtr> Drives;

const char* const kAction = "ATTR_NAME_SPLIT_MIRROR_ACTION";
const char* const kRemirror = "ATTR_VALUE_SPLIT_MIRROR_ACTION_REMIRROR";
const char* const kRollback = "ATTR_VALUE_SPLIT_MIRROR_ACTION_ROLLBACK";
const char* const kActivate = "ATTR_VALUE_SPLIT_MIRROR_ACTION_ACTIVATE_BACKUP";
const char* const kArrayType = "ATTR_NAME_ARRAY_TYPE";
const char* const kPrimary = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY";
const char* const kOrphan = "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN";
const char* const kOk = "ATTR_VALUE_STATUS_OK";

// A value missing on either side counts as a difference, so two drives that both lack it do not
// match.
bool SameText(const DevicePtr& a, const DevicePtr& b, const char* name)
{
    return a->HasAttribute(name) && b->HasAttribute(name) && a->GetAttributeString(name) == b->GetAttributeString(name);
}

// Each one's partner signature is the other's signature.
bool Partners(const DevicePtr& a, const DevicePtr& b)
{
    // Signatures 11 and 22 are partners when the first drive names 22 as its other and the second
    // names 11. The presence checks keep two drives without signatures from counting as a pair.
    return a->HasAttribute("ATTR_NAME_SIGNATURE") && b->HasAttribute("ATTR_NAME_SIGNATURE") &&
           a->HasAttribute("ATTR_NAME_SIGNATURE_OTHER") && b->HasAttribute("ATTR_NAME_SIGNATURE_OTHER") &&
           a->GetAttributeString("ATTR_NAME_SIGNATURE") == b->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER") &&
           b->GetAttributeString("ATTR_NAME_SIGNATURE") == a->GetAttributeString("ATTR_NAME_SIGNATURE_OTHER");
}

// The candidate's drive is the backup of the searched array's drive.
bool BackupPair(const DevicePtr& controller, const DevicePtr& s, const DevicePtr& b)
{
    // Both drives must have status OK and agree in stripe size, sectors, accelerator and offset.
    // The last test looks at b alone, so the arguments cannot be swapped: s belongs to the array
    // whose backup is sought, b to the candidate.
    return Partners(s, b) && s->HasAttributeValue("ATTR_NAME_STATUS", kOk) && b->HasAttributeValue("ATTR_NAME_STATUS", kOk) &&
           IsSplitMirrorPairCompatible(controller, s, b) && SameText(s, b, "ATTR_NAME_STRIPE_SIZE") &&
           SameText(s, b, "ATTR_NAME_SECTORS") && SameText(s, b, "ATTR_NAME_ARRAY_ACCELERATOR") &&
           SameText(s, b, "ATTR_NAME_DATA_OFFSET") &&
           b->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP");
}

bool Mirrored(const DevicePtr& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1") ||
           drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_10");
}

BMICDevice* FaceOf(const DevicePtr& device)
{
    return device ? dynamic_cast<BMICDevice*>(device.get()) : nullptr;
}

Common::shared_ptr<Core::Capability> NewInstance(const char* value, bool isDefault)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, false));
}

} // namespace

namespace Operations {

WriteManageSplitMirrorBackup::WriteManageSplitMirrorBackup() : Core::DeviceOperation(7) {}

Common::string WriteManageSplitMirrorBackup::GetName() const
{
    return "OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP";
}

std::int32_t WriteManageSplitMirrorBackup::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageSplitMirrorBackup::pFilterImpl() const
{
    // The filter is handed a plain pointer to this operation so that it can call
    // FindMatchingArray, which is not const; hence the cast. The filter must not outlive the
    // operation.
    return Common::shared_ptr<Core::Filter>(new WriteJoinArrayFilter(const_cast<WriteManageSplitMirrorBackup*>(this)));
}

// Returns the first other array on the same controller whose drives all pair with this one's, or
// null if there is none, no array or no controller.
Common::shared_ptr<Core::Device> WriteManageSplitMirrorBackup::FindMatchingArray(Common::shared_ptr<Core::Device> array)
{
    DevicePtr controller = array ? FindArrayController(array) : DevicePtr();
    if (!controller) {
        return DevicePtr();
    }
    Core::DeviceList candidates;
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.FindAll(candidates, 2);
    // Both lists are ordered by data offset, so entry i of one can be tested against entry i of
    // the other; BackupPair then requires those offsets to be equal.
    const Drives mine = LogicalDrivesByDataOffset(array);
    const Common::string number = array->GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        const DevicePtr& candidate = *it;
        if (candidate->GetAttributeString("ATTR_NAME_ARRAY_NUMBER") == number) {
            continue;
        }
        const Drives theirs = LogicalDrivesByDataOffset(candidate);
        // An array with no logical drives is refused here, since the pair loop below would
        // otherwise run zero times and accept the first candidate that is equally empty.
        if (!SameText(array, candidate, "ATTR_NAME_INTERFACE") || mine.empty() || theirs.size() != mine.size()) {
            continue;
        }
        bool all = true;
        for (std::size_t i = 0; i < mine.size() && all; ++i) {
            all = BackupPair(controller, mine[i], theirs[i]);
        }
        if (all) {
            return candidate;
        }
    }
    return DevicePtr();
}

// Adds to the map without clearing it, so the caller clears it first. Numbers beyond the map's
// count are left out.
void WriteManageSplitMirrorBackup::CollectLogicalDriveNumbers(Common::shared_ptr<Core::Device> device, LogicalDriveMap& map)
{
    const Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::const_iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*it);
        if (number < map.GetCount()) {
            map.SetBit(number);
        }
    }
}

Common::shared_ptr<Core::Capability> WriteManageSplitMirrorBackup::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> actions(new CapabilityClass(kAction, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                     "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                     "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                     "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    root->AddChild(actions);
    if (!device) {
        return root;
    }
    // An orphan has no primary to join, so activation is its only action and no search is made.
    // Any other array with a matching backup gets all three, re-mirror as the default; without a
    // match the action class stays empty.
    if (device->HasAttributeValue(kArrayType, kOrphan)) {
        actions->AddChild(NewInstance(kActivate, true));
    } else if (FindMatchingArray(device)) {
        actions->AddChild(NewInstance(kRemirror, true));
        actions->AddChild(NewInstance(kRollback, false));
        actions->AddChild(NewInstance(kActivate, false));
    }
    return root;
}

Core::OperationReturn WriteManageSplitMirrorBackup::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DevicePtr self = array.GetSelf();
    DevicePtr controller = FindArrayController(self);
    BMICDevice* face = FaceOf(self);
    if (!HasArgument(kAction)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kAction, &result);
        return result;
    }
    // Only an array the filter offers is changed: anything else would join
    // or unmark drives that are no split-mirror set.
    if (!controller || face == nullptr || !pFilterImpl()->Apply(self).IsAvailable()) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const bool orphan = self->HasAttributeValue(kArrayType, kOrphan);
    DevicePtr backup = orphan ? DevicePtr() : FindMatchingArray(self);
    // Holds the numbers of the drives whose data survives a join: this array's for a re-mirror,
    // the backup's for a roll back. Activation leaves it empty.
    LogicalDriveMap kept(*face);
    kept.Clear();
    const Common::string action = GetArgumentString(kAction);

    DevicePtr target;
    bool join = false;
    bool rollback = false;
    // Picks the array to work on and refuses the remaining combinations. With primary drives 0 and
    // 1 and backup drives 4 and 5, re-mirror keeps 0 and 1, roll back keeps 4 and 5, and both take
    // the backup as target; activation targets the backup, or the orphan itself.
    if (orphan && action == kActivate) {
        target = self;
    } else if (!orphan && backup && (action == kRemirror || action == kRollback)) {
        join = true;
        rollback = action == kRollback;
        CollectLogicalDriveNumbers(rollback ? backup : self, kept);
        target = backup;
    } else if (!orphan && backup && action == kActivate) {
        target = backup;
    } else {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kAction, &result);
        return result;
    }
    const Drives targets = LogicalDrivesByDataOffset(target);

    if (join) {
        Schema::Array* other = dynamic_cast<Schema::Array*>(backup.get());
        PhysicalDriveMap joined(array.GetDataDriveMap());
        if (other != nullptr) {
            joined.OrWith(other->GetDataDriveMap());
        }
        const Drives mine = LogicalDrivesByDataOffset(self);
        bool unmatched = false;
        // Pairs are joined one at a time and the first failure ends the loop; joins already sent
        // are not undone.
        for (std::size_t i = 0; i < mine.size() && result.Succeeded(); ++i) {
            if (i >= targets.size() || !Partners(mine[i], targets[i])) {
                unmatched = true;
                break;
            }
            // Looked up by the primary's number: for a pair of drives 0 and 4, a re-mirror has 0
            // set and keeps the primary, while a roll back has 4 set but not 0 and keeps the
            // backup.
            const bool primaryKept = kept.IsBitSet(Schema::LogicalDrive::GetDriveNumber(*mine[i]));
            const DevicePtr& keep = primaryKept ? mine[i] : targets[i];
            const DevicePtr& discard = primaryKept ? targets[i] : mine[i];
            // The record is read from and written back to the surviving drive's number; the other
            // drive enters only through MakeJoinRecord.
            const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*keep);
            SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
            if (!SendCommandAndPublishStatus(sense, *face, &result) || !result.Succeeded()) {
                break;
            }
            LogicalDriveConfigPointer record = sense.getBuffer();
            if (LogicalDriveRecord::At(record, "dwBackupTimestamp", 4) == nullptr ||
                !MakeJoinRecord(*face, record, joined, Schema::LogicalDrive::GetDriveNumber(*discard),
                                Mirrored(keep) || Mirrored(discard))) {
                // A record that does not hold every field would go out half-joined.
                result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
                break;
            }
            // What the join of a backup sends beyond a plain join's fields.
            Put(record, "dwDriveAssignmentMap", 0);
            // Only a roll back writes this flag field here; a re-mirror leaves it as
            // MakeJoinRecord returned it.
            if (rollback) {
                Put(record, "bBreakUpFlags", 14);
            }
            // Clears bit 1 and leaves the other bits alone: 0x07 becomes 0x05. The next line does
            // the same to the property field.
            Put(record, "bBIOSDisableFlag", Get(record, "bBIOSDisableFlag") & ~std::uint64_t(0x02));
            Put(record, "bLogicalDriveProperty", Get(record, "bLogicalDriveProperty") & ~std::uint64_t(0x02));
            Put(record, "dwBackupTimestamp", 0);
            StampLogicalDriveConfigVersion(*face, *controller, record);
            SetLogicalDriveCommand<JoinSplitLogicalDriveTrait> command(number, record);
            SendCommandAndPublishStatus(command, *face, &result);
        }
        // The result was still a success when the loop broke off for a mismatch, so the failure
        // and its reason are set here.
        if (unmatched) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_NO_SIGNATURE_MATCH")));
        }
        // Joins end here; the rewriting of the target's drives and the bus rescan below belong to
        // activation.
        return result;
    }

    BMICDevice* targetFace = FaceOf(target);
    // Activation rewrites each target drive's own configuration: sense it, change the fields, send
    // it back. The loop stops at the first failure, with drives already rewritten left as they
    // are.
    for (std::size_t i = 0; i < targets.size() && result.Succeeded() && targetFace != nullptr; ++i) {
        const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*targets[i]);
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
        if (!SendCommandAndPublishStatus(sense, *targetFace, &result) || !result.Succeeded()) {
            break;
        }
        LogicalDriveConfigPointer record = sense.getBuffer();
        // Unlike the join, which zeroes the assignment map field, activation writes the map viewed
        // from the sensed record back into it; if that cannot be done, nothing is sent for this
        // drive.
        DriveAssignmentMapView drives(*targetFace, record);
        if (LogicalDriveRecord::At(record, "dwBackupTimestamp", 4) == nullptr || !drives.WriteTo(record)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            break;
        }
        Put(record, "bBIOSDisableFlag", Get(record, "bBIOSDisableFlag") & ~std::uint64_t(0x02));
        // Activation also zeroes the other volume's signature, a field the join path does not
        // touch here, so the record names no partner any more.
        Put(record, "dwOtherVolumeSignature", 0);
        Put(record, "bLogicalDriveProperty", Get(record, "bLogicalDriveProperty") & ~std::uint64_t(0x02));
        Put(record, "dwBackupTimestamp", 0);
        StampLogicalDriveConfigVersion(*targetFace, *controller, record);
        SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
        SendCommandAndPublishStatus(set, *targets[i], &result);
    }
    // The rescan follows even when a drive failed, and its own outcome does not enter the result.
    SCSIDevice* scsi = dynamic_cast<SCSIDevice*>(controller.get());
    if (IsBusRescanEnabled() && scsi != nullptr) {
        scsi->rescan();
    }
    return result;
}

Core::FilterReturn WriteManageSplitMirrorBackup::WriteJoinArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // The first three shared filters are applied in turn, each only if those before it passed, so
    // a refusal is not overwritten by the next of them.
    Core::FilterReturn result = FilterControllerStatus().Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterMirrorBackupAndRollbackSupported().Apply(device);
    }
    // N-way mirroring as the array's controller reports it.
    FilterJoinableArray(result, device, [](const DevicePtr& array) {
        // An array without a controller counts as lacking N-way mirroring.
        const DevicePtr controller = FindArrayController(array);
        return controller && controller->HasPrivateAttributeValue("ATTR_NAME_NWAY_MIRRORING_SUPPORTED",
                                                                  "ATTR_VALUE_NWAY_MIRRORING_SUPPORTED_TRUE");
    });
    if (result.IsAvailable()) {
        // A primary is usable only with its backup present, since each of its actions needs one;
        // an orphan passes without a search. Arrays of other types are refused. A filter made
        // without an operation cannot search and reports no match.
        if (device->HasAttributeValue(kArrayType, kPrimary)) {
            if (m_operation == nullptr || !m_operation->FindMatchingArray(device)) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_MATCHING_ARRAY_NOT_FOUND");
            }
        } else if (!device->HasAttributeValue(kArrayType, kOrphan)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
        }
    }
    return result;
}

} // namespace Operations
