/*
 * Implements three write operations on host access: the host mode of an initiator, the initiators'
 * access to logical drives, and the state that turns the access list on or off for a storage
 * system. Each pairs a filter, which says whether the operation is offered, with a capability
 * listing the choices and with visits that do the work. The list writes follow one pattern: read
 * the list and its generation, change it in memory, and write it back with that generation. The
 * shared helpers answer failure with false, which the visits turn into a status.
 */
#include "operations/write/controller/host_access_writes.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "core/device/mod_root.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/controller/bus_rescan.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

using namespace HostAccess;

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kArrayController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kInitiator = "ATTR_VALUE_TYPE_INITIATOR";

typedef SenseControllerCommand<ReadServerNameTrait> ReadServerName;
typedef SetControllerCommand<WriteServerNameTrait> WriteServerName;

const char* Outcome(bool succeeded)
{
    return succeeded ? kSuccess : kFailure;
}

// The first filter answer that is unavailable, else the last.
Core::FilterReturn Chain(const Common::shared_ptr<Core::Device>& device, Core::Filter* const* filters, std::size_t count)
{
    // With no filters this initial answer is returned. It also has to be available for the loop to
    // start at all.
    Core::FilterReturn answer;
    // The order of the filters decides which reason is reported: once one refuses, the later ones
    // are not asked and cannot overwrite its answer.
    for (std::size_t i = 0; i < count && answer.IsAvailable(); ++i) {
        answer = filters[i]->Apply(device);
    }
    return answer;
}

// Asks for controller status, then configuration, then controller kind, so a controller that fails
// several tests reports the earliest of these reasons. The filters are locals, which is enough
// because the chain has finished with them when it returns.
Core::FilterReturn ConfiguredSSP2(const Common::shared_ptr<Core::Device>& device)
{
    FilterControllerStatus status;
    FilterConfiguredController configured;
    FilterIsSSP2Controller ssp2;
    Core::Filter* const filters[] = {&status, &configured, &ssp2};
    return Chain(device, filters, 3);
}

// The visits use this to test the controller kind again when the operation runs. The filter is
// applied to the first array controller below the storage system, and a missing storage system or
// controller gives false.
bool SSP2Controller(const Common::shared_ptr<Core::Device>& storageSystem)
{
    const Common::shared_ptr<Core::Device> controller = FirstOfTypeBelow(storageSystem, kArrayController);
    FilterIsSSP2Controller ssp2;
    return controller && ssp2.Apply(controller).IsAvailable();
}

// The result of the rescan is dropped on purpose, so a failed rescan does not alter the status of
// the write before it.
void RescanWhenEnabled(SCSIDevice& device)
{
    if (IsBusRescanEnabled()) {
        (void)device.rescan();
    }
}

// Builds the class for a single string value chosen from a closed set. Callers test the returned
// pointer before adding children to it.
Common::shared_ptr<Core::Capability> StringClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// ---------------------------------------------------------------- host mode

class WriteManageHostModeFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        // ApplyHostMode refuses an initiator without a connection name as well. Testing it here
        // gives the user a reason before the operation is tried.
        if (!device || device->GetAttributeString("ATTR_NAME_CONNECTION_NAME").empty()) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRES_CONNECTION_NAME");
        }
        // The operation is for an initiator, but status and host-mode support belong to the
        // controller, so the filters are run on the controller found through the storage system.
        const Common::shared_ptr<Core::Device> controller = FirstOfTypeBelow(FindStorageSystem(device), kArrayController);
        if (!controller) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        }
        FilterControllerStatus status;
        FilterIsHostModeController hostModes;
        Core::Filter* const filters[] = {&status, &hostModes};
        return Chain(controller, filters, 2);
    }
};

// ---------------------------------------------------------------- access list

class WriteManageSSPACLFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer = ConfiguredSSP2(device);
        // The state is looked at only after the general tests have passed, so their reasons take
        // precedence. A storage system that cannot be found is treated as one whose state is not
        // enabled.
        if (answer.IsAvailable()) {
            const Common::shared_ptr<Core::Device> storageSystem = FindStorageSystem(device);
            if (!storageSystem ||
                !storageSystem->HasAttributeValue("ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED")) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SSP_NOT_ENABLED");
            }
        }
        return answer;
    }
};

// Leaves out the enabled test of the access-list filter, because this operation must be available
// while the state is still disabled.
class WriteManageSSPStateFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override { return ConfiguredSSP2(device); }
};

// Enforcement on: the list written back with one entry, granting nothing,
// for the first online initiator.
bool EnableAccessList(Schema::StorageSystem& storageSystem)
{
    SCSIDevice& scsi = storageSystem;
    AccessList entries;
    std::uint32_t generation = 0;
    if (!ReadAccessList(scsi, entries, generation)) {
        return false;
    }
    const Common::shared_ptr<Core::Device> self = storageSystem.GetSelf();
    Core::DeviceFinder finder(self);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kInitiator)));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_ONLINE")));
    const Common::shared_ptr<Core::Device> online = finder.Find(2);
    // The entry to be added needs a real identifier, so without an online initiator enabling fails
    // and nothing is written.
    if (!online) {
        return false;
    }
    // The new entry names no drive and does not grant all. It keeps the list from being empty, in
    // which case WriteAccessList would report success without sending a command. It also counts
    // toward the limit: a list that already holds kMaxAclPages entries becomes too long and the
    // write returns false.
    entries.push_back(NewAccessListEntry(online->GetAttributeString("ATTR_NAME_INITIATOR_ID"), self));
    return WriteAccessList(scsi, entries, generation);
}

} // namespace

// ---------------------------------------------------------------- WriteManageHostMode

WriteManageHostMode::WriteManageHostMode() : Core::DeviceOperation(7) {}

Common::string WriteManageHostMode::GetName() const
{
    return "OPERATION_WRITE_MANAGE_HOST_MODE";
}

std::int32_t WriteManageHostMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteManageHostMode::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> modeClass = StringClass("ATTR_NAME_HOST_MODE");
    // The modes are read from the device itself, which needs its SCSI side. A null device, or one
    // without that side, leaves the pointer null.
    SCSIDevice* scsi = device ? dynamic_cast<SCSIDevice*>(device.get()) : nullptr;
    if (!root || !modeClass) {
        return root;
    }
    HostModeTable table;
    // When the modes cannot be read, the class is still published below, but without choices.
    if (scsi != nullptr && ReadHostModes(*scsi, table)) {
        AddHostModeInstances(*modeClass, table, true, device->GetAttributeString("ATTR_NAME_HOST_MODE"));
    }
    root->AddChild(modeClass);
    return root;
}

// Changes the record in memory and sends no write; Visit does that afterwards. The argument holds
// a mode name while a record holds a number, so the device's own table is read to translate one
// into the other. True means that the initiator's record was found and updated.
bool WriteManageHostMode::ApplyHostMode(Schema::Initiator& initiator, HostAttributeList& records)
{
    const Common::string id = initiator.GetAttributeString("ATTR_NAME_INITIATOR_ID");
    const Common::string wanted = GetArgumentString("ATTR_NAME_HOST_MODE");
    if (!HasArgument("ATTR_NAME_HOST_MODE")) {
        return false;
    }
    HostModeTable table;
    SCSIDevice& scsi = initiator;
    if (!ReadHostModes(scsi, table)) {
        return false;
    }
    // The table is keyed by number, so the name has to be searched for. If the wanted name stands
    // under 4, the record gets host mode 4. If it is not in the table, the method returns false
    // and no record is touched.
    HostModeTable::iterator mode = table.begin();
    while (mode != table.end() && !(mode->second == wanted)) {
        ++mode;
    }
    if (mode == table.end() || initiator.GetAttributeString("ATTR_NAME_CONNECTION_NAME").empty()) {
        return false;
    }
    for (HostAttributeList::iterator record = records.begin(); record != records.end(); ++record) {
        if (IdentityText(*record) == id) {
            record->hostMode = mode->first;
            // An offline initiator set back to "Default" has its record marked for removal. The
            // record stays in the list, because the mark has to travel with the write.
            if (initiator.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OFFLINE") &&
                wanted == Common::string("Default")) {
                record->remove = true;
            }
            return true;
        }
    }
    // No record of the initiator: the mode would be set nowhere.
    return false;
}

Core::OperationReturn WriteManageHostMode::Visit(Schema::Initiator& initiator)
{
    Core::OperationReturn result(kSuccess);
    SCSIDevice& scsi = initiator;
    HostAttributeList records;
    std::uint32_t generation = 0;
    // The second call runs only if the read succeeded, as it needs the records. Up to this point
    // nothing on the controller has changed, so either failure can simply be reported.
    if (!ReadHostAttributes(scsi, records, generation) || !ApplyHostMode(initiator, records)) {
        return Core::OperationReturn(kFailure);
    }
    // The server names are saved before the host attributes are written and put back unchanged
    // afterwards. Reading them first also means that a failed read ends the operation before any
    // write.
    ReadServerName read;
    if (!SendCommandAndPublishStatus(read, initiator, &result) || !result.Succeeded()) {
        return result;
    }
    const Common::copy_ptr<BmicRawBlock<2048>> names = read.getBuffer();
    // The complete record list goes back, not just the changed record, with the generation
    // obtained when it was read.
    if (!WriteHostAttributes(scsi, records, generation)) {
        return Core::OperationReturn(kFailure);
    }
    // This must follow the attribute write, since it restores the names read before it. The status
    // returned is the one published by this last send.
    WriteServerName write(0, 0, names);
    SendCommandAndPublishStatus(write, initiator, &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteManageHostMode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageHostModeFilter());
}

// ---------------------------------------------------------------- WriteManageSSPACL

WriteManageSSPACL::WriteManageSSPACL() : Core::DeviceOperation(7) {}

Common::string WriteManageSSPACL::GetName() const
{
    return "OPERATION_WRITE_MANAGE_SSP_ACL";
}

std::int32_t WriteManageSSPACL::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteManageSSPACL::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> initiators(new CapabilityClass(
        "ATTR_NAME_UNIQUE_ID", "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE",
        "ATTR_VALUE_ACTION_RELATIVE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    if (!root || !initiators || !device) {
        return root;
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    Schema::StorageSystem* storageSystem = dynamic_cast<Schema::StorageSystem*>(domain.get());
    // A device without a drive number, such as the storage system, stands for all drives. This
    // matches the value that the storage-system visit passes on.
    const std::uint16_t drive = device->HasAttribute("ATTR_NAME_DRIVE_NUMBER")
                                    ? static_cast<std::uint16_t>(StringToUInt32Value(
                                          device->GetAttributeString("ATTR_NAME_DRIVE_NUMBER")))
                                    : kAllLogicalDrives;
    Core::DeviceList found;
    if (domain) {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(kInitiator)));
        finder.FindAll(found, 2);
    }
    for (Core::DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        bool current = false;
        if (storageSystem != nullptr) {
            const Common::string id = (*it)->GetAttributeString("ATTR_NAME_INITIATOR_ID");
            // The storage system keeps pairs of drive number and initiator identifier. For drive 2
            // an initiator is current if a pair holds both 2 and its identifier. The search ends
            // at the first match.
            Schema::StorageSystem::InitiatorList& list = storageSystem->GetInitiatorList();
            for (Schema::StorageSystem::InitiatorList::iterator e = list.begin(); e != list.end() && !current; ++e) {
                current = e->first == drive && e->second == id;
            }
        }
        // The instance is named by the unique ID and not by the initiator ID, because
        // ApplyAccessChanges looks the chosen device up by that attribute.
        Common::shared_ptr<Core::Capability> instance(
            new CapabilityInstance((*it)->GetAttributeString("ATTR_NAME_UNIQUE_ID"), false, current));
        if (instance) {
            initiators->AddChild(instance);
        }
    }
    root->AddChild(initiators);
    return root;
}

// Applies the requested additions and removals, in argument order, to one copy of the access list
// and then writes once. A failed read or a refused removal ends the loop and skips the write, so
// earlier changes of the same request are not sent either.
bool WriteManageSSPACL::ApplyAccessChanges(Schema::StorageSystem& storageSystem, std::uint16_t drive)
{
    SCSIDevice& scsi = storageSystem;
    AccessList entries;
    std::uint32_t generation = 0;
    bool answer = ReadAccessList(scsi, entries, generation);
    const Common::shared_ptr<Core::Device> self = storageSystem.GetSelf();
    for (ArgumentList::iterator it = ArgumentsBegin(); answer && it != ArgumentsEnd(); ++it) {
        // Arguments for other attributes, and actions other than relative add or remove, are
        // passed over without affecting the result.
        if (!(it->second.first == Common::string("ATTR_NAME_UNIQUE_ID")) ||
            (it->first != ACTION_RELATIVE_ADD && it->first != ACTION_RELATIVE_REMOVE)) {
            continue;
        }
        Core::DeviceFinder finder(self);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_UNIQUE_ID", it->second.second));
        const Common::shared_ptr<Core::Device> initiator = finder.Find(2);
        // An ID that matches no device is skipped, and the remaining arguments are still applied.
        if (!initiator) {
            continue;
        }
        const Common::string id = initiator->GetAttributeString("ATTR_NAME_INITIATOR_ID");
        if (it->first == ACTION_RELATIVE_ADD) {
            GrantInitiatorAccess(entries, id, drive, self);
        } else {
            // This fails when a single drive is to be taken from an entry that grants all drives.
            // Storing the result in answer is what stops the loop and holds back the write.
            answer = RevokeInitiatorAccess(entries, id, drive);
        }
    }
    if (answer) {
        // Only marked entries are sent, so the limit on entries applies to these and not to the
        // whole list. If none is marked, the list is empty and the write succeeds without a
        // command.
        AccessList changed;
        for (AccessList::iterator it = entries.begin(); it != entries.end(); ++it) {
            if (it->secondFlag) {
                changed.push_back(*it);
            }
        }
        answer = WriteAccessList(scsi, changed, generation);
    }
    // Runs after failures too, as it does not depend on the answer.
    RescanWhenEnabled(scsi);
    return answer;
}

Core::OperationReturn WriteManageSSPACL::Visit(Schema::LogicalDrive& drive)
{
    // The access list belongs to the storage system, so the visit goes from the drive to its
    // storage system and passes the drive number along. It reports failure if there is none or if
    // the controller is of another kind.
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(drive.GetSelf());
    Schema::StorageSystem* storageSystem = dynamic_cast<Schema::StorageSystem*>(domain.get());
    if (storageSystem == nullptr || !SSP2Controller(domain)) {
        return Core::OperationReturn(kFailure);
    }
    return Core::OperationReturn(
        Outcome(ApplyAccessChanges(*storageSystem, Schema::LogicalDrive::GetDriveNumber(drive))));
}

Core::OperationReturn WriteManageSSPACL::Visit(Schema::StorageSystem& storageSystem)
{
    // With another kind of controller nothing is sent and the answer is success, unlike the visit
    // for a single drive, which reports failure.
    if (!SSP2Controller(storageSystem.GetSelf())) {
        return Core::OperationReturn(kSuccess);
    }
    return Core::OperationReturn(Outcome(ApplyAccessChanges(storageSystem, kAllLogicalDrives)));
}

Common::shared_ptr<Core::Filter> WriteManageSSPACL::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageSSPACLFilter());
}

// ---------------------------------------------------------------- WriteManageSSPState

WriteManageSSPState::WriteManageSSPState() : Core::DeviceOperation(7) {}

Common::string WriteManageSSPState::GetName() const
{
    return "OPERATION_WRITE_MANAGE_SSP_STATE";
}

std::int32_t WriteManageSSPState::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteManageSSPState::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> state = StringClass("ATTR_NAME_SSP_STATE");
    if (!root || !state) {
        return root;
    }
    // A null device is shown as disabled. Enabled is the default choice in either case, while the
    // current mark follows the device.
    const bool enabled = device && device->HasAttributeValue("ATTR_NAME_SSP_STATE", "ATTR_VALUE_SSP_STATE_ENABLED");
    Common::shared_ptr<Core::Capability> on(new CapabilityInstance("ATTR_VALUE_SSP_STATE_ENABLED", true, enabled));
    Common::shared_ptr<Core::Capability> off(new CapabilityInstance("ATTR_VALUE_SSP_STATE_DISABLED", false, !enabled));
    if (on) {
        state->AddChild(on);
    }
    if (off) {
        state->AddChild(off);
    }
    root->AddChild(state);
    return root;
}

Core::OperationReturn WriteManageSSPState::Visit(Schema::StorageSystem& storageSystem)
{
    // Failure is the starting value, so it is what a controller of another kind gets.
    Core::OperationReturn result(kFailure);
    SCSIDevice& scsi = storageSystem;
    if (SSP2Controller(storageSystem.GetSelf())) {
        // Exactly the enabled text turns enforcement on; other text turns it off. Enabling
        // rewrites the access list, while disabling has a command of its own and needs neither a
        // read nor an online initiator.
        const bool done = GetArgumentString("ATTR_NAME_SSP_STATE") == Common::string("ATTR_VALUE_SSP_STATE_ENABLED")
                              ? EnableAccessList(storageSystem)
                              : DisableAccessList(scsi);
        result = Core::OperationReturn(Outcome(done));
    }
    // Comes after the state change, so that a rescan sees its effect, and runs whatever the
    // outcome was.
    RescanWhenEnabled(scsi);
    return result;
}

Common::shared_ptr<Core::Filter> WriteManageSSPState::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageSSPStateFilter());
}

} // namespace Operations
