#pragma once

#include <new>

#include "common/list.h"
#include "common/shared_ptr.h"
#include "core/device/device_interfaces.h"

namespace Core {

// The operations that exist for one device type, in the order they were
// enabled. Every device of the type reaches the same list.
class OperationRegistry {
public:
    virtual OperationList::iterator OperationsBegin() = 0;
    virtual OperationList::iterator OperationsEnd() = 0;
    virtual void AddOperation(Common::shared_ptr<DeviceOperation> operation) = 0;
    virtual ~OperationRegistry();
};

} // namespace Core

// One process-wide list per device class, made on first use.
template <class T>
class DeviceOperationRegistry : public Core::OperationRegistry {
public:
    static Core::OperationList& List()
    {
        static Core::OperationList operations;
        return operations;
    }

    Core::OperationList::iterator OperationsBegin() override { return List().begin(); }
    Core::OperationList::iterator OperationsEnd() override { return List().end(); }
    void AddOperation(Common::shared_ptr<Core::DeviceOperation> operation) override { List().push_back(operation); }
};

class DeviceOperationCreatorBase {
public:
    virtual ~DeviceOperationCreatorBase();
    virtual Common::shared_ptr<Core::DeviceOperation> Create() = 0;
};

// Makes new objects of one operation class; the pointer holds none when the
// allocation fails.
template <class T>
class DeviceOperationCreator : public DeviceOperationCreatorBase {
public:
    Common::shared_ptr<Core::DeviceOperation> Create() override
    {
        Core::DeviceOperation* operation = new (std::nothrow) T();
        return Common::shared_ptr<Core::DeviceOperation>(operation);
    }
};
