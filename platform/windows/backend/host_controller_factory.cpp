/*
 * Decides which kind of node stands for a controller and wraps it in the binding that is handed
 * on. For an array controller the checks run from cheap to costly: the inquiry, the refused
 * products, the device type, and last an identify command sent through a trial SAS node. The other
 * makers either wrap what they are given or first use a trial node to rule out BMIC controllers.
 * The factory is one shared object whose product list is filled on first use.
 */
#include "platform/windows/backend/host_controller_factory.h"

#include <cstring>

#include "driver/log/my_log.h"
#include "platform/windows/backend/host_controllers.h"

namespace Hardware {

// The adapter has a fixed address, so this answers without asking the device.
DexmoStatus WindowsVarskHba::read(void*, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    address = {0, 0, 0};
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviHba::read(void*, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    address = {0, 0, 0};
    return kDXSInfoNoErr;
}

DexmoStatus WindowsDorviHba::read(void*, _DEXMO_PRESENCE_INFO& presence) {
    presence.present = 0;
    return kDXSInfoNoErr;
}

}  // namespace Hardware

namespace {

// Byte offset into the identify-controller answer, the bit tested there, and the SCSI device type
// of a storage array controller.
constexpr std::uint8_t kMoreControllerFlags = 145;
constexpr std::uint8_t kSasControllerFlag = 0x20;
constexpr std::uint8_t kArrayControllerType = 0x0C;

}  // namespace

HostControllerFactory::HostControllerFactory() {}

// The list is filled before the first caller sees the object, and later calls only read it.
HostControllerFactory& HostControllerFactory::instance() {
    static HostControllerFactory* factory = nullptr;
    if (factory == nullptr) {
        factory = new HostControllerFactory;
        for (const char* product : Hardware::UnsupportedProducts) {
            factory->unsupported_.push_back(product);
        }
        dexmoTrace(62, "Lookup table constructed.");
    }
    return *factory;
}

// The entries are 16 characters with trailing spaces, and those spaces count. A device that ends
// its name with a NUL, as in "ZX SHELF S100" and then zero bytes, gives a 13-character string and
// does not match.
bool HostControllerFactory::isSupportedProduct(const std::uint8_t (&inquiry)[36]) {
    const char* start = reinterpret_cast<const char*>(inquiry + 16);
    const std::string product(start, strnlen(start, 16));
    for (const std::string& entry : unsupported_) {
        if (entry == product) {
            dexmoTrace(81, "Device unsupported... Prod Id: " + product);
            return false;
        }
    }
    dexmoTrace(86, "Device supported... Prod Id: " + product);
    return true;
}

// Null means that the port gets no host controller: the inquiry failed, the product is refused, or
// the device is of another type.
ManageableDevice* HostControllerFactory::create(ScsiDevice& portDevice, ContextRef context, ChainRef parent) {
    std::uint8_t inquiry[36];
    if (!Hardware::standardInquiry(portDevice, inquiry).succeeded()) {
        dexmoTrace(175, "HostControllerFactory::create..SCSI Inquiry Failed");
        return nullptr;
    }
    if (!isSupportedProduct(inquiry)) {
        dexmoTrace(169, "HostControllerFactory::create..SCSI Inquiry Successful");
        dexmoTrace(170, "... but device NOT a supported Kestrel");
        return nullptr;
    }
    // The device type is in the low five bits; the upper three are the peripheral qualifier and
    // must be masked off before comparing.
    if ((inquiry[0] & 0x1F) != kArrayControllerType) {
        return nullptr;
    }
    // The probe is built whatever the test says: its construction sends the
    // CISS rescan once per controller found.
    ChainRef probe(new Hardware::WindowsSasHostController(context, parent));
    auto* sas = static_cast<Hardware::WindowsSasHostController*>(probe.get());
    Hardware::BmicOutcome outcome;
    Hardware::IdentifyControllerAdaptor identify(*sas, outcome);
    // The flag is read only after a successful identify. If identify fails, the controller is not
    // dropped but is managed as a plain one.
    if (outcome.succeeded() && (identify.field(kMoreControllerFlags, 1) & kSasControllerFlag) != 0) {
        return new SasHostControllerBinding(probe);
    }
    ChainRef plain(new Hardware::WindowsHostController(context, parent));
    return new HostControllerBinding(plain);
}

// A plain node is used as the probe because constructing the SAS one could send a rescan. The
// probe serves only to send identify; what gets wrapped at the end is the caller's own `node`.
ManageableDevice* HostControllerFactory::createHBA(ContextRef context, ChainRef node) {
    ChainRef probe(new Hardware::WindowsHostController(context, node));
    auto* plain = static_cast<Hardware::WindowsHostController*>(probe.get());
    Hardware::BmicOutcome outcome;
    Hardware::IdentifyControllerAdaptor identify(*plain, outcome);
    if (outcome.succeeded()) {
        dexmoTrace(240, "HostCtrlFac::createHBA Device is BMIC. Not created as a non-KL.");
        return nullptr;
    }
    dexmoTrace(234, "HostCtrlFac::createHBA Device not BMIC and will be created as a non-KL!");
    return new NonKestrelControllerBinding(node);
}

// Skips the BMIC test that createHBA makes, so the caller must already know that the node is no
// BMIC controller.
ManageableDevice* HostControllerFactory::createNonKestrelController(ChainRef node) {
    return new NonKestrelControllerBinding(node);
}

ManageableDevice* HostControllerFactory::createVarskHba(ContextRef context, ChainRef parent) {
    return new VarskHbaBinding(ChainRef(new Hardware::WindowsVarskHba(context, parent)));
}

ManageableDevice* HostControllerFactory::createDorviHba(ContextRef context, ChainRef parent) {
    return new DorviHbaBinding(ChainRef(new Hardware::WindowsDorviHba(context, parent)));
}
