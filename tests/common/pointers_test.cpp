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
