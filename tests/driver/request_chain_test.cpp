// Routing by class hierarchy: which handler answers a request made on a node.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/chain/request_chain.h"

namespace RequestChainTestFile {

namespace {

// Checks how a request made on a node finds its handler, how long nodes live and how searches
// climb the tree. A node serves a request by deriving from an operation typed with a device class
// and a request type, and the search goes from the node up through its parents. Each handler
// writes its own number into `answeredBy`, so the result tells who answered, with 0 for nobody.
// `build` makes the trees and `dispatchOn` sends each request twice. Lifetimes are read from
// `g_destroyed`, which the tests that use it reset first.
struct Info {
    int answeredBy = 0;
};

// Counts every destroyed `CountedNode`, including those of other tests, so a test must set it to 0
// before relying on it.
int g_destroyed = 0;

class CountedNode : public RequestChainNode {
public:
    explicit CountedNode(ChainRef parent) : RequestChainNode(ContextRef(), parent) {}
    ~CountedNode() override { ++g_destroyed; }
};

class Leaf : public CountedNode {
public:
    using CountedNode::CountedNode;
};

// A subclass in C++, but `ReadOp<Leaf, Info>` and `ReadOp<DerivedLeaf, Info>` are unrelated types.
// A handler for one is therefore not a handler for the other.
class DerivedLeaf : public Leaf {
public:
    using Leaf::Leaf;
};

class LeafWithGeneric : public Leaf, public ReadOp<void, Info> {
public:
    using Leaf::Leaf;
    DexmoStatus read(void* device, Info& info) override {
        // A handler typed for void is expected to get a null device; -1 would reveal that it got
        // something else.
        info.answeredBy = device == nullptr ? 1 : -1;
        return kDXSInfoNoErr;
    }
};

// Declares a typed handler for its own class: found because the search
// starts at the object.
class SelfServingLeaf : public Leaf, public ReadOp<SelfServingLeaf, Info> {
public:
    using Leaf::Leaf;
    DexmoStatus read(SelfServingLeaf* device, Info& info) override {
        info.answeredBy = device == this ? 5 : -1;
        return kDXSInfoNoErr;
    }
};

class Controller : public CountedNode, public ReadOp<Leaf, Info> {
public:
    Controller(ChainRef parent, DexmoStatus answer) : CountedNode(parent), answer_(answer) {}
    DexmoStatus read(Leaf*, Info& info) override {
        // The number is written even when `answer_` is an error, so a test can tell that this
        // handler ran and failed.
        info.answeredBy = 2;
        return answer_;
    }

private:
    DexmoStatus answer_;
};

// The root of the trees, with a different number for each device class it serves. The 9 should not
// turn up, because `LeafWithGeneric` answers for itself before the search gets here. The class
// type is a separate request type with a generic handler, so it is answered for any class of node
// below.
class Driver_ : public CountedNode,
                public ReadOp<Leaf, Info>,
                public ReadOp<DerivedLeaf, Info>,
                public ReadOp<LeafWithGeneric, Info>,
                public ReadOp<void, ClassTypeStruct> {
public:
    using CountedNode::CountedNode;
    DexmoStatus read(Leaf*, Info& info) override {
        info.answeredBy = 3;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(DerivedLeaf*, Info& info) override {
        info.answeredBy = 4;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(LeafWithGeneric*, Info& info) override {
        info.answeredBy = 9;
        return kDXSInfoNoErr;
    }
    DexmoStatus read(void*, ClassTypeStruct& type) override {
        type.classType = 2;
        return kDXSInfoNoErr;
    }
};

// The tree of one case: a driver node, optionally a controller node, and the
// node the request is made on.
struct Chain {
    ChainRef driver;
    ChainRef controller;
    ChainRef target;
};

enum class Middle { None, Answers, Fails };

// Builds from the root down, because a node receives its parent when it is constructed. The
// returned `Chain` holds all the nodes, so tests can compare search results with them.
template <class Target>
Chain build(Middle middle) {
    Chain chain;
    chain.driver = ChainRef(new Driver_(ChainRef()));
    ChainRef parent = chain.driver->self();
    if (middle != Middle::None) {
        chain.controller = ChainRef(new Controller(parent, middle == Middle::Fails ? kDXSErrDriver : kDXSInfoNoErr));
        parent = chain.controller->self();
    }
    chain.target = ChainRef(new Target(parent));
    return chain;
}

// Twice: the second request takes the route the first one found.
template <class Target>
std::pair<DexmoStatus, int> dispatchOn(const Chain& chain) {
    Info first;
    const DexmoStatus firstResult = chain.target->template dispatch<ReadOp, Target, Info>(first);
    // A fresh `Info`, so that the number checked below cannot be left over from the first request.
    Info info;
    DexmoStatus result = chain.target->template dispatch<ReadOp, Target, Info>(info);
    EXPECT_EQ(result, firstResult);
    EXPECT_EQ(info.answeredBy, first.answeredBy);
    return {result, info.answeredBy};
}

struct DispatchCase {
    const char* what;
    // Each case uses a different target class as a template argument; wrapping the call lets them
    // share one table.
    std::function<std::pair<DexmoStatus, int>()> run;
    DexmoStatus result;
    int answeredBy;
};

TEST(RequestChainDispatch, FindsTheHandlerTheClassHierarchyDeclares) {
    // With `Middle::Answers` the search passes the target, then `Controller`, then `Driver_`. A
    // `Leaf` request stops at the controller with 2. A `DerivedLeaf` request passes it by, since
    // it declares only `Leaf`, and gets 4 from the driver.
    const DispatchCase cases[] = {
        {"a generic handler on the object shadows every typed one above",
         [] { return dispatchOn<LeafWithGeneric>(build<LeafWithGeneric>(Middle::Answers)); }, kDXSInfoNoErr, 1},
        {"the nearest typed handler answers",
         [] { return dispatchOn<Leaf>(build<Leaf>(Middle::Answers)); }, kDXSInfoNoErr, 2},
        {"a failing nearest handler is not passed over",
         [] { return dispatchOn<Leaf>(build<Leaf>(Middle::Fails)); }, kDXSErrDriver, 2},
        {"without a nearer one the driver answers",
         [] { return dispatchOn<Leaf>(build<Leaf>(Middle::None)); }, kDXSInfoNoErr, 3},
        {"a derived class finds only handlers typed for it",
         [] { return dispatchOn<DerivedLeaf>(build<DerivedLeaf>(Middle::Answers)); }, kDXSInfoNoErr, 4},
        {"a handler typed for the object's own class on the object itself",
         [] { return dispatchOn<SelfServingLeaf>(build<SelfServingLeaf>(Middle::Answers)); }, kDXSInfoNoErr, 5},
        {"no handler for the class anywhere",
         [] {
             Chain chain = build<Leaf>(Middle::None);
             ClassTypeStruct unused;
             (void)unused;
             Info info;
             // No node in the tree declares a `WriteOp`, so the chain that answers reads returns
             // unsupported here and `answeredBy` keeps its 0.
             DexmoStatus result = chain.target->dispatch<WriteOp, Leaf, Info>(info);
             return std::make_pair(result, info.answeredBy);
         },
         kDXSErrUnsupported, 0},
    };
    for (const DispatchCase& c : cases) {
        std::pair<DexmoStatus, int> got = c.run();
        EXPECT_EQ(got.first, c.result) << c.what;
        EXPECT_EQ(got.second, c.answeredBy) << c.what;
    }
}

// Answers with its own number: tells which node's handler ran.
class NumberedLeaf : public Leaf, public ReadOp<void, Info> {
public:
    // The number belongs to the object, not the class, which is what tells two nodes of one class
    // apart.
    NumberedLeaf(ChainRef parent, int number) : Leaf(parent), number_(number) {}
    DexmoStatus read(void*, Info& info) override {
        info.answeredBy = number_;
        return kDXSInfoNoErr;
    }

private:
    int number_;
};

// The casts a route needs are found once per class of node: every later node
// of that class must still be answered by its own handler, and a node of
// another class making the same kind of request by what its class declares.
TEST(RequestChainDispatch, NodesOfOneClassShareTheirCastsYetAnswerForThemselves) {
    ChainRef driver(new Driver_(ChainRef()));
    ChainRef controller(new Controller(driver->self(), kDXSInfoNoErr));
    // The second round uses new nodes after those of the first are gone, at a time when the casts
    // for their classes are already known.
    for (int round = 0; round < 2; ++round) {
        ChainRef first(new NumberedLeaf(controller->self(), 11));
        ChainRef second(new NumberedLeaf(controller->self(), 12));
        Info info;
        EXPECT_EQ((second->dispatch<ReadOp, Leaf, Info>(info)), kDXSInfoNoErr);
        EXPECT_EQ(info.answeredBy, 12);
        // Asked after `second` on purpose. If the handler itself were kept for the class, and not
        // just the way to reach it, this would answer 12.
        EXPECT_EQ((first->dispatch<ReadOp, Leaf, Info>(info)), kDXSInfoNoErr);
        EXPECT_EQ(info.answeredBy, 11);

        // Makes the same request as the numbered nodes but has no handler of its own, so it must
        // climb to the controller and get 2.
        ChainRef plain(new Leaf(controller->self()));
        EXPECT_EQ((plain->dispatch<ReadOp, Leaf, Info>(info)), kDXSInfoNoErr);
        EXPECT_EQ(info.answeredBy, 2);

        // A typed handler on the node itself gets that node as its device.
        for (int i = 0; i < 2; ++i) {
            // The handler compares its device with itself, so a device remembered from an earlier
            // node would give -1.
            ChainRef self(new SelfServingLeaf(controller->self()));
            EXPECT_EQ((self->dispatch<ReadOp, SelfServingLeaf, Info>(info)), kDXSInfoNoErr);
            EXPECT_EQ(info.answeredBy, 5);
        }
    }
}

TEST(RequestChainDispatch, BaseClassHandlersDoNotServeDerivedBindings) {
    // Only Leaf is served above; a binding of the derived class finds nothing.
    class OnlyLeafDriver : public CountedNode, public ReadOp<Leaf, Info> {
    public:
        using CountedNode::CountedNode;
        DexmoStatus read(Leaf*, Info& info) override {
            info.answeredBy = 3;
            return kDXSInfoNoErr;
        }
    };
    ChainRef driver(new OnlyLeafDriver(ChainRef()));
    ChainRef derived(new DerivedLeaf(driver->self()));
    Info info;
    EXPECT_EQ((derived->dispatch<ReadOp, DerivedLeaf, Info>(info)), kDXSErrUnsupported);
    // The same node is answered when asked as a `Leaf`: the class named in the request decides,
    // not the real class of the node.
    EXPECT_EQ((derived->dispatch<ReadOp, Leaf, Info>(info)), kDXSInfoNoErr);
}

TEST(RequestChainDispatch, BindingAnswersThroughItsNode) {
    Chain chain = build<Leaf>(Middle::None);
    typedef RequestingDevice<Leaf, DX_CLASS_PHYSICAL_DISK> LeafBinding;
    LeafBinding binding(chain.target);
    EXPECT_EQ(binding.getClassCode(), DX_CLASS_PHYSICAL_DISK);
    EXPECT_EQ(binding.readClassType(), 2u);  // from the driver above
    EXPECT_EQ(binding.readName(), "");       // nobody names it
    _DEXMO_BMIC_INFO bmic;
    // The driver above has no handler for this request type, so the binding reports it as
    // unsupported.
    EXPECT_EQ(binding.readBmicInfo(0, &bmic), kDXSErrUnsupported);
    EXPECT_EQ(binding.reservedOperation(), kDXSErrUnsupported);

    // A binding over a node of another class answers nothing.
    RequestingDevice<DerivedLeaf, DX_CLASS_PHYSICAL_DISK> wrong(chain.target);
    // The driver's generic handler would say 2 for any class, so the 0 shows that the request
    // never reached it.
    EXPECT_EQ(wrong.readClassType(), 0u);
    EXPECT_EQ(wrong.open(), kDXSErrUnsupported);
}

// Nothing in this tree handles the class type, and the binding turns the missing answer into 0.
TEST(RequestChainDispatch, ClassTypeWithoutDriverIsZero) {
    ChainRef lone(new Leaf(ChainRef()));
    RequestingDevice<Leaf, DX_CLASS_PHYSICAL_DISK> binding(lone);
    EXPECT_EQ(binding.readClassType(), 0u);
}

TEST(RequestChainReferences, NodesAreFreedWithTheirLastOutsideHolder) {
    g_destroyed = 0;
    auto* driverBinding = new RequestingDevice<Driver_, DX_CLASS_NONE>(ChainRef(new Driver_(ChainRef())));
    ChainRef driverSelf = driverBinding->chain()->self();
    auto* leafBinding = new RequestingDevice<Leaf, DX_CLASS_PHYSICAL_DISK>(ChainRef(new Leaf(driverSelf)));
    // Dropped so that only the binding and the leaf's parent link matter for the driver. Kept,
    // this reference would hold the driver past the last check.
    driverSelf = ChainRef();

    // A wrapped node is held by its binding and its own self reference.
    EXPECT_EQ(leafBinding->chain().useCount(), 2);

    delete driverBinding;  // the leaf's parent link keeps the driver alive
    EXPECT_EQ(g_destroyed, 0);
    delete leafBinding;  // frees the leaf, and with it the driver
    EXPECT_EQ(g_destroyed, 2);
}

TEST(RequestChainReferences, ChildlessNodeGoesWithItsBinding) {
    g_destroyed = 0;
    ChainRef driver(new Driver_(ChainRef()));
    {
        RequestingDevice<Leaf, DX_CLASS_PHYSICAL_DISK> binding(ChainRef(new Leaf(driver->self())));
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
    driver = ChainRef();
    EXPECT_EQ(g_destroyed, 2);
}

// An empty reference is counted as well: two of them share one count of 2 though both point to
// nothing. Releasing the copy gives it a count of its own and takes the original back to 1.
TEST(RequestChainReferences, CopiesOfAnEmptyReferenceShareItsCell) {
    ChainRef empty;
    ChainRef copy(empty);
    EXPECT_TRUE(copy.sharesCountWith(empty));
    EXPECT_EQ(empty.useCount(), 2);
    copy.release();
    EXPECT_FALSE(copy.sharesCountWith(empty));
    EXPECT_EQ(empty.useCount(), 1);
    EXPECT_EQ(copy.get(), nullptr);
}

TEST(RequestChainSearch, FindsFromTheStartUpwards) {
    // A null start is allowed and finds nothing.
    EXPECT_EQ(RequestChainNode::findInChain<Driver_>(nullptr), nullptr);
    Chain chain = build<Leaf>(Middle::Answers);
    Controller* out = nullptr;
    // The match comes back both as the return value and through `out`.
    EXPECT_EQ(RequestChainNode::findInChain<Controller>(chain.target.get(), &out), chain.controller.get());
    EXPECT_EQ(out, chain.controller.get());
    // At the root only the root is looked at.
    EXPECT_EQ(RequestChainNode::findInChain<Leaf>(chain.driver.get()), nullptr);
}

// Looks a handler up while still being built, when it is not yet the
// handler its finished class is.
class EarlyLooker : public CountedNode {
public:
    explicit EarlyLooker(ChainRef parent) : CountedNode(parent)
    {
        // While this constructor runs, the object's dynamic type is still `EarlyLooker`, even
        // inside a `FinishedServer`. The search therefore finds no handler on the node itself and
        // climbs to its parents.
        early = findInChainKept<ReadOp<Leaf, Info>>();
    }
    // This initialiser runs before the constructor's body, so it does not undo the result stored
    // there.
    ReadOp<Leaf, Info>* early = nullptr;
};

// Becomes a handler only after its `EarlyLooker` base is complete, so the early search and a later
// one must give different results.
class FinishedServer : public EarlyLooker, public ReadOp<Leaf, Info> {
public:
    using EarlyLooker::EarlyLooker;
    DexmoStatus read(Leaf*, Info& info) override
    {
        info.answeredBy = 6;
        return kDXSInfoNoErr;
    }
};

TEST(RequestChainSearch, KeptSearchAnswersAsTheSearchForTheFinishedNode) {
    Chain chain = build<Leaf>(Middle::Answers);
    // The first pass searches and the second may use what was kept. A search that finds nothing
    // must repeat its null as well.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(chain.target->findInChainKept<Controller>(), chain.controller.get());
        EXPECT_EQ(chain.target->findInChainKept<Driver_>(), chain.driver.get());
        EXPECT_EQ(chain.driver->findInChainKept<Controller>(), nullptr);
    }

    typedef ReadOp<Leaf, Info> LeafReader;
    ChainRef server(new FinishedServer(chain.driver->self()));
    FinishedServer* finished = dynamic_cast<FinishedServer*>(server.get());
    ASSERT_NE(finished, nullptr);
    // The operation is a separate base within `Driver_`, so the node pointer is cast to the full
    // class first and then to that base to get the matching address.
    EXPECT_EQ(finished->early, static_cast<LeafReader*>(dynamic_cast<Driver_*>(chain.driver.get())));
    // The early result must not be reused here, or the driver's handler would come back in place
    // of the node's own.
    EXPECT_EQ(server->findInChainKept<LeafReader>(), static_cast<LeafReader*>(finished));
}

struct ContextA : MemoryManaged {
    explicit ContextA(int v) : value(v) {}
    int value;
};
struct ContextB : MemoryManaged {};

TEST(RequestChainContexts, OwnContextsFirstAndReplacedInPlace) {
    ChainRef top(new Leaf(ChainRef()));
    top->setContext(new ContextA(1));
    ChainRef below(new Leaf(top->self()));
    EXPECT_EQ(below->findContext<ContextA>()->value, 1);  // the ancestor's
    EXPECT_EQ(below->findContext<ContextB>(), nullptr);

    below->setContext(new ContextB);
    below->setContext(new ContextA(2));
    // The contexts set are B, A(2) and A(3). Appending each would give a count of 3; replacing by
    // type gives 2.
    below->setContext(new ContextA(3));  // replaces the earlier A, keeping its place
    EXPECT_EQ(below->contextCount(), 2u);
    ContextA* found = nullptr;
    below->findContext<ContextA>(&found);
    // Expects 3: neither the replaced 2 nor the ancestor's 1.
    EXPECT_EQ(found->value, 3);
}

}  // namespace

}  // namespace RequestChainTestFile
