#pragma once

#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"

namespace Core {

class Device;
class DeviceAssociation;
class DeviceOperation;
class OperationReturn;
class VisitorDevice;

typedef Common::list<Common::shared_ptr<Device>> DeviceList;
typedef Common::list<Common::shared_ptr<DeviceAssociation>> AssociationList;
typedef Common::list<Common::shared_ptr<DeviceOperation>> OperationList;

// Receives the devices that discover operations publish.
class DeviceSubscriber {
public:
    virtual ~DeviceSubscriber();
    virtual bool AddDevice(Common::shared_ptr<Device> device) = 0;
    virtual DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) = 0;
};

class DevicePublisher {
public:
    virtual ~DevicePublisher();
};

// Receives the associations that association operations build.
class DeviceAssociationSubscriber {
public:
    virtual ~DeviceAssociationSubscriber();
    virtual bool AttachAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
    virtual AssociationList::iterator DetachAssociation(Common::shared_ptr<DeviceAssociation> association) = 0;
};

// What a device offers: its available operations by name, and the entry of
// the double dispatch through which an operation meets the device's class.
class OperationSource {
public:
    virtual OperationList::iterator OperationsBegin() = 0;
    virtual OperationList::iterator OperationsEnd() = 0;
    virtual bool HasOperation(const Common::string& name) = 0;
    virtual Common::shared_ptr<DeviceOperation> GetOperation(const Common::string& name) = 0;
    virtual ~OperationSource();
    virtual OperationReturn AcceptOperation(VisitorDevice& visitor) = 0;
};

} // namespace Core
