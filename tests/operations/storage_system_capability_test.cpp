// The storage-system capability: a host-mode class only for boxes with a
// host-mode controller, present even when the box refuses both keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/read/storage_system/storage_system_capability.h"
#include "operations_test_support.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace StorageSystemCapabilityTestFile {

using namespace OperationsTest;

namespace {

// Reads the direct children only, in their stored order; what lies below a class is not visited. A
// capability without children gives an empty vector.
std::vector<std::string> ClassNames(const Common::shared_ptr<Core::Capability>& root)
{
    std::vector<std::string> names;
    for (Core::CapabilityList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
        names.push_back(text((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")));
    }
    return names;
}

bool HasHostModeClass(const Common::shared_ptr<Core::Capability>& root)
{
    for (const std::string& name : ClassNames(root)) {
        if (name == "ATTR_NAME_HOST_MODE") {
            return true;
        }
    }
    return false;
}

TEST(StorageSystemCapability, HostModesOnlyBehindAHostModeControllerAndEmptyWhenNoKeyOpensThem)
{
    Common::shared_ptr<Core::Device> root = NewRoot();
    // Only the active flag is set: the entry gets no controller handle from the test.
    Schema::StorageSystem::ControllerEntry entry;
    entry.active = 1;
    Common::shared_ptr<Core::Device> box(
        new Schema::StorageSystem(entry, 32, 128, "BOX-1", "PRODUCT-ID-16CHR", "ATTR_VALUE_BUS_TYPE_SCSI"));
    root->AddDevice(box);
    box->AddAttribute(Core::AttributePair("ATTR_NAME_STORAGE_SYSTEM_NAME", Core::AttributeValue("ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA")));

    // No array controller: no host modes, whatever the box's name says.
    Common::shared_ptr<Core::Capability> capability = Operations::BuildStorageSystemCapability(box);
    // The helper below dereferences the capability, so a null one has to end the test here.
    ASSERT_TRUE(capability);
    EXPECT_FALSE(HasHostModeClass(capability));

    Common::shared_ptr<Core::Device> controller(new Schema::ArrayController(nullptr, 1, 32, 128, "A"));
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_CONTROLLER_NAME", Core::AttributeValue("ATTR_VALUE_CONTROLLER_NAME_OTHER")));
    controller->AddAttribute(Core::AttributePair("ATTR_NAME_FIRMWARE_VERSION", Core::AttributeValue("1.00")));
    // This child is the only change to the tree between the two builds, so the class that appears
    // in the second one is due to the controller below the box, not to the box's own name or
    // entry.
    box->AddDevice(controller);
    // Built anew, because the capability held so far was made before the controller was added.
    capability = Operations::BuildStorageSystemCapability(box);
    ASSERT_TRUE(capability);
    // The box answers nothing: the class is there, without instances.
    ASSERT_TRUE(HasHostModeClass(capability));
    // The assertion above guarantees that the check inside this loop runs at least once; without
    // it, a missing class would pass unnoticed.
    for (Core::CapabilityList::iterator it = capability->ChildrenBegin(); it != capability->ChildrenEnd(); ++it) {
        if ((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME") == Common::string("ATTR_NAME_HOST_MODE")) {
            // Equal begin and end iterators mean that the class has no children, that is, no mode
            // is offered.
            EXPECT_EQ((*it)->ChildrenBegin(), (*it)->ChildrenEnd());
        }
    }
}

} // namespace

}  // namespace StorageSystemCapabilityTestFile
