/*
 * Pairs a data volume with a cache volume, and removes such a pair, by turning published UIDs into
 * the address text the driver's cache-volume entries take. For a create, a target argument holds a
 * unique id, which is looked up at or below the parent of the visited device and exchanged for the
 * found device's UID; one shared routine then converts both sides and calls the driver. A delete
 * converts the visited volume's own UID, which has a different form. A UID that cannot be
 * converted yields empty text, and empty text ends the operation in failure before the driver is
 * called.
 */
#include "operations/write/maintain/caching_manager_cva.h"

#include <cstdio>

#include "common/hex.h"
#include "core/operation/filter.h"
#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"

namespace {

// GetCapability publishes the choices under these argument names and the Visit overloads read the
// chosen values back under them, so both sides must keep using the same constants.
const char* const kDataTarget = "ATTR_NAME_DATA_VOLUME_TARGET";
const char* const kCacheTarget = "ATTR_NAME_CACHE_VOLUME_TARGET";
const char* const kDataVolumeType = "ATTR_VALUE_TYPE_CACHING_MANAGER_DATA_VOL";
const char* const kCacheVolumeType = "ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL";

// Sets no condition of its own: whatever the device, the answer is a default FilterReturn.
class WriteCreateCachingManagerCVAFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

class WriteDeleteCachingManagerCVPrFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

Core::OperationReturn Failure()
{
    return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
}

// Both converters pass values of 0 to 255, so the longest text is "255:255:255:255", 15 characters
// and the terminator, which fits the 24-byte buffer.
Common::string AddressText(const unsigned bytes[4])
{
    char text[24];
    std::snprintf(text, sizeof text, "%u:%u:%u:%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return Common::string(text);
}

// The ATTR_NAME_UID of the first device at or below the visited device's
// parent whose unique id is the text; empty when none is.
Common::string ResolveVolumeUid(Core::Device& visited, const Common::string& uniqueId)
{
    // Targets are looked up from the parent because the volumes are searched for beside the
    // visited device, not only beneath it. Without a parent there is nowhere to look, and the
    // empty text makes the callers fail.
    if (!visited.HasParent()) {
        return Common::string();
    }
    const Core::DeviceList found = FindDevicesBelow(
        visited.GetParent(), DeviceCriterion("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(uniqueId)));
    return found.empty() ? Common::string() : (*found.begin())->GetAttributeString("ATTR_NAME_UID");
}

// The pair as the driver's entry takes it. A UID that is no disk address
// (or a target that named nothing) stops it before the driver: the entry
// would only refuse it.
Core::OperationReturn CreatePair(const Common::string& dataUid, const Common::string& cacheUid)
{
    // Both sides are converted before either is judged, so a single test covers a malformed UID
    // and a target that was not found: empty text has length 0, not 11, and converts to empty text
    // again.
    const Common::string data = Operations::DiskUidToCacheAddress(dataUid);
    const Common::string cache = Operations::DiskUidToCacheAddress(cacheUid);
    if (data.empty() || cache.empty()) {
        return Failure();
    }
    if (DexmoCreateCacheVolume(data.c_str(), cache.c_str(), 0) != kDXSInfoNoErr) {
        return Failure();
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

// One class of volume targets: every device of the type at or below the parent.
void AddTargetClass(Core::Capability& root, const Common::shared_ptr<Core::Device>& parent, const char* argument,
                    const char* type)
{
    // The class node is added to the root even when no volume is found or there is no parent, so
    // the caller still sees that the argument exists, just with no values to choose from.
    Common::shared_ptr<Core::Capability> node(new CapabilityClass(argument, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    if (parent) {
        const Core::DeviceList volumes =
            FindDevicesBelow(parent, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(type)));
        for (Core::DeviceList::const_iterator it = volumes.begin(); it != volumes.end(); ++it) {
            // The value offered is the unique id, not the UID, because ResolveVolumeUid searches
            // by unique id when the argument comes back.
            node->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(
                Core::AttributeValue((*it)->GetAttributeString("ATTR_NAME_UNIQUE_ID")), false, false)));
        }
    }
    root.AddChild(node);
}

} // namespace

namespace Operations {

// Turns the hexadecimal listing form into decimal fields, keeping their order: "01:00:1F:0A"
// becomes "1:0:31:10".
Common::string DiskUidToCacheAddress(const Common::string& uid)
{
    // "HH:HH:HH:HH", exactly.
    if (uid.length() != 11) {
        return Common::string();
    }
    unsigned bytes[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Each field takes three characters, so field i has its digits at 3i and 3i+1 and its
        // colon at 3i+2. The last field's digits are at 9 and 10, the end of the 11 characters,
        // which is why the colon is tested only for the first three.
        const int high = Common::HexDigit(uid[3 * i]);
        const int low = Common::HexDigit(uid[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 3 && uid[3 * i + 2] != ':')) {
            return Common::string();
        }
        bytes[i] = static_cast<unsigned>(high * 16 + low);
    }
    return AddressText(bytes);
}

// Splits a decimal 32-bit word into its four bytes, lowest first. For example "16909060" is
// 0x01020304 and becomes "4:3:2:1".
Common::string CvaUidToCacheAddress(const Common::string& uid)
{
    // The largest 32-bit value, 4294967295, has 10 digits. The length limit also keeps the sum
    // below within 64 bits, so the range test after the loop sees the true value rather than a
    // wrapped one.
    if (uid.empty() || uid.length() > 10) {
        return Common::string();
    }
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < uid.length(); ++i) {
        if (uid[i] < '0' || uid[i] > '9') {
            return Common::string();
        }
        word = word * 10 + static_cast<std::uint64_t>(uid[i] - '0');
    }
    if (word > 0xFFFFFFFFull) {
        return Common::string();
    }
    // The word's bytes, lowest first: the entry adds them back in that order.
    const unsigned bytes[4] = {static_cast<unsigned>(word & 0xFF), static_cast<unsigned>((word >> 8) & 0xFF),
                               static_cast<unsigned>((word >> 16) & 0xFF), static_cast<unsigned>((word >> 24) & 0xFF)};
    return AddressText(bytes);
}

WriteCreateCachingManagerCVA::WriteCreateCachingManagerCVA() : Core::DeviceOperation(7) {}

Common::string WriteCreateCachingManagerCVA::GetName() const
{
    return "OPERATION_WRITE_CREATE_CACHING_MANAGER_CVA";
}

std::int32_t WriteCreateCachingManagerCVA::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteCreateCachingManagerCVA::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCreateCachingManagerCVAFilter());
}

// Offers the arguments that the matching Visit will require: the opposite side when the device is
// itself a volume, both sides when it is the manager. A null device or another type gets an empty
// root.
Common::shared_ptr<Core::Capability> WriteCreateCachingManagerCVA::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        return root;
    }
    const Common::shared_ptr<Core::Device> parent = device->HasParent() ? device->GetParent() : Common::shared_ptr<Core::Device>();
    const Common::string type = device->GetAttributeString("ATTR_NAME_TYPE");
    if (type == kDataVolumeType) {
        AddTargetClass(*root, parent, kCacheTarget, kCacheVolumeType);
    } else if (type == kCacheVolumeType) {
        AddTargetClass(*root, parent, kDataTarget, kDataVolumeType);
    } else if (type == "ATTR_VALUE_TYPE_CACHING_MANAGER") {
        AddTargetClass(*root, parent, kDataTarget, kDataVolumeType);
        AddTargetClass(*root, parent, kCacheTarget, kCacheVolumeType);
    }
    return root;
}

Core::OperationReturn WriteCreateCachingManagerCVA::Visit(Schema::CachingManager& manager)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The data target is tested first, so when both arguments are absent only that one is
    // reported.
    for (const char* argument : {kDataTarget, kCacheTarget}) {
        if (!HasArgument(argument)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", argument, &result);
            return result;
        }
    }
    const Common::string data = ResolveVolumeUid(manager, GetArgumentString(kDataTarget));
    const Common::string cache = ResolveVolumeUid(manager, GetArgumentString(kCacheTarget));
    // Equal UIDs mean that both arguments led to the same address, and a volume cannot be paired
    // with itself. The empty tests come first because two failed lookups would also compare equal.
    if (data.empty() || cache.empty() || data == cache) {
        return Failure();
    }
    return CreatePair(data, cache);
}

Core::OperationReturn WriteCreateCachingManagerCVA::Visit(Schema::CachingManagerCacheVol& cacheVolume)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kDataTarget)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kDataTarget, &result);
        return result;
    }
    // The visited volume supplies the cache side from its own UID, and only the data side is
    // looked up. The order of the two arguments matters: CreatePair takes the data UID first.
    return CreatePair(ResolveVolumeUid(cacheVolume, GetArgumentString(kDataTarget)),
                      cacheVolume.GetAttributeString("ATTR_NAME_UID"));
}

Core::OperationReturn WriteCreateCachingManagerCVA::Visit(Schema::CachingManagerDataVol& dataVolume)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kCacheTarget)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kCacheTarget, &result);
        return result;
    }
    // Mirror of the overload above: here the visited volume is the data side, so its UID goes
    // first and the looked-up cache UID second.
    return CreatePair(dataVolume.GetAttributeString("ATTR_NAME_UID"),
                      ResolveVolumeUid(dataVolume, GetArgumentString(kCacheTarget)));
}

WriteDeleteCachingManagerCVA::WriteDeleteCachingManagerCVA() : Core::DeviceOperation(7) {}

Common::string WriteDeleteCachingManagerCVA::GetName() const
{
    return "OPERATION_WRITE_DELETE_CACHING_MANAGER_CVA";
}

std::int32_t WriteDeleteCachingManagerCVA::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDeleteCachingManagerCVA::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteDeleteCachingManagerCVPrFilter());
}

Common::shared_ptr<Core::Capability> WriteDeleteCachingManagerCVA::GetCapability(Common::shared_ptr<Core::Device>)
{
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

// Takes no arguments, since the visited volume identifies the pair by itself. The empty test is
// evaluated first, so a UID that is not a decimal 32-bit word never reaches the driver.
Core::OperationReturn WriteDeleteCachingManagerCVA::Visit(Schema::CachingManagerCVA& volume)
{
    const Common::string address = CvaUidToCacheAddress(volume.GetAttributeString("ATTR_NAME_UID"));
    if (address.empty() || DexmoDeleteCacheVolume(address.c_str()) != kDXSInfoNoErr) {
        return Failure();
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
