/*
 * Implements three device classes for the device tree: host bus adapters, controllers identified
 * by a key given to them, and initiators. Each constructor publishes a type attribute, and each
 * class builds a prefixed unique id and passes operations on through the visitor interface of its
 * own class. They differ in where identity comes from: adapters and initiators derive it from
 * their attributes, so those must be published before the id is built, while NonKestrelController
 * keeps it in a member.
 */
#include "schema/adapter/host_bus_adapter.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kInitiatorId = "ATTR_NAME_INITIATOR_ID";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// The adapter's name after "HBA:": the first of its identifying forms that
// its attributes give.
Common::string AdapterKey(Core::Device& adapter)
{
    // The order sets the priority, and changing it would change the ids of adapters that have more
    // than one of these forms.
    if (adapter.HasAttribute("ATTR_NAME_WWN_PORT")) {
        return adapter.GetAttributeString("ATTR_NAME_WWN_PORT");
    }
    // Both attributes are needed, otherwise the next form is tried. Slot 3 with access id A gives
    // "3_A".
    if (adapter.HasAttribute("ATTR_NAME_ACCESS_ID") && adapter.HasAttribute("ATTR_NAME_SLOT")) {
        return adapter.GetAttributeString("ATTR_NAME_SLOT") + "_" + adapter.GetAttributeString("ATTR_NAME_ACCESS_ID");
    }
    if (adapter.HasAttribute("ATTR_NAME_SAS_ADDRESS")) {
        Common::list<Core::AttributeValue> addresses = adapter.GetAttribute("ATTR_NAME_SAS_ADDRESS").ToList();
        // The first address stands for the adapter. An empty list gives an empty key, and the PCI
        // location is not tried after it.
        return addresses.empty() ? Common::string() : addresses.begin()->AsString();
    }
    // Last resort: the PCI location. Domain 0, bus 3, device 0 and function 1 give "0_3_0_1".
    // Parts that are absent are left out together with their underscore, so without a domain the
    // result is "3_0_1".
    Common::string key;
    static const char* const separated[] = {"ATTR_NAME_PCI_DOMAIN", "ATTR_NAME_PCI_BUS", "ATTR_NAME_PCI_DEVICE"};
    for (const char* name : separated) {
        if (adapter.HasAttribute(name)) {
            key += adapter.GetAttributeString(name) + "_";
        }
    }
    if (adapter.HasAttribute("ATTR_NAME_PCI_FUNCTION")) {
        key += adapter.GetAttributeString("ATTR_NAME_PCI_FUNCTION");
    }
    return key;
}
} // namespace

VisitorHostBusAdapter::~VisitorHostBusAdapter() {}
VisitorNonKestrelController::~VisitorNonKestrelController() {}
VisitorInitiator::~VisitorInitiator() {}

// ---- HostBusAdapter ----------------------------------------------------------

HostBusAdapter::HostBusAdapter(DexmoHandle handle) : ConcreteSCSIDevice(handle)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_HBA");
}

// The registry and allocator bases are default-constructed, so a copy takes nothing from the other
// object's share of them.
HostBusAdapter::HostBusAdapter(const HostBusAdapter& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, HostBusAdapter>(other),
      ConcreteSCSIDevice(other), DeviceOperationRegistry<HostBusAdapter>(),
      Common::LocalStaticAllocator<HostBusAdapter, 1, 8>()
{
}

HostBusAdapter::~HostBusAdapter() {}

bool HostBusAdapter::Equals(Core::Device* other)
{
    // The cast yields null for a null pointer or another class, and both compare unequal.
    HostBusAdapter* adapter = dynamic_cast<HostBusAdapter*>(other);
    return adapter != nullptr && adapter->GetUniqueId() == GetUniqueId();
}

Common::string HostBusAdapter::BuildUniqueId()
{
    return Common::string("HBA:") + AdapterKey(*this);
}

Core::OperationReturn HostBusAdapter::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorHostBusAdapter>(*this, visitor);
}

// ---- NonKestrelController ----------------------------------------------------

NonKestrelController::NonKestrelController(DexmoHandle handle, const Common::string& key)
    : ConcreteDXDevice(handle), ConcreteSCSIDevice(handle), m_key(key)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_NON_KESTREL_CONTROLLER");
}

NonKestrelController::NonKestrelController(const NonKestrelController& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, NonKestrelController>(other),
      ConcreteDXDevice(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<NonKestrelController>(),
      Common::LocalStaticAllocator<NonKestrelController, 3, 8>(), m_key(other.m_key)
{
}

NonKestrelController::~NonKestrelController() {}

bool NonKestrelController::Equals(Core::Device* other)
{
    NonKestrelController* controller = dynamic_cast<NonKestrelController*>(other);
    // Equality rests on the key alone, so two objects with the same key are equal whatever their
    // attributes say.
    return controller != nullptr && controller->m_key == m_key;
}

// Takes nothing from the device passed in; it only drops the current attributes. Identity survives
// this because Equals and BuildUniqueId use m_key, which is not an attribute.
void NonKestrelController::UpdateFrom(Common::shared_ptr<Core::Device>)
{
    ClearAttributes();
}

Common::string NonKestrelController::BuildUniqueId()
{
    return Common::string("NONKLC:") + m_key;
}

Core::OperationReturn NonKestrelController::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorNonKestrelController>(*this, visitor);
}

// ---- Initiator ---------------------------------------------------------------

Initiator::Initiator(const Common::string& identifier)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_INITIATOR");
    Publish(*this, kInitiatorId, identifier);
}

// Both forwarding bases and the registry start out fresh in the copy; only the CloneableInherit
// base receives the other object.
Initiator::Initiator(const Initiator& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, Initiator>(other), BMICForwardDevice(),
      SCSIForwardDevice(), DeviceOperationRegistry<Initiator>(), Common::LocalStaticAllocator<Initiator, 1, 8>()
{
}

Initiator::~Initiator() {}

bool Initiator::Equals(Core::Device* other)
{
    // Attributes only: the other object's class is not looked at.
    return other != nullptr && other->HasAttributeValue(kType, "ATTR_VALUE_TYPE_INITIATOR") &&
           HasAttribute(kInitiatorId) && other->HasAttribute(kInitiatorId) &&
           other->GetAttributeString(kInitiatorId) == GetAttributeString(kInitiatorId);
}

Common::string Initiator::BuildUniqueId()
{
    // The path comes first so that the same identifier in two domains yields two ids. Identifier A
    // gives the path followed by ",I:A".
    return DomainPath(*this) + ",I:" + GetAttributeString(kInitiatorId);
}

Core::OperationReturn Initiator::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorInitiator>(*this, visitor);
}

} // namespace Schema
