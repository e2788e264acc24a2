/*
 * Builds device trees by hand and runs scripted operations on them. A Node accepts an operation
 * only when that operation is also a VisitorNode of the same tag, and then hands itself to its
 * Visit, which logs the call and runs the given behaviour. The filter an operation answers with
 * decides by node key, or for all devices, whether it is refused. The log and the hardware table
 * are static per tag, so tests that share a tag in one process also share their contents.
 */
#pragma once

// Small device and operation classes for hand-built trees. Each tag gives
// its own classes, and so its own process-wide operation lists.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/device/device.h"
#include "core/device/device_composite.h"
#include "core/device/self_reference.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_registry.h"

namespace TestTree {

inline std::string Text(const Common::string& s) { return std::string(s.c_str(), s.length()); }

template <int Tag>
class Node;

template <int Tag>
class VisitorNode {
public:
    virtual ~VisitorNode() {}
    virtual Core::OperationReturn Visit(Node<Tag>& node) = 0;
};

// A composite device identified by a key under its parent. The root form
// answers GetSelf from its own count, as the tree root does.
template <int Tag>
class Node : public Core::DeviceComposite, public DeviceOperationRegistry<Node<Tag>> {
public:
    explicit Node(const std::string& key, const std::string& type = "ATTR_VALUE_TYPE_TEST", bool root = false)
        : m_key(key), m_root(root), m_self(this)
    {
        AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type.c_str())));
    }
    // The self reference is bound to the new object instead of being copied; otherwise the GetSelf
    // of a copied root would answer the original.
    Node(const Node& other) : Core::DeviceComposite(other), DeviceOperationRegistry<Node<Tag>>(), m_key(other.m_key),
        m_root(other.m_root), m_self(this)
    {
    }

    // A root made on the heap and handed out through its own count.
    static Common::shared_ptr<Core::Device> MakeRoot(const std::string& key = "root")
    {
        // The raw pointer goes into no shared_ptr here: GetSelf of a root shares the count kept in
        // m_self, and a second count would delete the node twice.
        Node* root = new Node(key, "ATTR_VALUE_TYPE_TEST_ROOT", true);
        return root->GetSelf();
    }
    static Common::shared_ptr<Core::Device> Make(const std::string& key, const std::string& type = "ATTR_VALUE_TYPE_TEST")
    {
        return Common::shared_ptr<Core::Device>(new Node(key, type));
    }
    // Adopts a new child through AddDevice and answers the adopted child.
    static Common::shared_ptr<Core::Device> Add(const Common::shared_ptr<Core::Device>& parent, const std::string& key,
                                                const std::string& type = "ATTR_VALUE_TYPE_TEST")
    {
        Common::shared_ptr<Core::Device> child = Make(key, type);
        // The result is ignored, so the key must be new under this parent. With an equal child
        // present the parent merges and the returned device stays outside the tree.
        parent->AddDevice(child);
        return child;
    }

    void SetOwnMutex() { SetUseParentMutex(false); }
    void MarkDeleted(bool deleted) { SetDeleted(deleted); }
    std::string Key() const { return m_key; }

    bool Equals(Core::Device* other) override
    {
        // A null or a node of another tag fails the cast and is unequal. Type and position in the
        // tree do not count, so a fresh Make("ss") equals the ss already in a tree.
        Node* same = dynamic_cast<Node*>(other);
        return same != nullptr && same->m_key == m_key;
    }
    Common::shared_ptr<Core::Device> GetSelf() override
    {
        if (m_root)
            return m_self.template Share<Core::Device>();
        return Core::DeviceComposite::GetSelf();
    }
    Common::string BuildUniqueId() override
    {
        // The identifier is a path: ac below ss below root gives root/ss/ac, and a node without a
        // parent gives its bare key. It starts from the parent's identifier, so the parent has to
        // be linked first.
        Common::shared_ptr<Core::Device> parent = GetParent();
        std::string id = parent ? Text(parent->GetUniqueId()) + "/" + m_key : m_key;
        return Common::string(id.c_str());
    }
    Common::shared_ptr<Core::Device> Clone() override
    {
        Node* copy = new Node(*this);
        // A copied root needs the count of its own m_self, as in MakeRoot; any other copy is owned
        // by an ordinary shared_ptr.
        if (m_root)
            return copy->GetSelf();
        return Common::shared_ptr<Core::Device>(copy);
    }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override
    {
        // A cast across the operation's base classes: it gives null when the operation was made
        // for another tag or device type.
        VisitorNode<Tag>* mine = dynamic_cast<VisitorNode<Tag>*>(&visitor);
        if (mine == nullptr)
            return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
        return mine->Visit(*this);
    }

    // Throws std::bad_cast if the device is not a Node of this tag. The pointer must not be null.
    static Node& Of(const Common::shared_ptr<Core::Device>& device) { return dynamic_cast<Node&>(*device); }

private:
    std::string m_key;
    bool m_root;
    Core::SelfReference<Node> m_self;
};

// A device without children.
class Leaf : public Core::Device {
public:
    explicit Leaf(const std::string& key) : m_key(key) {}
    Leaf(const Leaf& other) : Core::Device(other), m_key(other.m_key) {}
    bool Equals(Core::Device* other) override
    {
        Leaf* same = dynamic_cast<Leaf*>(other);
        return same != nullptr && same->m_key == m_key;
    }
    Common::string BuildUniqueId() override { return Common::string(m_key.c_str()); }
    Common::shared_ptr<Core::Device> Clone() override { return Common::shared_ptr<Core::Device>(new Leaf(*this)); }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice&) override
    {
        return Core::OperationReturn("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }

private:
    std::string m_key;
};

// A filter that refuses with a fixed reason.
class RefuseFilter : public Core::Filter {
public:
    explicit RefuseFilter(const char* reason) : m_reason(reason) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override
    {
        Core::FilterReturn answer;
        answer.SetUnavailableReason(m_reason);
        return answer;
    }
    // Only the pointer is kept, so the text has to outlive the filter; a string literal does.
    const char* m_reason;
};

// What a test operation does when it visits a node.
template <int Tag>
using Behaviour = std::function<Core::OperationReturn(Node<Tag>&, Core::DeviceOperation&)>;

// ALLOW still honours the keys given to RefuseOn, REFUSE ignores them and refuses everywhere, and
// NO_FILTER_OBJECT answers a null filter pointer.
enum FilterMode { ALLOW, REFUSE, NO_FILTER_OBJECT };

template <int Tag>
class Operation : public Core::DeviceOperation, public VisitorNode<Tag> {
public:
    using Core::DeviceOperation::Visit;

    Operation(const std::string& name, std::int32_t kind, std::int32_t flags, Behaviour<Tag> behaviour = Behaviour<Tag>())
        : Core::DeviceOperation(flags), m_name(name), m_kind(kind), m_behaviour(behaviour)
    {
    }

    Common::string GetName() const override { return Common::string(m_name.c_str()); }
    std::int32_t GetKind() const override { return m_kind; }

    Core::OperationReturn Visit(Node<Tag>& node) override
    {
        // Logged before the behaviour runs, so visits started from inside it come after this
        // entry. READ on node a is written as READ@a.
        Log().push_back(m_name + "@" + node.Key());
        if (m_behaviour)
            return m_behaviour(node, *this);
        return Core::OperationReturn();
    }

    // Refuses on the devices whose key is listed.
    void RefuseOn(const std::string& key, const char* reason = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE")
    {
        // Keys add up over several calls, but there is one reason: the last call sets it for all
        // of them.
        m_refused.push_back(key);
        m_reason = reason;
    }
    void SetFilterMode(FilterMode mode) { m_mode = mode; }

    // Every visit of every operation of this tag, in order.
    static std::vector<std::string>& Log()
    {
        // Entries stay until a test clears them; nothing here empties the log between tests.
        static std::vector<std::string> log;
        return log;
    }

    static Common::shared_ptr<Core::DeviceOperation> Make(const std::string& name, std::int32_t kind, std::int32_t flags,
                                                          Behaviour<Tag> behaviour = Behaviour<Tag>())
    {
        return Common::shared_ptr<Core::DeviceOperation>(new Operation(name, kind, flags, behaviour));
    }

    // What discovery finds below each key.
    static std::map<std::string, std::vector<std::string>>& Hardware()
    {
        static std::map<std::string, std::vector<std::string>> hardware;
        return hardware;
    }

    // A discover operation that publishes the hardware below the node.
    static Common::shared_ptr<Core::DeviceOperation> Discoverer(const std::string& name = "OPERATION_DISCOVER_CHILDREN")
    {
        // The lambda captures nothing and reads the table at each run, so a test can change the
        // hardware between two discoveries. A key without an entry gets an empty list from
        // operator[] and publishes nothing.
        return Make(name, Core::DeviceOperation::KIND_DISCOVER, 7, [](Node<Tag>& node, Core::DeviceOperation&) {
            for (const std::string& key : Hardware()[node.Key()])
                node.AddDevice(Node<Tag>::Make(key));
            return Core::OperationReturn();
        });
    }

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override
    {
        if (m_mode == NO_FILTER_OBJECT)
            return Common::shared_ptr<Core::Filter>();
        if (m_mode == REFUSE)
            return Common::shared_ptr<Core::Filter>(new RefuseFilter(m_reason));
        // The filter gets a copy of the list, so keys added later reach only filters made after
        // that.
        return Common::shared_ptr<Core::Filter>(new KeyFilter(m_refused, m_reason));
    }

    class KeyFilter : public Core::Filter {
    public:
        KeyFilter(const std::vector<std::string>& refused, const char* reason) : m_refused(refused), m_reason(reason) {}

    private:
        Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
        {
            Core::FilterReturn answer;
            // A device that is no Node of this tag gives null and is never refused here.
            Node<Tag>* node = dynamic_cast<Node<Tag>*>(device.get());
            for (const std::string& key : m_refused)
                if (node != nullptr && node->Key() == key)
                    answer.SetUnavailableReason(m_reason);
            return answer;
        }
        std::vector<std::string> m_refused;
        const char* m_reason;
    };

    std::string m_name;
    std::int32_t m_kind;
    Behaviour<Tag> m_behaviour;
    std::vector<std::string> m_refused;
    const char* m_reason = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
    FilterMode m_mode = ALLOW;
};

template <int Tag>
Operation<Tag>& OperationOf(const Common::shared_ptr<Core::DeviceOperation>& operation)
{
    return dynamic_cast<Operation<Tag>&>(*operation);
}

inline std::vector<std::string> Names(Core::Device& device)
{
    std::vector<std::string> names;
    for (Core::OperationList::iterator it = device.OperationsBegin(); it != device.OperationsEnd(); ++it)
        names.push_back(Text((*it)->Name()));
    return names;
}

// Answers whole identifiers, not bare keys: child other of root comes out as root/other.
inline std::vector<std::string> ChildKeys(Core::Device& device)
{
    std::vector<std::string> keys;
    for (Core::DeviceList::iterator it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it)
        keys.push_back(Text((*it)->GetUniqueId()));
    return keys;
}

} // namespace TestTree
