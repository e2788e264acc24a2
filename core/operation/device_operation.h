#pragma once

#include <cstdint>

#include "common/list.h"
#include "common/map.h"
#include "common/pair.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/device/device_interfaces.h"
#include "core/operation/capability.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"

namespace Core {

// The interface through which a device accepts an operation.
class VisitorDevice {
public:
    virtual ~VisitorDevice();
    // Hands this visitor to the device, which calls back the visit of its
    // own class.
    virtual OperationReturn Visit(Device& device);
};

// Phase and values shared by the operations of one enumeration pass.
class EnumerationContext {
public:
    explicit EnumerationContext(std::int32_t phase = 1);

    void SetPhase(std::int32_t phase);
    std::int32_t GetPhase() const;
    bool IsSecondPhase() const;
    void SetValue(const Common::string& key, const Common::string& value);
    Common::string GetValue(const Common::string& key) const;
    bool HasValue(const Common::string& key) const;

private:
    std::int32_t m_phase;
    mutable Common::map<Common::string, Common::string> m_values;
};

// The process-wide context an operation holds between passes.
Common::shared_ptr<EnumerationContext> DefaultEnumerationContext();

// One named action on a device. A single object serves every device of a
// type, so arguments live only from the caller's AddArgument to the end of
// the device's PerformOperation.
class DeviceOperation : public VisitorDevice, public AttributePublisher, public DevicePublisher {
public:
    enum EnAction {
        ACTION_RELATIVE_ADD = 1,
        ACTION_ABSOLUTE_CLEAR = 2,
        ACTION_RELATIVE_REMOVE = 4,
        ACTION_ABSOLUTE_SET = 8
    };
    enum Kinds { KIND_READ = 0, KIND_WRITE = 1, KIND_DISCOVER = 2, KIND_ASSOCIATION = 3 };
    enum Flags { FLAG_DISCOVER_READ = 1 | 2, FLAG_ASSOCIATE = 4, FLAG_SECOND_READ = 8 };

    typedef Common::pair<Common::string, AttributeValue> NamedValue;
    typedef Common::pair<EnAction, NamedValue> Argument;
    typedef Common::list<Argument> ArgumentList;

    explicit DeviceOperation(std::int32_t enumerationFlags);
    virtual ~DeviceOperation() = 0;

    virtual Common::shared_ptr<Capability> GetCapability(Common::shared_ptr<Device> device);
    virtual Common::string GetName() const = 0;
    virtual std::int32_t GetKind() const = 0;

    Common::string Name() const;
    std::int32_t Kind() const;
    Common::shared_ptr<Core::Filter> Filter() const;
    std::int32_t GetEnumerationFlags() const;

    void AddArgument(const Argument& argument);
    void AddArgument(EnAction action, const Common::string& name, const AttributeValue& value);
    void RemoveArgument(const Argument& argument);
    void ClearArguments();
    ArgumentList::iterator ArgumentsBegin();
    ArgumentList::iterator ArgumentsEnd();
    bool HasArgument(const Common::string& name) const;
    Common::string GetArgumentString(const Common::string& name) const;
    AttributeValue GetArgument(const Common::string& name) const;
    bool HasArgumentValue(const Common::string& name, const Common::string& text) const;

    // 0 when the arguments fit the capability tree, 1 when a required one is
    // missing without default, 2 when a value is not offered. Adds the
    // defaults as it goes.
    int ValidateArguments(Common::shared_ptr<Device> device);

    Common::shared_ptr<EnumerationContext> GetEnumerationContext() const;
    void SetEnumerationContext(Common::shared_ptr<EnumerationContext> context);

private:
    virtual Common::shared_ptr<Core::Filter> pFilterImpl() const;

    void ValidateAgainstCapability(Capability& node, int& verdict);

    std::int32_t m_enumerationFlags;
    mutable ArgumentList m_arguments;
    Common::shared_ptr<EnumerationContext> m_context;
};

} // namespace Core
