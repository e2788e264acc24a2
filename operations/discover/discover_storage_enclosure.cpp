/*
 * Probes the buses of an array controller or storage system and publishes a StorageEnclosure below
 * it for what answers as an enclosure. DiscoverEnclosures identifies the controller first, because
 * that answer decides how buses are walked, then calls Probe on one Visit object. Probe derives a
 * key from the answer and hands it to Create when the key is new in this run, or to Update when it
 * is not. The key list and the list of earlier enclosures live in the Visit, so one object must
 * serve the whole run. Earlier enclosures that no new one matched are removed last.
 */
#include "operations/discover/discover_storage_enclosure.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "command/enclosure/enclosure_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "common/any.h"
#include "common/list.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/discover/discover_physical_drive.h"
#include "schema/command/command_sender.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/filters/controller_filters.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

typedef SenseControllerCommand<IdentifyControllerTrait> IdentifyController;
typedef SenseControllerCommand<SenseBusParametersTrait> SenseBusParameters;

// Offsets are looked up by structure and field name while compiling, which the constexpr constants
// demand. The macro is needed for this list alone and is undefined after it.
#define FIELD(S, F) BmicLayout::FieldOffset(S, F)
constexpr std::uint32_t kChipCount = FIELD("IDENTIFY_CONTROLLER", "bProtocolChipCount");
constexpr std::uint32_t kDrivesPerBus = FIELD("IDENTIFY_CONTROLLER", "bDrivesPerBus");
constexpr std::uint32_t kMoreFlags = FIELD("IDENTIFY_CONTROLLER", "bMoreControllerFlags");
constexpr std::uint32_t kEnclosureCount = FIELD("IDENTIFY_CONTROLLER", "bEnclosureCount");
constexpr std::uint32_t kYetMoreFlags = FIELD("IDENTIFY_CONTROLLER", "dwYetMoreControllerFlags");
constexpr std::uint32_t kInquiryValid = FIELD("SENSE_BUS_PARAMETERS", "bInquiryValid");
constexpr std::uint32_t kPhysicalBox = FIELD("SENSE_BUS_PARAMETERS", "bPhysicalBox");
constexpr std::uint32_t kConnectionFlags = FIELD("SENSE_BUS_PARAMETERS", "wConnectionFlags");
constexpr std::uint32_t kTargetId = FIELD("SENSE_BUS_PARAMETERS", "bSCSITargetID");
constexpr std::uint32_t kPort = FIELD("SENSE_BUS_PARAMETERS", "sPhysicalPort");
constexpr std::uint32_t kBayCount = FIELD("SENSE_BUS_PARAMETERS", "bBayCount");
constexpr std::uint32_t kChassisSerial = FIELD("SENSE_BUS_PARAMETERS", "sChassisSerialNumber");
constexpr std::uint32_t kPathPresent = FIELD("SENSE_BUS_PARAMETERS", "bRedundantPathPresentMap");
#undef FIELD
// These fields follow the path-present byte in a row: one byte of failure bits, one byte for the
// active path, eight ports of two characters (16 bytes), then eight box bytes. A change to one
// offset moves those derived from it.
constexpr std::uint32_t kPathFailure = kPathPresent + 1;
constexpr std::uint32_t kActivePath = kPathPresent + 2;
constexpr std::uint32_t kMultiPathPorts = kPathPresent + 3;
constexpr std::uint32_t kMultiPathBoxes = kMultiPathPorts + 16;
constexpr std::uint32_t kAlarm = 107;
constexpr std::uint32_t kTemperature = 108;
constexpr std::uint32_t kValidAlarmBits = 109;
// Create reads eight box bytes from kMultiPathBoxes on, and four flag bytes from kYetMoreFlags.
// Both checks stop the build if a structure is too short for those reads.
static_assert(kMultiPathBoxes + 8 <= sizeof(_SENSE_BUS_PARAMETERS), "multi-path fields inside the answer");
static_assert(kYetMoreFlags + 4 <= sizeof(_IDENTIFY_CONTROLLER), "flags inside the answer");

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Narrows a range from both ends: in "  AB12 " first stops at 2 and last at 6, which leaves
// "AB12". A text of blanks alone ends with first equal to last and gives an empty string, which
// Probe takes as a missing serial number.
Common::string Trimmed(const Common::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.length();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// A power supply without redundancy does not count as degraded, and neither does a value left
// empty because the enclosure did not report it.
bool IsDegraded(const EnclosureHealth& health)
{
    return health.fan == Common::string("ATTR_VALUE_FAN_STATUS_DEGRADED") ||
           health.powerSupply == Common::string("ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED") ||
           health.temperature == Common::string("ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION");
}

// No power-supply value is critical; the worst a power supply can cause is a degraded enclosure.
bool IsCritical(const EnclosureHealth& health)
{
    return health.fan == Common::string("ATTR_VALUE_FAN_STATUS_FAILURE") ||
           health.temperature == Common::string("ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION");
}

class DiscoverStorageEnclosureFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        if (!device) {
            return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        // A local device is judged by the controller status filter alone. The type test below is
        // reached only by devices without the local value.
        if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            FilterControllerStatusNoEncryptionLockoutCheck status;
            return status.Apply(device);
        }
        if (device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM") ||
            device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_HBA")) {
            return Core::FilterReturn();
        }
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
};

// The state of one discovery run. It is filled by aggregate initialization in DiscoverEnclosures,
// so the order of the fields must match the initializer there.
struct Visit {
    Core::Device& device;
    BMICDevice& bmic;
    // The storage system found for the device. It may be null, so it is tested before each use.
    Common::shared_ptr<Core::Device> domain;
    // Borrowed from the identify command's buffer in DiscoverEnclosures; that command must outlive
    // this object.
    const unsigned char* identify;
    bool indexed;
    // Enclosures of earlier runs. Create takes out those whose key turns up again, and what is
    // left at the end is removed from the tree.
    Core::DeviceList existing;
    // Keys created in this run only. An enclosure left from an earlier run is therefore built anew
    // on its first probe instead of being updated.
    Common::list<Common::string> keys;

    // Searches the device tree, not the key list, so it finds a new enclosure only after Create
    // has published it. A null pointer means that no enclosure has the key.
    Common::shared_ptr<Core::Device> FindEnclosure(const Common::string& key)
    {
        Core::DeviceList enclosures;
        Core::DeviceFinder finder(device.GetSelf());
        finder.AddAttribute(
            Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE")));
        finder.FindAll(enclosures, 2);
        for (Core::DeviceList::iterator it = enclosures.begin(); it != enclosures.end(); ++it) {
            Schema::StorageEnclosure* enclosure = dynamic_cast<Schema::StorageEnclosure*>(it->get());
            if (enclosure != nullptr && enclosure->GetKey() == key) {
                return *it;
            }
        }
        return Common::shared_ptr<Core::Device>();
    }

    // Behind a Fibre Channel box the serial number is read from the chassis through a pass-through
    // to the given target. If that read fails, or for any other bus type, the 24 characters in the
    // bus answer are used.
    Common::string SerialNumber(const unsigned char* answer, std::uint8_t target)
    {
        Schema::StorageSystem* box = dynamic_cast<Schema::StorageSystem*>(domain.get());
        if (box != nullptr && box->GetBusType() == Common::string("ATTR_VALUE_BUS_TYPE_FIBRE")) {
            std::uint8_t serial[32] = {};
            ConcreteC5PassThroughDevice passThrough(box->ConcreteSCSIDevice::getHandle(), target);
            ReadChassisSerialNumber read(serial);
            if (read.execute(passThrough)) {
                return CharsToString(serial + 2, 24);
            }
        }
        return CharsToString(answer + kChassisSerial, 24);
    }

    // Returns true when the answer qualifies as an enclosure, whether it leads to a new object or
    // is merged into one. The indexed walk in DiscoverEnclosures counts these results to know when
    // to stop.
    bool Probe(std::uint32_t bus, std::uint32_t boxIndex)
    {
        // The bus goes in the low byte and the box index in the next: bus 3 with box 1 gives
        // 0x103.
        SenseBusParameters parameters(bus | boxIndex << 8);
        if (!parameters.execute(bmic)) {
            return false;
        }
        // Points into the command's own buffer, so it is valid only until Probe returns. Create
        // must copy whatever it keeps.
        const unsigned char* answer = parameters.getBuffer()->bytes;
        const unsigned char* vendor = answer + 8;
        const unsigned char* product = answer + 16;
        const bool inquiryValid = answer[kInquiryValid] != 0;
        const bool family = domain && domain->HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                                                       "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN");
        // One of three grounds is enough: valid inquiry data of a known drive cage, a bay count on
        // an indexed controller, or the evaluation board behind one firmware family. Inquiry text
        // counts only when its valid byte is set. The memcmp reads 16 bytes, so the evaluation
        // board id must keep at least that length.
        const bool qualifies =
            (inquiryValid && IsMakerDriveCage(vendor, product)) || (indexed && answer[kBayCount] > 0) ||
            (family && inquiryValid && std::memcmp(product, EvaluationBoardProductId().c_str(), 16) == 0);
        if (!qualifies) {
            return false;
        }

        // The target has to be ready before SerialNumber is called, which may address the chassis
        // with it. It stays 0 when there is no storage system or its type is neither of the two
        // below.
        std::uint8_t target = 0;
        const std::uint8_t id = answer[kTargetId];
        if (domain && domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            // The bus, counted from one, forms the high half and the reported id the low half: bus
            // 0 with id 3 gives 0x13.
            target = static_cast<std::uint8_t>(((bus + 1) << 4) | id);
        } else if (domain && domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            // With 8 or 16 drives per bus the box index plays no part in the target. Otherwise
            // each bus has two boxes that need targets of their own: bus 1, box 1 and id 2 give (3
            // << 4) | 2, which is 0x32.
            const std::uint8_t perBus = identify[kDrivesPerBus];
            target = (perBus == 8 || perBus == 16) ? static_cast<std::uint8_t>(((bus + 1) << 4) | id)
                                                   : static_cast<std::uint8_t>(((bus * 2 | boxIndex) << 4) | id);
        }
        // Without an index the boxes are numbered through all buses of box index 0 first, then
        // those of index 1. With two protocol chips, bus 0 of box index 1 becomes 2 * 1 + 1 + 0 =
        // 3.
        const std::uint8_t boxNumber = indexed ? answer[kPhysicalBox]
                                               : static_cast<std::uint8_t>(identify[kChipCount] * boxIndex + 1 + bus);
        const Common::string serial = SerialNumber(answer, target);
        const std::uint16_t connection = static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(answer + kConnectionFlags, 2));
        const bool external = (connection & 0x01) != 0;
        const Common::string digits = Schema::DecimalText(bus) + Schema::DecimalText(boxIndex);

        // Without an index, a serial number alone is the key, so two buses that report the same
        // serial merge into one enclosure. The fallbacks below apply only when the serial is
        // blank.
        Common::string key = Trimmed(serial);
        // Indexed enclosures carry bus and box in the key even when they have a serial number:
        // serial "AB12" on bus 3, box 0 gives "AB1230". Equal serials on different buses thus stay
        // apart.
        if (indexed) {
            if (key.empty()) {
                key = device.GetAttributeString("ATTR_NAME_UNIQUE_ID");
            }
            key += digits;
        } else if (key.empty() && !external) {
            // A chassis serial number is used without digits, so internal boxes without a serial
            // of their own share one enclosure. The other two fallbacks add the digits and keep
            // them apart.
            if (device.HasAttribute("ATTR_NAME_CHASSIS_SERIAL_NUMBER")) {
                key = device.GetAttributeString("ATTR_NAME_CHASSIS_SERIAL_NUMBER");
            } else if (device.HasAttribute("ATTR_NAME_CONTROLLER_SERIAL_NUMBER")) {
                key = device.GetAttributeString("ATTR_NAME_CONTROLLER_SERIAL_NUMBER") + digits;
            } else {
                key = device.GetAttributeString("ATTR_NAME_UNIQUE_ID") + digits;
            }
        } else if (key.empty()) {
            // An external box without a serial number is known by its bus and box digits alone,
            // since the controller's identity does not describe it.
            key = digits;
        }

        const EnclosureHealth health = ReadEnclosureHealth(answer[kAlarm], answer[kTemperature], answer[kValidAlarmBits]);
        // A key seen earlier in this run means another bus into the same enclosure, so its data is
        // merged.
        for (Common::list<Common::string>::iterator it = keys.begin(); it != keys.end(); ++it) {
            if (*it == key) {
                Update(key, bus, boxIndex, health);
                return true;
            }
        }
        Create(key, serial, boxNumber, target, bus, boxIndex, external, answer, health);
        return true;
    }

    // Adds a further bus and box to an enclosure made earlier in this run. If the enclosure can't
    // be found in the tree, nothing is changed.
    void Update(const Common::string& key, std::uint32_t bus, std::uint32_t boxIndex, const EnclosureHealth& health)
    {
        const Common::shared_ptr<Core::Device> found = FindEnclosure(key);
        Schema::StorageEnclosure* enclosure = dynamic_cast<Schema::StorageEnclosure*>(found.get());
        if (enclosure == nullptr) {
            return;
        }
        enclosure->AddBusBox(Schema::BusBox(static_cast<unsigned char>(bus), static_cast<unsigned char>(boxIndex)));
        // The first probe that reported a value keeps it; a power supply
        // first seen without redundancy takes a later probe's value.
        if (!enclosure->HasAttribute("ATTR_NAME_FAN_STATUS")) {
            Publish(*enclosure, "ATTR_NAME_FAN_STATUS", health.fan);
        }
        if (enclosure->GetAttributeString("ATTR_NAME_POWER_SUPPLY_STATUS") ==
            Common::string("ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT")) {
            Publish(*enclosure, "ATTR_NAME_POWER_SUPPLY_STATUS", health.powerSupply);
        }
        if (!enclosure->HasAttribute("ATTR_NAME_TEMPERATURE_STATUS")) {
            Publish(*enclosure, "ATTR_NAME_TEMPERATURE_STATUS", health.temperature);
        }
        // The status is taken from the stored values if they already show a problem, and otherwise
        // from this probe. A stored fan value of OK therefore does not hide a failed fan that a
        // later bus reports.
        EnclosureHealth merged;
        merged.fan = enclosure->GetAttributeString("ATTR_NAME_FAN_STATUS");
        merged.powerSupply = enclosure->GetAttributeString("ATTR_NAME_POWER_SUPPLY_STATUS");
        merged.temperature = enclosure->GetAttributeString("ATTR_NAME_TEMPERATURE_STATUS");
        // One precedence for merged and new enclosures: critical first.
        Publish(*enclosure, "ATTR_NAME_STATUS",
                IsCritical(merged) || IsDegraded(merged) ? EnclosureStatus(merged) : EnclosureStatus(health));
        if (indexed) {
            enclosure->AddPrivateAttribute(
                Core::PrivateAttributePair("ATTR_NAME_BOX_INDEX", Common::Any(static_cast<unsigned char>(bus))));
        }
    }

    void Create(const Common::string& key, const Common::string& serial, std::uint8_t boxNumber, std::uint8_t target,
                std::uint32_t bus, std::uint32_t boxIndex, bool external, const unsigned char* answer,
                const EnclosureHealth& health)
    {
        Schema::StorageEnclosure* enclosure = new Schema::StorageEnclosure(boxNumber, serial, key, target);
        // The device pool may be exhausted: an enclosure it could not supply is left out.
        if (enclosure == nullptr) {
            return;
        }
        // Recorded only once the object exists, so that a later probe with the same key still
        // tries to create it after a failed allocation.
        keys.push_back(key);
        // Takes ownership before anything else is done with the object, so an early exit from here
        // on releases it.
        Common::shared_ptr<Core::Device> owned(enclosure);
        enclosure->AddBusBox(Schema::BusBox(static_cast<unsigned char>(bus), static_cast<unsigned char>(boxIndex)));
        Publish(*enclosure, "ATTR_NAME_LOCATION", external ? "ATTR_VALUE_LOCATION_EXTERNAL" : "ATTR_VALUE_LOCATION_INTERNAL");
        const Common::string product = CharsToString(answer + 16, 16);
        // The fifteenth character of the product id tells the bus mode: 'D' means duplex. A
        // shorter id counts as simplex.
        if (!indexed) {
            Publish(*enclosure, "ATTR_NAME_BUS_MODE",
                    product.length() >= 16 && product[14] == 'D' ? "ATTR_VALUE_BUS_MODE_DUPLEX"
                                                                 : "ATTR_VALUE_BUS_MODE_SIMPLEX");
        }
        Publish(*enclosure, "ATTR_NAME_FAN_STATUS", health.fan);
        Publish(*enclosure, "ATTR_NAME_POWER_SUPPLY_STATUS", health.powerSupply);
        Publish(*enclosure, "ATTR_NAME_TEMPERATURE_STATUS", health.temperature);
        Publish(*enclosure, "ATTR_NAME_STATUS", EnclosureStatus(health));
        const std::uint8_t present = answer[kPathPresent];
        const std::uint8_t failed = answer[kPathFailure];
        // With neither a present nor a failed path there is nothing to tell, and the attribute is
        // left out. A failed path outranks a cabling warning, which either of the two bits in
        // 0x6000 raises.
        if (present != 0 || failed != 0) {
            const std::uint16_t connection =
                static_cast<std::uint16_t>(BmicLayout::ReadLittleEndian(answer + kConnectionFlags, 2));
            Publish(*enclosure, "ATTR_NAME_MULTI_DOMAIN_STATUS",
                    failed != 0                   ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE"
                    : (connection & 0x6000) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_CABLING_NOT_RECOMMENDED"
                                                  : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
        }
        if (indexed) {
            Publish(*enclosure, "ATTR_NAME_PORT", CharsToString(answer + kPort, 2));
            enclosure->AddPrivateAttribute(
                Core::PrivateAttributePair("ATTR_NAME_BOX_INDEX", Common::Any(static_cast<unsigned char>(bus))));
            // The identity texts come from the inquiry data and are published only if the
            // controller marks that data as valid.
            if (answer[kInquiryValid] != 0) {
                Publish(*enclosure, "ATTR_NAME_PRODUCT_ID", product);
                Publish(*enclosure, "ATTR_NAME_VENDOR_ID", CharsToString(answer + 8, 8));
                Publish(*enclosure, "ATTR_NAME_FIRMWARE_REVISION", CharsToString(answer + 32, 4));
            }
        }
        if ((BmicLayout::ReadLittleEndian(identify + kYetMoreFlags, 4) & (1u << 17)) != 0) {
            typedef Common::map<Common::string, Core::AttributeValue> PathMap;
            Common::list<PathMap> paths;
            // A failed path is listed even if it is no longer present. With present 0x01 and
            // failed 0x02, path 0 is listed as OK and path 1 as a failure, with its port at
            // kMultiPathPorts + 2 and its box at kMultiPathBoxes + 1.
            const std::uint8_t any = static_cast<std::uint8_t>(present | failed);
            for (std::uint32_t k = 0; k < 8; ++k) {
                if ((any >> k & 1) == 0) {
                    continue;
                }
                PathMap path;
                path["ATTR_NAME_PORT"] = Core::AttributeValue(CharsToString(answer + kMultiPathPorts + 2 * k, 2));
                path["ATTR_NAME_BOX"] = Core::AttributeValue(Schema::DecimalText(answer[kMultiPathBoxes + k]));
                path["ATTR_NAME_MULTI_DOMAIN_STATUS"] = Core::AttributeValue(
                    (failed >> k & 1) != 0 ? "ATTR_VALUE_MULTI_DOMAIN_STATUS_PATH_FAILURE" : "ATTR_VALUE_MULTI_DOMAIN_STATUS_OK");
                // The active-path byte holds a path number, not a bit map like its two neighbours,
                // so it is compared with k.
                path["ATTR_NAME_IS_PATH_ACTIVE"] = Core::AttributeValue(
                    answer[kActivePath] == k ? "ATTR_VALUE_IS_PATH_ACTIVE_TRUE" : "ATTR_VALUE_IS_PATH_ACTIVE_FALSE");
                paths.push_back(path);
            }
            // A list of one path has no blank in its text: publish by count.
            if (!paths.empty()) {
                Core::AttributePublisher::PublishAttributeAlways(
                    *enclosure, Core::AttributePair("ATTR_NAME_MULTI_DOMAIN_PATHS", Core::AttributeValue(Common::Any(paths))));
            }
        }
        // Keeps the earlier enclosure with this key out of the final removal. The loop must end
        // after the erase, which makes the iterator invalid.
        for (Core::DeviceList::iterator it = existing.begin(); it != existing.end(); ++it) {
            Schema::StorageEnclosure* old = dynamic_cast<Schema::StorageEnclosure*>(it->get());
            if (old != nullptr && old->GetKey() == key) {
                existing.erase(it);
                break;
            }
        }
        PublishDevice(device, owned);
    }
};

// The two parameters are two views of the same object: the device whose tree is searched and
// changed, and the target of the BMIC commands.
Core::OperationReturn DiscoverEnclosures(Core::Device& device, BMICDevice& bmic)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Collected before any probe, so that it holds earlier enclosures only. If identification
    // fails the list stays whole, and all of them are removed below.
    Core::DeviceList existing;
    {
        Core::DeviceFinder finder(device.GetSelf());
        finder.AddAttribute(
            Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE")));
        finder.FindAll(existing, 2);
    }
    IdentifyController identify;
    if (SendCommandAndPublishStatus(identify, bmic, &result) && result.Succeeded()) {
        const unsigned char* id = identify.getBuffer()->bytes;
        Visit visit{device, bmic, FindStorageSystem(device.GetSelf()), id, (id[kMoreFlags] & 0x20) != 0, existing,
                    Common::list<Common::string>()};
        // Box index 0 is probed on all buses before index 1, in step with the box numbers Probe
        // computes. Two chips give the pairs (0,0), (1,0), (0,1), (1,1) as bus and box, numbered 1
        // to 4.
        if (!visit.indexed) {
            for (std::uint32_t box = 0; box < 2; ++box) {
                for (std::uint32_t bus = 0; bus < id[kChipCount]; ++bus) {
                    visit.Probe(bus, box);
                }
            }
        } else if (id[kEnclosureCount] != 0) {
            // Bus numbers may have gaps, so the walk goes on until as many enclosures answered as
            // the controller reported, or bus 254 is done.
            std::uint32_t found = 0;
            for (std::uint32_t bus = 0; bus <= 254 && found < id[kEnclosureCount]; ++bus) {
                if (visit.Probe(bus, 0)) {
                    ++found;
                }
            }
        }
        // The Visit worked on its own copy of the list. Without this assignment the loop below
        // would also remove the matched enclosures.
        existing = visit.existing;
    }
    for (Core::DeviceList::iterator it = existing.begin(); it != existing.end(); ++it) {
        Common::shared_ptr<Core::Device> parent = (*it)->GetParent();
        if (parent) {
            parent->RemoveDevice(*it);
        }
    }
    return result;
}

} // namespace

const Common::string& EvaluationBoardProductId()
{
    static const Common::string id("NORVEXAL EVAL BD");
    return id;
}

// A bit in validBits says whether the matching alarm bits mean anything. Valid bits 0x0B with
// alarm 0x08 and temperature 0 give fan OK, redundant power supply degraded and temperature OK, so
// EnclosureStatus returns degraded.
EnclosureHealth ReadEnclosureHealth(std::uint8_t alarm, std::uint8_t temperature, std::uint8_t validBits)
{
    EnclosureHealth health;
    // A fan that is not reported leaves the text empty; the same holds for the temperature below.
    if ((validBits & 0x01) != 0) {
        health.fan = (alarm & 0x10) != 0   ? "ATTR_VALUE_FAN_STATUS_DEGRADED"
                     : (alarm & 0x01) != 0 ? "ATTR_VALUE_FAN_STATUS_FAILURE"
                                           : "ATTR_VALUE_FAN_STATUS_OK";
    }
    // For the power supply the valid bit also tells redundancy: when it is clear the supply is not
    // redundant, whatever the alarm byte says. The value is therefore never empty.
    if ((validBits & 0x08) == 0) {
        health.powerSupply = "ATTR_VALUE_POWER_SUPPLY_STATUS_NOT_REDUNDANT";
    } else {
        health.powerSupply = (alarm & 0x08) != 0 ? "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT_DEGRADED"
                                                 : "ATTR_VALUE_POWER_SUPPLY_STATUS_REDUNDANT";
    }
    if ((validBits & 0x02) != 0) {
        health.temperature = (temperature & 0x01) != 0   ? "ATTR_VALUE_TEMPERATURE_STATUS_WARNING_CONDITION"
                             : (temperature & 0x02) != 0 ? "ATTR_VALUE_TEMPERATURE_STATUS_CRITICAL_CONDITION"
                                                         : "ATTR_VALUE_TEMPERATURE_STATUS_OK";
    }
    return health;
}

Common::string EnclosureStatus(const EnclosureHealth& health)
{
    if (IsCritical(health)) {
        return "ATTR_VALUE_STATUS_CRITICAL";
    }
    if (IsDegraded(health)) {
        return "ATTR_VALUE_STATUS_DEGRADED";
    }
    return "ATTR_VALUE_STATUS_OK";
}

DiscoverStorageEnclosure::DiscoverStorageEnclosure() : Core::DeviceOperation(7) {}

Common::string DiscoverStorageEnclosure::GetName() const
{
    return "OPERATION_DISCOVER_STORAGE_ENCLOSURES";
}

std::int32_t DiscoverStorageEnclosure::GetKind() const
{
    return KIND_DISCOVER;
}

Core::OperationReturn DiscoverStorageEnclosure::Visit(Schema::ArrayController& controller)
{
    return DiscoverEnclosures(controller, controller);
}

Core::OperationReturn DiscoverStorageEnclosure::Visit(Schema::StorageSystem& storageSystem)
{
    return DiscoverEnclosures(storageSystem, storageSystem);
}

Common::shared_ptr<Core::Filter> DiscoverStorageEnclosure::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DiscoverStorageEnclosureFilter());
}

} // namespace Operations
