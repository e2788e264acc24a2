// The requesting-device adapter's dispatch over the routing of drives and
// remote controllers: stand-in nodes that declare exactly the handler
// interfaces of the routing classes and answer each handler with their own
// tag, so the answer shows which node served the request.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/chain/routing.h"
#include "platform/windows/hardware/drives.h"

namespace RoutingTableTestFile {

namespace {

// The answer expected from an operation that no node in the chain handles.
constexpr DexmoStatus kUnsupported = kDXSErrUnsupported;

// The values count up from 0x102, which makes kOwn 0x10A. Each has to differ from the others and
// from kUnsupported, or a request served by the wrong node would pass unnoticed. The underlying
// type lets a handler return a tag directly as its status.
enum Tag : DexmoStatus {
    kCiss = 0x102, kNonKestrel, kDorvi, kVarsk, kHost, kSasHost, kFibreRemote, kNkController, kOwn
};

// Defines a handler that ignores its arguments and returns the tag of the class it is expanded in.
// The pointer type alone selects the overload, so it states which kind of requester the node
// serves. Because of override, the build breaks if the routing class does not declare that exact
// handler.
#define TAG_READ(Dev, T) \
    DexmoStatus read(Dev*, T&) override { return tag; }
#define TAG_WRITE(Dev, T) \
    DexmoStatus write(Dev*, T&) override { return tag; }
// Sets the number that readClassType is expected to pass on. The requester is void*, so the
// handler does not depend on the kind of device asking.
#define CLASS_TYPE(value) \
    DexmoStatus read(void*, ClassTypeStruct& type) override { type.classType = value; return kDXSInfoNoErr; }
// Answers with a fixed text, so the name itself shows which node supplied it. A Dev of void makes
// it the node's own name handler.
#define NAME_FOR(Dev, text) \
    DexmoStatus read(Dev*, std::string& name) override { name = text; return kDXSInfoNoErr; }

using namespace Hardware;

// The root of the chains. Its factories return empty pointers, so a node placed below it must not
// rely on a mutex, an executor or a time service from here.
class Os : public OperatingSystem::DefaultWindows {
public:
    Common::shared_ptr<OperatingSystem::Mutex> createMutex() override { return {}; }
    Common::shared_ptr<OperatingSystem::AsynExecutor> createAsynExecutor() override { return {}; }
    Common::shared_ptr<OperatingSystem::TimeService> createTimeService() override { return {}; }
};

// The using declarations matter because a read or write declared here would otherwise hide the
// inherited overloads of the same name. Physical drives and both kinds of remote controller get
// object information from this node; new disks are registered here for remote controllers. It has
// no tape handler, so readObjectInfo on a tape drive stays unsupported.
class Ciss : public Driver::DefaultWindowsCissDriver {
public:
    using Driver::DefaultWindowsCissDriver::read;
    using Driver::DefaultWindowsCissDriver::write;
    explicit Ciss(ChainRef parent) : DefaultWindowsCissDriver(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kCiss;
    CLASS_TYPE(2)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_OBJECT_INFO)
    TAG_READ(DefaultRemoteController, _DEXMO_OBJECT_INFO)
    TAG_READ(DefaultSasRemoteController, _DEXMO_OBJECT_INFO)
    TAG_WRITE(DefaultRemoteController, _DEXMO_REG_NEW_DISK)
    TAG_WRITE(DefaultSasRemoteController, _DEXMO_REG_NEW_DISK)
};

// The object-information handler takes DefaultPhysicalDrive, and the non-Kestrel drive does not
// reach it: its row expects readObjectInfo to be unsupported.
class NonKestrel : public Driver::DefaultWindowsNonKestrel {
public:
    using Driver::DefaultWindowsNonKestrel::read;
    explicit NonKestrel(ChainRef parent) : DefaultWindowsNonKestrel(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kNonKestrel;
    CLASS_TYPE(5)
    TAG_READ(DefaultNonKestrelPhysicalDrive, _DEXMO_NONKL_PHYS_DRV_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_OBJECT_INFO)
};

// Unlike Ciss, it answers object information for physical drives but not for remote controllers,
// which is why the Fibre Channel remote row has no readObjectInfo entry.
class Dorvi : public Driver::DefaultWindowsDorviDriver {
public:
    using Driver::DefaultWindowsDorviDriver::read;
    using Driver::DefaultWindowsDorviDriver::write;
    explicit Dorvi(ChainRef parent) : DefaultWindowsDorviDriver(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kDorvi;
    CLASS_TYPE(1)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_OBJECT_INFO)
    TAG_WRITE(DefaultRemoteController, _DEXMO_REG_NEW_DISK)
};

// Takes SCSI requests at the driver level, because its drives hang directly below it with no
// controller in between.
class Varsk : public Driver::DefaultWindowsVarskDriver {
public:
    using Driver::DefaultWindowsVarskDriver::read;
    using Driver::DefaultWindowsVarskDriver::write;
    explicit Varsk(ChainRef parent) : DefaultWindowsVarskDriver(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kVarsk;
    CLASS_TYPE(3)
    TAG_WRITE(DefaultPhysicalDrive, ScsiRequestStruct)
};

// Serves the SCSI address of drives, tapes and plain remote controllers but has no SCSI LUN
// handler. Presence is handled for physical drives and not for tapes, so the tape row must leave
// readPresenceInfo out.
class Host : public DefaultHostController {
public:
    using DefaultHostController::read;
    using DefaultHostController::write;
    explicit Host(ChainRef parent) : DefaultHostController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kHost;
    TAG_WRITE(DefaultPhysicalDrive, ScsiRequestStruct)
    TAG_WRITE(DefaultTapeDrive, ScsiRequestStruct)
    TAG_WRITE(DefaultRemoteController, ScsiRequestStruct)
    NAME_FOR(DefaultRemoteController, "host")
    TAG_READ(DefaultRemoteController, _DEXMO_SCSI_ADDRESSING_INFO)
    TAG_READ(DefaultRemoteController, _DEXMO_REMOTE_DEVICE_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_BMIC_INFO)
    TAG_READ(DefaultTapeDrive, _DEXMO_BMIC_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_SCSI_ADDRESSING_INFO)
    TAG_READ(DefaultTapeDrive, _DEXMO_SCSI_ADDRESSING_INFO)
};

// The counterpart of Host with LUN information in place of SCSI addressing. Its remote-controller
// handlers take DefaultSasRemoteController, so a plain Remote would not match them.
class SasHost : public DefaultSasHostController {
public:
    using DefaultSasHostController::read;
    using DefaultSasHostController::write;
    explicit SasHost(ChainRef parent) : DefaultSasHostController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kSasHost;
    TAG_READ(DefaultPhysicalDrive, _DEXMO_SCSI_LUN_INFO)
    TAG_READ(DefaultTapeDrive, _DEXMO_SCSI_LUN_INFO)
    TAG_WRITE(DefaultPhysicalDrive, ScsiRequestStruct)
    TAG_WRITE(DefaultTapeDrive, ScsiRequestStruct)
    TAG_WRITE(DefaultSasRemoteController, ScsiRequestStruct)
    NAME_FOR(DefaultSasRemoteController, "sas host")
    TAG_READ(DefaultSasRemoteController, _DEXMO_REMOTE_DEVICE_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_BMIC_INFO)
    TAG_READ(DefaultTapeDrive, _DEXMO_BMIC_INFO)
    TAG_READ(DefaultPhysicalDrive, _DEXMO_PRESENCE_INFO)
};

// A remote controller that acts as the parent of drives and of further remote controllers. It
// passes on SCSI requests but has no BMIC or presence handler for drives.
class FibreRemote : public DefaultFibreRemoteController {
public:
    using DefaultFibreRemoteController::read;
    using DefaultFibreRemoteController::write;
    explicit FibreRemote(ChainRef parent) : DefaultFibreRemoteController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kFibreRemote;
    TAG_WRITE(DefaultPhysicalDrive, ScsiRequestStruct)
    TAG_WRITE(DefaultRemoteController, ScsiRequestStruct)
    NAME_FOR(DefaultRemoteController, "fibre")
};

// No read handler is declared here, so nothing inherited is hidden and a using line for read is
// not needed.
class NkController : public DefaultNonKestrelController {
public:
    using DefaultNonKestrelController::write;
    explicit NkController(ChainRef parent) : DefaultNonKestrelController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kNkController;
    TAG_WRITE(DefaultNonKestrelPhysicalDrive, ScsiRequestStruct)
};

// Handlers with a void* requester are the node's own answers, and kOwn shows that the request
// never went up the chain. The name is not defined here, so it comes from the parent as "host" or
// "fibre". The remote-device handlers of Host and SasHost are not reached, since this node answers
// first.
class Remote : public DefaultRemoteController {
public:
    using DefaultRemoteController::read;
    explicit Remote(ChainRef parent) : DefaultRemoteController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kOwn;
    TAG_WRITE(void, BmicRequestStruct)
    TAG_READ(void, _DEXMO_PRESENCE_INFO)
    TAG_READ(void, _DEXMO_REMOTE_DEVICE_INFO)
    DexmoStatus discover(void*, std::uint32_t, ManageableDeviceList&) override { return tag; }
};

// Repeats the handlers of Remote on the SAS base class. The separate type is what leads its
// requests to the DefaultSasRemoteController overloads in SasHost and Ciss.
class SasRemote : public DefaultSasRemoteController {
public:
    using DefaultSasRemoteController::read;
    explicit SasRemote(ChainRef parent) : DefaultSasRemoteController(ContextRef(), parent) {}
    static constexpr DexmoStatus tag = kOwn;
    TAG_WRITE(void, BmicRequestStruct)
    TAG_READ(void, _DEXMO_PRESENCE_INFO)
    TAG_READ(void, _DEXMO_REMOTE_DEVICE_INFO)
    DexmoStatus discover(void*, std::uint32_t, ManageableDeviceList&) override { return tag; }
};

// Supplies its name and nothing else, so any other supported operation on it has to be served by a
// node above.
class NkDrive : public DefaultNonKestrelPhysicalDrive {
public:
    explicit NkDrive(ChainRef parent) : DefaultNonKestrelPhysicalDrive(ContextRef(), parent) {}
    NAME_FOR(void, "nk drive")
};

// Every dispatched operation of the adapter, by name.
typedef std::function<DexmoStatus(ManageableDevice&)> Call;

// Pairs each adapter call with the name that the rows use as a key. A name misspelt in a row would
// never be looked up, and the real operation would then be expected to be unsupported.
std::vector<std::pair<std::string, Call>> operations() {
    // Static storage keeps the buffer alive after this function returns and lets the lambdas use
    // it without a capture. The calls share it, so its content means nothing; the tests compare
    // statuses alone.
    static std::uint8_t record[4096];
    static ManageableDeviceList list;
#define REC(T) reinterpret_cast<T*>(record)
    return {
        {"sendBmicRequest", [](ManageableDevice& d) { return d.sendBmicRequest(1, REC(_DEXMO_BMIC_REQUEST)); }},
        {"discover", [](ManageableDevice& d) { return d.discover(DX_CLASS_PHYSICAL_DISK, list); }},
        {"open", [](ManageableDevice& d) { return d.open(); }},
        {"close", [](ManageableDevice& d) { return d.close(); }},
        {"readCsmiDeviceInfo", [](ManageableDevice& d) { return d.readCsmiDeviceInfo(0, REC(_DEXMO_CSMI_DEVICE_INFO)); }},
        {"readNonKestrelHostDeviceInfo", [](ManageableDevice& d) { return d.readNonKestrelHostDeviceInfo(0, REC(_DEXMO_NONKL_HOST_DEVICE_INFO)); }},
        {"readNonKestrelPhysicalDriveInfo", [](ManageableDevice& d) { return d.readNonKestrelPhysicalDriveInfo(0, REC(_DEXMO_NONKL_PHYS_DRV_INFO)); }},
        {"readFibreHbaInfo", [](ManageableDevice& d) { return d.readFibreHbaInfo(0, REC(_DEXMO_FIBRE_HBA_INFO)); }},
        {"readBmicInfo", [](ManageableDevice& d) { return d.readBmicInfo(0, REC(_DEXMO_BMIC_INFO)); }},
        {"reservedSlot13", [](ManageableDevice& d) { return d.reservedOperation(); }},
        {"readDiskExtentInfo", [](ManageableDevice& d) { return d.readDiskExtentInfo(0, REC(_DEXMO_DISK_EXTENT_INFO)); }},
        {"readLvmNodeInfo", [](ManageableDevice& d) { return d.readLvmNodeInfo(0, REC(_DEXMO_LVMNODE_INFO)); }},
        {"readDriveInfo", [](ManageableDevice& d) { return d.readDriveInfo(0, REC(_DEXMO_DRIVE_INFO)); }},
        {"readFibreDeviceInfo", [](ManageableDevice& d) { return d.readFibreDeviceInfo(0, REC(_DEXMO_FIBRE_DEVICE_INFO)); }},
        {"readRemoteDeviceInfo", [](ManageableDevice& d) { return d.readRemoteDeviceInfo(0, REC(_DEXMO_REMOTE_DEVICE_INFO)); }},
        {"readPresenceInfo", [](ManageableDevice& d) { return d.readPresenceInfo(0, REC(_DEXMO_PRESENCE_INFO)); }},
        {"readScsiLunInfo", [](ManageableDevice& d) { return d.readScsiLunInfo(0, REC(_DEXMO_SCSI_LUN_INFO)); }},
        {"readVersionInfo", [](ManageableDevice& d) { return d.readVersionInfo(0, REC(_DEXMO_VERSION_INFO)); }},
        {"readHostDeviceInfo", [](ManageableDevice& d) { return d.readHostDeviceInfo(0, REC(_DEXMO_HOST_DEVICE_INFO)); }},
        {"readObjectInfo", [](ManageableDevice& d) { return d.readObjectInfo(0, REC(_DEXMO_OBJECT_INFO)); }},
        {"deregisterNewDisk", [](ManageableDevice& d) { return d.deregisterNewDisk(0, REC(_DEXMO_DEREG_NEW_DISK)); }},
        {"registerNewDisk", [](ManageableDevice& d) { return d.registerNewDisk(0, REC(_DEXMO_REG_NEW_DISK)); }},
        {"writePassthruRequest", [](ManageableDevice& d) { return d.writePassthruRequest(1, REC(_DEXMO_PASSTHRU_REQUEST)); }},
        {"writeCsmiRequest", [](ManageableDevice& d) { return d.writeCsmiRequest(1, REC(_DEXMO_CSMI_REQUEST)); }},
        {"sendScsiRequest", [](ManageableDevice& d) { return d.sendScsiRequest(1, REC(_DEXMO_SCSI_REQUEST)); }},
        {"readScsiAddressingInfo", [](ManageableDevice& d) { return d.readScsiAddressingInfo(0, REC(_DEXMO_SCSI_ADDRESSING_INFO)); }},
    };
#undef REC
}

// One bound object in its chain; everything it holds dies with it.
struct Chain {
    // The last entry is the parent of whatever is added next, so the order in which nodes are
    // pushed is the shape of the chain.
    std::vector<ChainRef> nodes;  // root first
    // Declared after the nodes and therefore destroyed before them. It stays null until bind runs,
    // and the routing test dereferences it without a check, so each row's build must end with
    // bind.
    std::unique_ptr<ManageableDevice> adapter;
};

// Creates a node under the current last one and makes it the new last one. The parent is appended
// as the final constructor argument. With an empty chain the parent is an empty reference.
template <class Node, class... Args>
ChainRef below(Chain& chain, Args... args) {
    ChainRef parent = chain.nodes.empty() ? ChainRef() : chain.nodes.back()->self();
    ChainRef node(new Node(args..., parent));
    chain.nodes.push_back(node);
    return node;
}

// One chain with the results expected from the adapter at its lower end.
struct Row {
    const char* where;
    std::function<void(Chain&)> build;
    std::uint32_t classCode;
    // Comes from the CLASS_TYPE of the driver node in the chain, not from the bound device.
    std::uint32_t classType;
    std::string name;
    std::map<std::string, DexmoStatus> answers;  // every other operation: unsupported
};

// Creates the device to be tested and hands it straight to its adapter. It is not added to nodes,
// so the adapter holds the reference that keeps it alive. The chain must already have a node,
// because back() on an empty vector is undefined.
template <class Binding, class Node, class... Args>
void bind(Chain& chain, Args... args) {
    ChainRef parent = chain.nodes.back()->self();
    chain.adapter.reset(new Binding(ChainRef(new Node(args..., parent))));
}

// Builds the usual three levels. The root is pushed by hand because Os takes no parent argument,
// while below always passes one.
template <class Driver, class Controller>
void under(Chain& chain) {
    chain.nodes.push_back(ChainRef(new Os));
    below<Driver>(chain);
    below<Controller>(chain);
}

// The names also pin down the number format: drive 131 is "pdrive 131" in decimal, whereas tape 26
// is "tape 1a" in hexadecimal. The same drive class appears under several parents, so a differing
// answer comes from the chain and not from the drive.
std::vector<Row> rows() {
    return {
        {"physical drive below a CISS host controller",
         [](Chain& c) { under<Ciss, Host>(c); bind<PhysicalDriveBinding, WindowsPhysicalDrive>(c, 131, ContextRef()); },
         DX_CLASS_PHYSICAL_DISK, 2, "pdrive 131",
         {{"readBmicInfo", kHost}, {"readPresenceInfo", kHost}, {"readObjectInfo", kCiss}, {"sendScsiRequest", kHost},
          {"readScsiAddressingInfo", kHost}}},
        {"physical drive below a SAS host controller",
         [](Chain& c) { under<Ciss, SasHost>(c); bind<PhysicalDriveBinding, WindowsPhysicalDrive>(c, 3, ContextRef()); },
         DX_CLASS_PHYSICAL_DISK, 2, "pdrive 3",
         {{"readBmicInfo", kSasHost}, {"readPresenceInfo", kSasHost}, {"readScsiLunInfo", kSasHost},
          {"readObjectInfo", kCiss}, {"sendScsiRequest", kSasHost}}},
        {"physical drive below the SAS adapter driver",
         [](Chain& c) {
             // Written out instead of calling under, because this chain has no controller level:
             // the drive's parent is the driver itself.
             c.nodes.push_back(ChainRef(new Os));
             below<Varsk>(c);
             bind<PhysicalDriveBinding, WindowsPhysicalDrive>(c, 7, ContextRef());
         },
         DX_CLASS_PHYSICAL_DISK, 3, "pdrive 7", {{"sendScsiRequest", kVarsk}}},
        {"physical drive behind a Fibre Channel remote controller",
         [](Chain& c) { under<Dorvi, FibreRemote>(c); bind<PhysicalDriveBinding, WindowsPhysicalDrive>(c, 1, ContextRef()); },
         DX_CLASS_PHYSICAL_DISK, 1, "pdrive 1",
         {{"readObjectInfo", kDorvi}, {"sendScsiRequest", kFibreRemote}}},
        {"tape drive below a CISS host controller",
         [](Chain& c) { under<Ciss, Host>(c); bind<TapeDriveBinding, WindowsTapeDrive>(c, 26, ContextRef()); },
         DX_CLASS_TAPE, 2, "tape 1a",
         {{"readBmicInfo", kHost}, {"sendScsiRequest", kHost}, {"readScsiAddressingInfo", kHost}}},
        {"tape drive below a SAS host controller",
         [](Chain& c) { under<Ciss, SasHost>(c); bind<TapeDriveBinding, WindowsTapeDrive>(c, 2, ContextRef()); },
         DX_CLASS_TAPE, 2, "tape 2",
         {{"readBmicInfo", kSasHost}, {"readScsiLunInfo", kSasHost}, {"sendScsiRequest", kSasHost}}},
        {"non-Kestrel physical drive",
         [](Chain& c) { under<NonKestrel, NkController>(c); bind<NonKestrelPhysicalDriveBinding, NkDrive>(c); },
         DX_CLASS_NONKL_PHYSICAL_DISK, 5, "nk drive",
         {{"readNonKestrelPhysicalDriveInfo", kNonKestrel}, {"sendScsiRequest", kNkController}}},
        {"remote controller below a CISS host controller",
         [](Chain& c) { under<Ciss, Host>(c); bind<RemoteControllerBinding, Remote>(c); },
         DX_CLASS_REMOTE_DEVICE, 2, "host",
         {{"sendBmicRequest", kOwn}, {"discover", kOwn}, {"readRemoteDeviceInfo", kOwn}, {"readPresenceInfo", kOwn},
          {"readObjectInfo", kCiss}, {"registerNewDisk", kCiss}, {"sendScsiRequest", kHost},
          {"readScsiAddressingInfo", kHost}}},
        {"remote controller behind a Fibre Channel remote controller",
         [](Chain& c) { under<Dorvi, FibreRemote>(c); bind<RemoteControllerBinding, Remote>(c); },
         DX_CLASS_REMOTE_DEVICE, 1, "fibre",
         {{"sendBmicRequest", kOwn}, {"discover", kOwn}, {"readRemoteDeviceInfo", kOwn}, {"readPresenceInfo", kOwn},
          {"registerNewDisk", kDorvi}, {"sendScsiRequest", kFibreRemote}}},
        {"SAS remote controller",
         [](Chain& c) { under<Ciss, SasHost>(c); bind<SasRemoteControllerBinding, SasRemote>(c); },
         DX_CLASS_REMOTE_DEVICE, 2, "sas host",
         {{"sendBmicRequest", kOwn}, {"discover", kOwn}, {"readRemoteDeviceInfo", kOwn}, {"readPresenceInfo", kOwn},
          {"readObjectInfo", kCiss}, {"registerNewDisk", kCiss}, {"sendScsiRequest", kSasHost}}},
    };
}

// Runs the full list of operations on each row, not just the supported ones, so a request that
// wrongly finds a handler fails the test as surely as one that finds none.
TEST(AdapterRouting, EachOperationReachesTheNodeTheRoutingNames) {
    for (const Row& row : rows()) {
        // A new chain for each row keeps names cached in an adapter and nodes of the previous row
        // out of this one.
        Chain chain;
        row.build(chain);
        ManageableDevice& device = *chain.adapter;
        EXPECT_EQ(device.getClassCode(), row.classCode) << row.where;
        EXPECT_EQ(device.readClassType(), row.classType) << row.where;
        EXPECT_EQ(device.readName(), row.name) << row.where;
        for (const auto& operation : operations()) {
            const auto expected = row.answers.find(operation.first);
            const DexmoStatus want = expected == row.answers.end() ? kUnsupported : expected->second;
            EXPECT_EQ(operation.second(device), want) << row.where << ": " << operation.first;
        }
    }
}

// A name handler that fails until told otherwise, counting its calls.
class FlakyName : public DefaultPhysicalDrive {
public:
    explicit FlakyName(ChainRef parent) : DefaultPhysicalDrive(ContextRef(), parent) {}
    DexmoStatus read(void*, std::string& name) override {
        // Counted before the answer is checked, so failed attempts are included in the total.
        ++calls;
        if (!answer) {
            // The name is left untouched on failure, and the adapter then reports an empty one.
            return kDXSErrGeneral;
        }
        name = "named";
        return kDXSInfoNoErr;
    }
    bool answer = false;
    int calls = 0;
};

// A failure must not be remembered, or a device that is slow to answer would stay nameless. A
// success must be, so that the node is not asked again.
TEST(AdapterRouting, NameIsCachedOnlyOnceItIsKnown) {
    ChainRef os(new Os);
    // The plain pointer stays usable because the adapter's reference keeps the node alive until
    // the end of the test.
    auto* node = new FlakyName(os->self());
    PhysicalDriveBinding adapter{ChainRef(node)};
    EXPECT_EQ(adapter.readName(), "");
    EXPECT_EQ(adapter.readName(), "");
    node->answer = true;
    EXPECT_EQ(adapter.readName(), "named");
    EXPECT_EQ(adapter.readName(), "named");
    // Four reads cause three calls: two failures, then the success. The fourth read is served from
    // the adapter's cache.
    EXPECT_EQ(node->calls, 3);
}

TEST(AdapterRouting, NodeOfAnotherClassAndChainsWithoutADriver) {
    ChainRef os(new Os);
    // Bound as a tape drive, the physical drive answers nothing.
    TapeDriveBinding wrong{ChainRef(new WindowsPhysicalDrive(1, ContextRef(), os->self()))};
    // The class code belongs to the binding and does not need a matching node. The class type and
    // the name do, so they fall back to 0 and an empty string.
    EXPECT_EQ(wrong.getClassCode(), DX_CLASS_TAPE);
    EXPECT_EQ(wrong.readClassType(), 0u);
    EXPECT_EQ(wrong.readName(), "");
    for (const auto& operation : operations()) {
        EXPECT_EQ(operation.second(wrong), kUnsupported) << operation.first;
    }
    // Directly below the operating-system object: no driver, class type 0.
    PhysicalDriveBinding orphan{ChainRef(new WindowsPhysicalDrive(1, ContextRef(), os->self()))};
    EXPECT_EQ(orphan.readClassType(), 0u);
    // The drive names itself, so the missing driver costs it the class type but not the name.
    EXPECT_EQ(orphan.readName(), "pdrive 1");
}

// Checks shared ownership along the chain: an adapter holds its node, and a child holds its
// parent. The controller must outlive its own adapter for as long as the drive below it exists.
TEST(AdapterRouting, LastAdapterFreesTheNodeUnlessAChildHoldsIt) {
    ChainRef os(new Os);
    auto* controller = new Host(os->self());
    auto* adapter = new HostControllerBinding(ChainRef(controller));
    // Taken while the adapter still holds the controller; the drive needs it as its parent.
    ChainRef parentLink = controller->self();
    auto* drive = new PhysicalDriveBinding(ChainRef(new WindowsPhysicalDrive(2, ContextRef(), parentLink)));
    // Drops the test's own reference. Without this step the local variable would keep the
    // controller alive and the check below would prove nothing about the drive's link.
    parentLink = ChainRef();
    delete adapter;
    // The drive's parent link keeps the controller: its requests still reach it.
    _DEXMO_BMIC_INFO info = {};
    // An answer of kHost means that the request travelled up the parent link to the controller
    // after its adapter was gone.
    EXPECT_EQ(drive->readBmicInfo(0, &info), kHost);
    // Releases the drive and with it the remaining link to the controller. The root is still held
    // by os until the test returns.
    delete drive;
}

}  // namespace

}  // namespace RoutingTableTestFile
