#include "core/operation/capability.h"

namespace Core {

namespace {
const char* const kRoot = "ATTR_NAME_CAPABILITY";
const char* const kClass = "ATTR_NAME_CAPABILITY_CLASS";
const char* const kInstance = "ATTR_NAME_CAPABILITY_INSTANCE";
} // namespace

CapabilitySubscriber::~CapabilitySubscriber() {}
CapabilityPublisher::~CapabilityPublisher() {}

Capability::Capability() : m_kind(kRoot) {}
Capability::Capability(const char* kind) : m_kind(kind) {}
Capability::~Capability() {}

void Capability::AddChild(Common::shared_ptr<Capability> child)
{
    if (!child) {
        return;
    }
    if (m_kind == kClass && child->m_kind == kInstance) {
        Common::string name = GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
        AttributeValue value = child->GetAttribute(kInstance);
        Common::string text = value.AsString();
        PublishAttribute(*child, AttributePair(name, value));
        child->RemoveAttribute(kInstance);
        CapabilityList::iterator it = m_children.begin();
        while (it != m_children.end()) {
            if ((*it)->HasAttributeValue(name, text)) {
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_children.push_back(child);
}

void Capability::RemoveChild(Common::shared_ptr<Capability> child)
{
    for (CapabilityList::iterator it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == child.get()) {
            m_children.erase(it);
            return;
        }
    }
}

CapabilityList::iterator Capability::ChildrenBegin() { return m_children.begin(); }
CapabilityList::iterator Capability::ChildrenEnd() { return m_children.end(); }
Common::string Capability::GetKind() const { return m_kind; }

CapabilityFinder::CapabilityFinder(Common::shared_ptr<Capability> start) : m_start(start) {}

CapabilityFinder::~CapabilityFinder()
{
    m_criteria.clear();
}

void CapabilityFinder::AddAttribute(const AttributePair& criterion)
{
    m_criteria.insert(criterion);
}

bool CapabilityFinder::Matches(Capability& node)
{
    std::size_t held = 0;
    for (AttributeMap::iterator it = m_criteria.begin(); it != m_criteria.end(); ++it) {
        if (node.HasAttribute(it->first) && node.GetAttributeString(it->first) == it->second.AsString()) {
            ++held;
        }
    }
    return held == m_criteria.size();
}

void CapabilityFinder::FindAll(CapabilityList& out)
{
    if (!m_start) {
        return;
    }
    for (CapabilityList::iterator it = m_start->ChildrenBegin(); it != m_start->ChildrenEnd(); ++it) {
        if (*it && Matches(**it)) {
            out.push_back(*it);
        }
    }
}

Common::shared_ptr<Capability> CapabilityFinder::Find()
{
    CapabilityList found;
    FindAll(found);
    if (found.empty()) {
        return Common::shared_ptr<Capability>();
    }
    return *found.begin();
}

} // namespace Core

CapabilityClass::CapabilityClass(const Core::AttributeValue& attributeName, const Core::AttributeValue& instanceType,
                                 const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                                 const Core::AttributeValue& instanceRange)
    : Core::Capability("ATTR_NAME_CAPABILITY_CLASS")
{
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", attributeName));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_INSTANCE_TYPE", instanceType));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_CARDINALITY", cardinality));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_ACTION", action));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_INSTANCE_RANGE", instanceRange));
}

CapabilityInstance::CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent)
    : Core::Capability("ATTR_NAME_CAPABILITY_INSTANCE")
{
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_CAPABILITY_INSTANCE", value));
    if (isCurrent) {
        PublishAttribute(*this, Core::AttributePair("ATTR_NAME_CURRENT_VALUE", "ATTR_VALUE_CURRENT_VALUE_TRUE"));
    }
    if (isDefault) {
        PublishAttribute(*this, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", "ATTR_VALUE_DEFAULT_VALUE_TRUE"));
    }
}
