#include <gtest/gtest.h>

#include "core/device/attribute_source.h"
#include "core/operation/filter.h"
#include "test_devices.h"

namespace FilterAnswerTestFile {

using Core::AttributePair;
using Core::AttributeValue;
using Core::FilterReturn;
using namespace TestTree;

namespace {

typedef Node<60> N;

const char kState[] = "state";
const char kOther[] = "other";

// Available exactly when the device's status is OK; counts the times it was worked out.
struct StatusQuestion {
    Common::shared_ptr<Core::Device> device;
    int asked = 0;

    FilterReturn operator()(const char* question = kState)
    {
        return Core::AskOnce(question, device.get(), [this] {
            ++asked;
            return device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")
                       ? FilterReturn()
                       : FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
        });
    }
};

void SetStatus(const Common::shared_ptr<Core::Device>& device, const char* status)
{
    Core::AttributePublisher::PublishAttribute(*device, AttributePair("ATTR_NAME_STATUS", AttributeValue(status)));
}

std::string Reason(const FilterReturn& answer) { return Text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")); }

} // namespace

TEST(FilterAnswers, KeptWithinAScopeUntilTheTreeChanges)
{
    Common::shared_ptr<Core::Device> root = N::MakeRoot();
    StatusQuestion ask{N::Add(root, "a")};
    StatusQuestion sibling{N::Add(root, "b")};
    SetStatus(ask.device, "ATTR_VALUE_STATUS_OK");
    SetStatus(sibling.device, "ATTR_VALUE_STATUS_FAILED");

    // Outside a scope every question is worked out.
    EXPECT_TRUE(ask().IsAvailable());
    EXPECT_TRUE(ask().IsAvailable());
    EXPECT_EQ(ask.asked, 2);

    {
        Core::FilterAnswerScope scope;
        EXPECT_TRUE(ask().IsAvailable());
        EXPECT_TRUE(ask().IsAvailable());
        EXPECT_EQ(ask.asked, 3);
        // Another question, or the same of another device, is its own.
        ask(kOther);
        EXPECT_EQ(ask.asked, 4);
        EXPECT_FALSE(sibling().IsAvailable());
        EXPECT_EQ(Reason(sibling()), "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
        EXPECT_EQ(sibling.asked, 1);

        {
            Core::FilterAnswerScope nested;
            EXPECT_TRUE(ask().IsAvailable());
        }
        EXPECT_TRUE(ask().IsAvailable());
        EXPECT_EQ(ask.asked, 4);

        // A changed attribute of any device lets every kept answer go.
        SetStatus(sibling.device, "ATTR_VALUE_STATUS_OK");
        EXPECT_TRUE(sibling().IsAvailable());
        EXPECT_EQ(sibling.asked, 2);
        SetStatus(ask.device, "ATTR_VALUE_STATUS_FAILED");
        EXPECT_FALSE(ask().IsAvailable());
        EXPECT_EQ(ask.asked, 5);
        // So does a change of the tree's shape.
        N::Add(root, "c");
        EXPECT_FALSE(ask().IsAvailable());
        EXPECT_EQ(ask.asked, 6);
    }

    // The end of the outermost scope lets them go.
    Core::FilterAnswerScope again;
    EXPECT_FALSE(ask().IsAvailable());
    EXPECT_EQ(ask.asked, 7);
}

TEST(FilterAnswers, TheKeptStorageSystemFollowsATypeChange)
{
    Common::shared_ptr<Core::Device> root = N::MakeRoot();
    Common::shared_ptr<Core::Device> box = N::Add(root, "box", "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    Common::shared_ptr<Core::Device> controller = N::Add(box, "ac", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    Common::shared_ptr<Core::Device> drive = N::Add(controller, "pd", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");

    Core::FilterAnswerScope scope;
    EXPECT_EQ(Core::KeptStorageSystem(drive).get(), box.get());
    EXPECT_EQ(Core::KeptStorageSystem(drive).get(), box.get());
    // No storage system above any more: the nearest controller is the domain.
    Core::AttributePublisher::PublishAttribute(*box, AttributePair("ATTR_NAME_TYPE", AttributeValue("ATTR_VALUE_TYPE_TEST")));
    EXPECT_EQ(Core::KeptStorageSystem(drive).get(), controller.get());
    // A device marked deleted ends the walk up.
    N::Of(controller).MarkDeleted(true);
    EXPECT_FALSE(Core::KeptStorageSystem(drive));
}

} // namespace FilterAnswerTestFile
