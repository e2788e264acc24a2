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

} // namespace FilterAnswerTestFile
