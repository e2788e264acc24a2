/*
 * Answers read-only questions about an operation's capability tree by walking down from its root.
 * A class node names an attribute and its children are instances, each holding one value; the next
 * class lies below the chosen instance, in the order RAID, parity-group count, stripe size,
 * sectors. The tree comes from operationRoot, which takes it from the thread's innermost open
 * KeptCapabilities or builds it anew. A missing device, operation, class or value travels on as a
 * null node, which ends as an empty string, a false or, in the limit tests, a pass.
 */
#include "frontend/setup/capability_queries.h"

#include <cctype>
#include <limits>
#include <string>

#include "frontend/setup/number_text.h"
#include "text/numbers.h"
#include "text/string_utils.h"

namespace {

const char* const RAID = "ATTR_NAME_RAID";
const char* const PARITY_GROUP_COUNT = "ATTR_NAME_PARITY_GROUP_COUNT";
const char* const STRIPE_SIZE = "ATTR_NAME_STRIPE_SIZE";
const char* const SECTORS = "ATTR_NAME_SECTORS";
const char* const MIGRATE = "OPERATION_WRITE_MIGRATE_LOGICAL_DRIVE";

// Goes through c_str() and length() because readInt32 takes a std::string, not a Common::string.
std::int32_t readNumber(const Common::string& text)
{
    return readInt32(std::string(text.c_str(), text.length()));
}

// Finds the class node for an attribute: the one whose ATTR_NAME_ATTRIBUTE_NAME equals the given
// name. The values are not in this node but in its children, so callers go on to the children or
// to a second finder.
CapabilityNode classNamed(CapabilityNode node, const Common::string& attributeName)
{
    if (!node) {
        return CapabilityNode();
    }
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(attributeName)));
    return finder.Find();
}

CapabilityNode firstChild(CapabilityNode node)
{
    // The begin/end comparison must come before the dereference below, since an empty child list
    // has no first element.
    if (!node || node->ChildrenBegin() == node->ChildrenEnd()) {
        return CapabilityNode();
    }
    return *node->ChildrenBegin();
}

// The innermost open scope of this thread, null when there is none; it does not own the scope. A
// scope must be closed on the thread that opened it, because close() compares itself with the
// closing thread's pointer.
thread_local KeptCapabilities* keptCapabilities = nullptr;

// Common source of the tree for the queries below. The null check here is what lets them pass a
// null device or operation, as rootOf and GetCapability are reached only with both present.
CapabilityNode operationRoot(DevicePointer device, OperationPointer operation)
{
    if (!device || !operation) {
        return CapabilityNode();
    }
    // Only the innermost scope is asked. A nested scope starts with no entries, so a tree already
    // kept by the outer one is built once more inside it.
    if (keptCapabilities != nullptr) {
        return keptCapabilities->rootOf(device, operation);
    }
    return operation->GetCapability(device);
}

// Below the RAID instance: the parity-group instance when the count is
// offered, else the RAID instance itself.
CapabilityNode stripeParent(CapabilityNode raidInstance, const Common::string& parityGroups)
{
    // RAID values without parity groups have no such class, so the lookup gives null and the
    // search goes on from the RAID instance. A count that is not offered takes the same path and
    // is not refused here; isParityGroupCountValid is the test for that.
    CapabilityNode parity = findCapabilityInstance(raidInstance, PARITY_GROUP_COUNT, parityGroups);
    return parity ? parity : raidInstance;
}

// The two RAID values whose parity-group count is a real choice. For the others the count checks
// accept "1" without looking at the tree.
bool isRaid50Or60(const Common::string& raid)
{
    return raid == "ATTR_VALUE_RAID_50" || raid == "ATTR_VALUE_RAID_60";
}

// The bounds are read from the first child of the node, not from the node itself. Both outputs are
// overwritten, with empty strings when there is no child.
void boundsOf(CapabilityNode node, Common::string& minimum, Common::string& maximum)
{
    CapabilityNode bounds = firstChild(node);
    minimum = bounds ? bounds->GetAttributeString("ATTR_NAME_MINIMUM_VALUE") : Common::string();
    maximum = bounds ? bounds->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE") : Common::string();
}

// The argument class of the named operation on the device; none when the
// device does not offer the operation.
CapabilityNode offeredClass(DevicePointer device, const Common::string& operationName,
                            const Common::string& attributeName, bool& offered)
{
    // The null test comes first so that HasOperation is never called on a missing device, and
    // GetOperation is called only once the operation is known to be offered.
    offered = device && device->HasOperation(operationName);
    if (!offered) {
        return CapabilityNode();
    }
    return classNamed(operationRoot(device, device->GetOperation(operationName)), attributeName);
}

} // namespace

// m_outer takes the previous scope before the body replaces the thread's pointer; the other way
// round the scope would link to itself.
KeptCapabilities::KeptCapabilities() : m_outer(keptCapabilities), m_open(true)
{
    keptCapabilities = this;
}

KeptCapabilities::~KeptCapabilities()
{
    close();
}

void KeptCapabilities::close()
{
    // Makes a second call harmless: the destructor calls close() again after an explicit one, and
    // by then the thread's pointer may belong to another scope.
    if (!m_open) {
        return;
    }
    m_open = false;
    // The questions go to the nearest scope still open; one closed out of
    // turn is passed over, and never asked after it ends.
    if (keptCapabilities == this) {
        // With A opened before B and A closed first, the pointer stays at B. When B closes, the
        // pointer moves to A, finds it closed and goes on to the scope outside A, or to null.
        keptCapabilities = m_outer;
        while (keptCapabilities != nullptr && !keptCapabilities->m_open) {
            keptCapabilities = keptCapabilities->m_outer;
        }
    }
    m_entries.clear();
}

// Keeps one tree per pair of device and operation objects, found by a linear search. Both pointers
// must be non-null, which operationRoot ensures.
CapabilityNode KeptCapabilities::rootOf(const DevicePointer& device, const OperationPointer& operation)
{
    if (!m_open) {
        return operation->GetCapability(device);
    }
    for (const Entry& entry : m_entries) {
        // Identity is by address, not by name: another object for the same operation counts as a
        // new pair and gets its own tree.
        if (entry.device.get() == device.get() && entry.operation.get() == operation.get()) {
            return entry.root;
        }
    }
    // The device and the operation are held with their tree: an address is
    // never taken for another's while the entry stands.
    Entry entry{device, operation, operation->GetCapability(device)};
    // The result is stored even when it is null, so a pair without a capability is not asked again
    // while the scope is open.
    m_entries.push_back(entry);
    return entry.root;
}

CapabilityNode capabilityRoot(DevicePointer device, OperationPointer operation)
{
    return operationRoot(device, operation);
}

// One step down the tree: finds the class of the attribute, then the child holding the value. A
// null node gives null, so calls can be chained without checks between them.
CapabilityNode findCapabilityInstance(CapabilityNode node, const Common::string& attributeName,
                                      const Common::string& value)
{
    CapabilityNode found = classNamed(node, attributeName);
    if (!found) {
        return CapabilityNode();
    }
    for (Core::CapabilityList::iterator it = found->ChildrenBegin(); it != found->ChildrenEnd(); ++it) {
        // Values are compared as text, so "64" does not match "064". The first match wins if a
        // value occurs twice.
        if (*it && (*it)->HasAttribute(attributeName) && (*it)->GetAttributeString(attributeName) == value) {
            return *it;
        }
    }
    return CapabilityNode();
}

// Takes the node's first child as the class of the argument and looks there for the node marked as
// default. The attribute name is not used to choose the child, so this fits only where the wanted
// class comes first.
Common::string defaultArgumentValue(CapabilityNode node, const Common::string& attributeName)
{
    CapabilityNode dependent = firstChild(node);
    if (!dependent) {
        return Common::string();
    }
    Core::CapabilityFinder finder(dependent);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
    CapabilityNode chosen = finder.Find();
    // Guards against a first child that belongs to another argument: its default lacks the wanted
    // attribute, and the answer is then empty.
    if (!chosen || !chosen->HasAttribute(attributeName)) {
        return Common::string();
    }
    return chosen->GetAttributeString(attributeName);
}

CapabilityNode raidCapability(DevicePointer device, OperationPointer operation, const Common::string& raid)
{
    return findCapabilityInstance(operationRoot(device, operation), RAID, raid);
}

// Fetches the migrate operation from the device itself, so the tree asked is that of the device's
// own operation and not of one the caller holds.
CapabilityNode migrateRaidCapability(DevicePointer device, const Common::string& raid)
{
    if (!device || !device->HasOperation(MIGRATE)) {
        return CapabilityNode();
    }
    return raidCapability(device, device->GetOperation(MIGRATE), raid);
}

// Walks RAID, then the parity-group count where it applies, then stripe size. defaultSectors,
// isSectorsOffered and sizeLimits all continue from the node it returns.
CapabilityNode stripeCapability(DevicePointer device, OperationPointer operation, const Common::string& raid,
                                const Common::string& parityGroups, const Common::string& stripeSize)
{
    CapabilityNode raidInstance = raidCapability(device, operation, raid);
    if (!raidInstance) {
        return CapabilityNode();
    }
    return findCapabilityInstance(stripeParent(raidInstance, parityGroups), STRIPE_SIZE, stripeSize);
}

Common::string defaultRaidLevel(DevicePointer device, OperationPointer operation)
{
    // Looks for the RAID class by name instead of using defaultArgumentValue, so the class need
    // not be the root's first child.
    CapabilityNode raidClass = classNamed(operationRoot(device, operation), RAID);
    if (!raidClass) {
        return Common::string();
    }
    Core::CapabilityFinder finder(raidClass);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue("ATTR_VALUE_DEFAULT_VALUE_TRUE")));
    CapabilityNode chosen = finder.Find();
    return chosen ? chosen->GetAttributeString(RAID) : Common::string();
}

Common::string defaultStripeSize(DevicePointer device, OperationPointer operation, const Common::string& raid,
                                 const Common::string& parityGroups)
{
    CapabilityNode raidInstance = raidCapability(device, operation, raid);
    if (!raidInstance) {
        return Common::string();
    }
    return defaultArgumentValue(stripeParent(raidInstance, parityGroups), STRIPE_SIZE);
}

Common::string defaultSectors(DevicePointer device, OperationPointer operation, const Common::string& raid,
                              const Common::string& parityGroups, const Common::string& stripeSize)
{
    CapabilityNode stripe = stripeCapability(device, operation, raid, parityGroups, stripeSize);
    if (!stripe) {
        return Common::string();
    }
    return defaultArgumentValue(stripe, SECTORS);
}

void preferRaid10ForRaid1(DevicePointer device, OperationPointer operation, Common::string& raid)
{
    // The value changes only when RAID 1 is missing and RAID 10 is present. If neither is offered
    // it stays RAID 1, so a later check still sees what was asked for.
    if (raid == "ATTR_VALUE_RAID_1" && operation && !isRaidOffered(device, operation, raid) &&
        isRaidOffered(device, operation, "ATTR_VALUE_RAID_10")) {
        raid = "ATTR_VALUE_RAID_10";
    }
}

namespace {

// Lists the values in child order, without sorting or removing duplicates. Null children and those
// without the attribute are skipped.
std::vector<Common::string> instanceValues(CapabilityNode valueClass, const Common::string& attributeName)
{
    std::vector<Common::string> values;
    if (!valueClass) {
        return values;
    }
    for (Core::CapabilityList::iterator it = valueClass->ChildrenBegin(); it != valueClass->ChildrenEnd(); ++it) {
        if (*it && (*it)->HasAttribute(attributeName)) {
            values.push_back((*it)->GetAttributeString(attributeName));
        }
    }
    return values;
}

} // namespace

std::vector<Common::string> offeredRaidLevels(DevicePointer device, OperationPointer operation)
{
    return instanceValues(classNamed(operationRoot(device, operation), RAID), RAID);
}

std::vector<Common::string> offeredStripeSizes(DevicePointer device, OperationPointer operation,
                                               const Common::string& raid, const Common::string& parityGroups)
{
    CapabilityNode raidInstance = raidCapability(device, operation, raid);
    if (!raidInstance) {
        return std::vector<Common::string>();
    }
    // RAID 50 and 60 have their stripe sizes below a parity-group instance, so an empty count is
    // read as "2" to reach one. The migrate checks use the same default.
    const Common::string groups = isRaid50Or60(raid) && parityGroups.empty() ? Common::string("2") : parityGroups;
    return instanceValues(classNamed(stripeParent(raidInstance, groups), STRIPE_SIZE), STRIPE_SIZE);
}

bool isRaidOffered(DevicePointer device, OperationPointer operation, const Common::string& raid)
{
    return operation && raidCapability(device, operation, raid);
}

bool isMigrateRaidOffered(DevicePointer device, OperationPointer migrate, const Common::string& raid)
{
    return migrate && migrateRaidCapability(device, raid);
}

bool isParityGroupCountValid(DevicePointer device, OperationPointer operation, const Common::string& raid,
                             const Common::string& count)
{
    // Answered from the text alone, even for a null operation. An empty count fails here, whereas
    // the migrate variant accepts it.
    if (!isRaid50Or60(raid)) {
        return count == "1";
    }
    return operation && findCapabilityInstance(raidCapability(device, operation, raid), PARITY_GROUP_COUNT, count);
}

bool isMigrateParityGroupCountValid(DevicePointer device, OperationPointer migrate, const Common::string& raid,
                                    const Common::string& count)
{
    if (!isRaid50Or60(raid)) {
        return count == "1" || count.empty();
    }
    // An omitted count stands for "2", so RAID 50 without a count passes only if the tree offers
    // "2".
    const Common::string groups = count.empty() ? Common::string("2") : count;
    return migrate && findCapabilityInstance(migrateRaidCapability(device, raid), PARITY_GROUP_COUNT, groups);
}

// Unlike the migrate variant, it puts no "2" in place of an empty count; the count is looked up as
// given.
bool isStripeSizeOffered(DevicePointer device, OperationPointer operation, const Common::string& raid,
                         const Common::string& parityGroups, const Common::string& stripeSize)
{
    return isRaidOffered(device, operation, raid) &&
           stripeCapability(device, operation, raid, parityGroups, stripeSize);
}

bool isMigrateStripeSizeOffered(DevicePointer device, OperationPointer migrate, const Common::string& raid,
                                const Common::string& parityGroups, const Common::string& stripeSize)
{
    const Common::string groups =
        isRaid50Or60(raid) && parityGroups.empty() ? Common::string("2") : parityGroups;
    // `migrate` serves only as a null check in isMigrateRaidOffered; the tree walked below comes
    // from the device through migrateRaidCapability.
    if (!isMigrateRaidOffered(device, migrate, raid)) {
        return false;
    }
    return static_cast<bool>(
        findCapabilityInstance(stripeParent(migrateRaidCapability(device, raid), groups), STRIPE_SIZE, stripeSize));
}

bool isSectorsOffered(DevicePointer device, OperationPointer operation, const Common::string& raid,
                      const Common::string& parityGroups, const Common::string& stripeSize,
                      const Common::string& sectors)
{
    if (!isRaidOffered(device, operation, raid)) {
        return false;
    }
    CapabilityNode stripe = stripeCapability(device, operation, raid, parityGroups, stripeSize);
    return stripe && findCapabilityInstance(stripe, SECTORS, sectors);
}

bool isValueWithinLimits(DevicePointer device, const Common::string& operationName,
                         const Common::string& attributeName, const Common::string& value)
{
    bool offered = false;
    CapabilityNode limits = offeredClass(device, operationName, attributeName, offered);
    // No limits found means nothing to enforce, so the value passes and the decision is left to
    // the operation itself.
    if (!limits) {
        return true;
    }
    const std::int32_t number = readNumber(value);
    // Both bounds are inclusive and each applies only if stated. With 16 and 256, the value 256
    // passes and 257 fails; without a minimum, only the upper bound counts.
    bool ok = true;
    if (limits->HasAttribute("ATTR_NAME_MAXIMUM_VALUE")) {
        ok = number <= readNumber(limits->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE"));
    }
    if (limits->HasAttribute("ATTR_NAME_MINIMUM_VALUE")) {
        ok = ok && number >= readNumber(limits->GetAttributeString("ATTR_NAME_MINIMUM_VALUE"));
    }
    return ok;
}

bool isLengthWithinLimits(DevicePointer device, const Common::string& operationName,
                          const Common::string& attributeName, std::uint32_t length)
{
    bool offered = false;
    CapabilityNode limits = offeredClass(device, operationName, attributeName, offered);
    if (!limits) {
        return true;
    }
    bool ok = true;
    if (limits->HasAttribute("ATTR_NAME_MAXIMUM_VALUE")) {
        // The bound is read as signed and then converted, so a maximum that reads as -1 compares
        // as 4294967295 and admits every length.
        ok = length <= static_cast<std::uint32_t>(readNumber(limits->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")));
    }
    if (limits->HasAttribute("ATTR_NAME_MINIMUM_VALUE")) {
        ok = ok && length >= static_cast<std::uint32_t>(readNumber(limits->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")));
    }
    return ok;
}

std::string lengthLimitsText(DevicePointer device, const Common::string& operationName,
                             const Common::string& attributeName)
{
    bool offered = false;
    CapabilityNode limits = offeredClass(device, operationName, attributeName, offered);
    // Both bounds are needed for the text; if either one is missing the answer is empty, so half a
    // range is never shown.
    if (!limits || !limits->HasAttribute("ATTR_NAME_MINIMUM_VALUE") || !limits->HasAttribute("ATTR_NAME_MAXIMUM_VALUE")) {
        return std::string();
    }
    const Common::string minimum = limits->GetAttributeString("ATTR_NAME_MINIMUM_VALUE");
    const Common::string maximum = limits->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE");
    return std::string(minimum.c_str(), minimum.length()) + " to " + std::string(maximum.c_str(), maximum.length());
}

void sizeLimits(DevicePointer device, OperationPointer operation, const Common::string& raid,
                const Common::string& parityGroups, const Common::string& stripeSize, const Common::string& sectors,
                Common::string& minimum, Common::string& maximum)
{
    // On this return and the next the outputs keep what the caller put in them, so they should be
    // initialised before the call. Once the stripe size is found, both are overwritten.
    if (!isRaidOffered(device, operation, raid)) {
        return;
    }
    CapabilityNode stripe = stripeCapability(device, operation, raid, parityGroups, stripeSize);
    if (!stripe) {
        return;
    }
    CapabilityNode sector = findCapabilityInstance(stripe, SECTORS, sectors);
    // If the sectors value is not found, the bounds come from the stripe instance's first child
    // instead.
    boundsOf(sector ? sector : stripe, minimum, maximum);
}

void sizeLimitsForRaid(DevicePointer device, OperationPointer operation, const Common::string& raid,
                       Common::string& minimum, Common::string& maximum)
{
    // Bounds before a stripe size is chosen, read from the RAID instance's first child. The
    // outputs stay untouched when the RAID value is not offered.
    CapabilityNode raidInstance = raidCapability(device, operation, raid);
    if (!raidInstance) {
        return;
    }
    boundsOf(raidInstance, minimum, maximum);
}

Common::string maxExtendBlocks(DevicePointer device)
{
    bool offered = false;
    CapabilityNode blocks =
        offeredClass(device, "OPERATION_WRITE_EXTEND_LOGICAL_DRIVE", "ATTR_NAME_USEABLE_BLOCKS", offered);
    // The maximum is an attribute of the class node itself here, not of a child as in boundsOf.
    return blocks ? blocks->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE") : Common::string();
}

namespace {

// A script count: decimal digits only, as the reader let it through; a value
// past the 64-bit range is the largest count, never a small one.
std::uint64_t scriptCount(const Common::string& text)
{
    std::uint64_t value = 0;
    readDecimal(std::string(text.c_str(), text.length()), value);
    return value;
}

} // namespace

std::uint64_t requestedSizeBlocks(const Common::string& size, const Common::string& sizeBlocks,
                                  const Common::string& maximum)
{
    if (!sizeBlocks.empty()) {
        return scriptCount(sizeBlocks);
    }
    if (size.empty() || size == "*" || size == "MAX" || size == "MAXMBR") {
        std::uint64_t blocks = static_cast<std::uint64_t>(toInt64(maximum));
        // 2^32 blocks are 2 TiB at 512 bytes each. With a maximum of 5000000000, MAX answers
        // 5000000000 and MAXMBR 4294967296; a smaller maximum is returned unchanged for both.
        const std::uint64_t mbrLimit = 4294967296ull;
        if (size == "MAXMBR" && blocks > mbrLimit) {
            blocks = mbrLimit;
        }
        return blocks;
    }
    const std::uint64_t mebibytes = scriptCount(size);
    // A count that would wrap asks for more than any drive holds.
    if (mebibytes > (std::numeric_limits<std::uint64_t>::max() >> 11)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    // One MiB is 2048 blocks of 512 bytes, hence the shift by 11: a SIZE of 100 gives 204800
    // blocks.
    return mebibytes << 11;
}
