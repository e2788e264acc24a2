#pragma once

#include "common/allocator.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"

namespace Core {

class Capability;
typedef Common::list<Common::shared_ptr<Capability>> CapabilityList;

class CapabilitySubscriber {
public:
    virtual ~CapabilitySubscriber();
    virtual void AddChild(Common::shared_ptr<Capability> child) = 0;
    virtual void RemoveChild(Common::shared_ptr<Capability> child) = 0;
};

class CapabilityPublisher {
public:
    virtual ~CapabilityPublisher();
};

// A node of the tree that describes the arguments an operation accepts: the
// root, an argument (class) or an allowed value (instance).
class Capability : public AttributePublisher,
                   public AttributeSource,
                   public CapabilitySubscriber,
                   public Common::LocalStaticAllocator<Capability, 10000, 8> {
public:
    Capability();
    ~Capability() override;

    // A class renames an added instance's value to its argument name and
    // keeps each value once, the newest last.
    void AddChild(Common::shared_ptr<Capability> child) override;
    void RemoveChild(Common::shared_ptr<Capability> child) override;

    CapabilityList::iterator ChildrenBegin();
    CapabilityList::iterator ChildrenEnd();
    Common::string GetKind() const;

protected:
    explicit Capability(const Common::string& kind);

private:
    Common::string m_kind;
    CapabilityList m_children;
};

// Searches the direct children of one capability node by attribute texts.
class CapabilityFinder {
public:
    explicit CapabilityFinder(Common::shared_ptr<Capability> start);
    ~CapabilityFinder();

    void AddAttribute(const AttributePair& criterion);
    Common::shared_ptr<Capability> Find();
    void FindAll(CapabilityList& out);

private:
    bool Matches(Capability& node);

    Common::shared_ptr<Capability> m_start;
    AttributeMap m_criteria;
};

} // namespace Core

class CapabilityClass : public Core::Capability {
public:
    CapabilityClass(const Core::AttributeValue& attributeName, const Core::AttributeValue& instanceType,
                    const Core::AttributeValue& cardinality, const Core::AttributeValue& action,
                    const Core::AttributeValue& instanceRange);
};

class CapabilityInstance : public Core::Capability {
public:
    CapabilityInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent);
};
