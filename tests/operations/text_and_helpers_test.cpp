/*
 * Checks the text conversions and small operation helpers on literal inputs and compares each
 * result with a fixed text or number. The cases sit at the edges: zero and negative lengths, a
 * field without a terminator, numbers wider than their target, an empty argument name. The tests
 * share no state; most library strings go through text() first so that they compare as ordinary
 * strings. The last test builds a small device tree and searches upward from the controller in it.
 */
#include <gtest/gtest.h>

#include <string>

#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations_test_support.h"
#include "schema/controller/array_controller.h"

namespace TextAndHelpersTestFile {

using OperationsTest::text;

TEST(TextConversion, CharacterFieldsEndAtTheirLengthOrFirstNul)
{
    const char vendor[8] = {'V', 'E', 'N', 'D', '\0', 'X', 'Y', 'Z'};
    EXPECT_EQ(text(CharsToString(vendor, 8)), "VEND");
    // Blank padding is kept, so a caller that wants a trimmed name has to trim it.
    EXPECT_EQ(text(CharsToString("        ", 8)), "        ");
    // A full field with no NUL stops at its length, never reads past it.
    const char full[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(text(CharsToString(full, 4)), "1234");
    EXPECT_EQ(text(CharsToString(full, 0)), "");
}

TEST(TextConversion, HexAndHandleTexts)
{
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0};
    EXPECT_EQ(text(BytesToHexString(bytes, 3, ":")), "00:1F:A0");
    EXPECT_EQ(text(BytesToHexString(bytes, 3, "")), "001FA0");
    EXPECT_EQ(text(BytesToHexString(bytes, 0, ":")), "");
    const char e9 = static_cast<char>(0xE9);
    EXPECT_EQ(text(CharToHexString(&e9)), "E9");
    const unsigned char a = 0x0A;
    EXPECT_EQ(text(ByteToHexString(&a)), "0A");
    // Only the low 32 bits reach the text: (1 << 32) | 5 prints as 5.
    EXPECT_EQ(text(HandleToString((std::uint64_t(1) << 32) | 5)), "5");
    const unsigned char pair[] = {0x0A, 0xFF};
    EXPECT_EQ(text(CharsToHexString(pair, 2, ":")), "0A:FF");
    EXPECT_EQ(text(CharsToHexString(pair, 1, ":")), "0A");
    // A count of -1 must give an empty text; taken as unsigned it would be a huge length.
    EXPECT_EQ(text(CharsToHexString(pair, -1, ":")), "");
}

TEST(TextConversion, ShortFormattingNeverOverrunsItsBuffer)
{
    char buffer[4];
    FormatShortText(buffer, "%02X", 0xAB);
    EXPECT_STREQ(buffer, "AB");
    // Four bytes hold three characters and the terminator, so 123456 is cut to 123.
    FormatShortText(buffer, "%u", 123456u);
    EXPECT_STREQ(buffer, "123");
}

TEST(OperationHelpers, DecimalParsingWrapsInItsWidth)
{
    // A leading blank and plus sign are skipped, and parsing stops at the first character that is
    // no digit.
    EXPECT_EQ(StringToUInt32Value(" +42x"), 42u);
    EXPECT_EQ(StringToUInt32Value("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(StringToUInt8Value(""), 0u);
    EXPECT_EQ(StringToUInt8Value("-1"), 255u);
    // 300 - 256 = 44: the value wraps instead of stopping at 255.
    EXPECT_EQ(StringToUInt8Value("300"), 44u);
    EXPECT_EQ(StringToUInt64Value("-1"), ~std::uint64_t(0));
    // Beyond 64 bits: the largest value, never the low bits.
    EXPECT_EQ(StringToUInt64Value("18446744073709551615"), ~std::uint64_t(0));
    EXPECT_EQ(StringToUInt64Value("18446744073709551680"), ~std::uint64_t(0));
    EXPECT_EQ(StringToUInt64Value("-18446744073709551680"), ~std::uint64_t(0));
    // The text is 2^64 + 64. Cutting down the 64-bit result, which stops at the largest value,
    // would give 255; 64 shows that the low bits survive here.
    EXPECT_EQ(StringToUInt8Value("18446744073709551680"), 64u) << "narrower widths still wrap";
    char value = 0;
    StringToInt8(value, "-2");
    EXPECT_EQ(value, static_cast<char>(-2));
    EXPECT_EQ(text(DoubleToString(37.5)), "37.500000");
}

TEST(OperationHelpers, ArgumentStatusSkipsAnEmptyName)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", "", &result);
    EXPECT_EQ(OperationsTest::Status(result), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_FALSE(result.HasAttribute("ATTR_NAME_ARGUMENT_NAME"));
    PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_X", &result);
    EXPECT_EQ(OperationsTest::Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), "ATTR_NAME_X");
}

TEST(OperationHelpers, FindArrayControllerFromAboveAndBelow)
{
    Common::shared_ptr<Core::Device> root = OperationsTest::NewRoot();
    EXPECT_FALSE(FindArrayController(root));
    Common::shared_ptr<Core::Device> controller(new Schema::ArrayController(nullptr, 0, 32, 128, "K1"));
    root->AddDevice(controller);
    EXPECT_EQ(FindArrayController(controller).get(), controller.get());
    // The controller hangs directly below the root, so the one match is the controller itself: the
    // search upward includes its starting device.
    EXPECT_EQ(FindDevicesAbove(controller, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(
                                                                                "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")))
                  .size(),
              1u);
    EXPECT_TRUE(FindArraysAbove(controller).empty());
}

}  // namespace TextAndHelpersTestFile
