/*
 * Declares the rules that accept or refuse a pair of devices and the operations that apply them.
 * An operation derives from the common association base and from a visitor interface for each kind
 * of source it handles; its Visit picks the rule and the search root. Some operations also supply
 * a filter that says beforehand whether a source qualifies, while the others leave that to the
 * base class. The rules keep no state between calls, except that the preferred-path rule holds the
 * domain it was built with.
 */
#pragma once

// The association operations of the device tree: each links its source to
// the devices of one type below a root that its rules accept. They run in
// the association step of every enumeration and always succeed.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "operations/association/device_association_operation.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/array.h"
#include "schema/array/mirror_group.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// The rule type is nested in the operation's base class; the alias lets the rules derive from it
// by a short name.
typedef Core::DeviceAssociationOperation::AssociationPredicate AssociationPredicate;

// ---- The rules ------------------------------------------------------------------------------

// A remote controller and the adapter its storage system reaches it through.
class ArrayControllerToHostBusAdapterInterconnectPathPredicate : public AssociationPredicate {
public:
    ArrayControllerToHostBusAdapterInterconnectPathPredicate();
    // Needs the controller's serial number and the adapter's handle in one and the same entry of
    // the storage system's controller list.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// A controller and the logical drives it serves, by the redundancy mode of
// its storage domain.
class PreferredPathPredicate : public AssociationPredicate {
public:
    // Takes the domain of the controllers to be judged; with a null domain no pair is accepted.
    // One rule object therefore serves one domain.
    explicit PreferredPathPredicate(Common::shared_ptr<Core::Device> storageDomain);
    ~PreferredPathPredicate() override;
    // In the asymmetrical mode the preferred-path bit of the logical drive is compared with the
    // controller's slot; in active-standby mode only the state of the controller counts.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;

private:
    // Shared ownership, so the domain lives at least as long as the rule.
    Common::shared_ptr<Core::Device> m_domain;
};

// Any drive whose type is unassigned.
class ArrayControllerUnassignedDrivePredicate : public AssociationPredicate {
public:
    ArrayControllerUnassignedDrivePredicate();
    // Ignores the source; the search root must already limit the candidates to the right drives.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// The same test for a storage system as source.
class StorageSystemUnassignedDrivePredicate : public AssociationPredicate {
public:
    StorageSystemUnassignedDrivePredicate();
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// A drive whose number is set in one of the array's drive maps.
class DataDrivePredicate : public AssociationPredicate {
public:
    DataDrivePredicate();
    // Reads the map of data drives. A source that is no array, a candidate that is no physical
    // drive and a number beyond the map all give false.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// As DataDrivePredicate, but reads the map of spare drives.
class SpareDrivePredicate : public AssociationPredicate {
public:
    SpareDrivePredicate();
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// As DataDrivePredicate, but reads the map of transient data drives.
class TransientDataDrivePredicate : public AssociationPredicate {
public:
    TransientDataDrivePredicate();
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// An initiator granted a single logical drive.
class LunInitiatorWithAccessPredicate : public AssociationPredicate {
public:
    LunInitiatorWithAccessPredicate();
    // The source is the logical drive; its number and the initiator's id must stand in the same
    // access entry. A grant for the whole system does not count here.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// An initiator granted every logical drive of the storage system.
class InitiatorWithAccessPredicate : public AssociationPredicate {
public:
    InitiatorWithAccessPredicate();
    // The source must be the storage system itself. Only entries with the number 0xFFFF count, so
    // a grant for single drives is not reported.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// A physical drive whose device number is in the mirror group's drive list; unlike an array, a
// group keeps a list of numbers and no bit map.
class DataDriveMirrorGroupPredicate : public AssociationPredicate {
public:
    DataDriveMirrorGroupPredicate();
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// The same for the drive list of a parity group.
class DataDriveParityGroupPredicate : public AssociationPredicate {
public:
    DataDriveParityGroupPredicate();
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// A spare and the data drive it stands in for.
class ActiveSparePredicate : public AssociationPredicate {
public:
    ActiveSparePredicate();
    // Not symmetric: the source has to be the spare and the candidate the data drive. The pair is
    // looked up in the maps that the logical drives of the source's storage system carry.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// A controller and the adapter with the same PCI identity.
class PhysicalControllerToHostBusAdapterPredicate : public AssociationPredicate {
public:
    PhysicalControllerToHostBusAdapterPredicate();
    // Array controllers are compared with the PCI domain included, non-Kestrel controllers without
    // it; a source of any other type matches nothing.
    bool IsAssociated(Common::shared_ptr<Core::Device> source, Common::shared_ptr<Core::Device> candidate) override;
};

// ---- The operations -------------------------------------------------------------------------

class AssociationArrayControllerHostBusAdapter : public Core::DeviceAssociationOperation,
                                                 public Schema::VisitorArrayController {
public:
    using Core::DeviceAssociationOperation::Visit;
    // The using-declaration above keeps the Visit overloads of the base class visible, which the
    // Visit declared below would otherwise hide. The other operations do the same.
    AssociationArrayControllerHostBusAdapter();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    // Turns away controllers whose location is local.
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Links a controller to logical drives by the preferred-path rule, built with the controller's
// storage system.
class AssociationArrayControllerLogicalDrive : public Core::DeviceAssociationOperation,
                                               public Schema::VisitorArrayController {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationArrayControllerLogicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    // Requires a storage system with at least one logical drive.
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Links a controller to the unassigned drives of its storage system.
class AssociationArrayControllerPhysicalDrive : public Core::DeviceAssociationOperation,
                                                public Schema::VisitorArrayController {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationArrayControllerPhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Applies the data, spare and transient rules together, and sets no filter of its own.
class AssociationArrayPhysicalDrive : public Core::DeviceAssociationOperation, public Schema::VisitorArray {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationArrayPhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::Array& device) override;
};

class AssociationLogicalDriveInitiator : public Core::DeviceAssociationOperation, public Schema::VisitorLogicalDrive {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationLogicalDriveInitiator();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& device) override;

private:
    // Depends on an array controller found in the drive's storage system, not on the drive itself.
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Finds the member drives by searching the storage system above the group.
class AssociationMirrorGroupPhysicalDrive : public Core::DeviceAssociationOperation, public Schema::VisitorMirrorGroup {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationMirrorGroupPhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::MirrorGroup& device) override;
};

class AssociationParityGroupPhysicalDrive : public Core::DeviceAssociationOperation, public Schema::VisitorParityGroup {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationParityGroupPhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ParityGroup& device) override;
};

// The links run from a spare to the data drives it replaces, never the other way.
class AssociationPhysicalDrivePhysicalDrive : public Core::DeviceAssociationOperation,
                                              public Schema::VisitorPhysicalDrive {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationPhysicalDrivePhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& device) override;

private:
    // Admits spare drives only, and only in a storage system that has logical drives.
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Covers initiators with access to the whole system; those granted one logical drive are linked by
// AssociationLogicalDriveInitiator.
class AssociationStorageSystemInitiator : public Core::DeviceAssociationOperation, public Schema::VisitorStorageSystem {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationStorageSystemInitiator();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
};

class AssociationStorageSystemPhysicalDrive : public Core::DeviceAssociationOperation,
                                              public Schema::VisitorStorageSystem {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationStorageSystemPhysicalDrive();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;

private:
    // The same controller-status filter that guards the controller's link to unassigned drives.
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Handles two kinds of source, hence two visitor bases and two Visit overrides. Both use one rule,
// which tells the kinds apart by the type attribute, so a further kind needs a branch in the rule
// as well as a visit here.
class AssociationHostBusAdapterPhysicalController : public Core::DeviceAssociationOperation,
                                                    public Schema::VisitorArrayController,
                                                    public Schema::VisitorNonKestrelController {
public:
    using Core::DeviceAssociationOperation::Visit;
    AssociationHostBusAdapterPhysicalController();
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;
    Core::OperationReturn Visit(Schema::NonKestrelController& device) override;
};

} // namespace Operations
