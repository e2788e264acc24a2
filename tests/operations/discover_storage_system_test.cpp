// Storage-system discovery: the active rule of a path and a machine without
// external boxes.

#include <gtest/gtest.h>

#include <vector>

#include "operations/discover/discover_storage_system.h"
#include "operations_test_support.h"
#include "stand_in_backend.h"

namespace DiscoverStorageSystemTestFile {

using namespace OperationsTest;

namespace {

TEST(StorageSystemPaths, AControllerServesInItsModesOrWhenItsStatusSaysSo)
{
    struct Case {
        std::uint8_t mode, status;
        bool active;
    };
    // Mode 0x01 serves only once status 0x04 is set, as the second and third rows show; mode 0x04
    // does not serve even then.
    const std::vector<Case> cases = {
        {0x00, 0x00, true}, {0x01, 0x00, false}, {0x01, 0x04, true}, {0x02, 0x04, true},
        {0x08, 0x00, true}, {0x10, 0x00, true},  {0x04, 0x04, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " status " << int(c.status));
        EXPECT_EQ(Operations::IsControllerActive(c.mode, c.status), c.active);
    }
}

class DiscoverStorageSystemTest : public StandIn::Fixture {};

TEST_F(DiscoverStorageSystemTest, WithoutExternalBoxesTheRootGetsOnlyTheInterfaceVersion)
{
    Open();
    Common::shared_ptr<Core::Device> root = NewRoot();
    EXPECT_EQ(Status(Perform<Operations::DiscoverStorageSystem>(root)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(Children(root).empty());
    // Set even though nothing was found, so it does not depend on a storage system.
    EXPECT_FALSE(Attr(root, "ATTR_NAME_DEXMO_VERSION").empty());
}

} // namespace

}  // namespace DiscoverStorageSystemTestFile
