/*
 * Checks that a fixed-capacity secret buffer cuts long input at its capacity, zero-fills the rest
 * of a field it is copied into, and leaves its whole object zero after a clear or its destructor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "common/secret_buffer.h"

namespace SecretBufferTestFile {

namespace {

typedef Common::SecretBuffer<16> Secret;

bool AllZero(const unsigned char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(SecretBuffer, KeepsAtMostItsCapacityAndCopiesIntoAFieldZeroFilled)
{
    Secret secret;
    secret.assign("0123456789abcdefXYZ", 19);
    EXPECT_EQ(secret.length(), 16u);
    EXPECT_EQ(std::memcmp(secret.data(), "0123456789abcdef", 16), 0);
    unsigned char field[20];
    // Pre-filled with non-zero bytes, so zeros at 3 to 19 can only come from copyTo.
    std::memset(field, 0xEE, sizeof field);
    secret.assign("abc", 3);
    secret.copyTo(field, sizeof field);
    EXPECT_EQ(std::memcmp(field, "abc", 3), 0);
    EXPECT_TRUE(AllZero(field + 3, sizeof field - 3));
}

TEST(SecretBuffer, ReadsZeroAfterClearAndAfterItsDestructorRan)
{
    // The object is built in raw storage so its bytes can be read after the destructor has run;
    // checking sizeof storage covers the whole object, not just its characters.
    alignas(Secret) unsigned char storage[sizeof(Secret)];
    Secret* secret = new (storage) Secret();
    secret->assign("Hunter2#Hunter2#", 16);
    ASSERT_FALSE(AllZero(storage, sizeof storage));
    secret->clear();
    EXPECT_TRUE(AllZero(storage, sizeof storage));
    EXPECT_TRUE(secret->empty());

    secret->assign("Hunter2#Hunter2#", 16);
    secret->~Secret();
    EXPECT_TRUE(AllZero(storage, sizeof storage));
}

TEST(SecretBuffer, WipeBytesZeroesEveryByte)
{
    unsigned char bytes[33];
    std::memset(bytes, 0x5A, sizeof bytes);
    Common::WipeBytes(bytes, sizeof bytes);
    EXPECT_TRUE(AllZero(bytes, sizeof bytes));
}

}  // namespace

}  // namespace SecretBufferTestFile
