#pragma once

// A back end's driver node over the emulated machine, built by its own
// constructor on the Windows services object as the loader builds it, and
// reached through its binding as the driver core reaches it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/chain/routing.h"
#include "machine_fixture.h"
#include "platform/windows/os/windows_os.h"

// A SCSI request of a command block and a data buffer, every other field 0.
template <std::size_t CdbBytes, std::size_t DataBytes>
_DEXMO_SCSI_REQUEST scsiRequest(std::uint8_t (&cdb)[CdbBytes], std::uint8_t (&data)[DataBytes]) {
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = CdbBytes;
    request.dataBuffer = data;
    request.dataLength = DataBytes;
    return request;
}

// The Windows services object installed over the machine, and the driver a
// test builds on it once it is there.
class WindowsOsTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        OperatingSystem::installWindowsOs();
        os_ = OperatingSystem::instance();
        ASSERT_NE(os_, nullptr);
        buildDriver();
    }

    virtual void buildDriver() = 0;

    OperatingSystem::OsInterface* os_ = nullptr;
};

// Base is the node class the binding routes to, build the back end's
// constructor, Node the class the test reaches the built node as.
template <class Base, Base* (*build)(ChainRef, bool&), class Node = Base>
class BackEndNodeTest : public WindowsOsTest {
protected:
    void buildDriver() override {
        bool loaded = false;
        node_ = dynamic_cast<Node*>(build(os_->self(), loaded));
        ASSERT_NE(node_, nullptr);
        EXPECT_TRUE(loaded);
        driver_ = new RequestingDevice<Base, DX_CLASS_NONE>(ChainRef(node_));
    }
    // The devices a test found are its own: it drops them before this runs.
    void TearDown() override {
        delete driver_;
        WindowsOsTest::TearDown();
    }

    static void clear(ManageableDeviceList& list) {
        for (ManageableDevice* device : list) {
            delete device;
        }
        list.clear();
    }

    // Inputs of the logged requests with this control code, in order.
    std::vector<std::string> loggedInputs(std::uint32_t code) {
        std::vector<std::string> inputs;
        const nlohmann::json machine = readMachine();
        for (const nlohmann::json& entry : machine["commandLog"]) {
            if (entry["controlCode"] == code) {
                inputs.push_back(entry["input"]);
            }
        }
        return inputs;
    }

    Node* node_ = nullptr;
    ManageableDevice* driver_ = nullptr;
};
