// Host-bus-adapter discovery: the SAS addresses of an answer, the id and
// slot attributes, and array controllers seen as adapters through the
// driver interface.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/any.h"
#include "operations/discover/discover_host_bus_adapter.h"
#include "operations_test_support.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/catalogue/hardware_ids.h"
#include "stand_in_backend.h"

namespace DiscoverHostBusAdapterTestFile {

using namespace OperationsTest;

namespace {

// Checks the helpers that read SAS addresses, format ids and publish slots, and then
// DiscoverHostBusAdapter itself with array controllers standing in as adapters. Subsystem builds
// an answer by writing addresses through PutAddress, and the same answer serves both the direct
// SasAddresses tests and the discovery cases. In the fixture, Add must come before Discover, which
// opens the interface, runs the operation on a new root and returns the adapters found.
void PutAddress(std::vector<unsigned char>& answer, std::size_t offset, unsigned char last)
{
    answer[offset] = 0x50;
    answer[offset + 7] = last;
}

std::vector<std::string> Texts(const Common::list<Core::AttributeValue>& values)
{
    std::vector<std::string> texts;
    for (Common::list<Core::AttributeValue>::const_iterator it = values.begin(); it != values.end(); ++it) {
        texts.push_back(text(it->AsString()));
    }
    return texts;
}

// Subsystem information with the given internal and external addresses
// (0: a zero address).
std::vector<unsigned char> Subsystem(std::vector<unsigned char> internal, std::vector<unsigned char> external)
{
    // The two counts sit at 492 and 493. Internal entries start at 708 and external ones at 964,
    // 32 bytes apart; 964 is 708 + 8 * 32, so a ninth internal entry would land in the external
    // table.
    std::vector<unsigned char> answer(1600, 0);
    answer[492] = static_cast<unsigned char>(internal.size());
    answer[493] = static_cast<unsigned char>(external.size());
    for (std::size_t i = 0; i < internal.size(); ++i) {
        // A zero is still counted but its entry stays all zero, which is how a test asks for a
        // port without an address.
        if (internal[i] != 0) PutAddress(answer, 708 + 32 * i, internal[i]);
    }
    for (std::size_t i = 0; i < external.size(); ++i) {
        if (external[i] != 0) PutAddress(answer, 964 + 32 * i, external[i]);
    }
    return answer;
}

TEST(SasAddresses, InternalFirstZerosSkippedAndOnlyWithinTheAnswer)
{
    std::vector<unsigned char> answer = Subsystem({0x01, 0x02}, {0x03});
    EXPECT_EQ(Texts(Operations::SasAddresses(answer.data(), answer.size())),
              (std::vector<std::string>{"5000000000000001", "5000000000000002", "5000000000000003"}));

    answer = Subsystem({0, 0}, {0});
    EXPECT_TRUE(Operations::SasAddresses(answer.data(), answer.size()).empty());

    // Counts beyond the eight entries of a table, or beyond the bytes received.
    answer = Subsystem({0x01}, {});
    // 200 entries of 32 bytes would reach 708 + 6400 = 7108, far past the 1600 bytes of the
    // answer. Only the one address really present may come back.
    answer[492] = 200;
    answer[493] = 200;
    EXPECT_EQ(Operations::SasAddresses(answer.data(), answer.size()).size(), 1u);
    // The first address occupies bytes 708 to 715, so an answer cut at 712 holds only half of it
    // and must give nothing.
    EXPECT_TRUE(Operations::SasAddresses(answer.data(), 712).empty());
}

TEST(HostBusAdapterIds, HexadecimalIdAndSlotForms)
{
    EXPECT_EQ(text(Operations::UInt32ToHexString(0x7A310041u)), "7A310041");
    EXPECT_EQ(text(Operations::UInt32ToHexString(0x0000ABu)), "000000AB");

    struct Case {
        const char* what;
        std::uint32_t form;
        std::uint32_t id;
        std::uint16_t slot;
        const char* expected;
    };
    const std::uint32_t suffixModel = Schema::HardwareIds::PciIdentification(Schema::HardwareIds::MakerSecondVendorId, 0x409D);
    // Form 1 takes 255 as unknown, while forms 0 and 2 publish it as a number. The suffix is added
    // to a known slot, so 3 becomes "3b", but an unknown slot keeps its text. Form 7 publishes no
    // slot, which leaves the suffix alone.
    const std::vector<Case> cases = {
        {"standard unknown", 1, 1, 255, "ATTR_VALUE_SLOT_UNKNOWN"},
        {"blade 255", 2, 1, 255, "255"},
        {"cell 255", 0, 1, 255, "255"},
        {"suffix model", 1, suffixModel, 3, "3b"},
        {"suffix model unknown slot", 1, suffixModel, 255, "ATTR_VALUE_SLOT_UNKNOWN"},
        {"suffix model without slot form", 7, suffixModel, 3, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Common::shared_ptr<Core::Device> adapter(new Schema::HostBusAdapter(nullptr));
        // The slot is the first word. In the cases with slot 255 no other word holds that value,
        // so reading the wrong one would show.
        const std::uint16_t words[6] = {c.slot, 1, 2, 3, 4, 5};
        // The slot has to be published before the subsystem id, because the id step extends the
        // slot text that is already there.
        Operations::PublishSlotLocation(*adapter, c.form, words);
        Operations::PublishHostBusAdapterSubsystemId(*adapter, 2, c.id, 0);
        EXPECT_EQ(Attr(adapter, "ATTR_NAME_SLOT"), c.expected);
    }
}

class DiscoverHostBusAdapterTest : public StandIn::Fixture {
protected:
    // Returns the element in the list, not the local copy, so a test can still change its answers
    // before calling Discover.
    StandIn::Controller& Add(std::uint16_t slot)
    {
        StandIn::Controller controller =
            StandIn::PciController(Schema::HardwareIds::DefaultEmulatedControllerId, 1, slot);
        StandIn::AnswerDiscovery(controller, "", "", "1234");
        StandIn::controllers().push_back(controller);
        return StandIn::controllers().back();
    }

    std::vector<Common::shared_ptr<Core::Device>> Discover()
    {
        Open();
        // A new root for every call keeps the adapters of one case out of the count of the next.
        root = NewRoot();
        EXPECT_EQ(Status(Perform<Operations::DiscoverHostBusAdapter>(root)), "ATTR_VALUE_STATUS_SUCCESS");
        return Children(root);
    }

    Common::shared_ptr<Core::Device> root;
};

TEST_F(DiscoverHostBusAdapterTest, ControllersAreAdaptersKnownBySasAddressOrAccessId)
{
    struct Case {
        const char* what;
        bool sasPorts;
        std::vector<unsigned char> internal;
        const char* status;
        bool addresses;
    };
    const std::vector<Case> cases = {
        {"one address is still published", true, {0x01}, "ATTR_VALUE_STATUS_OK", true},
        {"only zero addresses", true, {0, 0}, "ATTR_VALUE_STATUS_WARNING_NO_SAS_ADDRESS", false},
        {"no SAS ports and no access id", false, {}, "ATTR_VALUE_STATUS_WARNING_NO_ACCESS_ID", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the controllers of earlier cases would still be listed and the count of
        // one adapter would fail.
        StandIn::controllers().clear();
        StandIn::Controller& controller = Add(1);
        if (c.sasPorts) {
            // This bit makes the adapter count as having SAS ports, so a missing address gives the
            // SAS warning. The last case leaves it out and gets the access id warning instead.
            controller.answers[0x11][145] = 0x20;
            std::vector<unsigned char> answer = Subsystem(c.internal, {});
            controller.answers[0x66] = std::vector<std::uint8_t>(answer.begin(), answer.end());
        }
        const std::vector<Common::shared_ptr<Core::Device>> adapters = Discover();
        ASSERT_EQ(adapters.size(), 1u);
        EXPECT_EQ(Attr(adapters[0], "ATTR_NAME_STATUS"), c.status);
        EXPECT_EQ(adapters[0]->HasAttribute("ATTR_NAME_SAS_ADDRESS"), c.addresses);
        EXPECT_FALSE(adapters[0]->HasAttribute("ATTR_NAME_ACCESS_ID"));
        EXPECT_EQ(Attr(adapters[0], "ATTR_NAME_SLOT"), "1");
    }
}

TEST_F(DiscoverHostBusAdapterTest, NoAdapterStillGivesTheInterfaceVersion)
{
    // No controller is added, yet Discover still expects success. The version belongs to the root,
    // so it is there without any adapter.
    EXPECT_TRUE(Discover().empty());
    EXPECT_FALSE(Attr(root, "ATTR_NAME_DEXMO_VERSION").empty());
}

} // namespace

}  // namespace DiscoverHostBusAdapterTestFile
