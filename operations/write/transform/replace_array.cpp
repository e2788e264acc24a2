/*
 * Moves an array's logical drives onto another array, either an existing empty one or one made
 * here from unassigned drives, and marks the source as changed once that has succeeded.
 * GetCapability builds a tree of what may be chosen: the replace type, then target arrays, or
 * interfaces with their drives. The filter runs it to learn whether anything is on offer, and
 * Visit builds it again and checks the named IDs against it before changing anything. Both forms
 * end in CarryLogicalDrivesOnto, which plans the source's logical drives in the target's placement
 * model and commits that.
 */
#include "operations/write/transform/replace_array.h"

#include "command/bmic/bmic_device.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/create_array.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

const char* const kReplaceType = "ATTR_NAME_REPLACE_TYPE";
const char* const kExisting = "ATTR_VALUE_REPLACE_TYPE_EXISTING_ARRAY";
const char* const kNew = "ATTR_VALUE_REPLACE_TYPE_NEW_ARRAY";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kInterface = "ATTR_NAME_INTERFACE";
const char* const kNoTarget = "ATTR_VALUE_UNAVAILABLE_REASON_VALID_REPLACEMENT_ARRAY_NOT_AVAILABLE";

std::uint64_t Number(const Core::Device& device, const char* name)
{
    return StringToUInt64Value(device.GetAttributeString(name));
}

void Publish(Core::AttributeSource& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    Publish(result, "ATTR_NAME_OPERATION_FAILURE_REASON", reason);
    return result;
}

// The action is absolute unless the caller says otherwise, as GetCapability does for the interface
// class: that one only groups drives, and Visit takes the interface from the named drives instead
// of from an argument.
Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* cardinality,
                                           const char* action = "ATTR_VALUE_ACTION_ABSOLUTE")
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, action, "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Core::DeviceList FindBelow(const Common::shared_ptr<Core::Device>& from, const char* name, const char* value)
{
    Core::DeviceList found;
    if (from) {
        Core::DeviceFinder finder(from);
        finder.AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
        finder.FindAll(found, 2);
    }
    return found;
}

Common::shared_ptr<Core::Device> ControllerOf(const Common::shared_ptr<Core::Device>& array)
{
    Common::shared_ptr<Core::Device> domain = array ? FindStorageSystem(array) : array;
    if (!domain) {
        return domain;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

bool Offers(const Common::shared_ptr<Core::Capability>& list, const Common::string& id)
{
    for (Core::CapabilityList::iterator it = list->ChildrenBegin(); it != list->ChildrenEnd(); ++it) {
        if ((*it)->GetAttributeString(kUniqueId) == id) return true;
    }
    return false;
}

// The class below `node` of that argument name; empty when there is none.
Common::shared_ptr<Core::Capability> ChildClass(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    for (Core::CapabilityList::iterator it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        if ((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME") == name) return *it;
    }
    return Common::shared_ptr<Core::Capability>();
}

// The instance of that value below a class; empty when there is none.
Common::shared_ptr<Core::Capability> Instance(const Common::shared_ptr<Core::Capability>& cls, const char* name,
                                              const Common::string& value)
{
    // An empty class is accepted so that lookups can be chained: when ChildClass finds nothing,
    // the answer here is simply empty too.
    if (cls) {
        for (Core::CapabilityList::iterator it = cls->ChildrenBegin(); it != cls->ChildrenEnd(); ++it) {
            if ((*it)->GetAttributeString(name) == value) return *it;
        }
    }
    return Common::shared_ptr<Core::Capability>();
}

// Keeps the reason of the first check that refuses and asks the operation's capability last, as
// that runs the whole search for targets. The operation is held as a plain pointer and must
// outlive the filter.
class WriteReplaceArrayFilter : public Core::Filter {
public:
    explicit WriteReplaceArrayFilter(Operations::WriteReplaceArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Common::shared_ptr<Core::Device> controller = ControllerOf(device);
        Core::FilterReturn result = FilterSavedArrayTransformable(device, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
            !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        if (result.IsAvailable() &&
            (!controller || !controller->HasPrivateAttributeValue("ATTR_NAME_ACE_SUPPORTED", "ATTR_VALUE_ACE_SUPPORTED_TRUE"))) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
        }
        if (result.IsAvailable()) {
            result = FilterArrayLDStatus().Apply(device);
        }
        if (result.IsAvailable() && m_operation != nullptr) {
            Common::shared_ptr<Core::Capability> root = m_operation->GetCapability(device);
            if (root->HasAttribute("ATTR_NAME_UNAVAILABLE_REASON")) {
                result.SetUnavailableReason(root->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
            }
        }
        return result;
    }

    Operations::WriteReplaceArray* m_operation;
};

} // namespace

// Copies the logical drives from the source's placement model into the target's and commits the
// target's model alone. The target must be a different array with status OK; markFailedTarget
// decides whether a target refused for its status is marked as changed. Both calls in Visit pass
// false.
Core::OperationReturn CarryLogicalDrivesOnto(Schema::Array& source, const Common::shared_ptr<Core::Device>& target,
                                             bool markFailedTarget)
{
    Schema::Array* onto = target ? dynamic_cast<Schema::Array*>(target.get()) : nullptr;
    // Laying a model's logical drives onto itself would plan each twice.
    if (onto == nullptr || onto == &source) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    if (!target->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        if (markFailedTarget) onto->SetConfigurationChanged(true);
        return Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_ARRAY_STATUS_NOT_OK");
    }
    const std::uint32_t alignment = StringToUInt32Value(target->GetAttributeString("ATTR_NAME_ALIGNMENT_SIZE"));
    const std::int64_t total = SignedAttribute(*target, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
    // The reserved count is cut to 32 bits, and a total not above it gives 0 usable blocks, since
    // the unsigned difference would otherwise wrap: total 1000 with 2000 reserved yields 0.
    const std::int64_t ris = static_cast<std::uint32_t>(Number(*target, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"));
    const std::uint64_t usable = total > ris ? static_cast<std::uint64_t>(total - ris) : 0;
    Common::shared_ptr<VirtualArray> old = VirtualArray::GetOrCreate(source.GetSelf());
    // The flag is false only if the target's alignment is above 512 and the source's logical
    // drives, laid out at that alignment, need fewer blocks than are usable. At alignment 2048
    // with 900 blocks needed, 1000 usable gives false and 900 usable gives true, because an exact
    // fit does not count.
    const bool align = !(alignment > 512 && old->GetRequiredBlocksPerDrive(alignment) < usable);
    Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(target);
    // The loop walks the old model's own list, so that model may be discarded only afterwards.
    for (VirtualLogicalDriveList::iterator it = old->LogicalDrivesBegin(); it != old->LogicalDrivesEnd(); ++it) {
        model->AddLogicalDrive(*it, align);
    }
    const Core::OperationReturn result = VirtualArray::Commit(model, false);
    // Both models are dropped on success and failure alike, so logical drives planned here are not
    // left over for a later GetOrCreate of the same array.
    VirtualArray::Discard(model);
    VirtualArray::Discard(old);
    if (result.Succeeded()) {
        source.SetConfigurationChanged(true);
    }
    return result;
}

namespace Operations {

WriteReplaceArray::WriteReplaceArray() : Core::DeviceOperation(7) {}

Common::string WriteReplaceArray::GetName() const
{
    return "OPERATION_WRITE_REPLACE_ARRAY";
}

std::int32_t WriteReplaceArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteReplaceArray::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteReplaceArrayFilter(const_cast<WriteReplaceArray*>(this)));
}

// Builds a root, below it the replace type, then for an existing target a class of arrays, and for
// a new one a class of interfaces, each holding its own class of drives. Visit walks down the same
// levels, so a change to this nesting must be made there as well.
Common::shared_ptr<Core::Capability> WriteReplaceArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* source = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controller = ControllerOf(device);
    if (source == nullptr || !domain || !controller) {
        Publish(*root, "ATTR_NAME_UNAVAILABLE_REASON", kNoTarget);
        return root;
    }
    Common::shared_ptr<Core::Capability> types =
        Class(kReplaceType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE");
    Common::shared_ptr<Core::Capability> targets =
        Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_SINGLE");
    Common::shared_ptr<Core::Capability> interfaces =
        Class(kInterface, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_NONE");
    const std::uint16_t n = static_cast<std::uint16_t>(source->GetDataDriveMap().CountSetBits());
    // Two measures of the source: summed adds up the total blocks of its logical drives, while
    // usedExtent is the end of the last one on each drive. Existing arrays are judged by the first
    // or by the model, unassigned drives by the second.
    std::uint64_t summed = 0, usedOffset = 0, usedExtent = 0;
    bool anyLogical = false, raid0 = false;
    const Core::DeviceList logicals = FindBelow(device, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    for (Core::DeviceList::const_iterator it = logicals.begin(); it != logicals.end(); ++it) {
        summed += Number(**it, "ATTR_NAME_TOTAL_BLOCKS");
        const std::uint64_t offset = static_cast<std::uint64_t>(SignedAttribute(**it, "ATTR_NAME_DATA_OFFSET"));
        // The logical drive with the highest offset sets the extent, a later one winning a tie.
        // Offsets 0 and 1000 with 1000 and 500 blocks per drive give 1500.
        if (!anyLogical || offset >= usedOffset) {
            usedOffset = offset;
            usedExtent = offset + static_cast<std::uint64_t>(SignedAttribute(**it, "ATTR_NAME_BLOCKS_PER_DRIVE"));
            anyLogical = true;
        }
        raid0 = raid0 || (*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0");
    }
    const bool psr = controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                          "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    // Existing targets: empty arrays of as many data drives, large enough.
    const Core::DeviceList arrays = FindBelow(domain, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY");
    for (Core::DeviceList::const_iterator it = arrays.begin(); it != arrays.end(); ++it) {
        Schema::Array* candidate = dynamic_cast<Schema::Array*>(it->get());
        // RAID 0 has no redundancy from which a spare could be rebuilt after a drive has failed,
        // so a single RAID 0 logical drive rules out arrays with roaming spares unless predictive
        // spare rebuild is enabled.
        if (candidate == nullptr || candidate == source || !(*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") ||
            (raid0 && (*it)->HasAttributeValue("ATTR_NAME_SPARE_REBUILD_MODE", "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING") && !psr) ||
            candidate->GetLogicalDriveMap().CountSetBits() != 0 ||
            static_cast<std::uint16_t>(candidate->GetDataDriveMap().CountSetBits()) != n) {
            continue;
        }
        const std::uint64_t total = Number(**it, "ATTR_NAME_TOTAL_BLOCKS_PER_PHYSICAL_DRIVE");
        const std::uint64_t ris = static_cast<std::uint32_t>(Number(**it, "ATTR_NAME_RIS_BLOCKS_PER_PHYSICAL_DRIVE"));
        // Counted over all n drives to match the need below: 1000 blocks with 100 reserved on each
        // of 4 drives make 3600.
        const std::uint64_t usable = (total > ris ? total - ris : 0) * n;
        const std::uint64_t alignment = Number(**it, "ATTR_NAME_ALIGNMENT_SIZE");
        std::uint64_t need = summed;
        // From 1024 on, the source's model works out the blocks per drive at the candidate's
        // alignment, and that number times n replaces the plain sum. The model serves only to
        // measure here and is discarded at once.
        if (alignment >= 1024) {
            Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(device);
            need = model->GetRequiredBlocksPerDrive(static_cast<std::uint32_t>(alignment)) * n;
            VirtualArray::Discard(model);
        }
        if (usable >= need) {
            const bool first = targets->ChildrenBegin() == targets->ChildrenEnd();
            targets->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), first, false)));
        }
    }
    // A new array: allowed by the create filter, or refused only for the
    // array count while the counts stay within the logical-drive limit.
    const Core::FilterReturn create = FilterCreateArray().Apply(domain);
    BMICDevice* face = dynamic_cast<BMICDevice*>(domain.get());
    // A domain without the BMIC interface has a limit of 0, which the count tests below meet only
    // when there are no logical drives and no arrays.
    const std::uint64_t limit = face != nullptr ? face->getMaxLogicalDrives() : 0;
    const bool newArray =
        create.IsAvailable() ||
        (create.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON") == "ATTR_VALUE_UNAVAILABLE_REASON_MAX_ARRAY_COUNT_REACHED" &&
         FindBelow(domain, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE").size() <= limit && arrays.size() <= limit);
    if (newArray) {
        // The order matters: interfaces are offered in this sequence, and the first one with
        // enough drives gets the first flag.
        static const char* const kOrder[] = {"ATTR_VALUE_INTERFACE_SAS_SSD", "ATTR_VALUE_INTERFACE_SAS",
                                             "ATTR_VALUE_INTERFACE_SATA_SSD", "ATTR_VALUE_INTERFACE_SATA"};
        static const char* const kSkipped[] = {"ATTR_VALUE_STATUS_NOT_SUPPORTED",     "ATTR_VALUE_STATUS_QUEUED_FOR_ERASE",
                                               "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS", "ATTR_VALUE_STATUS_ERASE_COMPLETED",
                                               "ATTR_VALUE_STATUS_ERASE_FAILED",      "ATTR_VALUE_STATUS_ERASE_ABORTED",
                                               "ATTR_VALUE_STATUS_SIZE_NOT_VALID"};
        const Core::DeviceList unassigned = FindBelow(domain, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
        for (const char* interface : kOrder) {
            Common::shared_ptr<Core::Capability> drives =
                Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE");
            std::uint16_t count = 0;
            for (Core::DeviceList::const_iterator it = unassigned.begin(); it != unassigned.end(); ++it) {
                const Common::string status = (*it)->GetAttributeString("ATTR_NAME_STATUS");
                bool skip = !(*it)->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") ||
                            !(*it)->HasAttributeValue(kInterface, interface) ||
                            (psr && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
                for (const char* skipped : kSkipped) skip = skip || status == skipped;
                const std::int64_t total = SignedAttribute(**it, "ATTR_NAME_TOTAL_BLOCKS");
                const std::uint64_t ris = Number(**it, "ATTR_NAME_RIS_BLOCKS");
                // The size is 0 when the total is zero, negative or not above the reserved blocks,
                // so the subtraction cannot wrap.
                const std::uint64_t size = total > 0 && static_cast<std::uint64_t>(total) > ris ? static_cast<std::uint64_t>(total) - ris : 0;
                // A drive must reach the end of the last logical drive. With an extent of 1500, a
                // drive of 1600 blocks with 200 reserved has 1400 and is left out.
                if (skip || size < usedExtent) continue;
                drives->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
                ++count;
            }
            // An interface with fewer fitting drives than the source has data drives cannot form
            // the new array and is not offered; a source without data drives gets none.
            if (count < n || n == 0) continue;
            Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(n));
            Publish(*drives, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(n));
            const bool first = interfaces->ChildrenBegin() == interfaces->ChildrenEnd();
            Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(interface, first, false));
            instance->AddChild(drives);
            interfaces->AddChild(instance);
        }
    }
    const bool existing = targets->ChildrenBegin() != targets->ChildrenEnd();
    if (existing) {
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kExisting, true, false));
        instance->AddChild(targets);
        types->AddChild(instance);
    }
    if (interfaces->ChildrenBegin() != interfaces->ChildrenEnd()) {
        // An existing target takes precedence for the first flag; a new array gets it only if no
        // existing one is offered.
        Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(kNew, !existing, false));
        instance->AddChild(interfaces);
        types->AddChild(instance);
    }
    if (types->ChildrenBegin() == types->ChildrenEnd()) {
        Publish(*root, "ATTR_NAME_UNAVAILABLE_REASON", kNoTarget);
    } else {
        root->AddChild(types);
    }
    return root;
}

// Checks the named IDs against a freshly built capability, so an array or drive that has become
// unsuitable since it was listed is refused. An existing target goes straight to
// CarryLogicalDrivesOnto; a new array is first created, published and found again.
Core::OperationReturn WriteReplaceArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Both arguments are tested before returning, so one call can report both as missing.
    if (!HasArgument(kUniqueId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUniqueId, &result);
    }
    if (!HasArgument(kReplaceType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kReplaceType, &result);
    }
    if (!result.Succeeded()) {
        return result;
    }
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
    const bool fresh = GetArgumentString(kReplaceType) == kNew;
    // Only what the capability offers: every argument is checked against it
    // before any device is made or published.
    Common::shared_ptr<Core::Capability> root = GetCapability(self);
    Common::shared_ptr<Core::Capability> types = ChildClass(root, kReplaceType);
    // When nothing is on offer the root carries a reason and no classes, so types and form come
    // back empty and the argument checks below refuse.
    Common::shared_ptr<Core::Capability> form = Instance(types, kReplaceType, fresh ? kNew : kExisting);
    Common::shared_ptr<Core::Capability> target;
    if (!fresh) {
        Common::shared_ptr<Core::Capability> offered = form ? ChildClass(form, kUniqueId) : form;
        const Common::string id = GetArgumentString(kUniqueId);
        Common::shared_ptr<Core::Device> found;
        if (offered && Offers(offered, id)) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kUniqueId, Core::AttributeValue(id)));
            found = finder.Find(2);
        }
        if (!found || dynamic_cast<Schema::Array*>(found.get()) == nullptr || found.get() == self.get()) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        return CarryLogicalDrivesOnto(array, found, false);
    }
    Common::shared_ptr<Core::Capability> interfaces = form ? ChildClass(form, kInterface) : form;
    PhysicalDriveMap map(array);
    Common::string interface;
    Common::shared_ptr<Core::Capability> list;
    Core::DeviceList named;
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        const Common::string id = it->second.second.AsString();
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
        Common::shared_ptr<Core::Device> drive = finder.Find(2);
        // The drive's interface decides its list; every drive must be on it.
        const Common::string driveInterface = drive ? drive->GetAttributeString(kInterface) : Common::string();
        // The first drive fixes the interface and the list for all that follow. A SATA drive after
        // a SAS one is refused, even though its own interface may be on offer.
        if (!list && drive) {
            Common::shared_ptr<Core::Capability> instance = Instance(interfaces, kInterface, driveInterface);
            list = instance ? ChildClass(instance, kUniqueId) : instance;
            interface = driveInterface;
        }
        if (!drive || !list || !(driveInterface == interface) || !Offers(list, id) || !drive->HasAttribute("ATTR_NAME_DEVICE_NUMBER")) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            return result;
        }
        map.SetBit(Number(*drive, "ATTR_NAME_DEVICE_NUMBER"));
        named.push_back(drive);
    }
    // A drive named twice sets one bit, so for a source with three data drives the IDs A, A and B
    // give two and are refused. The interface is empty if no drive was named through an
    // absolute-set argument.
    if (map.CountSetBits() != array.GetDataDriveMap().CountSetBits() || interface.empty()) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
        return result;
    }
    // Both interfaces of the domain are obtained before the array is created, so a domain lacking
    // one fails with nothing changed yet.
    BMICDevice* face = dynamic_cast<BMICDevice*>(domain.get());
    Core::DeviceSubscriber* subscriber = dynamic_cast<Core::DeviceSubscriber*>(domain.get());
    if (face == nullptr || subscriber == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    Common::shared_ptr<Schema::Array> made;
    result = CreateArrayFromDriveMap(false, map, interface, domain, *face, made);
    // With an array in hand the creating step's own result is returned along with what it carries;
    // without one the answer is a plain failure, even if that result says success.
    if (!result.Succeeded() || !made) {
        return made ? result : Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // The drives are no longer unassigned. GetCapability searches by this attribute, so without
    // the update it would go on finding them for further new arrays.
    for (Core::DeviceList::iterator it = named.begin(); it != named.end(); ++it) {
        Publish(**it, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA");
    }
    // The creating step leaves the new array's number on its result; it is the key for finding the
    // array below the domain once published.
    const Common::string number = result.GetAttributeString("ATTR_NAME_ARRAY_NUMBER");
    PublishDevice(*subscriber, Common::shared_ptr<Core::Device>(made));
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(number)));
    Common::shared_ptr<Core::Device> found = finder.Find(2);
    // A new array that cannot be found again is no place to plan on.
    if (!found) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const Core::Device::ReenumeratePredicate everything;
    // Comes before the carry, because CarryLogicalDrivesOnto reads the target's status, alignment
    // and block counts from its attributes.
    found->Reenumerate(everything);
    return CarryLogicalDrivesOnto(array, found, false);
}

} // namespace Operations
