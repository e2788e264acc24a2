/*
 * Implements the mirror and parity groups of a logical drive as two parallel device types. Each
 * constructor publishes a type and a group number as attributes, and both Equals and the unique id
 * read the number back from there. The member drive list is the only field, and rediscovery
 * replaces it without touching identity. Changing an attribute name or its text therefore changes
 * how groups are matched.
 */
#include "schema/array/mirror_group.h"

namespace Schema {

namespace {
const char* const kType = "ATTR_NAME_TYPE";
const char* const kMirrorNumber = "ATTR_NAME_MIRROR_GROUP_NUMBER";
const char* const kParityNumber = "ATTR_NAME_PARITY_GROUP_NUMBER";

void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Same type attribute and the same group number text on both sides.
bool SameGroup(Core::Device& self, Core::Device* other, const char* type, const char* numberName)
{
    // The null test must come first, and both HasAttribute tests keep two groups that lack a
    // number from matching on whatever text a missing attribute gives. The parent is not compared,
    // so mirror group 1 of two different logical drives counts as the same group here.
    return other != nullptr && other->HasAttributeValue(kType, type) && self.HasAttribute(numberName) &&
           other->HasAttribute(numberName) && other->GetAttributeString(numberName) == self.GetAttributeString(numberName);
}
} // namespace

VisitorMirrorGroup::~VisitorMirrorGroup() {}
VisitorParityGroup::~VisitorParityGroup() {}

// ---- MirrorGroup -------------------------------------------------------------

MirrorGroup::MirrorGroup(std::uint8_t number, const GroupDriveList& drives) : m_drives(drives)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_MIRROR_GROUP");
    // Must be published under the name that Equals and BuildUniqueId read, since no field holds
    // the number.
    Publish(*this, kMirrorNumber, DecimalText(number));
}

MirrorGroup::MirrorGroup(const MirrorGroup& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, MirrorGroup>(other),
      DeviceOperationRegistry<MirrorGroup>(), Common::LocalStaticAllocator<MirrorGroup, 1, 8>(),
      m_drives(other.m_drives)
{
}

MirrorGroup::~MirrorGroup() {}

bool MirrorGroup::Equals(Core::Device* other)
{
    return SameGroup(*this, other, "ATTR_VALUE_TYPE_MIRROR_GROUP", kMirrorNumber);
}

void MirrorGroup::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    // A null pointer or a device of another type gives null here and leaves the drive list as it
    // was.
    MirrorGroup* fresh = dynamic_cast<MirrorGroup*>(rediscovered.get());
    if (fresh != nullptr && fresh != this) {
        m_drives = fresh->m_drives;
    }
}

Common::string MirrorGroup::BuildUniqueId()
{
    // The parent path separates groups that share a number under different parents; group 1 adds
    // ",MG:1".
    return ParentPath(*this) + ",MG:" + GetAttributeString(kMirrorNumber);
}

Core::OperationReturn MirrorGroup::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorMirrorGroup>(*this, visitor);
}

// ---- ParityGroup -------------------------------------------------------------

ParityGroup::ParityGroup(std::uint8_t number, const GroupDriveList& drives) : m_drives(drives)
{
    Publish(*this, kType, "ATTR_VALUE_TYPE_PARITY_GROUP");
    // Parity groups use their own attribute name, so their numbers are never compared with those
    // of mirror groups.
    Publish(*this, kParityNumber, DecimalText(number));
}

ParityGroup::ParityGroup(const ParityGroup& other)
    : Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, ParityGroup>(other),
      DeviceOperationRegistry<ParityGroup>(), Common::LocalStaticAllocator<ParityGroup, 1, 8>(),
      m_drives(other.m_drives)
{
}

ParityGroup::~ParityGroup() {}

bool ParityGroup::Equals(Core::Device* other)
{
    return SameGroup(*this, other, "ATTR_VALUE_TYPE_PARITY_GROUP", kParityNumber);
}

void ParityGroup::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    ParityGroup* fresh = dynamic_cast<ParityGroup*>(rediscovered.get());
    if (fresh != nullptr && fresh != this) {
        m_drives = fresh->m_drives;
    }
}

Common::string ParityGroup::BuildUniqueId()
{
    // The ",PG:" tag keeps parity group 1 apart from mirror group 1 under the same parent.
    return ParentPath(*this) + ",PG:" + GetAttributeString(kParityNumber);
}

Core::OperationReturn ParityGroup::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorParityGroup>(*this, visitor);
}

} // namespace Schema
