/*
 * Carries the arguments of an operation to a device and checks them against the capability tree
 * the operation gives for that device. ValidateArguments walks the tree, fills in defaults and
 * returns a verdict; Visit hands the operation to the device. The argument list is the shared
 * state: the walk adds to the same list it reads, so what one class adds is seen by the classes
 * after it. Derived operations supply the name, the kind and, where they need them, their own tree
 * and filter.
 */
#include "core/operation/device_operation.h"

#include "core/device/device.h"

namespace Core {

VisitorDevice::~VisitorDevice() {}

OperationReturn VisitorDevice::Visit(Device& device)
{
    return device.AcceptOperation(*this);
}

EnumerationContext::EnumerationContext(std::int32_t phase) : m_phase(phase) {}

void EnumerationContext::SetPhase(std::int32_t phase) { m_phase = phase; }
std::int32_t EnumerationContext::GetPhase() const { return m_phase; }
bool EnumerationContext::IsSecondPhase() const { return m_phase == 2; }

void EnumerationContext::SetValue(const Common::string& key, const Common::string& value)
{
    m_values[key] = value;
}

// A key never set reads the same as a key set to empty text; HasValue tells the two apart.
Common::string EnumerationContext::GetValue(const Common::string& key) const
{
    Common::map<Common::string, Common::string>::iterator it = m_values.find(key);
    return it == m_values.end() ? Common::string() : it->second;
}

bool EnumerationContext::HasValue(const Common::string& key) const
{
    return m_values.find(key) != m_values.end();
}

// One object for the whole process, starting in phase 1: a phase or value set through it is seen
// by every operation that has no context of its own.
Common::shared_ptr<EnumerationContext> DefaultEnumerationContext()
{
    static Common::shared_ptr<EnumerationContext> context(new EnumerationContext(1));
    return context;
}

namespace {
// Made before main, as the process-wide objects are.
const bool kDefaultContextMade = (DefaultEnumerationContext(), true);

const char* const kDefaultValue = "ATTR_NAME_DEFAULT_VALUE";
const char* const kDefaultTrue = "ATTR_VALUE_DEFAULT_VALUE_TRUE";

bool IsDefaultInstance(Capability& node)
{
    return node.HasAttributeValue(kDefaultValue, kDefaultTrue);
}
} // namespace

DeviceOperation::DeviceOperation(std::int32_t enumerationFlags) : m_enumerationFlags(enumerationFlags)
{
    (void)kDefaultContextMade;
}

// The destructor is pure virtual, which keeps the class abstract, yet it needs this body because
// every derived destructor calls it.
DeviceOperation::~DeviceOperation()
{
    m_arguments.clear();
}

// A root without children: the walk finds no class to check, so an operation that keeps this tree
// gets verdict 0 whatever its arguments.
Common::shared_ptr<Capability> DeviceOperation::GetCapability(Common::shared_ptr<Device>)
{
    return Common::shared_ptr<Capability>(new Capability());
}

// Makes a new filter at each call. The pointer is null when the pool is full, so the result should
// go through ApplyFilter, which answers unavailable in that case.
Common::shared_ptr<Core::Filter> DeviceOperation::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new NullFilter());
}

Common::string DeviceOperation::Name() const { return GetName(); }
std::int32_t DeviceOperation::Kind() const { return GetKind(); }
Common::shared_ptr<Core::Filter> DeviceOperation::Filter() const { return pFilterImpl(); }
std::int32_t DeviceOperation::GetEnumerationFlags() const { return m_enumerationFlags; }

// Taking out the identical entry first keeps it single and moves it to the end. Entries that
// differ in action or value stay side by side: with A=1 and A=2 held, adding A=1 again under the
// same action leaves A=2, A=1.
void DeviceOperation::AddArgument(const Argument& argument)
{
    RemoveArgument(argument);
    m_arguments.push_back(argument);
}

void DeviceOperation::AddArgument(EnAction action, const Common::string& name, const AttributeValue& value)
{
    AddArgument(Argument(action, NamedValue(name, value)));
}

void DeviceOperation::RemoveArgument(const Argument& argument)
{
    for (ArgumentList::iterator it = m_arguments.begin(); it != m_arguments.end(); ++it) {
        // An empty value never counts as identical, so the value test comes
        // from the value type's own equality.
        if (it->first == argument.first && it->second.first == argument.second.first &&
            it->second.second == argument.second.second) {
            m_arguments.erase(it);
            return;
        }
    }
}

void DeviceOperation::ClearArguments()
{
    m_arguments.clear();
}

DeviceOperation::ArgumentList::iterator DeviceOperation::ArgumentsBegin() { return m_arguments.begin(); }
DeviceOperation::ArgumentList::iterator DeviceOperation::ArgumentsEnd() { return m_arguments.end(); }

bool DeviceOperation::HasArgument(const Common::string& name) const
{
    for (ArgumentList::iterator it = m_arguments.begin(); it != m_arguments.end(); ++it) {
        if (it->second.first == name) {
            return true;
        }
    }
    return false;
}

// The first argument of that name in list order decides, whatever its action; a missing one reads
// as empty text.
Common::string DeviceOperation::GetArgumentString(const Common::string& name) const
{
    for (ArgumentList::iterator it = m_arguments.begin(); it != m_arguments.end(); ++it) {
        if (it->second.first == name) {
            return it->second.second.AsString();
        }
    }
    return Common::string();
}

AttributeValue DeviceOperation::GetArgument(const Common::string& name) const
{
    for (ArgumentList::iterator it = m_arguments.begin(); it != m_arguments.end(); ++it) {
        if (it->second.first == name) {
            return AttributeValue(it->second.second);
        }
    }
    return AttributeValue(Common::Any());
}

// HasArgument is asked first because a missing argument also reads as empty text and would
// otherwise equal an empty `text`. With several arguments of one name, only the first is compared.
bool DeviceOperation::HasArgumentValue(const Common::string& name, const Common::string& text) const
{
    return HasArgument(name) && GetArgumentString(name) == text;
}

// The verdict starts at 0 and a null tree leaves it there. The walk goes by the classes of the
// tree, so an argument that no visited class names does not affect the verdict.
int DeviceOperation::ValidateArguments(Common::shared_ptr<Device> device)
{
    Common::shared_ptr<Capability> root = GetCapability(device);
    int verdict = 0;
    if (root) {
        ValidateAgainstCapability(*root, verdict);
    }
    return verdict;
}

// `node` is the root or an instance, and its children are classes. The call repeats for the
// instances a class settles on, so nested arguments are asked for only under those. The verdict
// only goes up: 2 replaces 0 or 1, while 1 is set over 0 alone, so 1 followed by 2 ends as 2, and
// 2 stays 2.
void DeviceOperation::ValidateAgainstCapability(Capability& node, int& verdict)
{
    // Copy the child list: adding arguments never changes the tree, but the
    // walk must not depend on that.
    CapabilityList classes;
    for (CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        classes.push_back(*it);
    }
    for (CapabilityList::iterator c = classes.begin(); c != classes.end(); ++c) {
        if (!*c) {
            continue;
        }
        Capability& capabilityClass = **c;
        Common::string name = capabilityClass.GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME");
        Common::string action = capabilityClass.GetAttributeString("ATTR_NAME_ACTION");

        // These matter only when the caller gave no argument of this name; one given argument is
        // enough to leave all defaults of the class out.
        CapabilityList defaults;
        for (CapabilityList::iterator i = capabilityClass.ChildrenBegin(); i != capabilityClass.ChildrenEnd(); ++i) {
            if (*i && IsDefaultInstance(**i)) {
                defaults.push_back(*i);
            }
        }

        if (HasArgument(name)) {
            // Walk a copy: walking an instance may add defaults to the list.
            ArgumentList given;
            for (ArgumentList::iterator a = m_arguments.begin(); a != m_arguments.end(); ++a) {
                if (a->second.first == name) {
                    given.push_back(*a);
                }
            }
            for (ArgumentList::iterator a = given.begin(); a != given.end(); ++a) {
                // AddChild has moved each instance's value to the argument name, so that name and
                // the given value are the whole criterion. A miss gives 2, but the remaining given
                // values are still walked and their nested defaults added.
                CapabilityFinder finder(*c);
                finder.AddAttribute(AttributePair(name, a->second.second));
                Common::shared_ptr<Capability> instance = finder.Find();
                if (instance) {
                    ValidateAgainstCapability(*instance, verdict);
                } else {
                    verdict = 2;
                }
            }
        } else if (action == "ATTR_VALUE_ACTION_ABSOLUTE" || action == "ATTR_VALUE_ACTION_BOTH") {
            // Without a default the argument is required and missing. With defaults, each is added
            // as an absolute set and its nested classes are walked as if the caller had given it.
            if (defaults.empty() && verdict == 0) {
                verdict = 1;
            }
            for (CapabilityList::iterator d = defaults.begin(); d != defaults.end(); ++d) {
                AddArgument(ACTION_ABSOLUTE_SET, name, AttributeValue((*d)->GetAttributeString(name)));
                ValidateAgainstCapability(**d, verdict);
            }
        } else if (action == "ATTR_VALUE_ACTION_RELATIVE") {
            // A relative argument left out is spelled out for each instance: with A marked default
            // and B not, the list gains an add of A and a remove of B. The class itself never
            // changes the verdict here, even when it has no instances.
            CapabilityList instances;
            for (CapabilityList::iterator i = capabilityClass.ChildrenBegin(); i != capabilityClass.ChildrenEnd();
                 ++i) {
                instances.push_back(*i);
            }
            for (CapabilityList::iterator i = instances.begin(); i != instances.end(); ++i) {
                if (!*i) {
                    continue;
                }
                EnAction relative = IsDefaultInstance(**i) ? ACTION_RELATIVE_ADD : ACTION_RELATIVE_REMOVE;
                AddArgument(relative, name, AttributeValue((*i)->GetAttributeString(name)));
                ValidateAgainstCapability(**i, verdict);
            }
        } else {
            // For any other action text the argument stays absent and the verdict as it was; only
            // the classes nested under the defaults are walked.
            for (CapabilityList::iterator d = defaults.begin(); d != defaults.end(); ++d) {
                ValidateAgainstCapability(**d, verdict);
            }
        }
    }
}

Common::shared_ptr<EnumerationContext> DeviceOperation::GetEnumerationContext() const
{
    // Never set by a pass: the process-wide default stands in.
    if (!m_context) {
        return DefaultEnumerationContext();
    }
    return m_context;
}

// A null context puts the operation back on the process-wide default.
void DeviceOperation::SetEnumerationContext(Common::shared_ptr<EnumerationContext> context)
{
    m_context = context;
}

} // namespace Core
