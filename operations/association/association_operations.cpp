/*
 * Decides which devices of the tree are linked to which, and when such a link may be asked for. A
 * visit takes the shared pointer of the device it was called on, builds one or more rules on the
 * stack and hands them, with a root to search below, to the inherited Associate or AssociateAll. A
 * rule's IsAssociated then judges one source and one candidate, mostly by attribute texts, drive
 * maps or the lists kept by the storage system. The filters are separate from the rules: they look
 * at the source alone and give a reason when the operation does not apply to it.
 */
#include "operations/association/association_operations.h"

#include "common/map.h"
#include "core/device/device_cast.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Attribute under which a device states its type; the finders search by it and the rules compare
// it.
const char* const kType = "ATTR_NAME_TYPE";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
const char* const kNotConfigured = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED";

// A null device or a missing attribute counts as a mismatch, so callers can pass the result of a
// lookup without checking it first. The comparison is of the whole text.
bool HasText(const DevicePtr& device, const char* name, const char* text)
{
    return device && device->HasAttribute(name) && device->GetAttributeString(name) == Common::string(text);
}

// Bit n is bit (n mod 8) of byte n / 8; numbers beyond the map are clear.
bool MapBit(const DriveMap& map, std::uint64_t n)
{
    // The bound is tested before the byte is read. A map of 16 bytes covers numbers 0 to 127, so
    // 128 is answered as clear and nothing past the end is touched.
    if (map.GetBits() == nullptr || n >= map.GetByteSize() * 8) {
        return false;
    }
    // The shift binds tighter than the mask, so the byte is shifted first and its lowest bit is
    // kept. For n = 13 this reads byte 1 and shifts it right by 5.
    return (map.GetBits()[n / 8] >> (n % 8) & 1) != 0;
}

// Null when the device is null or of another class. The result is borrowed and owns nothing, so
// something else has to keep the device alive while it is in use.
Schema::StorageSystem* AsStorageSystem(const DevicePtr& device)
{
    return dynamic_cast<Schema::StorageSystem*>(device.get());
}

// True when both devices carry each named attribute with equal text. Neither pointer is checked
// here, so callers must rule out null, and count must not exceed the length of names.
bool SameTexts(const DevicePtr& left, const DevicePtr& right, const char* const* names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // An attribute missing on both sides is a mismatch too: two devices that lack the same
        // identity are not taken for the same one.
        if (!left->HasAttribute(names[i]) || !right->HasAttribute(names[i]) ||
            left->GetAttributeString(names[i]) != right->GetAttributeString(names[i])) {
            return false;
        }
    }
    return true;
}

// The domain holds a logical-drive count other than 0.
Core::FilterReturn ConfiguredDomain(const DevicePtr& device)
{
    const DevicePtr domain = FindStorageSystem(device);
    // A missing domain, a missing count and a count of 0 all end in the same reason. The attribute
    // is text, so it is converted before it is compared with 0.
    if (!domain || !domain->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT") ||
        StringToUInt32Value(domain->GetAttributeString("ATTR_NAME_LOGICAL_DRIVE_COUNT")) == 0) {
        return Core::FilterReturn(kNotConfigured);
    }
    return Core::FilterReturn();
}

// F needs a default constructor and must derive from Core::Filter. Each call makes a fresh filter,
// owned by the returned pointer.
template <class F>
Common::shared_ptr<Core::Filter> NewFilter()
{
    return Common::shared_ptr<Core::Filter>(new F());
}

// Rules out controllers whose location is local. One without a location attribute passes, since
// HasText answers false for it.
class AssociationArrayControllerHostBusAdapterFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        if (HasText(device, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            return Core::FilterReturn(kNotApplicable);
        }
        return Core::FilterReturn();
    }
};

// Asks only about the domain: the controller passes as soon as its storage system reports at least
// one logical drive.
class AssociationArrayControllerLogicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override { return ConfiguredDomain(device); }
};

// The source is a logical drive, but the question is put to a controller: the filter climbs to the
// storage system, searches it for an array controller and passes on what the SSP2 filter says of
// that one.
class AssociationLogicalDriveInitiatorFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        const DevicePtr domain = FindStorageSystem(device);
        // Stays null when there is no storage system, so that case and a system without an array
        // controller share the exit below.
        DevicePtr controller;
        if (domain) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
            controller = finder.Find(2);
        }
        // Without a controller there is nobody to ask about access control.
        if (!controller) {
            return Core::FilterReturn(kNotApplicable);
        }
        // The answer is returned unchanged, with whatever reason the SSP2 filter gave.
        FilterIsSSP2Controller ssp2;
        return ssp2.Apply(controller);
    }
};

// Lets through only spare physical drives in a configured domain, as the active-spare rule accepts
// no other source.
class AssociationPhysicalDrivePhysicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        Core::FilterReturn answer = ConfiguredDomain(device);
        // The domain is judged first and its reason wins. A data drive in a domain with no logical
        // drives is answered with "not configured"; the same drive in a configured one gets "not
        // applicable".
        if (answer.IsAvailable() && !(HasText(device, kType, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") &&
                                      HasText(device, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE"))) {
            return Core::FilterReturn(kNotApplicable);
        }
        return answer;
    }
};

// Shared by the visits of this file, which return it whether or not a candidate matched: finding
// nothing to link is not an error.
Core::OperationReturn Success()
{
    return Core::OperationReturn(kSuccess);
}

} // namespace

// ---- The rules ------------------------------------------------------------------------------

ArrayControllerToHostBusAdapterInterconnectPathPredicate::ArrayControllerToHostBusAdapterInterconnectPathPredicate()
    : AssociationPredicate("ASSOCIATION_INTERCONNECT_PATH", 3)
{
}

// The storage system keeps a list that pairs controller serial numbers with host handles. The pair
// is accepted when one entry holds both the source's serial number and the candidate adapter's
// handle.
bool ArrayControllerToHostBusAdapterInterconnectPathPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    Schema::StorageSystem* box = AsStorageSystem(FindStorageSystem(source));
    Schema::HostBusAdapter* adapter = dynamic_cast<Schema::HostBusAdapter*>(candidate.get());
    // A source outside a storage system, a candidate that is no adapter and a controller without a
    // serial number are all plain mismatches.
    if (box == nullptr || adapter == nullptr || !source->HasAttribute("ATTR_NAME_CONTROLLER_SERIAL_NUMBER")) {
        return false;
    }
    const Common::string serial = source->GetAttributeString("ATTR_NAME_CONTROLLER_SERIAL_NUMBER");
    const Schema::StorageSystem::ControllerList& entries = box->GetControllerList();
    for (Schema::StorageSystem::ControllerList::const_iterator it = entries.begin(); it != entries.end(); ++it) {
        // Both parts must match in the same entry, and the loop goes on after a serial match with
        // another handle, so a controller listed with two handles is linked to both adapters. The
        // qualified call takes the handle from that base class, without virtual dispatch.
        if (it->key == serial && it->hostHandle == adapter->ConcreteSCSIDevice::getHandle()) {
            return true;
        }
    }
    return false;
}

// The domain is handed in once and kept, so it is not looked up again for each candidate. It may
// be null, in which case the rule accepts nothing.
PreferredPathPredicate::PreferredPathPredicate(DevicePtr storageDomain)
    : AssociationPredicate("ASSOCIATION_PREFERRED_PATH", 3), m_domain(storageDomain)
{
}

PreferredPathPredicate::~PreferredPathPredicate() {}

// Decides by the type of the domain first and by its redundancy mode second. The candidate matters
// only in the asymmetrical mode; the other branches give the same answer for every logical drive.
bool PreferredPathPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    if (!m_domain) {
        return false;
    }
    // Where the domain is itself an array controller there is no second one to share with, so it
    // gets every candidate.
    if (HasText(m_domain, kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
        return true;
    }
    if (!HasText(m_domain, kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
        return false;
    }
    const char* const mode = "ATTR_NAME_REDUNDANCY_MODE";
    // A storage system that states no redundancy mode does not divide its drives: each of its
    // controllers is linked to all of them.
    if (!m_domain->HasAttribute(mode)) {
        return true;
    }
    if (HasText(m_domain, mode, "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE")) {
        Schema::StorageSystem* box = AsStorageSystem(m_domain);
        // Without the preferred-path data or the controller's slot the owner cannot be told, so
        // neither controller claims the drive.
        if (box == nullptr || !box->HasPreferredPath() || !source->HasAttribute("ATTR_NAME_IO_SLOT")) {
            return false;
        }
        // The drive's bit names the slot that is preferred for it. For logical drive 9 that is bit
        // 1 of byte 1: set, the controller in slot "1" is linked; clear, the one in slot "0". A
        // drive number beyond the map reads as clear and so goes to slot "0".
        const bool bit = MapBit(box->GetPreferredPathMap(), Schema::LogicalDrive::GetDriveNumber(candidate));
        return source->GetAttributeString("ATTR_NAME_IO_SLOT") == Common::string(bit ? "1" : "0");
    }
    // Here the source alone decides: the active controller is linked to all the logical drives and
    // any other to none.
    if (HasText(m_domain, mode, "ATTR_VALUE_REDUNDANCY_MODE_ACTIVE_STANDBY")) {
        return HasText(source, "ATTR_NAME_REDUNDANT_STATE", "ATTR_VALUE_REDUNDANT_STATE_ACTIVE");
    }
    // Any other redundancy mode links nothing.
    return false;
}

ArrayControllerUnassignedDrivePredicate::ArrayControllerUnassignedDrivePredicate()
    : AssociationPredicate("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", 2)
{
}

// The source is not looked at. That the drives belong to the controller comes from the search
// root, which the visit sets to the controller's storage system.
bool ArrayControllerUnassignedDrivePredicate::IsAssociated(DevicePtr, DevicePtr candidate)
{
    return HasText(candidate, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
}

StorageSystemUnassignedDrivePredicate::StorageSystemUnassignedDrivePredicate()
    : AssociationPredicate("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", 2)
{
}

// The same test and the same association name as for the controller; only the kind of source
// differs.
bool StorageSystemUnassignedDrivePredicate::IsAssociated(DevicePtr, DevicePtr candidate)
{
    return HasText(candidate, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
}

namespace {

// Chooses the map that InArrayMap reads, which lets three rules share one lookup.
enum ArrayMap { DATA_MAP, SPARE_MAP, TRANSIENT_MAP };

// True when the source is an array, the candidate is a physical drive, and the bit with the
// drive's device number is set in the chosen map.
bool InArrayMap(const DevicePtr& source, const DevicePtr& candidate, ArrayMap which)
{
    Schema::Array* array = Core::DeviceCast<Schema::Array>(source.get());
    Schema::PhysicalDrive* drive = Core::DeviceCast<Schema::PhysicalDrive>(candidate.get());
    if (array == nullptr || drive == nullptr) {
        return false;
    }
    // A reference into the array, not a copy. The last branch takes whatever is neither data nor
    // spare, so a new enum value needs its own case here or it reads the transient map.
    const DriveMap& map = which == DATA_MAP    ? array->GetDataDriveMap()
                          : which == SPARE_MAP ? array->GetSpareDriveMap()
                                               : array->GetTransientDataDriveMap();
    // Device number 10, for example, is bit 2 of byte 1.
    return MapBit(map, drive->GetDeviceNumber());
}

// The group lists its members by device number, not by pointer, so the candidate must be a
// physical drive before it can be compared. An empty list matches nothing.
bool InGroup(Schema::GroupDriveList& members, const DevicePtr& candidate)
{
    Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(candidate.get());
    if (drive == nullptr) {
        return false;
    }
    for (Schema::GroupDriveList::iterator it = members.begin(); it != members.end(); ++it) {
        if (*it == drive->GetDeviceNumber()) {
            return true;
        }
    }
    return false;
}

// Looks for an access entry of the storage system, a pair of drive number and initiator id. Two
// rules share it: one passes the number of a logical drive, the other 0xFFFF.
bool HasAccessEntry(const DevicePtr& domain, unsigned short number, const DevicePtr& initiator)
{
    Schema::StorageSystem* box = AsStorageSystem(domain);
    if (box == nullptr || !initiator || !initiator->HasAttribute("ATTR_NAME_INITIATOR_ID")) {
        return false;
    }
    const Common::string id = initiator->GetAttributeString("ATTR_NAME_INITIATOR_ID");
    Schema::StorageSystem::InitiatorList& entries = box->GetInitiatorList();
    for (Schema::StorageSystem::InitiatorList::iterator it = entries.begin(); it != entries.end(); ++it) {
        // Both halves must be equal. An entry (0xFFFF, id) therefore does not answer a question
        // about drive 3; that grant is reported by the storage system's own rule only.
        if (it->first == number && it->second == id) {
            return true;
        }
    }
    return false;
}

} // namespace

// The mirror-group and parity-group rules below use this association name as well, each for its
// own kind of source.
DataDrivePredicate::DataDrivePredicate() : AssociationPredicate("ASSOCIATION_DATA_DRIVE", 3) {}

bool DataDrivePredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    return InArrayMap(source, candidate, DATA_MAP);
}

SpareDrivePredicate::SpareDrivePredicate() : AssociationPredicate("ASSOCIATION_SPARE_DRIVE", 3) {}

bool SpareDrivePredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    return InArrayMap(source, candidate, SPARE_MAP);
}

TransientDataDrivePredicate::TransientDataDrivePredicate()
    : AssociationPredicate("ASSOCIATION_TRANSIENT_DATA_DRIVE", 3)
{
}

bool TransientDataDrivePredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    return InArrayMap(source, candidate, TRANSIENT_MAP);
}

LunInitiatorWithAccessPredicate::LunInitiatorWithAccessPredicate()
    : AssociationPredicate("ASSOCIATION_INITIATOR_WITH_ACCESS", 2)
{
}

// The drive number comes from the source and the list from the storage system above it, both
// fetched anew for each candidate.
bool LunInitiatorWithAccessPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    return HasAccessEntry(FindStorageSystem(source), Schema::LogicalDrive::GetDriveNumber(source), candidate);
}

InitiatorWithAccessPredicate::InitiatorWithAccessPredicate()
    : AssociationPredicate("ASSOCIATION_INITIATOR_WITH_ACCESS", 2)
{
}

// The source is itself the storage system, so no lookup is needed. 0xFFFF in place of a drive
// number marks an entry that covers all logical drives.
bool InitiatorWithAccessPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    return HasAccessEntry(source, 0xFFFF, candidate);
}

DataDriveMirrorGroupPredicate::DataDriveMirrorGroupPredicate() : AssociationPredicate("ASSOCIATION_DATA_DRIVE", 2) {}

// A source that is no mirror group is refused before its drive list is read.
bool DataDriveMirrorGroupPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    Schema::MirrorGroup* group = dynamic_cast<Schema::MirrorGroup*>(source.get());
    return group != nullptr && InGroup(group->GetDriveList(), candidate);
}

DataDriveParityGroupPredicate::DataDriveParityGroupPredicate() : AssociationPredicate("ASSOCIATION_DATA_DRIVE", 2) {}

bool DataDriveParityGroupPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    Schema::ParityGroup* group = dynamic_cast<Schema::ParityGroup*>(source.get());
    return group != nullptr && InGroup(group->GetDriveList(), candidate);
}

ActiveSparePredicate::ActiveSparePredicate() : AssociationPredicate("ASSOCIATION_ACTIVE_SPARE", 3) {}

// The pairing is not stored on the drives. Each logical drive may carry a private map from spare
// number to the number of the data drive replaced, so the rule goes through the logical drives of
// the source's storage system until one map holds this pair.
bool ActiveSparePredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    const char* const number = "ATTR_NAME_DEVICE_NUMBER";
    // Compared by address: a drive cannot stand in for itself.
    if (!source || !candidate || source.get() == candidate.get()) {
        return false;
    }
    // The roles are fixed, spare as source and data drive as candidate, so the reverse pair is
    // refused. Testing them here also spares most pairs the tree search below.
    if (!HasText(source, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE") ||
        !HasText(candidate, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA")) {
        return false;
    }
    const DevicePtr domain = FindStorageSystem(source);
    if (!domain || !source->HasAttribute(number) || !candidate->HasAttribute(number)) {
        return false;
    }
    // Filled once per pair that gets this far; the inner block ends the finder's life as soon as
    // the list is complete.
    Core::DeviceList logicalDrives;
    {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
        finder.FindAll(logicalDrives, 2);
    }
    // Both numbers are one byte wide here.
    const unsigned short spare = StringToUInt8Value(source->GetAttributeString(number));
    const unsigned short data = StringToUInt8Value(candidate->GetAttributeString(number));
    typedef Common::map<unsigned short, unsigned short> SpareMap;
    for (Core::DeviceList::iterator it = logicalDrives.begin(); it != logicalDrives.end(); ++it) {
        // Logical drives without such a map are passed over, not taken as an answer, since another
        // one may hold the pair.
        if (!(*it)->HasPrivateAttribute("ATTR_NAME_ACTIVE_SPARE_FOR_LIST")) {
            continue;
        }
        const Common::Any value = (*it)->GetPrivateAttribute("ATTR_NAME_ACTIVE_SPARE_FOR_LIST");
        // SpareMap has to be the type under which the map was stored. When no map of that type
        // comes back, the logical drive is skipped.
        const SpareMap* pairs = value.get<SpareMap>();
        if (pairs == nullptr) {
            continue;
        }
        // With a map {9 -> 3}, spare 9 matches data drive 3 but not 4. A mismatch does not end the
        // search, because the same spare may be listed by a further logical drive with another
        // partner.
        SpareMap::const_iterator found = pairs->find(spare);
        if (found != pairs->end() && found->second == data) {
            return true;
        }
    }
    return false;
}

PhysicalControllerToHostBusAdapterPredicate::PhysicalControllerToHostBusAdapterPredicate()
    : AssociationPredicate("ASSOCIATION_HOST_BUS_ADAPTER_PHYSICAL_CONTROLLER", 3)
{
}

// Controller and adapter are taken for the same hardware when their subsystem id and PCI address
// agree as text. The type of the source chooses which attributes are compared.
bool PhysicalControllerToHostBusAdapterPredicate::IsAssociated(DevicePtr source, DevicePtr candidate)
{
    // The lengths 5 and 4 are written out in the calls below and must be kept in step with these
    // lists.
    static const char* const withDomain[] = {"ATTR_NAME_SUBSYSTEM_ID", "ATTR_NAME_PCI_DOMAIN", "ATTR_NAME_PCI_BUS",
                                             "ATTR_NAME_PCI_DEVICE", "ATTR_NAME_PCI_FUNCTION"};
    static const char* const withoutDomain[] = {"ATTR_NAME_SUBSYSTEM_ID", "ATTR_NAME_PCI_BUS", "ATTR_NAME_PCI_DEVICE",
                                                "ATTR_NAME_PCI_FUNCTION"};
    // Needed because SameTexts dereferences both pointers unchecked.
    if (!source || !candidate) {
        return false;
    }
    if (HasText(source, kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
        return SameTexts(source, candidate, withDomain, 5);
    }
    // The PCI domain is left out for these controllers, so one that differs or is missing does not
    // prevent the link.
    if (HasText(source, kType, "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER")) {
        return SameTexts(source, candidate, withoutDomain, 4);
    }
    return false;
}

// ---- The operations -------------------------------------------------------------------------

AssociationArrayControllerHostBusAdapter::AssociationArrayControllerHostBusAdapter()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_HBA")
{
}

Common::string AssociationArrayControllerHostBusAdapter::GetName() const
{
    return "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_HOST_BUS_ADAPTER";
}

// The search starts at the root of the tree, not at the controller's storage system, so that
// adapters elsewhere in the tree are found too.
Core::OperationReturn AssociationArrayControllerHostBusAdapter::Visit(Schema::ArrayController& device)
{
    const DevicePtr source = device.GetSelf();
    ArrayControllerToHostBusAdapterInterconnectPathPredicate predicate;
    Associate(source, predicate, Core::FindTreeRoot(source));
    return Success();
}

Common::shared_ptr<Core::Filter> AssociationArrayControllerHostBusAdapter::pFilterImpl() const
{
    return NewFilter<AssociationArrayControllerHostBusAdapterFilter>();
}

// The type given to the base class is that of the devices to link to, not that of the source.
AssociationArrayControllerLogicalDrive::AssociationArrayControllerLogicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_LOGICAL_DRIVE")
{
}

Common::string AssociationArrayControllerLogicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_LOGICAL_DRIVE";
}

// The same domain serves as the rule's state and as the search root, so the drives offered come
// from the very storage system whose redundancy mode decides about them.
Core::OperationReturn AssociationArrayControllerLogicalDrive::Visit(Schema::ArrayController& device)
{
    const DevicePtr source = device.GetSelf();
    const DevicePtr domain = FindStorageSystem(source);
    PreferredPathPredicate predicate(domain);
    Associate(source, predicate, domain);
    return Success();
}

Common::shared_ptr<Core::Filter> AssociationArrayControllerLogicalDrive::pFilterImpl() const
{
    return NewFilter<AssociationArrayControllerLogicalDriveFilter>();
}

AssociationArrayControllerPhysicalDrive::AssociationArrayControllerPhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationArrayControllerPhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_ARRAY_CONTROLLER_PHYSICAL_DRIVE";
}

Core::OperationReturn AssociationArrayControllerPhysicalDrive::Visit(Schema::ArrayController& device)
{
    const DevicePtr source = device.GetSelf();
    ArrayControllerUnassignedDrivePredicate predicate;
    Associate(source, predicate, FindStorageSystem(source));
    return Success();
}

// Uses the shared controller-status filter, as the storage system's version of this operation
// does.
Common::shared_ptr<Core::Filter> AssociationArrayControllerPhysicalDrive::pFilterImpl() const
{
    return NewFilter<FilterControllerStatus>();
}

AssociationArrayPhysicalDrive::AssociationArrayPhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationArrayPhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_ARRAY_PHYSICAL_DRIVE";
}

// One visit applies three rules to the array's drives, so data, spare and transient links come
// from a single call.
Core::OperationReturn AssociationArrayPhysicalDrive::Visit(Schema::Array& device)
{
    const DevicePtr source = device.GetSelf();
    DataDrivePredicate data;
    SpareDrivePredicate spare;
    TransientDataDrivePredicate transient;
    // The list holds plain pointers to the rules above, which therefore have to stay in scope
    // until AssociateAll has returned.
    PredicateList predicates;
    predicates.push_back(&data);
    predicates.push_back(&spare);
    predicates.push_back(&transient);
    AssociateAll(source, predicates, FindStorageSystem(source));
    return Success();
}

AssociationLogicalDriveInitiator::AssociationLogicalDriveInitiator()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_INITIATOR")
{
}

Common::string AssociationLogicalDriveInitiator::GetName() const
{
    return "OPERATION_ASSOCIATION_LOGICAL_DRIVE_INITIATOR";
}

// Candidates are the initiators below the drive's storage system, the same device whose access
// list the rule reads.
Core::OperationReturn AssociationLogicalDriveInitiator::Visit(Schema::LogicalDrive& device)
{
    const DevicePtr source = device.GetSelf();
    LunInitiatorWithAccessPredicate predicate;
    Associate(source, predicate, FindStorageSystem(source));
    return Success();
}

Common::shared_ptr<Core::Filter> AssociationLogicalDriveInitiator::pFilterImpl() const
{
    return NewFilter<AssociationLogicalDriveInitiatorFilter>();
}

AssociationMirrorGroupPhysicalDrive::AssociationMirrorGroupPhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationMirrorGroupPhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_MIRROR_GROUP_PHYSICAL_DRIVE";
}

// Searches the whole storage system, since the group knows its drives by number only and the rule
// has to compare each one.
Core::OperationReturn AssociationMirrorGroupPhysicalDrive::Visit(Schema::MirrorGroup& device)
{
    const DevicePtr source = device.GetSelf();
    DataDriveMirrorGroupPredicate predicate;
    PredicateList predicates;
    predicates.push_back(&predicate);
    AssociateAll(source, predicates, FindStorageSystem(source));
    return Success();
}

AssociationParityGroupPhysicalDrive::AssociationParityGroupPhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationParityGroupPhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_PARITY_GROUP_PHYSICAL_DRIVE";
}

// Works as for mirror groups, with the drive list of the parity group.
Core::OperationReturn AssociationParityGroupPhysicalDrive::Visit(Schema::ParityGroup& device)
{
    const DevicePtr source = device.GetSelf();
    DataDriveParityGroupPredicate predicate;
    PredicateList predicates;
    predicates.push_back(&predicate);
    AssociateAll(source, predicates, FindStorageSystem(source));
    return Success();
}

AssociationPhysicalDrivePhysicalDrive::AssociationPhysicalDrivePhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationPhysicalDrivePhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_PHYSICAL_DRIVE_PHYSICAL_DRIVE";
}

// Source and candidates are both physical drives of one storage system. A source that is no spare
// gets no links, as the rule refuses it.
Core::OperationReturn AssociationPhysicalDrivePhysicalDrive::Visit(Schema::PhysicalDrive& device)
{
    const DevicePtr source = device.GetSelf();
    ActiveSparePredicate predicate;
    PredicateList predicates;
    predicates.push_back(&predicate);
    AssociateAll(source, predicates, FindStorageSystem(source));
    return Success();
}

Common::shared_ptr<Core::Filter> AssociationPhysicalDrivePhysicalDrive::pFilterImpl() const
{
    return NewFilter<AssociationPhysicalDrivePhysicalDriveFilter>();
}

AssociationStorageSystemInitiator::AssociationStorageSystemInitiator()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_INITIATOR")
{
}

Common::string AssociationStorageSystemInitiator::GetName() const
{
    return "OPERATION_ASSOCIATION_STORAGE_SYSTEM_INITIATOR";
}

// The device is its own search root, and the rule reads the access list from it directly.
Core::OperationReturn AssociationStorageSystemInitiator::Visit(Schema::StorageSystem& device)
{
    const DevicePtr source = device.GetSelf();
    InitiatorWithAccessPredicate predicate;
    Associate(source, predicate, source);
    return Success();
}

AssociationStorageSystemPhysicalDrive::AssociationStorageSystemPhysicalDrive()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")
{
}

Common::string AssociationStorageSystemPhysicalDrive::GetName() const
{
    return "OPERATION_ASSOCIATION_STORAGE_SYSTEM_PHYSICAL_DRIVE";
}

Core::OperationReturn AssociationStorageSystemPhysicalDrive::Visit(Schema::StorageSystem& device)
{
    const DevicePtr source = device.GetSelf();
    StorageSystemUnassignedDrivePredicate predicate;
    Associate(source, predicate, FindStorageSystem(source));
    return Success();
}

Common::shared_ptr<Core::Filter> AssociationStorageSystemPhysicalDrive::pFilterImpl() const
{
    return NewFilter<FilterControllerStatus>();
}

// Despite the order in the name, the controller is the source and the adapter the device searched
// for.
AssociationHostBusAdapterPhysicalController::AssociationHostBusAdapterPhysicalController()
    : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_HBA")
{
}

Common::string AssociationHostBusAdapterPhysicalController::GetName() const
{
    return "OPERATION_ASSOCIATION_HOST_BUS_ADAPTER_PHYSICAL_CONTROLLER";
}

// Starts at the tree root, as adapters need not lie below the controller's storage system.
Core::OperationReturn AssociationHostBusAdapterPhysicalController::Visit(Schema::ArrayController& device)
{
    const DevicePtr source = device.GetSelf();
    PhysicalControllerToHostBusAdapterPredicate predicate;
    Associate(source, predicate, Core::FindTreeRoot(source));
    return Success();
}

// The same steps as for array controllers; the rule itself sees from the source's type that the
// PCI domain is not to be compared.
Core::OperationReturn AssociationHostBusAdapterPhysicalController::Visit(Schema::NonKestrelController& device)
{
    const DevicePtr source = device.GetSelf();
    PhysicalControllerToHostBusAdapterPredicate predicate;
    Associate(source, predicate, Core::FindTreeRoot(source));
    return Success();
}

} // namespace Operations
