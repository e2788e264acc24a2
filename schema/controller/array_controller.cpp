/*
 * Implements four kinds of controller device and the functions that turn controller codes into
 * attribute value texts. A newly built device publishes its type, and ArrayController::AddChild
 * reads that attribute on children to keep arrays last. Equals and BuildUniqueId define identity:
 * by key for the array controller and the failed one, by address or index for the external one, by
 * class or parent path for the paired one. AcceptOperation passes the device to AcceptVisitor
 * together with the visitor type of its own class.
 */
#include "schema/controller/array_controller.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kArrayType = "ATTR_VALUE_TYPE_ARRAY";

// Byte positions in the identify-controller answer.
constexpr std::uint32_t kFeaturesSupported5 = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbFeaturesSupported") + 5;
constexpr std::uint32_t kMoreControllerFlags = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kYetMoreControllerFlags =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
// SetIdentityFlags indexes the answer without a run-time check, so the build fails here if the
// first byte of the dwYetMoreControllerFlags field would lie outside the structure.
static_assert(sizeof(_IDENTIFY_CONTROLLER) > kYetMoreControllerFlags, "identify answer holds the flag bytes");

void PublishType(Core::Device& device, const char* type)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(kType, Core::AttributeValue(type)));
}
} // namespace

VisitorArrayController::~VisitorArrayController() {}
VisitorFailedArrayController::~VisitorFailedArrayController() {}
VisitorExternalArrayController::~VisitorExternalArrayController() {}
VisitorPairedController::~VisitorPairedController() {}

// ---- ArrayController -----------------------------------------------------

ArrayController::ArrayController(DexmoHandle handle, std::uint8_t target, std::uint16_t maxLogicalDrives,
                                 std::uint16_t maxPhysicalDrives, const Common::string& key)
    : ConcreteBMICDevice(handle, target, maxLogicalDrives, maxPhysicalDrives), ConcreteSCSIDevice(handle), m_key(key),
      m_raid5(1), m_raid1Adm(0), m_moreFlagBit6(0), m_largeLogicalDrives(0), m_ports(0), m_mirrorGroups(0)
{
    // Until SetIdentityFlags or UpdateFrom runs, m_raid5 is 1 and the other five flags are 0, the
    // same values that an identify answer with these bits clear would give.
    PublishType(*this, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
}

// Copies the device state, the key and the flags, but builds the operation registry and the
// allocator base with their default constructors instead of from the other object. A new member
// must be added to this list by hand, or the copy will not carry it over.
ArrayController::ArrayController(const ArrayController& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, ArrayController>(other),
      ConcreteBMICDevice(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<ArrayController>(),
      Common::LocalStaticAllocator<ArrayController, 3, 8>(), m_key(other.m_key), m_raid5(other.m_raid5),
      m_raid1Adm(other.m_raid1Adm), m_moreFlagBit6(other.m_moreFlagBit6),
      m_largeLogicalDrives(other.m_largeLogicalDrives), m_ports(other.m_ports), m_mirrorGroups(other.m_mirrorGroups)
{
}

ArrayController::~ArrayController() {}

// Unpacks single bits into flags of 0 or 1. m_raid5 is inverted: a set bit means 0. The others
// follow their bit, so a bMoreControllerFlags byte of 0xA0 sets m_largeLogicalDrives (bit 7) and
// m_ports (bit 5) and leaves m_moreFlagBit6 and m_mirrorGroups at 0.
void ArrayController::SetIdentityFlags(const _IDENTIFY_CONTROLLER& identify)
{
    const unsigned char more = identify.bytes[kMoreControllerFlags];
    m_raid5 = (identify.bytes[kYetMoreControllerFlags] & 0x01) == 0 ? 1 : 0;
    m_raid1Adm = (identify.bytes[kFeaturesSupported5] >> 1) & 0x01;
    m_moreFlagBit6 = (more >> 6) & 0x01;
    m_largeLogicalDrives = (more >> 7) & 0x01;
    m_ports = (more >> 5) & 0x01;
    m_mirrorGroups = (more >> 4) & 0x01;
}

void ArrayController::PublishNotOkState(const Common::string& state)
{
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_NOT_OK")));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_CONTROLLER_STATE", Core::AttributeValue(state)));
}

// Two objects are the same controller when their keys match; flags and attributes play no part. A
// null pointer or a device of another class fails the cast and gives false.
bool ArrayController::Equals(Core::Device* other)
{
    ArrayController* controller = dynamic_cast<ArrayController*>(other);
    return controller != nullptr && controller->m_key == m_key;
}

// The attributes are cleared before the cast, so they go even when the rediscovered device is
// empty or of another class; in that case the flags keep their old values. The key is not taken
// over, nor are the fresh object's attributes copied here.
void ArrayController::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    ClearAttributes();
    ArrayController* fresh = dynamic_cast<ArrayController*>(rediscovered.get());
    if (fresh == nullptr) {
        return;
    }
    // The RAID 1ADM flag keeps the value of the first discovery.
    m_raid5 = fresh->m_raid5;
    m_moreFlagBit6 = fresh->m_moreFlagBit6;
    m_largeLogicalDrives = fresh->m_largeLogicalDrives;
    m_ports = fresh->m_ports;
    m_mirrorGroups = fresh->m_mirrorGroups;
}

Common::string ArrayController::BuildUniqueId()
{
    return Common::string("AC:") + m_key;
}

// Keeps arrays behind all other children. With children D1, A1, A2, where the A entries are
// arrays, adding D2 first gives D1, A1, A2, D2; moving A1 and then A2 to the end gives D1, D2, A1,
// A2. A new array needs no such move, as it already lands last.
bool ArrayController::AddChild(Common::shared_ptr<Core::Device> child)
{
    const bool isArray = child && child->GetAttributeString(kType) == kArrayType;
    Core::DeviceComposite::AddChild(child);
    if (!isArray) {
        // The arrays already held move behind the new child, in their order.
        Core::DeviceList arrays;
        // The arrays are collected first and moved afterwards, because removing children inside
        // this loop would change the list it walks.
        for (Core::DeviceList::iterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
            if (it->get() != child.get() && (*it)->GetAttributeString(kType) == kArrayType) {
                arrays.push_back(*it);
            }
        }
        // The local list holds its own reference to each array, which keeps the array alive
        // between its removal and its return.
        for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            Core::DeviceComposite::RemoveChild(*it);
            Core::DeviceComposite::AddChild(*it);
        }
    }
    return true;
}

Core::OperationReturn ArrayController::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorArrayController>(*this, visitor);
}

// ---- FailedArrayController ---------------------------------------------------

FailedArrayController::FailedArrayController(const Common::string& key) : m_key(key)
{
    PublishType(*this, "ATTR_VALUE_TYPE_FAILED_ARRAY_CONTROLLER");
}

FailedArrayController::FailedArrayController(const FailedArrayController& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, FailedArrayController>(other),
      DeviceOperationRegistry<FailedArrayController>(), Common::LocalStaticAllocator<FailedArrayController, 3, 8>(),
      m_key(other.m_key)
{
}

FailedArrayController::~FailedArrayController() {}

// The cast also rejects an ArrayController with the same key, so a failed controller does not
// compare equal to a working one.
bool FailedArrayController::Equals(Core::Device* other)
{
    FailedArrayController* controller = dynamic_cast<FailedArrayController*>(other);
    return controller != nullptr && controller->m_key == m_key;
}

// The prefix differs from the "AC:" of ArrayController, so the two kinds get different ids even
// for the same key.
Common::string FailedArrayController::BuildUniqueId()
{
    return Common::string("FAC:") + m_key;
}

Core::OperationReturn FailedArrayController::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorFailedArrayController>(*this, visitor);
}

// ---- ExternalArrayController -------------------------------------------------

ExternalArrayController::ExternalArrayController(const PassThroughTarget& target) : ConcretePassThruDevice(target)
{
    PublishType(*this, "ATTR_VALUE_TYPE_EXTERNAL_ARRAY_CONTROLLER");
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_DEVICE_NUMBER", Core::AttributeValue(DecimalText(GetDeviceIndex()))));
}

// The pass-through part is copied from the other object, while BMICForwardDevice is
// default-constructed, so anything set on the source's forwarding part does not come along.
ExternalArrayController::ExternalArrayController(const ExternalArrayController& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, ExternalArrayController>(other),
      BMICForwardDevice(), ConcretePassThruDevice(other), DeviceOperationRegistry<ExternalArrayController>(),
      Common::LocalStaticAllocator<ExternalArrayController, 3, 8>()
{
}

ExternalArrayController::~ExternalArrayController() {}

// Equality rests on the target's address, not on the device index that BuildUniqueId uses: two
// objects with the same address are equal even if their indexes differ.
bool ExternalArrayController::Equals(Core::Device* other)
{
    ExternalArrayController* controller = dynamic_cast<ExternalArrayController*>(other);
    // The eight address bytes as one value.
    return controller != nullptr && controller->getAddress().second == getAddress().second;
}

// The index is the number also published as ATTR_NAME_DEVICE_NUMBER; index 2 gives an id that ends
// in ",EAC:2".
Common::string ExternalArrayController::BuildUniqueId()
{
    return DomainPath(*this) + ",EAC:" + DecimalText(GetDeviceIndex());
}

Core::OperationReturn ExternalArrayController::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorExternalArrayController>(*this, visitor);
}

// ---- PairedController --------------------------------------------------------

PairedController::PairedController()
{
    PublishType(*this, "ATTR_VALUE_TYPE_PAIRED_CONTROLLER");
}

PairedController::PairedController(const PairedController& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, PairedController>(other),
      BMICForwardDevice(), DeviceOperationRegistry<PairedController>(),
      Common::LocalStaticAllocator<PairedController, 33, 8>()
{
}

PairedController::~PairedController() {}

// There is no key to compare, so any two paired controllers are equal. Code that must tell them
// apart has to look at their parents.
bool PairedController::Equals(Core::Device* other)
{
    return dynamic_cast<PairedController*>(other) != nullptr;
}

// The rediscovered device is ignored, as this class has no flags to take over; only the old
// attributes are dropped.
void PairedController::UpdateFrom(Common::shared_ptr<Core::Device>)
{
    ClearAttributes();
}

// The number is fixed at 0, so the parent's path alone makes the id distinct; two paired
// controllers under one parent would share it.
Common::string PairedController::BuildUniqueId()
{
    return ParentPath(*this) + ",PC:0";
}

Core::OperationReturn PairedController::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorPairedController>(*this, visitor);
}

} // namespace Schema

// ---- value texts -----------------------------------------------------------------

Common::string ExpandPriorityValue(std::uint16_t validity, std::uint8_t priority)
{
    // A validity of 0 means the priority byte is not looked at, and medium is the default.
    if (validity == 0) {
        return "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM";
    }
    if (priority == 0) {
        return "ATTR_VALUE_EXPAND_PRIORITY_LOW";
    }
    // Works by range: 1 to 0x75 is medium, 0x76 and above is high.
    return priority < 0x76 ? "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM" : "ATTR_VALUE_EXPAND_PRIORITY_HIGH";
}

Common::string RebuildPriorityValue(bool rapidRebuildSupported, std::uint16_t validity, std::uint8_t priority)
{
    if (rapidRebuildSupported) {
        // The default without a valid priority is high on the rapid scale, but medium on the
        // ordinary one below.
        if (validity == 0) {
            return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH";
        }
        if (priority <= 0x40) {
            return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW";
        }
        // From here on only exact values count. 0x40 is still low, while a value in between, such
        // as 0x45, matches nothing and ends up as high.
        if (priority == 0x44 || priority == 0x48) {
            return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM";
        }
        if (priority == 0x4C) {
            return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH";
        }
        return "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH";
    }
    // The ordinary scale uses the same limits as ExpandPriorityValue: 0 is low, 0x75 still medium,
    // 0x76 high.
    if (validity == 0) {
        return "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM";
    }
    if (priority == 0) {
        return "ATTR_VALUE_REBUILD_PRIORITY_LOW";
    }
    return priority < 0x76 ? "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM" : "ATTR_VALUE_REBUILD_PRIORITY_HIGH";
}

Common::string SurfaceAnalysisPriorityValue(std::uint16_t validity, std::uint32_t enable, std::uint16_t priority)
{
    // Either zero is enough for idle, so the disabled text below appears only when validity and
    // enable are both non-zero and the priority is 0.
    if (validity == 0 || enable == 0) {
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE";
    }
    // Matches exact values, not ranges as ExpandPriorityValue does: 0x76 is high, but 0x75 and
    // 0x77 are both idle.
    switch (priority) {
    case 0x76:
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH";
    case 0x40:
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_MEDIUM";
    case 1:
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_LOW";
    case 0:
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED";
    default:
        return "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE";
    }
}

Common::string RedundancyStateValue(std::uint8_t failureCode)
{
    // Indexed by the failure code, so the order of the entries must not change. Code 0 gives an
    // empty text, and codes 7 and 8 share one text on purpose of position: dropping one would
    // shift 9 and 10.
    static const char* const texts[] = {
        "",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_NOT_INSTALLED",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_MODEL_MISMATCH",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_ICL_NOT_ESTABLISHED",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_FIRMWARE_MISMATCH",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_CACHE_SIZE_MISMATCH",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_CACHE_FAILURE",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_DRIVE_DISPARITY",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_DRIVE_DISPARITY",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_INVALID_DRIVE_FOR_REDUNDANCY",
        "ATTR_VALUE_REDUNDANCY_STATE_FAIL_EXPANSION_IN_PROGRESS",
    };
    // The limit follows the array's size, so an added entry is covered without a change here; at
    // present 11 and above are unknown reasons.
    if (failureCode < sizeof(texts) / sizeof(texts[0])) {
        return texts[failureCode];
    }
    return "ATTR_VALUE_REDUNDANCY_STATE_FAIL_UNKNOWN_REASON";
}

Common::string KvtSupportValue(std::uint8_t supportCode)
{
    // Indexed by the support code as above, but here 0 is a real answer, the supported drive.
    // Codes 0 to 5 have a text, and 6 and above fall through to unknown.
    static const char* const texts[] = {
        "ATTR_VALUE_KVT_SUPPORT_DRIVE_SUPPORTED",
        "ATTR_VALUE_KVT_SUPPORT_SINGLE_PORTED_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_KVT_SUPPORT_SATA_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_KVT_SUPPORT_SMALLER_CAPACITY_DRIVE_NOT_SUPPORTED",
        "ATTR_VALUE_KVT_SUPPORT_UNRECOGNIZED_DRIVE",
        "ATTR_VALUE_KVT_SUPPORT_UNSUPPORTED_CONFIGURATION_DATA_ON_DRIVE",
    };
    if (supportCode < sizeof(texts) / sizeof(texts[0])) {
        return texts[supportCode];
    }
    return "ATTR_VALUE_KVT_SUPPORT_UNKNOWN";
}
