/*
 * Works out how far a logical drive can grow, decides whether the operation is available, and
 * commits the new size through the array's placement model. All three parts rest on the
 * calculation in GetCapability: the filter calls it to see whether there is room, and Visit calls
 * it again to obtain the maximum. A capability root without children is the shared sign for no
 * room, which the filter turns into an unavailable reason and Visit into a failure. Nothing is
 * cached between the calls, so each one reflects the device tree at that moment.
 */
#include "operations/write/create/extend_logical_drive.h"

#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

// One name serves as the drive's attribute, the capability class and the argument, so UsableClass
// finds exactly what GetCapability adds.
const char* const kUsable = "ATTR_NAME_USEABLE_BLOCKS";
const char* const kErasing = "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS";
const char* const kNoSpace = "ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_TRANSFORMATION_NOT_AVAILABLE";

typedef Common::shared_ptr<Core::Device> DevicePtr;

DevicePtr ArrayOf(const DevicePtr& drive)
{
    // A null drive is handed back as null, which lets GetCapability pass its device on unchecked.
    if (!drive) {
        return drive;
    }
    Core::DeviceFinder finder(drive);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    return finder.Find(1);
}

// The usable-blocks class of the capability; null when it has none.
Common::shared_ptr<Core::Capability> UsableClass(const Common::shared_ptr<Core::Capability>& root)
{
    if (!root) {
        return root;
    }
    Core::CapabilityFinder finder(root);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(kUsable)));
    return finder.Find();
}

// A drive of the association is being erased.
bool AnyErasing(const DevicePtr& array, const char* association)
{
    // An array without this association, for example one with no spares, counts as having nothing
    // under erase.
    if (!array->HasAssociation(association)) {
        return false;
    }
    Common::shared_ptr<Core::DeviceAssociation> drives = array->GetAssociation(association);
    for (Core::DeviceList::iterator it = drives->DevicesBegin(); it != drives->DevicesEnd(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_STATUS", kErasing)) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace Operations {

WriteExtendLogicalDrive::WriteExtendLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteExtendLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE";
}

std::int32_t WriteExtendLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteExtendLogicalDrive::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, hence the cast. It keeps a plain pointer
    // and does not own the operation, so it must not be used after the operation is gone.
    return Common::shared_ptr<Core::Filter>(new WriteExtendLogicalDriveFilter(const_cast<WriteExtendLogicalDrive*>(this)));
}

Common::shared_ptr<Core::Capability> WriteExtendLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    DevicePtr arrayDevice = ArrayOf(device);
    Schema::Array* array = arrayDevice ? dynamic_cast<Schema::Array*>(arrayDevice.get()) : nullptr;
    // The order of the tests matters: a null device gives a null array, so the first test ends the
    // condition before device is dereferenced.
    if (array == nullptr || !arrayDevice->HasAttribute("ATTR_NAME_FREE_BLOCKS") || !device->HasAttribute(kUsable)) {
        return root;
    }
    DevicePtr controllerDevice = FindArrayController(device);
    Schema::ArrayController* controller =
        controllerDevice ? dynamic_cast<Schema::ArrayController*>(controllerDevice.get()) : nullptr;
    const Common::string currentText = device->GetAttributeString(kUsable);
    const std::uint64_t current = static_cast<std::uint64_t>(toInt64(currentText));
    const Common::string raid = device->GetAttributeString("ATTR_NAME_RAID");
    const std::uint8_t sectors = static_cast<std::uint8_t>(SignedAttribute(*device, "ATTR_NAME_SECTORS"));
    std::uint16_t stripe = static_cast<std::uint16_t>(SignedAttribute(*device, "ATTR_NAME_STRIPE_SIZE"));
    // A drive that publishes no parity group count is calculated with 0 groups.
    const std::uint8_t groups = device->HasAttribute("ATTR_NAME_PARITY_GROUP_COUNT")
                                    ? static_cast<std::uint8_t>(SignedAttribute(*device, "ATTR_NAME_PARITY_GROUP_COUNT"))
                                    : 0;
    const std::uint16_t n = static_cast<std::uint16_t>(array->GetDataDriveMap().CountSetBits());
    // The stripe size used for the limit is the one this helper returns, not the drive's own
    // attribute value, so it has to be replaced before AdjustLogicalDriveSize runs.
    stripe = static_cast<std::uint16_t>(MaximumParityStripeSize(device, stripe));
    std::uint16_t dataDrives = 0;
    DataDriveCountForRaidLevel(raid, n, groups, dataDrives);
    // The drive's own blocks count as available because it is resized in place. They are its total
    // blocks, not the usable ones: with 1000 free blocks and a drive of 500 total blocks, the
    // calculation starts from 1500 and AdjustLogicalDriveSize derives the usable maximum from
    // that.
    const std::uint64_t space = static_cast<std::uint64_t>(SignedAttribute(*arrayDevice, "ATTR_NAME_FREE_BLOCKS")) +
                                static_cast<std::uint64_t>(SignedAttribute(*device, "ATTR_NAME_TOTAL_BLOCKS"));
    // When no controller is found, the limit is calculated as if large logical drives were not
    // supported.
    const bool large = controller != nullptr && controller->IsLargeLogicalDriveSupported();
    const std::uint64_t maximum = AdjustLogicalDriveSize(large, false, space, sectors, stripe, n, dataDrives);
    // Equality also counts as no room: a drive already at its maximum gets the empty root. This
    // also keeps the range below from having its upper end at or under its lower end.
    if (maximum <= current) {
        return root;
    }
    const Common::string maximumText = UInt64ToString(maximum);
    Common::shared_ptr<Core::Capability> sizes(new CapabilityClass(
        kUsable, "ATTR_VALUE_INSTANCE_TYPE_BLOCK", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE",
        "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    sizes->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(currentText, false, true)));
    sizes->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(maximumText, true, false)));
    // Visit reads the maximum back from this attribute, not from the instances above, so dropping
    // it would leave Visit without its limit.
    Core::AttributePublisher::PublishAttribute(
        *sizes, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(maximumText)));
    if (!currentText.empty()) {
        Core::AttributePublisher::PublishAttribute(
            *sizes, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(currentText)));
    }
    root->AddChild(sizes);
    return root;
}

Core::OperationReturn WriteExtendLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DevicePtr self = drive.GetSelf();
    DevicePtr array = ArrayOf(self);
    DevicePtr domain = FindStorageSystem(self);
    // A drive planned without a size would be written with none.
    if (!HasArgument(kUsable)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUsable, &result);
        return result;
    }
    // The value is tested while still signed. Cast first, a request of -1 would become
    // 18446744073709551615 blocks and pass as a huge size.
    const std::int64_t requested = toInt64(GetArgumentString(kUsable));
    if (requested < 1) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUsable, &result);
        return result;
    }
    // The limit is calculated afresh instead of being taken from the caller, so blocks used up
    // since the capability was shown are accounted for.
    Common::shared_ptr<Core::Capability> sizes = UsableClass(GetCapability(self));
    if (!sizes || !array) {
        // Performed without passing the filter: the drive has no room to grow.
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    const std::uint64_t maximum = static_cast<std::uint64_t>(toInt64(sizes->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")));
    std::uint64_t blocks = static_cast<std::uint64_t>(requested);
    // Within the same MiB as the maximum: the maximum exactly.
    if ((blocks >> 11) == (maximum >> 11)) {
        blocks = maximum;
    }
    result = VirtualArray::CommitEdit(array, [&](VirtualArray& model) {
        model.ResizeLogicalDrive(Schema::LogicalDrive::GetDriveNumber(*self), blocks);
    });
    // The rescan follows the commit whether or not it succeeded, and the value returned remains
    // that of the commit.
    RescanBus(domain);
    return result;
}

} // namespace Operations

// Each step runs only while the result is still available, so the first obstacle found is the
// reason reported. The cheaper checks of drive and array state come before the size calculation at
// the end.
Core::FilterReturn WriteExtendLogicalDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result = FilterIsDataLogicalDevice(false).Apply(device);
    if (result.IsAvailable()) {
        result = FilterIsNotCaching().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterTransformableNow(device);
    }
    DevicePtr array = result.IsAvailable() ? ArrayOf(device) : DevicePtr();
    // The later steps dereference the array without testing it again. They rely on the reason set
    // here making the result unavailable, so this step has to stay ahead of them.
    if (result.IsAvailable() && !array) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
    }
    if (result.IsAvailable() && array->HasAttributeValue("ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
                                                         "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES");
    }
    // An erase on a data drive, on a spare or on the logical drive itself blocks the operation,
    // and all three give the same reason.
    if (result.IsAvailable() && (AnyErasing(array, "ASSOCIATION_DATA_DRIVE") ||
                                 AnyErasing(array, "ASSOCIATION_SPARE_DRIVE") ||
                                 device->HasAttributeValue("ATTR_NAME_STATUS", kErasing))) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_ERASING");
    }
    if (result.IsAvailable()) {
        // An array that publishes no status is treated as OK. Initialization is told apart from
        // other states only to give a more precise reason; any status but OK blocks the extension.
        const Common::string status = array->HasAttribute("ATTR_NAME_STATUS") ? array->GetAttributeString("ATTR_NAME_STATUS")
                                                                              : Common::string("ATTR_VALUE_STATUS_OK");
        if (status == "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE") {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        } else if (!(status == "ATTR_VALUE_STATUS_OK")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
    }
    if (result.IsAvailable()) {
        // From here the check is applied to the array, not to the drive being extended.
        result = FilterArrayLDStatus().Apply(array);
    }
    if (result.IsAvailable()) {
        // A filter built without an operation gets a null capability, which ends as no space
        // instead of a crash.
        Common::shared_ptr<Core::Capability> capability =
            m_operation != nullptr ? m_operation->GetCapability(device) : Common::shared_ptr<Core::Capability>();
        const bool room = capability && capability->ChildrenBegin() != capability->ChildrenEnd();
        // Having a child is the test for room, since GetCapability adds its size class only when
        // the maximum exceeds the current size. The creation filter must also accept the array,
        // and whatever reason it gives is replaced by the no-space one.
        if (!room || !FilterCreateLogicalDrive(true, false).Apply(array).IsAvailable()) {
            result.SetUnavailableReason(kNoSpace);
        }
    }
    return result;
}
