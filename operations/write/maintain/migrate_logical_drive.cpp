/*
 * Offers and carries out a change of RAID level, stripe size and parity group count for a logical
 * drive on the array it already occupies. GetCapability collects the limits from the drive, its
 * array, the storage system and the controller, then builds a tree of targets that pass the space,
 * cache and full stripe tests. The filter checks device states first and asks for that tree last,
 * taking a childless root to mean that no migration is possible. Visit does not consult the tree:
 * it turns the arguments into one edit of the array's VirtualArray model and returns what
 * CommitEdit reports. No state is kept between these calls, so each reads the device attributes
 * afresh.
 */
#include "operations/write/maintain/migrate_logical_drive.h"

#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

const char* const kRaid = "ATTR_NAME_RAID";
const char* const kStripe = "ATTR_NAME_STRIPE_SIZE";
const char* const kGroups = "ATTR_NAME_PARITY_GROUP_COUNT";
const char* const kDistribution = "ATTR_NAME_PARITY_DISTRIBUTION";
const char* const kShift = "ATTR_NAME_PARITY_SHIFT";

// The search starts at the logical drive and is narrowed by the type attribute alone. The result
// can be null, and GetCapability, Visit and the filter each test it before use.
Common::shared_ptr<Core::Device> ArrayOf(const Common::shared_ptr<Core::Device>& drive)
{
    Core::DeviceFinder finder(drive);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    return finder.Find(1);
}

// A null domain is handed straight back, so GetCapability can chain the lookups and test all their
// results in one place.
Common::shared_ptr<Core::Device> ControllerOf(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain) {
        return domain;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

// Any level not named here, an empty string included, counts as having parity. That decides
// whether the full stripe limit applies, whether parity classes are offered and whether Visit
// passes a distribution and shift on.
bool NoParity(const Common::string& level)
{
    return level == "ATTR_VALUE_RAID_0" || level == "ATTR_VALUE_RAID_1" || level == "ATTR_VALUE_RAID_10" ||
           level == "ATTR_VALUE_RAID_1E";
}

// The class takes one value from a closed list, so a value is offered only by adding an instance
// of it as a child.
Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// Used where the default can be chosen only after the siblings are known; instances whose default
// is known at once get it through their constructor.
void MarkDefault(Core::Capability& node)
{
    Core::AttributePublisher::PublishAttribute(
        node, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
}

// Gives null for a node without children. Both callers dereference the result directly, so they
// first make sure that the list is not empty.
Common::shared_ptr<Core::Capability> LastChild(Core::Capability& node)
{
    Common::shared_ptr<Core::Capability> last;
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        last = *it;
    }
    return last;
}

// Tests only that the attribute is present, not its value, so a node must not carry it with a
// false value.
bool AnyDefault(Core::Capability& node)
{
    for (Core::CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        if ((*it)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) {
            return true;
        }
    }
    return false;
}

// Finds a class by the attribute it describes rather than by position. It is null when the
// controller's tree has no such class, which callers must check.
Common::shared_ptr<Core::Capability> ChildClass(Common::shared_ptr<Core::Capability> node, const char* name)
{
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(name)));
    return finder.Find();
}

// Offers every listed value whatever the level. The defaults are fixed by index, the first
// distribution and the second shift, so reordering either table changes the default. The value the
// drive has now is flagged separately and may differ from the default.
void AddParityClasses(Core::Capability& raid, const Core::Device& drive)
{
    static const char* const kDistributions[] = {
        "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_ASYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_ASYMMETRIC",
        "ATTR_VALUE_PARITY_DISTRIBUTION_LEFT_SYMMETRIC", "ATTR_VALUE_PARITY_DISTRIBUTION_RIGHT_SYMMETRIC"};
    static const char* const kShifts[] = {"ATTR_VALUE_PARITY_SHIFT_EVERY_STRIPE", "ATTR_VALUE_PARITY_SHIFT_EVERY_16_STRIPES",
                                          "ATTR_VALUE_PARITY_SHIFT_NEVER"};
    Common::shared_ptr<Core::Capability> distributions = ClosedClass(kDistribution);
    for (int i = 0; i < 4; ++i) {
        distributions->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(
            kDistributions[i], i == 0, drive.HasAttributeValue(kDistribution, kDistributions[i]))));
    }
    raid.AddChild(distributions);
    Common::shared_ptr<Core::Capability> shifts = ClosedClass(kShift);
    for (int i = 0; i < 3; ++i) {
        shifts->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(kShifts[i], i == 1, drive.HasAttributeValue(kShift, kShifts[i]))));
    }
    raid.AddChild(shifts);
}

} // namespace

namespace Operations {

WriteMigrateLogicalDrive::WriteMigrateLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteMigrateLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";
}

std::int32_t WriteMigrateLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteMigrateLogicalDrive::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, hence the cast. It keeps a bare pointer,
    // so this operation must outlive the filter.
    return Common::shared_ptr<Core::Filter>(new WriteMigrateLogicalDriveFilter(const_cast<WriteMigrateLogicalDrive*>(this)));
}

// The returned root is never null; a root without children means that there is no target. The
// early returns below rely on this, and the filter reads it the same way.
Common::shared_ptr<Core::Capability> WriteMigrateLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Each lookup passes a null on instead of dereferencing it, so one test after the chain covers
    // a missing device, array, storage system or controller.
    Common::shared_ptr<Core::Device> arrayDevice = device ? ArrayOf(device) : device;
    Schema::Array* array = arrayDevice ? dynamic_cast<Schema::Array*>(arrayDevice.get()) : nullptr;
    Common::shared_ptr<Core::Device> domain = arrayDevice ? FindStorageSystem(arrayDevice) : arrayDevice;
    Common::shared_ptr<Core::Device> controller = ControllerOf(domain);
    if (array == nullptr || !domain || !controller) {
        return root;
    }
    const std::uint16_t n = static_cast<std::uint16_t>(array->GetDataDriveMap().CountSetBits());
    // The blocks the drive occupies now count as available beside the array's free ones, because
    // the new layout replaces the old one instead of standing next to it.
    const std::uint64_t available =
        static_cast<std::uint64_t>(SignedAttribute(*arrayDevice, "ATTR_NAME_FREE_BLOCKS") + SignedAttribute(*device, "ATTR_NAME_TOTAL_BLOCKS"));
    if (available == 0) {
        return root;
    }
    const std::uint64_t usable = StringToUInt64Value(device->GetAttributeString("ATTR_NAME_USEABLE_BLOCKS"));
    const Common::string currentRaid = device->GetAttributeString(kRaid);
    const Common::string currentStripe = device->GetAttributeString(kStripe);
    const std::uint16_t s0 = static_cast<std::uint16_t>(StringToUInt64Value(currentStripe));
    // Zero stands for no parity groups, which is also the value g has for levels without groups,
    // so the two can be compared directly.
    const std::uint8_t p0 = device->HasAttribute(kGroups) ? StringToUInt8Value(device->GetAttributeString(kGroups)) : 0;
    // The data drive count of the present layout. Together with s0 it gives the old full stripe,
    // which the cache test sets against the new one.
    std::uint16_t d0 = 0;
    if (!DataDriveCountForRaidLevel(currentRaid, n, p0, d0) &&
        (currentRaid == "ATTR_VALUE_RAID_50" || currentRaid == "ATTR_VALUE_RAID_60")) {
        d0 = 0;
    }
    const std::uint32_t cache = StringToUInt32Value(controller->GetAttributeString("ATTR_NAME_TRANSFORMATION_CACHE_SIZE"));
    // Without this attribute there is no full stripe limit at all. If it is there but holds
    // another type, the limit becomes 0 and parity levels with a full stripe above zero are
    // refused.
    const bool limited = domain->HasPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
    std::uint64_t limit = 0;
    if (limited) {
        const Common::Any value = domain->GetPrivateAttribute("ATTR_NAME_MAX_SAFE_FULL_STRIPE_SIZE");
        const unsigned long long* held = value.get<unsigned long long>();
        limit = held != nullptr ? *held : 0;
    }
    // All three conditions must hold before RAID 0 is left out of the targets; predictive spare
    // rebuild being enabled is enough to keep it in.
    const bool roamingOnly =
        controller->HasPrivateAttributeValue("ATTR_NAME_ROAMING_SPARES_SUPPORTED", "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE") &&
        array->GetSpareRebuildMode() == 1 &&
        !controller->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD", "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");

    Common::shared_ptr<Core::Capability> levels;
    {
        // The supported levels and stripe sizes come from the capability tree of a read operation.
        // The domain may be the controller itself or a storage system, and each has its own
        // operation for this.
        const char* read = domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")
                               ? "OPERATION_READ_ARRAY_CONTROLLER_INFO"
                               : "OPERATION_READ_STORAGE_SYSTEM_INFO";
        Common::shared_ptr<Core::DeviceOperation> operation = domain->GetOperation(read);
        Common::shared_ptr<Core::Capability> tree = operation ? operation->GetCapability(domain) : Common::shared_ptr<Core::Capability>();
        levels = tree ? ChildClass(tree, kRaid) : tree;
    }
    if (!levels) {
        return root;
    }
    Common::shared_ptr<Core::Capability> raidClass = ClosedClass(kRaid);
    for (Core::CapabilityList::iterator level = levels->ChildrenBegin(); level != levels->ChildrenEnd(); ++level) {
        const Common::string name = (*level)->GetAttributeString(kRaid);
        const bool grouped = name == "ATTR_VALUE_RAID_50" || name == "ATTR_VALUE_RAID_60";
        Common::shared_ptr<Core::Capability> groupClass;
        Common::shared_ptr<Core::Capability> controllerStripes = ChildClass(*level, kStripe);
        // Levels 50 and 60 try every group count from 2 up to one below the drive count, and no
        // higher than 254 so that it fits a byte: 8 data drives give 2 to 7. Other levels make a
        // single pass with g at 0. For this reason a failed test below ends the loop for a plain
        // level but only moves a grouped one to its next count.
        for (std::uint32_t g = grouped ? 2 : 0; grouped ? (g < n && g < 255) : g == 0; ++g) {
            if (name == "ATTR_VALUE_RAID_0" && roamingOnly) {
                break;
            }
            std::uint16_t d = 0;
            // Counts that do not suit the level are dropped here. Testing d for zero also protects
            // the division in the space test, and controllerStripes is dereferenced further down.
            if (!DataDriveCountForRaidLevel(name, n, static_cast<std::uint8_t>(g), d) || d == 0 || !controllerStripes) {
                if (!grouped) break;
                continue;
            }
            Common::shared_ptr<Core::Capability> raidInstance(new CapabilityInstance(name, false, name == currentRaid));
            // The first group count that is kept becomes the default. This works because
            // groupClass is still null here and is created only once a count has passed the stripe
            // tests, so a rejected count does not use up the default.
            Common::shared_ptr<Core::Capability> groupInstance(new CapabilityInstance(
                Core::AttributeValue(static_cast<unsigned char>(g)), !groupClass, g == p0 && name == currentRaid));
            Common::shared_ptr<Core::Capability> stripes = ClosedClass(kStripe);
            // Blocks needed per drive times all data drives, parity included. With 3000000 usable
            // blocks, d of 3 and n of 4, that is 1000000 * 4 = 4000000, which must not exceed the
            // available blocks. Dividing first keeps the intermediate value small.
            const bool space = usable / d * n <= available;
            for (Core::CapabilityList::iterator s = controllerStripes->ChildrenBegin(); s != controllerStripes->ChildrenEnd(); ++s) {
                const Common::string text = (*s)->GetAttributeString(kStripe);
                const std::uint16_t size = static_cast<std::uint16_t>(StringToUInt64Value(text));
                // A new stripe size needs a cache that holds the smallest amount that is whole in
                // both the old and the new full stripes. Going from 128 on 3 data drives to 256 on
                // 2 gives the least common multiple of 384 and 512, so the cache must be at least
                // 1536. An unchanged stripe size skips this test.
                const bool fitsCache = size == s0 ||
                                       cache >= LeastCommonMultiple(static_cast<std::uint32_t>(s0) * d0,
                                                                    static_cast<std::uint32_t>(size) * d);
                bool safe = true;
                if (limited && !NoParity(name)) {
                    // The limit applies to one parity group or one mirror half, not to the whole
                    // array. A stripe of 256 on 8 drives counts as 1024 for RAID 50 with 2 groups
                    // and for RAID 51, but as 2048 for RAID 5.
                    const std::uint64_t divisor = (name == "ATTR_VALUE_RAID_51" || name == "ATTR_VALUE_RAID_61") ? 2 : (grouped ? g : 1);
                    safe = static_cast<std::uint64_t>(size) * n / divisor <= limit;
                }
                if (space && fitsCache && safe) {
                    // The default is taken over from the controller's list, while the current mark
                    // needs both level and stripe size to match the drive.
                    stripes->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                        text, (*s)->HasAttribute("ATTR_NAME_DEFAULT_VALUE"), name == currentRaid && text == currentStripe)));
                }
            }
            if (stripes->ChildrenBegin() == stripes->ChildrenEnd()) {
                if (!grouped) break;
                continue;
            }
            // The controller's default size may have been filtered out above; the last size that
            // remains then takes its place, so the class has a default whenever it is offered.
            if (!AnyDefault(*stripes)) {
                MarkDefault(*LastChild(*stripes));
            }
            if (grouped) {
                if (!groupClass) {
                    groupClass = ClosedClass(kGroups);
                }
                groupInstance->AddChild(stripes);
                groupClass->AddChild(groupInstance);
                raidInstance->AddChild(groupClass);
            } else {
                raidInstance->AddChild(stripes);
            }
            if (IsCapabilityMaskOn(CAPABILITY_MASK_EXPERIMENTAL) && !NoParity(name)) {
                AddParityClasses(*raidInstance, *device);
            }
            raidClass->AddChild(raidInstance);
            if (!grouped) break;
        }
    }
    // An empty class is not attached, which leaves the root childless as the filter expects. Level
    // instances are created without a default, so the last one added, in the controller's order,
    // gets it here.
    if (raidClass->ChildrenBegin() != raidClass->ChildrenEnd()) {
        MarkDefault(*LastChild(*raidClass));
        root->AddChild(raidClass);
    }
    return root;
}

// Reads the arguments, settles the parity settings and leaves placement to the model. Space, cache
// and stripe limits are not recomputed here.
Core::OperationReturn WriteMigrateLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> self = drive.GetSelf();
    Common::shared_ptr<Core::Device> array = ArrayOf(self);
    if (!array) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    const Common::string raid = GetArgumentString(kRaid);
    const std::uint16_t stripe = static_cast<std::uint16_t>(StringToUInt32Value(GetArgumentString(kStripe)));
    // A count is one byte: a wider one is no count, not its low byte.
    const std::uint64_t groups = StringToUInt64Value(GetArgumentString(kGroups));
    // A count of 300 would become 44 in the cast further down, so it is refused before the model
    // is opened.
    if (groups > 255) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kGroups, &result);
        return result;
    }
    Common::string distribution;
    Common::string shift;
    // Parity settings that were not given keep the drive's present values. For levels without
    // parity both strings stay empty, even when arguments were passed.
    if (!NoParity(raid)) {
        distribution = HasArgument(kDistribution) ? GetArgumentString(kDistribution) : drive.GetAttributeString(kDistribution);
        shift = HasArgument(kShift) ? GetArgumentString(kShift) : drive.GetAttributeString(kShift);
    }
    // The lambda captures locals by reference, so it must run before this method returns. The
    // model takes the shift before the distribution; both are strings, so the compiler would not
    // notice a swap.
    return VirtualArray::CommitEdit(array, [&](VirtualArray& model) {
        model.MigrateLogicalDrive(number, raid, static_cast<std::uint8_t>(groups), stripe, shift, distribution);
    });
}

} // namespace Operations

// The checks run from device kind through array and drive states to the capability tree. Most
// later steps are skipped once a reason has been set, so their order decides which reason the user
// sees.
Core::FilterReturn WriteMigrateLogicalDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (!result.IsAvailable()) {
        return result;
    }
    // This replaces the earlier result, which is known to be available at this point. The two
    // array checks after it run whatever it says, unlike the ones further down.
    result = FilterTransformableNow(device);
    Common::shared_ptr<Core::Device> array = ArrayOf(device);
    if (!array) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
        return result;
    }
    if (array->HasAttributeValue("ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES", "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES");
    }
    const char* const kAssociations[] = {"ASSOCIATION_DATA_DRIVE", "ASSOCIATION_SPARE_DRIVE"};
    // Data drives are looked at before spares. The first one being erased sets the reason, which
    // stops the inner loop and skips the remaining association.
    for (const char* name : kAssociations) {
        if (!result.IsAvailable() || !array->HasAssociation(name)) {
            continue;
        }
        Common::shared_ptr<Core::DeviceAssociation> drives = array->GetAssociation(name);
        for (Core::DeviceList::iterator it = drives->DevicesBegin(); it != drives->DevicesEnd() && result.IsAvailable(); ++it) {
            if ((*it)->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_ERASING");
            }
        }
    }
    if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_ERASING");
    }
    if (result.IsAvailable()) {
        // An array without a status attribute is treated as OK. Initialization has its own reason;
        // any other status falls under the general one.
        const Common::string status =
            array->HasAttribute("ATTR_NAME_STATUS") ? array->GetAttributeString("ATTR_NAME_STATUS") : Common::string("ATTR_VALUE_STATUS_OK");
        if (status == "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE") {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        } else if (!(status == "ATTR_VALUE_STATUS_OK")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
    }
    if (result.IsAvailable()) {
        result = FilterArrayLDStatus().Apply(array);
    }
    // Building the tree takes the most work, so it comes last. An empty tree does not tell why it
    // is empty, so targets refused by the cache or full stripe tests are also reported as lack of
    // space.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (!capability || capability->ChildrenBegin() == capability->ChildrenEnd()) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_TRANSFORMATION_NOT_AVAILABLE");
        }
    }
    return result;
}
