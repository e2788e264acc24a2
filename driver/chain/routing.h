/*
 * Routes read, write and discover requests by C++ overloading: the target pointer type and the
 * request struct together pick one virtual function, and three handler templates give these
 * functions a default refusal. The driver and hardware node classes are assembled by inheriting
 * handlers, with void as the target type when the request is about the node itself.
 * Using-declarations merge the inherited functions into one overload set per name, since the same
 * name found in several separate bases would be ambiguous. The node constructors hand the context
 * and the parent link up to RequestChainNode and store nothing here. The typedefs at the end pair
 * the concrete classes with a device class code.
 */
#pragma once

// Which back-end class answers which request. Each class inherits the
// handler interfaces it serves (generic ones answer for the object itself,
// typed ones for objects of the named class anywhere below); the back ends
// derive from these classes and supply the handler bodies. A handler a back
// end leaves alone answers kDXSErrUnsupported. Handler bases are virtual so
// that a class reaching one interface along two paths still casts to it.

#include <cstdint>
#include <string>

#include "driver/api/os_interface.h"
#include "driver/chain/request_chain.h"

// ReadOp is a virtual base here as well, so a class that also reaches the same ReadOp along
// another virtual path holds one copy of it, and the override below is the one that runs until a
// derived class replaces it.
template <class Dev, class T>
class ReadHandler : public virtual ReadOp<Dev, T> {
public:
    // The output argument is left untouched on this path, so a caller has to look at the status
    // before it uses the value; whatever was in it before the call is still there.
    DexmoStatus read(Dev*, T&) override { return kDXSErrUnsupported; }
};

// The same scheme for requests that carry data towards the device. Reads and writes differ in
// function name, so one class can serve both for the same pair of target and struct without a
// clash.
template <class Dev, class T>
class WriteHandler : public virtual WriteOp<Dev, T> {
public:
    // The request is taken by non-const reference, which lets an overriding handler put results
    // back into the same struct. This default returns it exactly as it came in.
    DexmoStatus write(Dev*, T&) override { return kDXSErrUnsupported; }
};

// Discovery has a single result type, so the template varies in the target class alone. Overloads
// of discover are therefore told apart purely by their pointer argument.
template <class Dev>
class DiscoveryHandler : public virtual DiscoveryOp<Dev, ManageableDeviceList> {
public:
    // The list is neither cleared nor extended here, so entries gathered from earlier calls
    // survive an unsupported answer.
    DexmoStatus discover(Dev*, std::uint32_t, ManageableDeviceList&) override { return kDXSErrUnsupported; }
};

namespace OperatingSystem {
// A declaration is enough because the handlers mention this struct just as a pointer target. Code
// that looks inside it needs the full definition.
struct WindowsPciInfo;
}

namespace Hardware {
// These three serve as target types for SCSI writes in the driver classes below, again through
// pointers alone, so their layout does not matter to this header.
struct CissLun;
struct FibreLun;
struct NonKLPhysicalDriveDetails;

// The names must exist before the classes do: the drivers below take pointers to hardware classes
// defined after them, and the hardware classes name each other, as when a controller has handlers
// for drives defined further down. While a class is only declared, the compiler does not know its
// bases, so a pointer to it cannot yet convert to a base class pointer; calls that rely on such a
// conversion need the full definitions.
class DefaultBmicController;
class DefaultSasBmicController;
class DefaultHostController;
class DefaultSasHostController;
class DefaultRemoteController;
class DefaultSasRemoteController;
class DefaultFibreRemoteController;
class DefaultNonKestrelController;
class DefaultVarskHba;
class DefaultDorviHba;
class DefaultFailedController;
class DefaultCsmiDevice;
class DefaultLogicalDrive;
class DefaultPhysicalDrive;
class DefaultNonKestrelPhysicalDrive;
class DefaultTapeDrive;
class DefaultDiskExtent;
class DefaultFibreSwitch;
}  // namespace Hardware

namespace Driver {
class DefaultWindowsCissDriver;
class DefaultWindowsNonKestrel;
class DefaultVarskDriver;
class DefaultWindowsVarskDriver;
class DefaultWindowsDorviDriver;
}  // namespace Driver

// ---- Operating-system services object ----------------------------------------------

namespace OperatingSystem {

// Unlike the drivers and hardware classes, this one is not a chain node and takes no context or
// parent. Apart from the name read and the SystemEVRequestStruct write, its handlers are typed and
// have no void counterpart for the same struct, so a call with an unrelated pointer fails to
// compile. The _DEXMO_REG_NEW_DISK write takes a pointer to a constant number, whereas the drivers
// take that struct together with a device object. The using lines matter for calls by name on this
// class; a call through a ReadOp or WriteOp reference is dispatched virtually without them.
class DefaultWindows : public OsInterface,
                       public virtual ReadHandler<void, std::string>,
                       public virtual WriteHandler<void, SystemEVRequestStruct>,
                       public virtual ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_DRIVE_INFO>,
                       public virtual ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>,
                       public virtual WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_DEREG_NEW_DISK>,
                       public virtual DiscoveryHandler<Hardware::DefaultLogicalDrive>,
                       public virtual ReadHandler<WindowsPciInfo, _DEXMO_HOST_DEVICE_INFO>,
                       public virtual WriteHandler<const std::uint32_t, _DEXMO_REG_NEW_DISK> {
public:
    using ReadHandler<void, std::string>::read;
    using WriteHandler<void, SystemEVRequestStruct>::write;
    using ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_DRIVE_INFO>::read;
    using ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_DEREG_NEW_DISK>::write;
    using DiscoveryHandler<Hardware::DefaultLogicalDrive>::discover;
    using ReadHandler<WindowsPciInfo, _DEXMO_HOST_DEVICE_INFO>::read;
    using WriteHandler<const std::uint32_t, _DEXMO_REG_NEW_DISK>::write;
};

// Adds no handler, so it answers the same set as its base while being a distinct type. A function
// named read, write or discover declared in this class would hide all inherited overloads of that
// name; the using lines keep them visible beside it.
class Ia64Windows : public DefaultWindows {
public:
    using DefaultWindows::read;
    using DefaultWindows::write;
    using DefaultWindows::discover;
};

}  // namespace OperatingSystem

// ---- Drivers ----------------------------------------------------------------------------

namespace Driver {

// The array-controller driver's routing; the non-Kestrel driver shares most of it.
template <class Lun>
class CissRouting : public RequestChainNode,
                    public virtual ReadHandler<void, ClassTypeStruct>,
                    public virtual ReadHandler<void, std::string>,
                    public virtual DiscoveryHandler<void>,
                    public virtual ReadHandler<Hardware::DefaultHostController, std::string>,
                    public virtual ReadHandler<Hardware::DefaultSasHostController, std::string>,
                    public virtual ReadHandler<Hardware::DefaultHostController, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<Hardware::DefaultSasHostController, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<Hardware::DefaultRemoteController, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<Hardware::DefaultSasRemoteController, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<Hardware::DefaultPhysicalDrive, _DEXMO_OBJECT_INFO>,
                    public virtual ReadHandler<RequestChainNode, _DEXMO_HOST_DEVICE_INFO>,
                    public virtual WriteHandler<Hardware::DefaultHostController, OpenDumbStruct>,
                    public virtual WriteHandler<Hardware::DefaultSasHostController, OpenDumbStruct>,
                    public virtual WriteHandler<Hardware::DefaultHostController, CloseDumbStruct>,
                    public virtual WriteHandler<Hardware::DefaultSasHostController, CloseDumbStruct>,
                    public virtual WriteHandler<Hardware::DefaultSasHostController, CsmiRequestStruct>,
                    public virtual WriteHandler<Hardware::DefaultHostController, _DEXMO_REG_NEW_DISK>,
                    public virtual WriteHandler<Hardware::DefaultSasHostController, _DEXMO_REG_NEW_DISK>,
                    public virtual WriteHandler<Hardware::DefaultRemoteController, _DEXMO_REG_NEW_DISK>,
                    public virtual WriteHandler<Hardware::DefaultSasRemoteController, _DEXMO_REG_NEW_DISK>,
                    public virtual WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_REG_NEW_DISK>,
                    public virtual WriteHandler<Lun, ScsiRequestStruct> {
public:
    using ReadHandler<void, ClassTypeStruct>::read;
    using ReadHandler<void, std::string>::read;
    using DiscoveryHandler<void>::discover;
    using ReadHandler<Hardware::DefaultHostController, std::string>::read;
    using ReadHandler<Hardware::DefaultSasHostController, std::string>::read;
    using ReadHandler<Hardware::DefaultHostController, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultSasHostController, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultRemoteController, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultSasRemoteController, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultPhysicalDrive, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<RequestChainNode, _DEXMO_HOST_DEVICE_INFO>::read;
    using WriteHandler<Hardware::DefaultHostController, OpenDumbStruct>::write;
    using WriteHandler<Hardware::DefaultSasHostController, OpenDumbStruct>::write;
    using WriteHandler<Hardware::DefaultHostController, CloseDumbStruct>::write;
    using WriteHandler<Hardware::DefaultSasHostController, CloseDumbStruct>::write;
    using WriteHandler<Hardware::DefaultSasHostController, CsmiRequestStruct>::write;
    using WriteHandler<Hardware::DefaultHostController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultSasHostController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultRemoteController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultSasRemoteController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Lun, ScsiRequestStruct>::write;
    CissRouting(ContextRef context, ChainRef parent) : RequestChainNode(context, parent) {}
};

// Fixes the SCSI write target to CissLun; everything else comes from the shared routing template,
// so a handler added there also reaches the non-Kestrel driver. In that template the
// _DEXMO_HOST_DEVICE_INFO read takes a RequestChainNode pointer, so a single override covers all
// node classes. The std::string read has typed forms for the two host controller classes plus a
// void form: asking with a DefaultPhysicalDrive pointer compiles, but lands in the void form and
// yields the answer meant for the driver itself.
class DefaultWindowsCissDriver : public CissRouting<Hardware::CissLun> {
public:
    using CissRouting<Hardware::CissLun>::read;
    using CissRouting<Hardware::CissLun>::write;
    using CissRouting<Hardware::CissLun>::discover;
    // The base can be named without its template argument because this class is not a template
    // itself; a derived class template would have to spell the argument out.
    DefaultWindowsCissDriver(ContextRef context, ChainRef parent) : CissRouting(context, parent) {}
};

// Here SCSI writes are addressed by NonKLPhysicalDriveDetails, and a CissLun pointer is rejected
// at compile time because the shared routing has no void form for ScsiRequestStruct. The two added
// reads use structs of their own, so they sit beside the inherited reads without competing with
// them; the inherited _DEXMO_HOST_DEVICE_INFO read still accepts a DefaultNonKestrelController,
// which is a chain node.
class DefaultWindowsNonKestrel
    : public CissRouting<Hardware::NonKLPhysicalDriveDetails>,
      public virtual ReadHandler<Hardware::DefaultNonKestrelPhysicalDrive, _DEXMO_NONKL_PHYS_DRV_INFO>,
      public virtual ReadHandler<Hardware::DefaultNonKestrelController, _DEXMO_NONKL_HOST_DEVICE_INFO> {
public:
    using CissRouting<Hardware::NonKLPhysicalDriveDetails>::read;
    using CissRouting<Hardware::NonKLPhysicalDriveDetails>::write;
    using CissRouting<Hardware::NonKLPhysicalDriveDetails>::discover;
    using ReadHandler<Hardware::DefaultNonKestrelPhysicalDrive, _DEXMO_NONKL_PHYS_DRV_INFO>::read;
    using ReadHandler<Hardware::DefaultNonKestrelController, _DEXMO_NONKL_HOST_DEVICE_INFO>::read;
    // Both added handlers are default-constructed, so the shared routing is the one base that
    // needs arguments.
    DefaultWindowsNonKestrel(ContextRef context, ChainRef parent) : CissRouting(context, parent) {}
};

// Most requests here concern another object, either the HBA, a physical drive or a CSMI device,
// and arrive with a pointer to it. Discovery has no void form, so it must be asked with a
// DefaultVarskHba pointer. SCSI writes go to a DefaultPhysicalDrive, and a
// DefaultNonKestrelPhysicalDrive pointer is accepted too because that class derives from it. CSMI
// devices use PassthruRequestStruct instead, and passing one with a ScsiRequestStruct does not
// compile.
class DefaultVarskDriver : public RequestChainNode,
                           public virtual ReadHandler<void, std::string>,
                           public virtual ReadHandler<void, ClassTypeStruct>,
                           public virtual DiscoveryHandler<Hardware::DefaultVarskHba>,
                           public virtual ReadHandler<Hardware::DefaultVarskHba, _DEXMO_PRESENCE_INFO>,
                           public virtual ReadHandler<Hardware::DefaultVarskHba, _DEXMO_HOST_DEVICE_INFO>,
                           public virtual ReadHandler<Hardware::DefaultVarskHba, _DEXMO_OBJECT_INFO>,
                           public virtual WriteHandler<Hardware::DefaultVarskHba, CsmiRequestStruct>,
                           public virtual WriteHandler<Hardware::DefaultPhysicalDrive, ScsiRequestStruct>,
                           public virtual ReadHandler<Hardware::DefaultCsmiDevice, _DEXMO_CSMI_DEVICE_INFO>,
                           public virtual WriteHandler<Hardware::DefaultCsmiDevice, PassthruRequestStruct> {
public:
    using ReadHandler<void, std::string>::read;
    using ReadHandler<void, ClassTypeStruct>::read;
    using DiscoveryHandler<Hardware::DefaultVarskHba>::discover;
    using ReadHandler<Hardware::DefaultVarskHba, _DEXMO_PRESENCE_INFO>::read;
    using ReadHandler<Hardware::DefaultVarskHba, _DEXMO_HOST_DEVICE_INFO>::read;
    using ReadHandler<Hardware::DefaultVarskHba, _DEXMO_OBJECT_INFO>::read;
    using WriteHandler<Hardware::DefaultVarskHba, CsmiRequestStruct>::write;
    using WriteHandler<Hardware::DefaultPhysicalDrive, ScsiRequestStruct>::write;
    using ReadHandler<Hardware::DefaultCsmiDevice, _DEXMO_CSMI_DEVICE_INFO>::read;
    using WriteHandler<Hardware::DefaultCsmiDevice, PassthruRequestStruct>::write;
    // Virtual bases are built by the most derived class before any ordinary base, so the handlers
    // exist before RequestChainNode does. They take no arguments, which is why no constructor in
    // the hierarchy has to list them.
    DefaultVarskDriver(ContextRef context, ChainRef parent) : RequestChainNode(context, parent) {}
};

// Discovery below the driver is typed with this very class rather than void, so passing this
// selects it by exact match, while a DefaultVarskHba pointer still reaches the inherited form. A
// pointer to the base DefaultVarskDriver matches neither, so a caller must hold the Windows type.
// The HBA's name and its _DEXMO_REG_NEW_DISK write are also added at this level and are absent
// from the base driver.
class DefaultWindowsVarskDriver : public DefaultVarskDriver,
                                  public virtual DiscoveryHandler<DefaultWindowsVarskDriver>,
                                  public virtual ReadHandler<Hardware::DefaultVarskHba, std::string>,
                                  public virtual WriteHandler<Hardware::DefaultVarskHba, _DEXMO_REG_NEW_DISK> {
public:
    using DefaultVarskDriver::read;
    using DefaultVarskDriver::write;
    using DefaultVarskDriver::discover;
    using DiscoveryHandler<DefaultWindowsVarskDriver>::discover;
    using ReadHandler<Hardware::DefaultVarskHba, std::string>::read;
    using WriteHandler<Hardware::DefaultVarskHba, _DEXMO_REG_NEW_DISK>::write;
    // Goes through DefaultVarskDriver, the direct base, because a constructor cannot initialise
    // RequestChainNode when that is an indirect, non-virtual base.
    DefaultWindowsVarskDriver(ContextRef context, ChainRef parent) : DefaultVarskDriver(context, parent) {}
};

// Discovery exists in two forms, for the driver itself (void) and for an HBA; a pointer to any
// other class silently selects the void form. SCSI writes have no void form, so a target other
// than FibreLun, DefaultFibreRemoteController or DefaultFibreSwitch is refused by the compiler;
// drives behind a fibre controller have their SCSI handlers on DefaultFibreRemoteController. The
// _DEXMO_REG_NEW_DISK write lists DefaultRemoteController and DefaultFibreRemoteController
// separately because they are siblings, and a pointer to one does not convert to the other.
class DefaultWindowsDorviDriver
    : public RequestChainNode,
      public virtual ReadHandler<void, ClassTypeStruct>,
      public virtual ReadHandler<void, std::string>,
      public virtual DiscoveryHandler<void>,
      public virtual DiscoveryHandler<Hardware::DefaultDorviHba>,
      public virtual ReadHandler<Hardware::DefaultDorviHba, _DEXMO_HOST_DEVICE_INFO>,
      public virtual ReadHandler<Hardware::DefaultDorviHba, std::string>,
      public virtual ReadHandler<Hardware::DefaultFibreRemoteController, std::string>,
      public virtual ReadHandler<Hardware::DefaultFibreSwitch, std::string>,
      public virtual ReadHandler<Hardware::DefaultFibreSwitch, _DEXMO_OBJECT_INFO>,
      public virtual ReadHandler<Hardware::DefaultFibreRemoteController, _DEXMO_OBJECT_INFO>,
      public virtual ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_OBJECT_INFO>,
      public virtual ReadHandler<Hardware::DefaultPhysicalDrive, _DEXMO_OBJECT_INFO>,
      public virtual ReadHandler<Hardware::DefaultFibreRemoteController, _DEXMO_FIBRE_DEVICE_INFO>,
      public virtual ReadHandler<Hardware::DefaultDorviHba, _DEXMO_FIBRE_DEVICE_INFO>,
      public virtual WriteHandler<Hardware::FibreLun, ScsiRequestStruct>,
      public virtual WriteHandler<Hardware::DefaultFibreRemoteController, ScsiRequestStruct>,
      public virtual WriteHandler<Hardware::DefaultFibreSwitch, ScsiRequestStruct>,
      public virtual WriteHandler<Hardware::DefaultDorviHba, _DEXMO_REG_NEW_DISK>,
      public virtual WriteHandler<Hardware::DefaultRemoteController, _DEXMO_REG_NEW_DISK>,
      public virtual WriteHandler<Hardware::DefaultFibreRemoteController, _DEXMO_REG_NEW_DISK>,
      public virtual WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_REG_NEW_DISK> {
public:
    using ReadHandler<void, ClassTypeStruct>::read;
    using ReadHandler<void, std::string>::read;
    using DiscoveryHandler<void>::discover;
    using DiscoveryHandler<Hardware::DefaultDorviHba>::discover;
    using ReadHandler<Hardware::DefaultDorviHba, _DEXMO_HOST_DEVICE_INFO>::read;
    using ReadHandler<Hardware::DefaultDorviHba, std::string>::read;
    using ReadHandler<Hardware::DefaultFibreRemoteController, std::string>::read;
    using ReadHandler<Hardware::DefaultFibreSwitch, std::string>::read;
    using ReadHandler<Hardware::DefaultFibreSwitch, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultFibreRemoteController, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultLogicalDrive, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultPhysicalDrive, _DEXMO_OBJECT_INFO>::read;
    using ReadHandler<Hardware::DefaultFibreRemoteController, _DEXMO_FIBRE_DEVICE_INFO>::read;
    using ReadHandler<Hardware::DefaultDorviHba, _DEXMO_FIBRE_DEVICE_INFO>::read;
    using WriteHandler<Hardware::FibreLun, ScsiRequestStruct>::write;
    using WriteHandler<Hardware::DefaultFibreRemoteController, ScsiRequestStruct>::write;
    using WriteHandler<Hardware::DefaultFibreSwitch, ScsiRequestStruct>::write;
    using WriteHandler<Hardware::DefaultDorviHba, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultRemoteController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultFibreRemoteController, _DEXMO_REG_NEW_DISK>::write;
    using WriteHandler<Hardware::DefaultLogicalDrive, _DEXMO_REG_NEW_DISK>::write;
    DefaultWindowsDorviDriver(ContextRef context, ChainRef parent) : RequestChainNode(context, parent) {}
};

}  // namespace Driver

// ---- Hardware objects ----------------------------------------------------------------------

namespace Hardware {

// Expands to a constructor at the point of use, so it has to stand in a public section. Base must
// be the direct base class: with (DefaultHostController, DefaultBmicController) it yields
// DefaultHostController(ContextRef context, ChainRef parent) : DefaultBmicController(context,
// parent) {}. Declaring this constructor also suppresses the implicit default one, so a node
// cannot be created without a context and a parent. The macro is undefined after the last hardware
// class to keep it out of including files.
#define ZRN_NODE_CONSTRUCTOR(Class, Base) \
    Class(ContextRef context, ChainRef parent) : Base(context, parent) {}

// Typed handlers let the controller answer for drives and tapes, but the coverage differs by
// struct. _DEXMO_PRESENCE_INFO has forms for physical and logical drives and a void form, so a
// DefaultTapeDrive pointer compiles and ends up in the void form, which speaks for the controller.
// _DEXMO_BMIC_INFO covers physical drives and tapes and has no void form, so a logical drive
// pointer is a compile error; the logical drive class has its own read for that struct.
class DefaultBmicController : public RequestChainNode,
                              public virtual DiscoveryHandler<void>,
                              public virtual ReadHandler<void, _DEXMO_PRESENCE_INFO>,
                              public virtual WriteHandler<void, BmicRequestStruct>,
                              public virtual ReadHandler<DefaultTapeDrive, _DEXMO_SCSI_ADDRESSING_INFO>,
                              public virtual ReadHandler<DefaultLogicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>,
                              public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>,
                              public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO>,
                              public virtual ReadHandler<DefaultLogicalDrive, _DEXMO_PRESENCE_INFO>,
                              public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_BMIC_INFO>,
                              public virtual ReadHandler<DefaultTapeDrive, _DEXMO_BMIC_INFO> {
public:
    using DiscoveryHandler<void>::discover;
    using ReadHandler<void, _DEXMO_PRESENCE_INFO>::read;
    using WriteHandler<void, BmicRequestStruct>::write;
    using ReadHandler<DefaultTapeDrive, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<DefaultLogicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO>::read;
    using ReadHandler<DefaultLogicalDrive, _DEXMO_PRESENCE_INFO>::read;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_BMIC_INFO>::read;
    using ReadHandler<DefaultTapeDrive, _DEXMO_BMIC_INFO>::read;
    // Derives straight from the node class, so context and parent reach it in one step; the host,
    // remote and fibre controllers below add one more level.
    ZRN_NODE_CONSTRUCTOR(DefaultBmicController, RequestChainNode)
};

// Close to the previous class but not related to it by inheritance, so a handler typed for one
// family does not accept the other. It has no _DEXMO_SCSI_ADDRESSING_INFO reads for drives or
// tapes; the SAS host controller offers _DEXMO_SCSI_LUN_INFO for them instead. A common change to
// BMIC handling has to be made in both classes.
class DefaultSasBmicController : public RequestChainNode,
                                 public virtual DiscoveryHandler<void>,
                                 public virtual ReadHandler<void, _DEXMO_PRESENCE_INFO>,
                                 public virtual WriteHandler<void, BmicRequestStruct>,
                                 public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO>,
                                 public virtual ReadHandler<DefaultLogicalDrive, _DEXMO_PRESENCE_INFO>,
                                 public virtual ReadHandler<DefaultTapeDrive, _DEXMO_BMIC_INFO>,
                                 public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_BMIC_INFO> {
public:
    using DiscoveryHandler<void>::discover;
    using ReadHandler<void, _DEXMO_PRESENCE_INFO>::read;
    using WriteHandler<void, BmicRequestStruct>::write;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO>::read;
    using ReadHandler<DefaultLogicalDrive, _DEXMO_PRESENCE_INFO>::read;
    using ReadHandler<DefaultTapeDrive, _DEXMO_BMIC_INFO>::read;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_BMIC_INFO>::read;
    // The context and parent contract is the same as in the parallel family, which lets both be
    // built with the same two arguments.
    ZRN_NODE_CONSTRUCTOR(DefaultSasBmicController, RequestChainNode)
};

// SCSI writes exist for the controller itself (void) and for four typed targets. The typed using
// lines are essential: if the one for DefaultPhysicalDrive were dropped, a call with a drive
// pointer would still compile, because any non-const object pointer converts to void*, and the
// command would be handled as one for the controller. The using lines for DefaultBmicController
// are needed for the same reason, since the declarations added here would hide its read and write
// overloads. PassthruRequestStruct has the void form alone, so it is a controller-level request
// whatever pointer is passed.
class DefaultHostController : public DefaultBmicController,
                              public virtual ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>,
                              public virtual ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>,
                              public virtual WriteHandler<void, ScsiRequestStruct>,
                              public virtual WriteHandler<void, PassthruRequestStruct>,
                              public virtual ReadHandler<DefaultRemoteController, std::string>,
                              public virtual ReadHandler<DefaultRemoteController, _DEXMO_SCSI_ADDRESSING_INFO>,
                              public virtual ReadHandler<DefaultRemoteController, _DEXMO_REMOTE_DEVICE_INFO>,
                              public virtual WriteHandler<DefaultRemoteController, ScsiRequestStruct>,
                              public virtual WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>,
                              public virtual WriteHandler<DefaultLogicalDrive, ScsiRequestStruct>,
                              public virtual WriteHandler<DefaultTapeDrive, ScsiRequestStruct> {
public:
    using DefaultBmicController::read;
    using DefaultBmicController::write;
    using DefaultBmicController::discover;
    using ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>::read;
    using WriteHandler<void, ScsiRequestStruct>::write;
    using WriteHandler<void, PassthruRequestStruct>::write;
    using ReadHandler<DefaultRemoteController, std::string>::read;
    using ReadHandler<DefaultRemoteController, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<DefaultRemoteController, _DEXMO_REMOTE_DEVICE_INFO>::read;
    using WriteHandler<DefaultRemoteController, ScsiRequestStruct>::write;
    using WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultLogicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultTapeDrive, ScsiRequestStruct>::write;
    // Initialises DefaultBmicController rather than RequestChainNode, which is no longer a direct
    // base at this level.
    ZRN_NODE_CONSTRUCTOR(DefaultHostController, DefaultBmicController)
};

// The SAS counterpart keeps the void form and four typed SCSI targets, with
// DefaultSasRemoteController as the remote type. A plain DefaultRemoteController pointer is not
// related to that class and would fall into the void form. Drives and tapes are located through
// _DEXMO_SCSI_LUN_INFO, which has no void form here, so asking for the controller's own does not
// compile.
class DefaultSasHostController : public DefaultSasBmicController,
                                 public virtual ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>,
                                 public virtual WriteHandler<void, ScsiRequestStruct>,
                                 public virtual WriteHandler<void, PassthruRequestStruct>,
                                 public virtual ReadHandler<DefaultSasRemoteController, _DEXMO_REMOTE_DEVICE_INFO>,
                                 public virtual ReadHandler<DefaultSasRemoteController, std::string>,
                                 public virtual ReadHandler<DefaultPhysicalDrive, _DEXMO_SCSI_LUN_INFO>,
                                 public virtual ReadHandler<DefaultLogicalDrive, _DEXMO_SCSI_LUN_INFO>,
                                 public virtual ReadHandler<DefaultTapeDrive, _DEXMO_SCSI_LUN_INFO>,
                                 public virtual WriteHandler<DefaultSasRemoteController, ScsiRequestStruct>,
                                 public virtual WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>,
                                 public virtual WriteHandler<DefaultTapeDrive, ScsiRequestStruct>,
                                 public virtual WriteHandler<DefaultLogicalDrive, ScsiRequestStruct> {
public:
    using DefaultSasBmicController::read;
    using DefaultSasBmicController::write;
    using DefaultSasBmicController::discover;
    using ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>::read;
    using WriteHandler<void, ScsiRequestStruct>::write;
    using WriteHandler<void, PassthruRequestStruct>::write;
    using ReadHandler<DefaultSasRemoteController, _DEXMO_REMOTE_DEVICE_INFO>::read;
    using ReadHandler<DefaultSasRemoteController, std::string>::read;
    using ReadHandler<DefaultPhysicalDrive, _DEXMO_SCSI_LUN_INFO>::read;
    using ReadHandler<DefaultLogicalDrive, _DEXMO_SCSI_LUN_INFO>::read;
    using ReadHandler<DefaultTapeDrive, _DEXMO_SCSI_LUN_INFO>::read;
    using WriteHandler<DefaultSasRemoteController, ScsiRequestStruct>::write;
    using WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultTapeDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultLogicalDrive, ScsiRequestStruct>::write;
    // The base has to be the SAS one; the macro arguments and the class head must be changed
    // together.
    ZRN_NODE_CONSTRUCTOR(DefaultSasHostController, DefaultSasBmicController)
};

// Answers _DEXMO_REMOTE_DEVICE_INFO about itself, while DefaultHostController has a typed read of
// the same struct for this class, so a back end can supply the data at either level. It has no
// SCSI write of its own; commands aimed at a remote controller are covered by the typed write on
// the host controller.
class DefaultRemoteController : public DefaultBmicController,
                                public virtual ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO> {
public:
    using DefaultBmicController::read;
    using DefaultBmicController::write;
    using DefaultBmicController::discover;
    using ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultRemoteController, DefaultBmicController)
};

// Mirrors the class above within the SAS family: its SCSI writes and name are covered by the typed
// handlers of DefaultSasHostController.
class DefaultSasRemoteController : public DefaultSasBmicController,
                                   public virtual ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO> {
public:
    using DefaultSasBmicController::read;
    using DefaultSasBmicController::write;
    using DefaultSasBmicController::discover;
    using ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultSasRemoteController, DefaultSasBmicController)
};

// Derives from DefaultBmicController and not from DefaultRemoteController, so handlers typed for
// the latter do not accept it. It passes SCSI commands on behalf of remote controllers, drives and
// tapes, yet has no void SCSI write: a command for this controller itself belongs to the typed
// write in DefaultWindowsDorviDriver. With no void form to fall into, an unlisted target is caught
// at compile time here, unlike on the host controllers.
class DefaultFibreRemoteController : public DefaultBmicController,
                                     public virtual ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO>,
                                     public virtual ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>,
                                     public virtual ReadHandler<DefaultRemoteController, std::string>,
                                     public virtual WriteHandler<DefaultRemoteController, ScsiRequestStruct>,
                                     public virtual WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>,
                                     public virtual WriteHandler<DefaultLogicalDrive, ScsiRequestStruct>,
                                     public virtual WriteHandler<DefaultTapeDrive, ScsiRequestStruct> {
public:
    using DefaultBmicController::read;
    using DefaultBmicController::write;
    using DefaultBmicController::discover;
    using ReadHandler<void, _DEXMO_REMOTE_DEVICE_INFO>::read;
    using ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<DefaultRemoteController, std::string>::read;
    using WriteHandler<DefaultRemoteController, ScsiRequestStruct>::write;
    using WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultLogicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultTapeDrive, ScsiRequestStruct>::write;
    ZRN_NODE_CONSTRUCTOR(DefaultFibreRemoteController, DefaultBmicController)
};

// SCSI writes have separate forms for DefaultPhysicalDrive and for DefaultNonKestrelPhysicalDrive,
// which derives from it. Overloading prefers the exact type, so a back end that overrides only the
// DefaultPhysicalDrive form still answers kDXSErrUnsupported for a DefaultNonKestrelPhysicalDrive
// pointer; there is no fallback from one to the other.
class DefaultNonKestrelController : public DefaultSasBmicController,
                                    public virtual ReadHandler<void, std::string>,
                                    public virtual ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>,
                                    public virtual WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>,
                                    public virtual WriteHandler<DefaultNonKestrelPhysicalDrive, ScsiRequestStruct> {
public:
    using DefaultSasBmicController::read;
    using DefaultSasBmicController::write;
    using DefaultSasBmicController::discover;
    using ReadHandler<void, std::string>::read;
    using ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>::read;
    using WriteHandler<DefaultPhysicalDrive, ScsiRequestStruct>::write;
    using WriteHandler<DefaultNonKestrelPhysicalDrive, ScsiRequestStruct>::write;
    ZRN_NODE_CONSTRUCTOR(DefaultNonKestrelController, DefaultSasBmicController)
};

// Answers just its addressing. Presence, host device and object information come from the typed
// reads of DefaultVarskDriver, and the name from the Windows driver derived from it.
class DefaultVarskHba : public RequestChainNode, public virtual ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO> {
public:
    using ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultVarskHba, RequestChainNode)
};

// Presence is answered by the HBA itself here, whereas for DefaultVarskHba it is the driver that
// has the read. Its name, host device information and fibre information are typed reads on
// DefaultWindowsDorviDriver.
class DefaultDorviHba : public RequestChainNode,
                        public virtual ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>,
                        public virtual ReadHandler<void, _DEXMO_PRESENCE_INFO> {
public:
    using ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<void, _DEXMO_PRESENCE_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultDorviHba, RequestChainNode)
};

// Derives from the bare node class rather than from a BMIC controller, so it has no discovery,
// BMIC or SCSI handlers. A caller can get a name and host device information, and a command sent
// to it by mistake finds no handler in this class.
class DefaultFailedController : public RequestChainNode,
                                public virtual ReadHandler<void, std::string>,
                                public virtual ReadHandler<void, _DEXMO_HOST_DEVICE_INFO> {
public:
    using ReadHandler<void, std::string>::read;
    using ReadHandler<void, _DEXMO_HOST_DEVICE_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultFailedController, RequestChainNode)
};

// Gives only its name. Its _DEXMO_CSMI_DEVICE_INFO read and its passthrough write are typed
// handlers on DefaultVarskDriver.
class DefaultCsmiDevice : public RequestChainNode, public virtual ReadHandler<void, std::string> {
public:
    using ReadHandler<void, std::string>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultCsmiDevice, RequestChainNode)
};

// Addressing can be answered here or by typed reads for this class on DefaultBmicController and on
// DefaultWindows, so a back end has to decide which level holds the real body. BMIC information
// has its read in this class alone, as neither controller family has a typed one for logical
// drives. Presence and SCSI writes are left to the controllers.
class DefaultLogicalDrive : public RequestChainNode,
                            public virtual ReadHandler<void, std::string>,
                            public virtual ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>,
                            public virtual ReadHandler<void, _DEXMO_BMIC_INFO> {
public:
    using ReadHandler<void, std::string>::read;
    using ReadHandler<void, _DEXMO_SCSI_ADDRESSING_INFO>::read;
    using ReadHandler<void, _DEXMO_BMIC_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultLogicalDrive, RequestChainNode)
};

// Beyond the name, everything about a physical drive is served by typed handlers on the controller
// or driver above it, since those are the ones that take a drive pointer together with a request.
class DefaultPhysicalDrive : public RequestChainNode, public virtual ReadHandler<void, std::string> {
public:
    using ReadHandler<void, std::string>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultPhysicalDrive, RequestChainNode)
};

// Adds no handler; what it contributes is its type. It selects the _DEXMO_NONKL_PHYS_DRV_INFO read
// on the non-Kestrel driver, and its pointer still converts to DefaultPhysicalDrive. On
// DefaultNonKestrelController a presence read with this pointer therefore picks the physical drive
// form, because conversion to a base class ranks above conversion to void*.
class DefaultNonKestrelPhysicalDrive : public DefaultPhysicalDrive {
public:
    using DefaultPhysicalDrive::read;
    ZRN_NODE_CONSTRUCTOR(DefaultNonKestrelPhysicalDrive, DefaultPhysicalDrive)
};

// Name only, as for physical drives. The BMIC information read for tapes is typed on both BMIC
// controller classes, and the SCSI write on the host and fibre remote controllers.
class DefaultTapeDrive : public RequestChainNode, public virtual ReadHandler<void, std::string> {
public:
    using ReadHandler<void, std::string>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultTapeDrive, RequestChainNode)
};

// No typed handler in the classes above names this one, so both its name and its extent data have
// to come from its own two reads.
class DefaultDiskExtent : public RequestChainNode,
                          public virtual ReadHandler<void, std::string>,
                          public virtual ReadHandler<void, _DEXMO_DISK_EXTENT_INFO> {
public:
    using ReadHandler<void, std::string>::read;
    using ReadHandler<void, _DEXMO_DISK_EXTENT_INFO>::read;
    ZRN_NODE_CONSTRUCTOR(DefaultDiskExtent, RequestChainNode)
};

// Has no handler of its own. Name, object information and SCSI writes for a switch are typed
// handlers on DefaultWindowsDorviDriver, so an override belongs there and not in this class.
class DefaultFibreSwitch : public RequestChainNode {
public:
    ZRN_NODE_CONSTRUCTOR(DefaultFibreSwitch, RequestChainNode)
};

#undef ZRN_NODE_CONSTRUCTOR

}  // namespace Hardware

// ---- The twenty bindings ------------------------------------------------------------------

typedef RequestingDevice<Driver::DefaultWindowsCissDriver, DX_CLASS_NONE> CissDriverBinding;
// A typedef does not instantiate the template, so a mismatch between a class and what
// RequestingDevice expects of it shows up where the binding is first used, not on these lines. All
// four driver bindings carry DX_CLASS_NONE, so that code does not tell which driver is meant.
typedef RequestingDevice<Driver::DefaultWindowsNonKestrel, DX_CLASS_NONE> NonKestrelDriverBinding;
typedef RequestingDevice<Driver::DefaultWindowsVarskDriver, DX_CLASS_NONE> VarskDriverBinding;
typedef RequestingDevice<Driver::DefaultWindowsDorviDriver, DX_CLASS_NONE> DorviDriverBinding;
// Four unrelated classes share this code: two array controller families and two HBAs. The code on
// its own therefore does not justify a cast to any one of them.
typedef RequestingDevice<Hardware::DefaultHostController, DX_CLASS_HOST_CONTROLLER> HostControllerBinding;
typedef RequestingDevice<Hardware::DefaultSasHostController, DX_CLASS_HOST_CONTROLLER> SasHostControllerBinding;
typedef RequestingDevice<Hardware::DefaultVarskHba, DX_CLASS_HOST_CONTROLLER> VarskHbaBinding;
typedef RequestingDevice<Hardware::DefaultDorviHba, DX_CLASS_HOST_CONTROLLER> DorviHbaBinding;
// Also shared by four bindings, and the last of them is a fibre switch, which has no BMIC
// handlers, unlike the three controllers.
typedef RequestingDevice<Hardware::DefaultRemoteController, DX_CLASS_REMOTE_DEVICE> RemoteControllerBinding;
typedef RequestingDevice<Hardware::DefaultSasRemoteController, DX_CLASS_REMOTE_DEVICE> SasRemoteControllerBinding;
typedef RequestingDevice<Hardware::DefaultFibreRemoteController, DX_CLASS_REMOTE_DEVICE> FibreRemoteControllerBinding;
typedef RequestingDevice<Hardware::DefaultFibreSwitch, DX_CLASS_REMOTE_DEVICE> FibreSwitchBinding;
// From here on each code is used by one binding in this list, so code and class correspond one to
// one.
typedef RequestingDevice<Hardware::DefaultLogicalDrive, DX_CLASS_LOGICAL_DISK> LogicalDriveBinding;
typedef RequestingDevice<Hardware::DefaultPhysicalDrive, DX_CLASS_PHYSICAL_DISK> PhysicalDriveBinding;
typedef RequestingDevice<Hardware::DefaultTapeDrive, DX_CLASS_TAPE> TapeDriveBinding;
typedef RequestingDevice<Hardware::DefaultDiskExtent, DX_CLASS_DISK_EXTENT> DiskExtentBinding;
// A failed controller gets a code separate from working host controllers, in line with its class
// offering so few handlers: code that selects by host controller class does not pick it up.
typedef RequestingDevice<Hardware::DefaultFailedController, DX_CLASS_FAILED_HOST_CONTROLLER> FailedControllerBinding;
typedef RequestingDevice<Hardware::DefaultNonKestrelController, DX_CLASS_NONKL_CONTROLLER> NonKestrelControllerBinding;
// Though the class derives from DefaultPhysicalDrive, its code is a different one, so a selection
// by physical disk code has to name this one as well if it wants both kinds.
typedef RequestingDevice<Hardware::DefaultNonKestrelPhysicalDrive, DX_CLASS_NONKL_PHYSICAL_DISK> NonKestrelPhysicalDriveBinding;
typedef RequestingDevice<Hardware::DefaultCsmiDevice, DX_CLASS_CSMI_DEVICE> CsmiDeviceBinding;
