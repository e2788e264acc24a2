#include "common/copy_ptr.h"
#include "common/shared_ptr.h"

#include <gtest/gtest.h>

namespace PointersTestFile {

namespace {

struct Base {
    static int destroyed;
    virtual ~Base() { ++destroyed; }
};
int Base::destroyed = 0;

struct Derived : Base {
    int value = 5;
};

struct Record {
    unsigned char bytes[16];
};

} // namespace

TEST(SharedPtr, LastOfThreeCopiesDestroysTheObjectOnce)
{
    Base::destroyed = 0;
    Common::shared_ptr<Base>* a = new Common::shared_ptr<Base>(new Derived);
    Common::shared_ptr<Base>* b = new Common::shared_ptr<Base>(*a);
    Common::shared_ptr<Base> c;
    c = *b;
    EXPECT_EQ(a->get(), c.get());
    delete a;
    delete b;
    EXPECT_EQ(Base::destroyed, 0);
    c = Common::shared_ptr<Base>();
    EXPECT_EQ(Base::destroyed, 1);
    EXPECT_FALSE(c);
}

TEST(SharedPtr, NullValuesCopyAssignAndRelease)
{
    Common::shared_ptr<Base> n;
    Common::shared_ptr<Base> m(n);
    Common::shared_ptr<Base> o(static_cast<Base*>(nullptr));
    o = m;
    m = Common::shared_ptr<Base>(new Base);
    EXPECT_TRUE(m);
    EXPECT_FALSE(n);
    EXPECT_FALSE(o);
    EXPECT_TRUE(n == o);

    // A null value made without a pointer swaps, converts and is assigned
    // over an owner like any other: the object goes with its last owner.
    Base::destroyed = 0;
    Common::shared_ptr<Derived> none;
    Common::shared_ptr<Base> asBase(none);
    EXPECT_FALSE(asBase);
    m.swap(asBase);
    EXPECT_FALSE(m);
    EXPECT_TRUE(asBase);
    EXPECT_EQ(Base::destroyed, 0);
    asBase = none;
    EXPECT_EQ(Base::destroyed, 1);
    EXPECT_FALSE(asBase);
}

TEST(SharedPtr, SelfAssignmentAndSwapChangeNoCounts)
{
    Base::destroyed = 0;
    {
        Common::shared_ptr<Base> a(new Base);
        Common::shared_ptr<Base> copy(a);
        const auto& self = a;  // self-assignment through an alias
        a = self;
        a = copy;
        copy = a;
        EXPECT_EQ(Base::destroyed, 0);

        Common::shared_ptr<Base> b(new Base);
        Base* first = a.get();
        Base* second = b.get();
        a.swap(b);
        EXPECT_EQ(a.get(), second);
        EXPECT_EQ(b.get(), first);
        EXPECT_EQ(copy.get(), first);
        EXPECT_EQ(Base::destroyed, 0);

        // b and copy hold the first object, a alone holds the second.
        b = Common::shared_ptr<Base>();
        EXPECT_EQ(Base::destroyed, 0);
        a = copy;
        EXPECT_EQ(Base::destroyed, 1);
    }
    EXPECT_EQ(Base::destroyed, 2);
}

TEST(SharedPtr, DerivedSharesItsCountAsBase)
{
    Base::destroyed = 0;
    Common::shared_ptr<Derived> d(new Derived);
    {
        Common::shared_ptr<Base> b(d);
        Common::shared_ptr<Base> c;
        c = d;
        EXPECT_TRUE(b == d);
    }
    EXPECT_EQ(Base::destroyed, 0);
    EXPECT_EQ(d->value, 5);
}

TEST(CopyPtr, CopiesOwnTheirBuffers)
{
    Common::copy_ptr<Record> one;
    one.allocate(1);
    one->bytes[0] = 1;
    Common::copy_ptr<Record> copy(one);
    copy->bytes[0] = 2;
    EXPECT_EQ(one->bytes[0], 1);
    EXPECT_EQ(copy.byteSize, sizeof(Record));

    Common::copy_ptr<Record> many;
    many.allocate(3);
    many.data[2].bytes[15] = 7;
    Common::copy_ptr<Record> raw;
    raw.allocateBytes(5);
    // Five bytes hold no whole record: reached as bytes only.
    reinterpret_cast<unsigned char*>(raw.get())[4] = 9;

    Common::copy_ptr<Record> target;
    target = many;
    EXPECT_EQ(target.data[2].bytes[15], 7);
    EXPECT_EQ(target.count, 3u);
    target = raw;
    EXPECT_TRUE(target.rawBytes);
    EXPECT_EQ(target.byteSize, 5u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(target.get())[4], 9);
    const auto& self = target;  // self-assignment through an alias
    target = self;
    EXPECT_EQ(reinterpret_cast<unsigned char*>(target.get())[4], 9);
    EXPECT_NE(target.get(), raw.get());

    Common::copy_ptr<Record> empty;
    target = empty;
    EXPECT_EQ(target.get(), nullptr);
}

TEST(CopyPtr, CopyNeverReadsPastTheBufferItHolds)
{
    // A byte size larger than the one element held is cut to the element.
    Common::copy_ptr<Record> one;
    one.allocate(1);
    one.byteSize = 4096;
    one->bytes[15] = 3;
    Common::copy_ptr<Record> copy(one);
    EXPECT_EQ(copy->bytes[15], 3);
}

}  // namespace PointersTestFile

namespace PointersTestFile {

namespace {

struct Large {
    unsigned char bytes[2048];
};

} // namespace

TEST(CopyPtr, LargeBuffersComeBackZeroedWhateverTheirHolderDid)
{
    // Buffers of a kilobyte and more are handed out again after they go:
    // each must read as a fresh zeroed one, in every form.
    for (int round = 0; round < 3; ++round) {
        Common::copy_ptr<Large> one;
        one.allocate(1);
        std::memset(one->bytes, 0xAB, sizeof one->bytes);
        one.byteSize = 16;  // a holder may change the public size
        Common::copy_ptr<Large> two;
        two.allocate(2);
        std::memset(two.get(), 0xCD, 2 * sizeof(Large));
        Common::copy_ptr<Large> raw;
        raw.allocateBytes(3000);
        std::memset(raw.get(), 0xEF, 3000);
    }
    Common::copy_ptr<Large> one;
    one.allocate(1);
    Common::copy_ptr<Large> two;
    two.allocate(2);
    Common::copy_ptr<Large> raw;
    raw.allocateBytes(3000);
    const unsigned char* bytes[] = {one->bytes, reinterpret_cast<unsigned char*>(two.get()),
                                    reinterpret_cast<unsigned char*>(raw.get())};
    const std::size_t sizes[] = {sizeof(Large), 2 * sizeof(Large), 3000};
    for (int b = 0; b < 3; ++b) {
        for (std::size_t i = 0; i < sizes[b]; ++i) {
            ASSERT_EQ(bytes[b][i], 0) << "buffer " << b << " byte " << i;
        }
    }
    // A copy holds its own buffer with the source's bytes.
    one->bytes[2047] = 7;
    Common::copy_ptr<Large> copy(one);
    EXPECT_NE(copy.get(), one.get());
    EXPECT_EQ(copy->bytes[2047], 7);
}

}  // namespace PointersTestFile
