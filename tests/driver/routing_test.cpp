// Which back-end object the declared routing makes answer a request.

#include <gtest/gtest.h>

#include <string>

#include "driver/chain/routing.h"

namespace RoutingTestFile {

namespace {

// The node that dispatch would call for Op<Dev,T> made on `object`: its own
// generic handler, else the nearest typed one; null when none.
template <template <class, class> class Op, class T, class Dev>
RequestChainNode* answerer(Dev* object) {
    // The result has to be comparable with ChainRef::get(), so the walk starts from the object's
    // RequestChainNode base, not from the pointer to its concrete class.
    RequestChainNode* node = object;
    // The void form is tested on the object alone. A generic handler higher up the chain does not
    // count here, which is why the class-type request below is looked up without this helper.
    if (dynamic_cast<Op<void, T>*>(node) != nullptr) {
        return node;
    }
    // Dev is deduced from the static type of the argument, so a caller must pass a pointer to the
    // concrete device class. With a plain RequestChainNode pointer the search would ask for a
    // handler typed for RequestChainNode and miss the typed ones.
    Op<Dev, T>* typed = RequestChainNode::findInChain<Op<Dev, T>>(node);
    // The handler interface is a different base of the answering object, so a cross-cast is needed
    // to get back to its node address. A failed search stays null, which the tests read as "nobody
    // answers".
    return typed != nullptr ? dynamic_cast<RequestChainNode*>(typed) : nullptr;
}

// The factories may return empty pointers because these tests only look handlers up and dispatch
// no request that would need a mutex, an executor or a clock.
class Os : public OperatingSystem::DefaultWindows {
public:
    Common::shared_ptr<OperatingSystem::Mutex> createMutex() override { return {}; }
    Common::shared_ptr<OperatingSystem::AsynExecutor> createAsynExecutor() override { return {}; }
    Common::shared_ptr<OperatingSystem::TimeService> createTimeService() override { return {}; }
};

// Builds one link with an empty context. The parent is fixed at construction, so a chain has to be
// built from the operating system downwards.
template <class Node>
ChainRef make(const ChainRef& parent) {
    return ChainRef(new Node(ContextRef(), parent));
}

TEST(RequestRouting, LogicalDriveBelowAnArrayController) {
    ChainRef os(new Os);
    ChainRef driver = make<Driver::DefaultWindowsCissDriver>(os->self());
    ChainRef controller = make<Hardware::DefaultHostController>(driver->self());
    ChainRef drive = make<Hardware::DefaultLogicalDrive>(controller->self());
    // The typed pointer decides which handlers match: through it, Dev becomes DefaultLogicalDrive
    // in the lookups below.
    auto* ld = dynamic_cast<Hardware::DefaultLogicalDrive*>(drive.get());

    EXPECT_EQ((answerer<ReadOp, std::string>(ld)), drive.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_SCSI_ADDRESSING_INFO>(ld)), drive.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_BMIC_INFO>(ld)), drive.get());
    // The drive does not handle this type, so the search moves up one link and stops at the
    // nearest match, the controller.
    EXPECT_EQ((answerer<ReadOp, _DEXMO_PRESENCE_INFO>(ld)), controller.get());
    EXPECT_EQ((answerer<WriteOp, ScsiRequestStruct>(ld)), controller.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_OBJECT_INFO>(ld)), driver.get());
    EXPECT_EQ((answerer<WriteOp, _DEXMO_REG_NEW_DISK>(ld)), driver.get());
    // Class type is declared generically, as ReadOp<void, ...>, by a node above the drive, so
    // findInChain is asked for that form directly.
    typedef ReadOp<void, ClassTypeStruct> ClassTypeRead;
    EXPECT_EQ(RequestChainNode::findInChain<ClassTypeRead>(ld), dynamic_cast<ClassTypeRead*>(driver.get()));
    // These pass both the controller and the driver and are answered at the top of the chain.
    EXPECT_EQ((answerer<ReadOp, _DEXMO_DRIVE_INFO>(ld)), os.get());
    EXPECT_EQ((answerer<WriteOp, _DEXMO_DEREG_NEW_DISK>(ld)), os.get());
    EXPECT_EQ((answerer<DiscoveryOp, ManageableDeviceList>(ld)), os.get());
    // A null here means that no link, from the drive to the operating system, declares the request
    // for a logical drive.
    EXPECT_EQ((answerer<ReadOp, _DEXMO_HOST_DEVICE_INFO>(ld)), nullptr);
    EXPECT_EQ((answerer<ReadOp, _DEXMO_FIBRE_HBA_INFO>(ld)), nullptr);
    EXPECT_EQ((answerer<ReadOp, _DEXMO_LVMNODE_INFO>(ld)), nullptr);
    EXPECT_EQ((answerer<ReadOp, _DEXMO_VERSION_INFO>(ld)), nullptr);
    EXPECT_EQ((answerer<WriteOp, OpenDumbStruct>(ld)), nullptr);
    EXPECT_EQ((answerer<WriteOp, CsmiRequestStruct>(ld)), nullptr);

    // Open and close reach the driver for the host controller only.
    auto* hc = dynamic_cast<Hardware::DefaultHostController*>(controller.get());
    EXPECT_EQ((answerer<WriteOp, OpenDumbStruct>(hc)), driver.get());
    EXPECT_EQ((answerer<WriteOp, CloseDumbStruct>(hc)), driver.get());
}

TEST(RequestRouting, FibreSwitchAnswersOnlyThroughItsDriver) {
    ChainRef os(new Os);
    ChainRef driver = make<Driver::DefaultWindowsDorviDriver>(os->self());
    ChainRef node = make<Hardware::DefaultFibreSwitch>(driver->self());
    auto* fibreSwitch = dynamic_cast<Hardware::DefaultFibreSwitch*>(node.get());
    // Unlike a logical drive, the switch has no name handler of its own, so even the name comes
    // from the driver.
    EXPECT_EQ((answerer<ReadOp, std::string>(fibreSwitch)), driver.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_OBJECT_INFO>(fibreSwitch)), driver.get());
    EXPECT_EQ((answerer<WriteOp, ScsiRequestStruct>(fibreSwitch)), driver.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_PRESENCE_INFO>(fibreSwitch)), nullptr);
    EXPECT_EQ((answerer<WriteOp, _DEXMO_REG_NEW_DISK>(fibreSwitch)), nullptr);
    EXPECT_EQ((answerer<DiscoveryOp, ManageableDeviceList>(fibreSwitch)), nullptr);
}

TEST(RequestRouting, DerivedDrivesAndSasDevices) {
    ChainRef os(new Os);
    ChainRef nonKestrel = make<Driver::DefaultWindowsNonKestrel>(os->self());
    ChainRef controller = make<Hardware::DefaultNonKestrelController>(nonKestrel->self());
    ChainRef drive = make<Hardware::DefaultNonKestrelPhysicalDrive>(controller->self());
    auto* nkDrive = dynamic_cast<Hardware::DefaultNonKestrelPhysicalDrive*>(drive.get());
    // The name from the drive itself; object information typed for the base
    // class of physical drives does not serve the derived class.
    EXPECT_EQ((answerer<ReadOp, std::string>(nkDrive)), drive.get());
    EXPECT_EQ((answerer<ReadOp, _DEXMO_OBJECT_INFO>(nkDrive)), nullptr);
    EXPECT_EQ((answerer<ReadOp, _DEXMO_NONKL_PHYS_DRV_INFO>(nkDrive)), nonKestrel.get());
    EXPECT_EQ((answerer<WriteOp, ScsiRequestStruct>(nkDrive)), controller.get());
    auto* nkController = dynamic_cast<Hardware::DefaultNonKestrelController*>(controller.get());
    EXPECT_EQ((answerer<WriteOp, _DEXMO_REG_NEW_DISK>(nkController)), nullptr);

    // This second branch shares the operating-system node with the first, but a lookup climbs from
    // child to parent, so the two drivers do not see each other's requests.
    ChainRef varsk = make<Driver::DefaultWindowsVarskDriver>(os->self());
    ChainRef hba = make<Hardware::DefaultVarskHba>(varsk->self());
    ChainRef csmi = make<Hardware::DefaultCsmiDevice>(hba->self());
    auto* device = dynamic_cast<Hardware::DefaultCsmiDevice*>(csmi.get());
    // The device sits under the adapter, yet the answer comes from two links up, so the adapter
    // must not declare this request for the device class.
    EXPECT_EQ((answerer<ReadOp, _DEXMO_CSMI_DEVICE_INFO>(device)), varsk.get());
    EXPECT_EQ((answerer<WriteOp, PassthruRequestStruct>(device)), varsk.get());
    auto* adapter = dynamic_cast<Hardware::DefaultVarskHba*>(hba.get());
    EXPECT_EQ((answerer<WriteOp, CsmiRequestStruct>(adapter)), varsk.get());
    EXPECT_EQ((answerer<WriteOp, _DEXMO_REG_NEW_DISK>(adapter)), varsk.get());
}

}  // namespace

}  // namespace RoutingTestFile
