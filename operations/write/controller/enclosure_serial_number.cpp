/*
 * Replaces the serial number held in an enclosure's chassis record, and decides for which
 * enclosures this is offered. The filter counts the drive cages of three product groups in the
 * storage system, asks the enclosure for its firmware revision and checks the length of the
 * present number. Visit validates and normalises the new number, then reads the record, changes
 * the number's field and writes the whole record back. Commands go through a pass-through device
 * that joins the storage system's handle to the enclosure's target, so both objects are needed.
 */
#include "operations/write/controller/enclosure_serial_number.h"

#include <cstring>

#include "command/enclosure/enclosure_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/command/command_sender.h"
#include "schema/storage/storage_system.h"

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kSerial = "ATTR_NAME_SERIAL_NUMBER";
const char* const kProduct = "ATTR_NAME_PRODUCT_ID";
// Lengths in characters. GetCapability publishes the same bounds as the texts "10" and "12", so
// the two places must change together.
constexpr std::size_t kShortest = 10;
constexpr std::size_t kLongest = 12;
// The number's place in the record: 24 bytes from offset 2.
constexpr std::size_t kNumberAt = 2;
// Twice the longest number, so at least 12 bytes of the field stay zero after a write.
constexpr std::size_t kNumberWidth = 24;
static_assert(kNumberAt + kNumberWidth <= kChassisSerialLength, "the number lies inside the record");

// Gives null for a missing domain, another device type or a failed cast. The pointer owns nothing
// and is good only while something else keeps the device alive.
Schema::StorageSystem* StorageSystemOf(const Common::shared_ptr<Core::Device>& domain)
{
    if (!domain || !domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
        return nullptr;
    }
    return dynamic_cast<Schema::StorageSystem*>(domain.get());
}

// Taking the array by reference lets N be deduced, so the product groups may differ in length. The
// same list is handed to the search for each product.
template <std::size_t N>
void CollectCages(Common::shared_ptr<Core::Device> domain, const char* const (&products)[N], Core::DeviceList& cages)
{
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_DRIVE_CAGE")));
    for (const char* product : products) {
        finder.AddAttribute(Core::AttributePair(kProduct, Core::AttributeValue(product)));
        finder.FindAll(cages, 2);
    }
}

// The enclosure firmware's auto-revision number is at least 2; a failed read
// publishes nothing and counts as too low.
bool TakesSerialNumber(Schema::StorageSystem& box, Schema::StorageEnclosure& enclosure)
{
    ConcreteC5PassThroughDevice passThrough(box.ConcreteSCSIDevice::getHandle(), enclosure.GetPassThroughTarget());
    // Starts below the accepted minimum, so a value that was never filled in cannot pass.
    std::uint8_t revision = 0;
    ReadAutoRevNumber read(revision);
    return read.execute(passThrough) && revision >= 2;
}

class SetStorageEnclosureSerialNumberFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        Schema::StorageEnclosure* enclosure = dynamic_cast<Schema::StorageEnclosure*>(device.get());
        // A null device is passed on as a null domain instead of being searched from, and ends as
        // not applicable below.
        const Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
        Schema::StorageSystem* box = StorageSystemOf(domain);
        if (enclosure == nullptr || box == nullptr) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return answer;
        }
        Core::DeviceList a;
        Core::DeviceList b;
        Core::DeviceList c;
        CollectCages(domain, Schema::HardwareIds::SerialCageGroupA, a);
        CollectCages(domain, Schema::HardwareIds::SerialCageGroupB, b);
        CollectCages(domain, Schema::HardwareIds::SerialCageGroupC, c);
        bool supported = false;
        // Only two arrangements qualify: a single cage of group A alone, or one cage each of B and
        // C with none of A. Two A cages, or a B without a C, leave supported false.
        if (a.size() == 1 && b.empty() && c.empty()) {
            supported = TakesSerialNumber(*box, *enclosure);
        } else if (a.empty() && b.size() == 1 && c.size() == 1) {
            const Common::shared_ptr<Core::Device> cageB = *b.begin();
            const Common::shared_ptr<Core::Device> cageC = *c.begin();
            Core::DeviceFinder up(cageB);
            up.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE")));
            const Common::shared_ptr<Core::Device> home = up.Find(1);
            const Common::shared_ptr<Core::Device> parentB = cageB->GetParent();
            const Common::shared_ptr<Core::Device> parentC = cageC->GetParent();
            // The enclosure found from cage B must be this one, which is tested first so that no
            // command goes to another enclosure. If cage C hangs directly under this enclosure,
            // cage B must do so too; if C has another parent, B's parent does not matter.
            supported = home.get() == device.get() && TakesSerialNumber(*box, *enclosure) &&
                        (parentC.get() != device.get() || parentB.get() == parentC.get());
        }
        if (!supported) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SUPPORTED_DRIVE_CAGE_NOT_FOUND");
            return answer;
        }
        // A missing attribute counts as length 1 and is refused like any number outside 10 to 12
        // characters, while an attribute that is present but empty has length 0 and is accepted.
        const std::size_t present = device->HasAttribute(kSerial) ? device->GetAttributeString(kSerial).length() : 1;
        if (present != 0 && (present < kShortest || present > kLongest)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SERIAL_NUMBER_NOT_CHANGEABLE");
        }
        return answer;
    }
};

// Explicit ranges keep the answer independent of the locale and of whether char is signed.
bool LetterOrDigit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

namespace Operations {

WriteSetStorageEnclosureSerialNumber::WriteSetStorageEnclosureSerialNumber() : Core::DeviceOperation(7) {}

Common::string WriteSetStorageEnclosureSerialNumber::GetName() const
{
    return "OPERATION_WRITE_SET_STORAGE_ENCLOSURE_SERIAL_NUMBER";
}

std::int32_t WriteSetStorageEnclosureSerialNumber::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetStorageEnclosureSerialNumber::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new SetStorageEnclosureSerialNumberFilter());
}

Common::shared_ptr<Core::Capability>
WriteSetStorageEnclosureSerialNumber::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> serial(new CapabilityClass(kSerial, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    Core::AttributePublisher::PublishAttribute(*serial, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", "12"));
    Core::AttributePublisher::PublishAttribute(*serial, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", "10"));
    // With no device or no serial attribute the instance is published with an empty string.
    const Common::string present = device && device->HasAttribute(kSerial) ? device->GetAttributeString(kSerial)
                                                                          : Common::string();
    serial->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(present, true, true)));
    root->AddChild(serial);
    return root;
}

Core::OperationReturn WriteSetStorageEnclosureSerialNumber::Visit(Schema::StorageEnclosure& enclosure)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kSerial)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kSerial, &result);
        return result;
    }
    Common::string number = GetArgumentString(kSerial);
    bool valid = number.length() >= kShortest && number.length() <= kLongest;
    // A wrong length skips the loop, and the first bad character ends it.
    for (std::size_t i = 0; valid && i < number.length(); ++i) {
        valid = LetterOrDigit(number[i]);
    }
    if (!valid) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kSerial, &result);
        return result;
    }
    // The enclosure keeps 10 or 12 characters: an 11th is followed by a blank.
    if (number.length() == kLongest - 1) {
        // Appended only after the check, because LetterOrDigit would refuse the blank.
        number += " ";
    }
    std::uint8_t characters[kLongest] = {};
    for (std::size_t i = 0; i < number.length(); ++i) {
        const char c = number[i];
        // Letters are stored in upper case, so 'b' becomes 'B'. The length check above keeps the
        // index inside the 12-byte array.
        characters[i] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }

    // The search starts at the parent because Visit holds only a reference to the enclosure, not a
    // shared pointer.
    Schema::StorageSystem* box = StorageSystemOf(FindStorageSystem(enclosure.GetParent()));
    if (box == nullptr) {
        // Nothing can carry the record: the number was not written.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return result;
    }
    ConcreteC5PassThroughDevice passThrough(box->ConcreteSCSIDevice::getHandle(), enclosure.GetPassThroughTarget());
    std::uint8_t record[kChassisSerialLength] = {};
    ReadChassisSerialNumber read(record);
    // The write sends the whole record, so without a good read the bytes around the number would
    // be overwritten with zeros; a failure ends the visit here.
    if (!SendCommandAndPublishStatus(read, passThrough, &result) || !result.Succeeded()) {
        return result;
    }
    // Clearing the full field removes the tail of a longer old number: a new one of 10 characters
    // fills bytes 2 to 11 and leaves 12 to 25 zero.
    std::memset(record + kNumberAt, 0, kNumberWidth);
    std::memcpy(record + kNumberAt, characters, number.length());
    WriteChassisSerialNumber write(record);
    SendCommandAndPublishStatus(write, passThrough, &result);
    // Read back once; what it answers is not used, and nothing goes after a failure.
    std::uint8_t after[kChassisSerialLength] = {};
    ReadChassisSerialNumber check(after);
    SendCommandAndPublishStatus(check, passThrough, &result);
    return result;
}

} // namespace Operations
