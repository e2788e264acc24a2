/*
 * Builds the nodes for enclosures, drive cages, expanders, enclosure processors and phys, and
 * gives them their identity. Constructors publish the type and some identifying attributes; Equals
 * matches nodes by key, number, address or position, and BuildUniqueId puts a short tag and that
 * identity behind a domain or parent path. StorageEnclosure and DriveCage also take over the
 * members of a rediscovered node in UpdateFrom. Expanders, and processors reached by pass-through,
 * derive their device index from their address, while the processor capability tests compare
 * product and firmware attributes with fixed lists and bounds.
 */
#include "schema/enclosure/enclosure_devices.h"

#include "schema/catalogue/hardware_ids.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// The leading decimal number of a revision text ("3.10", "2"), 0 when the
// text does not start with one; held in single precision as the bounds are.
// Read digit by digit: the decimal point is a dot whatever the locale.
float RevisionNumber(const Common::string& text)
{
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') {
        ++s;
    }
    double sign = 1.0;
    if (*s == '+' || *s == '-') {
        sign = *s == '-' ? -1.0 : 1.0;
        ++s;
    }
    double value = 0.0;
    while (*s >= '0' && *s <= '9') {
        // Digits gather in double precision, and the first character that fits neither digits nor
        // a single dot ends the read: "3.1.7" gives 3.1 and "2b" gives 2.
        value = value * 10.0 + (*s++ - '0');
    }
    if (*s == '.') {
        ++s;
        double scale = 0.1;
        while (*s >= '0' && *s <= '9') {
            // The digits after the dot are a decimal fraction, not a separate minor number. "3.10"
            // is 3 + 0.1 + 0 = 3.1, which ranks below "3.2".
            value += (*s++ - '0') * scale;
            scale /= 10.0;
        }
    }
    // Narrowing to float puts the text "3.1" on the same value as the bound 3.1f, so a revision
    // equal to its bound passes a >= test.
    return static_cast<float>(sign * value);
}

// N is deduced from the product list, so lists of different lengths can be passed without a count.
// The product must match an entry exactly; one that is not listed is not capable at any revision.
template <std::size_t N>
bool SepCapable(Core::Device& sep, const char* const (&products)[N], float bound)
{
    // The SEP constructors publish neither attribute themselves, so both have to be put on the
    // node before a capability test can answer true.
    if (!sep.HasAttribute("ATTR_NAME_PRODUCT_ID") || !sep.HasAttribute("ATTR_NAME_FIRMWARE_REVISION")) {
        return false;
    }
    const float revision = RevisionNumber(sep.GetAttributeString("ATTR_NAME_FIRMWARE_REVISION"));
    const Common::string product = sep.GetAttributeString("ATTR_NAME_PRODUCT_ID");
    for (const char* entry : products) {
        if (product == entry) {
            return revision >= bound;
        }
    }
    return false;
}
} // namespace

VisitorStorageEnclosure::~VisitorStorageEnclosure() {}
VisitorDriveCage::~VisitorDriveCage() {}
VisitorExpander::~VisitorExpander() {}
VisitorSEP::~VisitorSEP() {}
VisitorPhy::~VisitorPhy() {}

std::uint16_t PassThruDeviceIndex(const PassThroughAddress& address)
{
    // Only the low six bits of byte 7 count. With byte 7 at 0x41 and byte 6 at 5 the result is 1 *
    // 256 + 5 - 256 = 5. With byte 7 at 0 and byte 6 at 5 the int result is -251, which the cast
    // turns into 65285.
    return static_cast<std::uint16_t>((address[7] & 0x3F) * 256 + address[6] - 256);
}

// ---- SEP ---------------------------------------------------------------------

SEP::SEP(const PassThroughTarget& target) : ConcretePassThruDevice(target), m_deviceNumber(kNoDeviceNumber)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_SEP");
    // The index needs the address base and m_deviceNumber, both of which are set before the
    // constructor body runs.
    Publish(*this, "ATTR_NAME_DEVICE_NUMBER", DecimalText(GetDeviceIndex()));
}

// The number must not be kNoDeviceNumber, since Equals takes that value to mean a processor known
// by its address.
SEP::SEP(std::uint16_t deviceNumber) : ConcretePassThruDevice(), m_deviceNumber(deviceNumber)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_SEP");
    Publish(*this, "ATTR_NAME_DEVICE_NUMBER", DecimalText(GetDeviceIndex()));
}

SEP::SEP(const SEP& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, SEP>(other),
      BMICForwardDevice(), ConcretePassThruDevice(other), DeviceOperationRegistry<SEP>(),
      Common::LocalStaticAllocator<SEP, 1, 8>(), m_deviceNumber(other.m_deviceNumber)
{
}

SEP::~SEP() {}

std::uint16_t SEP::GetDeviceIndex() const
{
    return getAddress().first == nullptr ? m_deviceNumber : PassThruDeviceIndex(getAddress().second);
}

bool SEP::SupportsZoning()
{
    // For a listed product, "3.10" passes and "3.09" does not.
    return SepCapable(*this, HardwareIds::SepZoningProducts, 3.1f);
}

bool SEP::SupportsConfigurationMode()
{
    return SepCapable(*this, HardwareIds::SepConfigurationModeProducts, 2.0f);
}

bool SEP::Equals(Core::Device* other)
{
    SEP* sep = dynamic_cast<SEP*>(other);
    if (sep == nullptr) {
        return false;
    }
    // The form of this node, not of the other, chooses the test. A node built from an address
    // compares whole addresses; one built from number 5 matches a processor whose stored number is
    // 5 or whose address decodes to 5.
    if (m_deviceNumber == kNoDeviceNumber) {
        return getAddress().second == sep->getAddress().second;
    }
    return m_deviceNumber == sep->GetDeviceIndex();
}

Common::string SEP::BuildUniqueId()
{
    // The index is used for both forms, so a processor with number 5 and one whose address decodes
    // to 5 get the same ",S:5" ending.
    return DomainPath(*this) + ",S:" + DecimalText(GetDeviceIndex());
}

Core::OperationReturn SEP::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorSEP>(*this, visitor);
}

// ---- StorageEnclosure ----------------------------------------------------------

StorageEnclosure::StorageEnclosure(std::uint8_t box, const Common::string& serialNumber, const Common::string& key,
                                   std::uint8_t passThroughTarget)
    : m_key(key), m_passThroughTarget(passThroughTarget)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_STORAGE_ENCLOSURE");
    // The box and the serial number live only in these attributes; the node has no members for
    // them.
    Publish(*this, "ATTR_NAME_BOX", DecimalText(box));
    Publish(*this, "ATTR_NAME_SERIAL_NUMBER", serialNumber);
}

StorageEnclosure::StorageEnclosure(const StorageEnclosure& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, StorageEnclosure>(other),
      BMICForwardDevice(), DeviceOperationRegistry<StorageEnclosure>(),
      Common::LocalStaticAllocator<StorageEnclosure, 9, 8>(), m_key(other.m_key), m_busBoxes(other.m_busBoxes),
      m_passThroughTarget(other.m_passThroughTarget), m_processor(other.m_processor)
{
}

StorageEnclosure::~StorageEnclosure() {}

void StorageEnclosure::AddBusBox(const BusBox& busBox)
{
    // Pairs are appended in the order of the calls, and a pair added twice is kept twice.
    m_busBoxes.push_back(busBox);
}

void StorageEnclosure::SetProcessor(const Common::shared_ptr<SEP>& processor)
{
    m_processor = processor;
}

// Only the key is compared; box, serial number and bus boxes play no part.
bool StorageEnclosure::Equals(Core::Device* other)
{
    StorageEnclosure* enclosure = dynamic_cast<StorageEnclosure*>(other);
    return enclosure != nullptr && enclosure->m_key == m_key;
}

void StorageEnclosure::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    StorageEnclosure* fresh = dynamic_cast<StorageEnclosure*>(rediscovered.get());
    // A null pointer, a node of another class or this very node leaves everything as it was.
    if (fresh == nullptr || fresh == this) {
        return;
    }
    // The key changes too, so Equals and the unique id follow the fresh node from here on. The bus
    // box list is replaced, not merged, and attributes are not touched here.
    m_key = fresh->m_key;
    m_busBoxes = fresh->m_busBoxes;
    m_passThroughTarget = fresh->m_passThroughTarget;
    m_processor = fresh->m_processor;
}

Common::string StorageEnclosure::BuildUniqueId()
{
    return DomainPath(*this) + ",SE:" + m_key;
}

Core::OperationReturn StorageEnclosure::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorStorageEnclosure>(*this, visitor);
}

// ---- DriveCage -------------------------------------------------------------------

DriveCage::DriveCage(std::uint8_t bus, std::uint8_t box, const Common::string& portName, const DriveMap& driveMap)
    : m_bus(bus), m_box(box), m_portName(portName)
{
    // The argument is a plain DriveMap, so only that part of m_driveMap is assigned; whatever
    // PhysicalDriveMap adds keeps its default state.
    static_cast<DriveMap&>(m_driveMap) = driveMap;
    Publish(*this, kType, "ATTR_VALUE_TYPE_DRIVE_CAGE");
    Publish(*this, "ATTR_NAME_PORT", portName);
}

DriveCage::DriveCage(const DriveCage& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, DriveCage>(other),
      BMICForwardDevice(), DeviceOperationRegistry<DriveCage>(), Common::LocalStaticAllocator<DriveCage, 9, 8>(),
      m_bus(other.m_bus), m_box(other.m_box), m_portName(other.m_portName), m_driveMap(other.m_driveMap)
{
}

DriveCage::~DriveCage() {}

bool DriveCage::Equals(Core::Device* other)
{
    DriveCage* cage = dynamic_cast<DriveCage*>(other);
    // Bus, box and port name must agree together. The drive map is left out, so a change of drives
    // does not make it another cage.
    return cage != nullptr && cage->m_bus == m_bus && cage->m_box == m_box && cage->m_portName == m_portName;
}

void DriveCage::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    DriveCage* fresh = dynamic_cast<DriveCage*>(rediscovered.get());
    if (fresh == nullptr || fresh == this) {
        return;
    }
    m_bus = fresh->m_bus;
    m_box = fresh->m_box;
    m_portName = fresh->m_portName;
    // Here the complete PhysicalDriveMap is taken over, not just the DriveMap part that the
    // constructor fills.
    m_driveMap = fresh->m_driveMap;
}

Common::string DriveCage::BuildUniqueId()
{
    // The three parts follow each other without a separator: bus 1, box 2 and port "1I" end in
    // ",DC:121I".
    return DomainPath(*this) + ",DC:" + DecimalText(m_bus) + DecimalText(m_box) + m_portName;
}

Core::OperationReturn DriveCage::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorDriveCage>(*this, visitor);
}

// ---- Expander ----------------------------------------------------------------------

Expander::Expander(const PassThroughTarget& target) : ConcretePassThruDevice(target)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_EXPANDER");
    Publish(*this, "ATTR_NAME_DEVICE_NUMBER", DecimalText(GetDeviceIndex()));
}

Expander::Expander(const Expander& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Expander>(other),
      BMICForwardDevice(), ConcretePassThruDevice(other), DeviceOperationRegistry<Expander>(),
      Common::LocalStaticAllocator<Expander, 1, 8>()
{
}

Expander::~Expander() {}

bool Expander::Equals(Core::Device* other)
{
    Expander* expander = dynamic_cast<Expander*>(other);
    // Addresses are compared, not handles, so an expander found again through another handle still
    // matches.
    return expander != nullptr && getAddress().second == expander->getAddress().second;
}

Common::string Expander::BuildUniqueId()
{
    return DomainPath(*this) + ",E:" + DecimalText(GetDeviceIndex());
}

Core::OperationReturn Expander::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorExpander>(*this, visitor);
}

// ---- Phy -------------------------------------------------------------------------------

Phy::Phy(std::uint16_t number) : m_number(number)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_PHY");
    // The number is handed over as an unsigned short, not as DecimalText like the device numbers
    // above, so the overload chosen by this type decides how the attribute holds it.
    const unsigned short value = number;
    Core::AttributePublisher::PublishAttribute(*this,
                                               Core::AttributePair("ATTR_NAME_PHY_NUMBER", Core::AttributeValue(value)));
}

Phy::Phy(const Phy& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, Phy>(other), BMICForwardDevice(),
      DeviceOperationRegistry<Phy>(), Common::LocalStaticAllocator<Phy, 1, 8>(), m_number(other.m_number)
{
}

Phy::~Phy() {}

bool Phy::Equals(Core::Device* other)
{
    Phy* phy = dynamic_cast<Phy*>(other);
    // Phy numbers repeat from one parent to the next, so a match means the same phy only among the
    // children of one device.
    return phy != nullptr && phy->m_number == m_number;
}

Common::string Phy::BuildUniqueId()
{
    // The parent's path goes in front rather than the domain path, which keeps phy 3 of two
    // expanders apart.
    return ParentPath(*this) + ",PY:" + DecimalText(m_number);
}

Core::OperationReturn Phy::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorPhy>(*this, visitor);
}

} // namespace Schema
