#pragma once

// Makes the host-controller objects the driver back ends hand to the core.
// For the array-controller back end it also decides whether a port that
// answered as an array controller is one: a standard inquiry, the products
// it must not manage, then the SAS test of the controller's identify answer.

#include <cstdint>
#include <list>
#include <string>

#include "driver/chain/routing.h"
#include "driver/marshal/manageable_device.h"

namespace Hardware {

// The small adapter nodes of the SAS and Fibre Channel back ends: the
// back end above answers everything else about them.
class WindowsVarskHba : public DefaultVarskHba {
public:
    WindowsVarskHba(ContextRef context, ChainRef parent) : DefaultVarskHba(context, parent) {}
    DexmoStatus read(void* device, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
};

class WindowsDorviHba : public DefaultDorviHba {
public:
    WindowsDorviHba(ContextRef context, ChainRef parent) : DefaultDorviHba(context, parent) {}
    DexmoStatus read(void* device, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(void* device, _DEXMO_PRESENCE_INFO& presence) override;
};

}  // namespace Hardware

class HostControllerFactory {
public:
    // Made on first use (not guarded: discoveries run one class at a time).
    static HostControllerFactory& instance();

    // The adapter of the array controller behind `portDevice`, or null.
    ManageableDevice* create(ScsiDevice& portDevice, ContextRef context, ChainRef parent);
    // The non-Kestrel adapter of `node`, or null when the controller speaks BMIC.
    ManageableDevice* createHBA(ContextRef context, ChainRef node);
    ManageableDevice* createNonKestrelController(ChainRef node);
    ManageableDevice* createVarskHba(ContextRef context, ChainRef parent);
    ManageableDevice* createDorviHba(ContextRef context, ChainRef parent);

    // False for a product of the unsupported list (bytes 16 to 31 up to the
    // first NUL, compared exactly).
    bool isSupportedProduct(const std::uint8_t (&inquiry)[36]);

    const std::list<std::string>& unsupportedProducts() const { return unsupported_; }

private:
    HostControllerFactory();
    std::list<std::string> unsupported_;
};

typedef HostControllerFactory HostCtrlFac;
