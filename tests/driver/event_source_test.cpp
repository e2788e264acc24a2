// Driver event subscriptions and their polling worker (virtual time).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "stand_ins.h"

namespace EventSourceTestFile {

namespace {

using StandIn::DriverFixture;

// Exercises event subscriptions from registration to delivery. The tests add and remove
// subscriptions through `DexmoWrite`, each naming `record` as its callback. `record` gets no
// fixture object, so it copies every event into a global list under `g_lock` and signals
// `g_delivered`. `waitForDeliveries` blocks on that same pair until enough entries have arrived.
// `SetUp` empties the list before each test.
struct Delivery {
    std::uint64_t kind;
    void* handle;
    std::uint32_t dataLength;
    std::uint8_t firstByte;
    std::uint64_t key;
};

std::mutex g_lock;
std::condition_variable g_delivered;
std::vector<Delivery> g_deliveries;

// Copies the fields out instead of keeping `event`, so the checks do not depend on how long the
// event lives. Any kind other than a topology change is read as a firmware event; a third kind
// would need its own branch.
std::uint64_t record(std::uint64_t kind, std::uint64_t reserved, void* event, std::uint64_t key) {
    EXPECT_EQ(reserved, 0u);
    Delivery delivery = {kind, nullptr, 0, 0, key};
    if (kind == DX_EVENT_TOPOLOGY_CHANGE) {
        delivery.handle = static_cast<_DEXMO_EVENT_TOPOLOGY_CHANGE*>(event)->handle;
    } else {
        auto* firmware = static_cast<_DEXMO_EVENT_FIRMWARE_EVENT*>(event);
        delivery.handle = firmware->handle;
        delivery.dataLength = firmware->dataLength;
        // Reads one byte without looking at `dataLength`, so a firmware event must bring at least
        // one byte of data.
        delivery.firstByte = static_cast<std::uint8_t*>(firmware->data)[0];
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_deliveries.push_back(delivery);
    g_delivered.notify_all();
    return 0;
}

class EventSourceTest : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The list outlives the fixture object. Entries left by an earlier test would count
        // towards `waitForDeliveries`.
        std::lock_guard<std::mutex> hold(g_lock);
        g_deliveries.clear();
    }

    DexmoStatus subscribe(std::uint32_t type, std::uint32_t interval, std::uint64_t key) {
        _DEXMO_EVENT_SUBSCRIPTION request = {type, interval, &record, key};
        std::uint32_t size = sizeof request;
        return DexmoWrite(nullptr, DX_WRITE_ADD_EVENT_SUBSCRIPTION, 0, &request, &size);
    }

    DexmoStatus unsubscribe(std::uint32_t type, std::uint64_t key) {
        _DEXMO_EVENT_REMOVAL removal = {type, 0, key};
        std::uint32_t size = sizeof removal;
        return DexmoWrite(nullptr, DX_WRITE_REMOVE_EVENT_SUBSCRIPTION, 0, &removal, &size);
    }

    // `count` is a minimum, and deliveries made before the call count too. The wait gives up
    // `g_lock` while it sleeps, which lets `record` append. Returns false only when the time runs
    // out.
    bool waitForDeliveries(std::size_t count) {
        std::unique_lock<std::mutex> hold(g_lock);
        // A guard against a hang only: on a busy machine the delivery thread
        // may take long to get its turn.
        return g_delivered.wait_for(hold, std::chrono::seconds(600), [&] { return g_deliveries.size() >= count; });
    }
};

TEST_F(EventSourceTest, SubscriptionsAreKeyedByTypeAndKey) {
    EXPECT_EQ(subscribe(DX_EVENT_TOPOLOGY_CHANGE, 30, 7), kDXSInfoNoErr);
    EXPECT_EQ(subscribe(DX_EVENT_TOPOLOGY_CHANGE, 30, 7), kDXSErrInvalidParameter);
    // The same key under another type is a separate subscription.
    EXPECT_EQ(subscribe(DX_EVENT_FIRMWARE_EVENT, 30, 7), kDXSInfoNoErr);
    EXPECT_EQ(subscribe(3, 30, 8), kDXSErrInvalidParameter);
    EXPECT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 8), kDXSErrInvalidParameter);
    EXPECT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 7), kDXSInfoNoErr);
    EXPECT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 7), kDXSErrInvalidParameter);
    EXPECT_EQ(unsubscribe(DX_EVENT_FIRMWARE_EVENT, 7), kDXSInfoNoErr);

    _DEXMO_EVENT_SUBSCRIPTION noCallback = {DX_EVENT_TOPOLOGY_CHANGE, 30, nullptr, 9};
    std::uint32_t size = sizeof noCallback;
    EXPECT_EQ(DexmoWrite(nullptr, DX_WRITE_ADD_EVENT_SUBSCRIPTION, 0, &noCallback, &size), kDXSErrInvalidParameter);
    // The callback is still null, so getting the size error instead of the parameter error shows
    // that the size is judged first.
    size = 23;
    EXPECT_EQ(DexmoWrite(nullptr, DX_WRITE_ADD_EVENT_SUBSCRIPTION, 0, &noCallback, &size), kDXSInfoBufferTooSmall);
}

TEST_F(EventSourceTest, ShortestIntervalFollowsTheRemainingSubscriptions) {
    ASSERT_EQ(DexmoOpen(), kDXSInfoNoErr);
    DexmoRoot* root = DexmoRoot::instance();
    EXPECT_EQ(root->shortestInterval(), 100000u);
    ASSERT_EQ(subscribe(DX_EVENT_TOPOLOGY_CHANGE, 300, 1), kDXSInfoNoErr);
    ASSERT_EQ(subscribe(DX_EVENT_TOPOLOGY_CHANGE, 30, 2), kDXSInfoNoErr);
    EXPECT_EQ(root->shortestInterval(), 30u);
    ASSERT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 2), kDXSInfoNoErr);
    // The minimum is worked out again from what is left: after 30 goes, 300 remains. A value that
    // was only ever lowered would stay at 30.
    EXPECT_EQ(root->shortestInterval(), 300u);
    ASSERT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 1), kDXSInfoNoErr);
    EXPECT_EQ(root->shortestInterval(), 100000u);
}

TEST_F(EventSourceTest, ChangesAfterTheFirstPollReachTheCallback) {
    DexmoHandle hostArray = nullptr;
    ASSERT_EQ(DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &hostArray, 0, 0), kDXSInfoNoErr);
    DexmoHandle controller = nullptr;
    ASSERT_EQ(DexmoGetChild(hostArray, DX_CLASS_HOST_CONTROLLER, 0, &controller, 0, 0), kDXSInfoNoErr);

    // Set before subscribing, because the first poll happens inside the subscribe call.
    StandIn::machine().topologyChanges = {"ctrl-A", "nobody"};
    ASSERT_EQ(subscribe(DX_EVENT_TOPOLOGY_CHANGE, 10, 41), kDXSInfoNoErr);
    ASSERT_EQ(subscribe(DX_EVENT_FIRMWARE_EVENT, 10, 42), kDXSInfoNoErr);
    ASSERT_TRUE(waitForDeliveries(8));
    // Both subscriptions go before the counting, since the poll counters and the list must stand
    // still for the equalities below.
    EXPECT_EQ(unsubscribe(DX_EVENT_TOPOLOGY_CHANGE, 41), kDXSInfoNoErr);
    EXPECT_EQ(unsubscribe(DX_EVENT_FIRMWARE_EVENT, 42), kDXSInfoNoErr);

    std::lock_guard<std::mutex> hold(g_lock);
    int topology = 0;
    int firmware = 0;
    for (const Delivery& delivery : g_deliveries) {
        // The two kinds may interleave, so each keeps its own counter for the even and odd check.
        int& seen = delivery.kind == DX_EVENT_TOPOLOGY_CHANGE ? topology : firmware;
        // Each poll delivers its changes in order: the controller, then a
        // name no object bears.
        EXPECT_EQ(delivery.handle, seen % 2 == 0 ? controller : nullptr);
        EXPECT_EQ(delivery.key, delivery.kind == DX_EVENT_TOPOLOGY_CHANGE ? 41u : 42u);
        if (delivery.kind == DX_EVENT_FIRMWARE_EVENT) {
            EXPECT_EQ(delivery.dataLength, 512u);
            EXPECT_EQ(delivery.firstByte, 0x5A);
        }
        ++seen;
    }
    // The first poll of each subscription, made while subscribing, only set
    // the baseline.
    EXPECT_EQ(topology, 2 * (StandIn::machine().topologyPolls - 1));
    // Two changes for each poll after the first: three polls give 2 * (3 - 1) = 4 deliveries.
    EXPECT_EQ(firmware, 2 * (StandIn::machine().firmwarePolls - 1));
    EXPECT_GT(topology + firmware, 0);
}

}  // namespace

}  // namespace EventSourceTestFile
