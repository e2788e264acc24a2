/*
 * Builds and searches the tree that tells which arguments an operation accepts and which values
 * each may take. The levels alternate: a root holds classes, a class holds instances, and an
 * instance may hold further classes that apply once its value is chosen. An instance carries its
 * value under a general name until AddChild hangs it under a class, which moves the value to the
 * class's argument name; CapabilityFinder can then find it by that name and text. The class must
 * have its argument name before instances are added, which its constructor sees to.
 */
#include "core/operation/capability.h"

namespace Core {

namespace {
// The names and values every node publishes, made once for the process: a
// capability tree is built anew each time an operation is asked for, and a
// copy of a kept string or value costs no allocation.
struct Vocabulary {
    Common::string root{"ATTR_NAME_CAPABILITY"};
    Common::string klass{"ATTR_NAME_CAPABILITY_CLASS"};
    Common::string instance{"ATTR_NAME_CAPABILITY_INSTANCE"};
    Common::string attributeName{"ATTR_NAME_ATTRIBUTE_NAME"};
    Common::string instanceType{"ATTR_NAME_INSTANCE_TYPE"};
    Common::string cardinality{"ATTR_NAME_CARDINALITY"};
    Common::string action{"ATTR_NAME_ACTION"};
    Common::string instanceRange{"ATTR_NAME_INSTANCE_RANGE"};
    Common::string currentValue{"ATTR_NAME_CURRENT_VALUE"};
    Common::string defaultValue{"ATTR_NAME_DEFAULT_VALUE"};
    Core::AttributeValue currentTrue{Common::string("ATTR_VALUE_CURRENT_VALUE_TRUE")};
    Core::AttributeValue defaultTrue{Common::string("ATTR_VALUE_DEFAULT_VALUE_TRUE")};
};

// Never destroyed: nodes held by statics may outlive every other static.
const Vocabulary& Names()
{
    static const Vocabulary* const kept = new Vocabulary;
    return *kept;
}
} // namespace

CapabilitySubscriber::~CapabilitySubscriber() {}
CapabilityPublisher::~CapabilityPublisher() {}

Capability::Capability() : m_kind(Names().root) {}
Capability::Capability(const Common::string& kind) : m_kind(kind) {}
Capability::~Capability() {}

void Capability::AddChild(Common::shared_ptr<Capability> child)
{
    if (!child) {
        return;
    }
    const Vocabulary& names = Names();
    // Only a class taking an instance renames and weeds out. Other pairings, such as a root taking
    // a class or an instance taking a nested class, go straight to the append.
    if (m_kind == names.klass && child->m_kind == names.instance) {
        Common::string name = GetAttributeString(names.attributeName);
        AttributeValue value = child->GetAttribute(names.instance);
        Common::string text = value.AsString();
        PublishAttribute(*child, AttributePair(name, value));
        child->RemoveAttribute(names.instance);
        // The sweep runs before the append so that it cannot take out the new entry. Adding A, B
        // and then A again leaves B, A, and the default and current marks of the later A are the
        // ones that count.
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

// Compares by object, not by value: a different node with the same attributes stays. The loop ends
// at the erase because the iterator is no longer valid after it.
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
    // Every criterion must hold, so with none added 0 equals 0 and each child matches. Presence is
    // tested apart from the text, so an attribute the node lacks never counts, even against an
    // empty criterion.
    std::size_t held = 0;
    for (AttributeMap::iterator it = m_criteria.begin(); it != m_criteria.end(); ++it) {
        if (node.HasAttribute(it->first) && node.GetAttributeString(it->first) == it->second.AsString()) {
            ++held;
        }
    }
    return held == m_criteria.size();
}

// Appends to `out` in child order without clearing what it already holds; a null start adds
// nothing.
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

// Gives the first match in child order, or null when there is none, which the argument check of
// DeviceOperation reads as a value not offered.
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
    : Core::Capability(Core::Names().klass)
{
    const Core::Vocabulary& names = Core::Names();
    PublishAttribute(*this, Core::AttributePair(names.attributeName, attributeName));
    PublishAttribute(*this, Core::AttributePair(names.instanceType, instanceType));
    PublishAttribute(*this, Core::AttributePair(names.cardinality, cardinality));
    PublishAttribute(*this, Core::AttributePair(names.action, action));
    PublishAttribute(*this, Core::AttributePair(names.instanceRange, instanceRange));
}

CapabilityInstance::CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent)
    : Core::Capability(Core::Names().instance)
{
    const Core::Vocabulary& names = Core::Names();
    PublishAttribute(*this, Core::AttributePair(names.instance, value));
    // A false flag publishes nothing, so a reader tests for the TRUE text and not for a false one.
    // The default mark is what lets ValidateArguments fill in an argument the caller left out.
    if (isCurrent) {
        PublishAttribute(*this, Core::AttributePair(names.currentValue, names.currentTrue));
    }
    if (isDefault) {
        PublishAttribute(*this, Core::AttributePair(names.defaultValue, names.defaultTrue));
    }
}
