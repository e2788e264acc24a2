#pragma once

// Devices and the array-controller driver the stand-in back ends build their
// machines from, routed through the driver core's own classes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "driver/api/dexmo_api.h"
#include "driver/chain/routing.h"

namespace TestSupport {

// A device of the given kind that reads its name and carries a number (its
// BMIC record or its index) for the controller to answer.
template <class Base>
class NamedDevice : public Base {
public:
    using Base::read;
    NamedDevice(ChainRef parent, std::string name, std::uint32_t number = 0)
        : Base(ContextRef(), parent), name_(std::move(name)), number_(number) {}
    DexmoStatus read(void*, std::string& name) override
    {
        name = name_;
        return kDXSInfoNoErr;
    }
    const std::string& name() const { return name_; }
    std::uint32_t number() const { return number_; }

private:
    std::string name_;
    std::uint32_t number_;
};

// A host controller whose name the array-controller driver reads.
class NamedHostController : public Hardware::DefaultHostController {
public:
    explicit NamedHostController(ChainRef parent, std::string name = std::string())
        : DefaultHostController(ContextRef(), parent), name_(std::move(name)) {}
    virtual std::string name() const { return name_; }

private:
    std::string name_;
};

// A zeroed host-device record of the array class (host type 2) carrying the
// access id.
_DEXMO_HOST_DEVICE_INFO hostRecord(const std::string& accessId);

// The array-controller driver of the stand-ins: it lists the host
// controllers its subclass builds (each a NamedHostController), reads their
// names from them and opens them all.
class ArrayControllerDriver : public Driver::DefaultWindowsCissDriver {
public:
    using Driver::DefaultWindowsCissDriver::read;
    using Driver::DefaultWindowsCissDriver::write;
    explicit ArrayControllerDriver(ChainRef parent) : DefaultWindowsCissDriver(ContextRef(), parent) {}
    DexmoStatus read(void*, ClassTypeStruct& type) override;
    DexmoStatus read(void*, std::string& name) override;
    DexmoStatus read(Hardware::DefaultHostController* controller, std::string& name) override;
    DexmoStatus read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus write(Hardware::DefaultHostController*, OpenDumbStruct&) override;
    DexmoStatus discover(void*, std::uint32_t classCode, ManageableDeviceList& children) override;

protected:
    virtual void listControllers(ManageableDeviceList& children) = 0;
};

// The array-controller driver over a list the test owns (list() returns it):
// one HostController, built from its parent and index, per entry.
template <class HostController, auto list>
class IndexedArrayDriver : public ArrayControllerDriver {
public:
    explicit IndexedArrayDriver(ChainRef parent) : ArrayControllerDriver(parent) {}

protected:
    void listControllers(ManageableDeviceList& children) override
    {
        for (std::size_t i = 0; i < list().size(); ++i) {
            children.push_back(new HostControllerBinding(ChainRef(new HostController(this->self(), i))));
        }
    }
};

// The handle of the n-th host controller of the array class (the driver
// open), null when there is none.
DexmoHandle hostControllerHandle(std::size_t index);

}  // namespace TestSupport
