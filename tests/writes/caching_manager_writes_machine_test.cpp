// The caching manager's accelerated volumes on an emulated machine: created
// and deleted by name on a discovered tree, the machine file showing the
// pairs its cache driver keeps and the command log what reached it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/attribute_source.h"
#include "core/operation/registration.h"
#include "driver/api/dexmo_api.h"
#include "operations/write/maintain/caching_manager_cva.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace CachingManagerWritesMachineTestFile {
namespace {

// Drives the create and delete operations for accelerated volumes from the manager, from a data
// volume and from a cache volume, then compares the result with the machine file. Each logical
// drive appears as two candidate devices, one per side, whose identifiers differ although the disk
// is the same. An address takes several forms on its way: hexadecimal pairs in a disk's UID, a
// decimal number in an accelerated volume's UID, a decimal colon form for the driver call and a
// byte array in the machine file. Tests of a refusal take a log mark and a copy of the machine
// first, to tell a request stopped by the operation from one the driver turned down.
const char* const kManager = "ATTR_VALUE_TYPE_CACHING_MANAGER";
const char* const kDataVolume = "ATTR_VALUE_TYPE_CACHING_MANAGER_DATA_VOL";
const char* const kCacheVolume = "ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL";
const char* const kCva = "ATTR_VALUE_TYPE_CACHING_MANAGER_CVA";
const char* const kCreate = "OPERATION_WRITE_CREATE_CACHING_MANAGER_CVA";
const char* const kDelete = "OPERATION_WRITE_DELETE_CACHING_MANAGER_CVA";
const char* const kDataTarget = "ATTR_NAME_DATA_VOLUME_TARGET";
const char* const kCacheTarget = "ATTR_NAME_CACHE_VOLUME_TARGET";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";

class CachingManagerWritesTest : public WriteMachineTest {
protected:
    // The discoveries are enabled before the final Refresh, since that is what puts the manager
    // and its volumes on the tree. The machine is written first and the cache driver added to it
    // afterwards, so Refresh has to come last.
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_MOD_ROOT", "OPERATION_DISCOVER_CACHING_MANAGER");
        for (const char* discovery : {"OPERATION_DISCOVER_CACHING_MANAGER_CVA", "OPERATION_DISCOVER_CACHING_MANAGER_CACHE_VOL",
                                      "OPERATION_DISCOVER_CACHING_MANAGER_DATA_VOL"}) {
            EnableOperation(kManager, discovery);
        }
        for (const char* type : {kManager, kDataVolume, kCacheVolume}) {
            EnableOperation(type, kCreate);
        }
        EnableOperation(kCva, kDelete);
        // Port 10 (an address byte that reads differently in hexadecimal):
        // three logical drives, Disk0 to Disk2, at targets 0 to 2.
        Machine([](json& c) {
            c["port"] = 10;
            c["arrays"].push_back({{"physicalDrives", {2, 3}},
                                   {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}},
                                                                  {{"raid", "1"}, {"blocksPerDrive", 1000000}}})}});
        });
        // The driver knows the three disks by number and starts without pairs, so the first volume
        // created in a test is entry 0 of the list.
        Edit([](json& m) {
            m["cacheDriver"] = {{"osDisks", json::array({{{"disk", 0}}, {{"disk", 1}}, {{"disk", 2}}})},
                                {"acceleratedVolumes", json::array()}};
        });
        Refresh();
    }

    // Rewrites the whole machine file, command log included, so marks taken earlier stay valid.
    // The temporary stream closes at the end of its statement, which means the file is complete
    // before anything reads it again. The tree is not refreshed here; a test that wants the change
    // discovered calls Refresh itself.
    void Edit(const std::function<void(json&)>& change)
    {
        json machine = ReadMachine();
        change(machine);
        std::ofstream(machine_.file()) << machine.dump(2);
    }

    json Volumes() const { return ReadMachine()["cacheDriver"]["acceleratedVolumes"]; }

    // The machine but for its command log.
    json Kept() const
    {
        // The log has to go because a request the driver refuses is still logged, and would make
        // an otherwise unchanged machine compare unequal.
        json machine = ReadMachine();
        machine.erase("commandLog");
        return machine;
    }

    // Creates and deletes (requests 3 and 4) the cache driver received since then.
    std::size_t CacheChangesSince(std::size_t from) const
    {
        // Counts requests that reached the driver, including those it refused. The request number
        // is the first four bytes of the input, low byte first, so 3 reads "03000000". An input
        // shorter than eight characters simply compares unequal, and the device name keeps
        // commands to other devices out of the count.
        std::size_t count = 0;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string device = log[i].value("device", "");
            const std::string input = log[i].value("input", "");
            if (device.find("ZxCache") != std::string::npos &&
                (input.compare(0, 8, "03000000") == 0 || input.compare(0, 8, "04000000") == 0)) {
                ++count;
            }
        }
        return count;
    }

    // The candidate of that type for DiskN.
    DevicePtr Disk(const char* type, int n)
    {
        // The type chooses the side: Disk1 exists both as a data candidate and as a cache
        // candidate. When nothing matches, the failure is recorded but the test carries on with an
        // empty pointer.
        for (const DevicePtr& volume : All(type)) {
            if (Attr(volume, "ATTR_NAME_DEVICE_NODE") == "Disk" + std::to_string(n)) {
                return volume;
            }
        }
        ADD_FAILURE() << "no " << type << " for Disk" << n;
        return DevicePtr();
    }
};

TEST_F(CachingManagerWritesTest, TheManagerPairsTwoDisksAndTheDeleteUnpairsThem)
{
    // The disks publish their addresses in hexadecimal: "0A:00:00:00" is port 10.
    ASSERT_EQ(Attr(Disk(kDataVolume, 0), "ATTR_NAME_UID"), "0A:00:00:00");
    // The manager belongs to neither side, so it needs both targets, each taken from the
    // candidates of its own type.
    const Core::OperationReturn made = PerformOffered(
        First(kManager), kCreate, {{kDataTarget, Id(Disk(kDataVolume, 0))}, {kCacheTarget, Id(Disk(kCacheVolume, 1))}});
    EXPECT_EQ(Status(made), kSuccess);
    const json volumes = Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    // The address bytes start with the port, and the third byte is the target: Disk0 is 10, 0, 0,
    // 0 and Disk1 is 10, 0, 1, 0.
    EXPECT_EQ(volumes[0]["backend"], json({10, 0, 0, 0}));
    EXPECT_EQ(volumes[0]["cache"], json({10, 0, 1, 0}));
    EXPECT_EQ(volumes[0]["algorithm"], 0);

    // The next discovery shows it; its UID is the address word in decimal.
    Refresh();
    const std::vector<DevicePtr> cvas = All(kCva);
    ASSERT_EQ(cvas.size(), 1u);
    // The published addresses order the parts differently from the machine file: the port 10 comes
    // third and the target last, so Disk1 reads "0:0:10:1".
    EXPECT_EQ(Attr(cvas[0], "ATTR_NAME_BACKENDID_ADDRESS"), "0:0:10:0");
    EXPECT_EQ(Attr(cvas[0], "ATTR_NAME_CACHE_ADDRESS"), "0:0:10:1");
    // The new volume's own address is 10:1:0:0. Taken as a number with its low byte first, that is
    // 10 + 1 * 256 = 266.
    EXPECT_EQ(Attr(cvas[0], "ATTR_NAME_UID"), std::to_string(10u + 256u));

    const std::size_t mark = LogSize();
    EXPECT_EQ(Status(PerformOffered(cvas[0], kDelete)), kSuccess);
    EXPECT_EQ(CacheChangesSince(mark), 1u);
    EXPECT_TRUE(Volumes().empty());
    // The deleted volume stays on the old tree, so only a new discovery can show that it is gone.
    Refresh();
    EXPECT_TRUE(All(kCva).empty());
}

TEST_F(CachingManagerWritesTest, AVolumeTakesItsOwnSideAndOnlyThatTarget)
{
    // The data volume pairs itself with the cache target; the cache volume
    // needs the data target, whatever else it is given.
    EXPECT_EQ(Status(PerformOffered(Disk(kDataVolume, 2), kCreate, {{kCacheTarget, Id(Disk(kCacheVolume, 0))}})),
              kSuccess);
    ASSERT_EQ(Volumes().size(), 1u);
    EXPECT_EQ(Volumes()[0]["backend"], json({10, 0, 2, 0}));
    EXPECT_EQ(Volumes()[0]["cache"], json({10, 0, 0, 0}));

    const json before = Kept();
    const std::size_t mark = LogSize();
    // The cache volume is itself the cache side. Passing a cache target as well does not stand in
    // for the data target, and the answer names the argument that is absent.
    const Core::OperationReturn missing =
        PerformOffered(Disk(kCacheVolume, 1), kCreate, {{kCacheTarget, Id(Disk(kCacheVolume, 0))}});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(text(missing.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kDataTarget);
    EXPECT_EQ(CacheChangesSince(mark), 0u);

    // A disk already paired: the driver refuses, nothing changes.
    EXPECT_EQ(Status(PerformOffered(Disk(kCacheVolume, 1), kCreate, {{kDataTarget, Id(Disk(kDataVolume, 2))}})),
              kFailure);
    // The mark was taken before both attempts, yet the count is one: the missing argument stopped
    // the first before the driver, and only the second was sent and refused there.
    EXPECT_EQ(CacheChangesSince(mark), 1u);
    EXPECT_EQ(Kept(), before);
}

TEST_F(CachingManagerWritesTest, TheManagerRefusesBeforeTheDriver)
{
    // data0 and cache0 are different identifiers for the same Disk0, which is what separates the
    // first case below from the second.
    const std::string data0 = Id(Disk(kDataVolume, 0));
    const std::string cache0 = Id(Disk(kCacheVolume, 0));
    const std::string cache1 = Id(Disk(kCacheVolume, 1));
    struct Case {
        const char* what;
        OperationsTest::Arguments arguments;
        const char* status;
        const char* argument;
    };
    // The first three cases supply both arguments and fail on what they refer to, so no argument
    // name is returned. The last two lack one argument and must name it.
    const std::vector<Case> cases = {
        {"one disk twice", {{kDataTarget, data0}, {kCacheTarget, cache0}}, kFailure, ""},
        {"one device twice", {{kDataTarget, data0}, {kCacheTarget, data0}}, kFailure, ""},
        {"an unknown target", {{kDataTarget, data0}, {kCacheTarget, "no such volume"}}, kFailure, ""},
        {"no data target", {{kCacheTarget, cache1}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", kDataTarget},
        {"no cache target", {{kDataTarget, data0}}, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", kCacheTarget},
    };
    const json before = Kept();
    const std::size_t mark = LogSize();
    for (const Case& c : cases) {
        // The same tree serves every case, since none of them may change the machine; the
        // comparison after the loop confirms that for all five together.
        const Core::OperationReturn result = PerformOffered(First(kManager), kCreate, c.arguments);
        EXPECT_EQ(Status(result), c.status) << c.what;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), c.argument) << c.what;
    }
    EXPECT_EQ(CacheChangesSince(mark), 0u);
    EXPECT_EQ(Kept(), before);
}

TEST_F(CachingManagerWritesTest, AUidOfAnotherFormReachesNoDriver)
{
    // The volume is seeded by its address alone, without a create, so that discovery has something
    // to offer the delete on.
    Edit([](json& m) { m["cacheDriver"]["acceleratedVolumes"] = json::array({{{"address", {10, 1, 0, 0}}}}); });
    Refresh();
    // The decimal form of an address is not how a disk's UID is written, nor
    // a disk's form how an accelerated volume's is.
    const DevicePtr data = Disk(kDataVolume, 0);
    const DevicePtr cva = First(kCva);
    // Both replacements name real addresses, only in the other kind's notation. "10:0:0:0" is even
    // the form the driver call accepts, so passing it on unconverted would create a pair instead
    // of failing.
    Core::AttributePublisher::PublishAttribute(*data, Core::AttributePair("ATTR_NAME_UID", Core::AttributeValue("10:0:0:0")));
    Core::AttributePublisher::PublishAttribute(*cva, Core::AttributePair("ATTR_NAME_UID", Core::AttributeValue("0A:01:00:00")));
    const json before = Kept();
    const std::size_t mark = LogSize();
    EXPECT_EQ(Status(PerformOffered(data, kCreate, {{kCacheTarget, Id(Disk(kCacheVolume, 1))}})), kFailure);
    EXPECT_EQ(Status(PerformOffered(cva, kDelete)), kFailure);
    // Zero requests shows that the failures come from converting the UID, not from an answer of
    // the driver.
    EXPECT_EQ(CacheChangesSince(mark), 0u);
    EXPECT_EQ(Kept(), before);
}

TEST_F(CachingManagerWritesTest, WithoutTheCacheDriverBothFail)
{
    Edit([](json& m) { m["cacheDriver"]["acceleratedVolumes"] = json::array({{{"address", {10, 1, 0, 0}}}}); });
    Refresh();
    const DevicePtr cva = First(kCva);
    // The driver is removed after the discovery and the tree is deliberately left alone. The
    // manager, the disks and the volume are still there to offer the operations, so the failure
    // arises while performing them.
    Edit([](json& m) { m.erase("cacheDriver"); });
    const json before = Kept();
    EXPECT_EQ(Status(PerformOffered(First(kManager), kCreate,
                                    {{kDataTarget, Id(Disk(kDataVolume, 0))}, {kCacheTarget, Id(Disk(kCacheVolume, 1))}})),
              kFailure);
    EXPECT_EQ(Status(PerformOffered(cva, kDelete)), kFailure);
    EXPECT_EQ(Kept(), before);
}

// The driver's own refusals, below the operations' checks: each changes nothing.
TEST_F(CachingManagerWritesTest, TheCacheDriverRefusesWhatItCannotPair)
{
    // This pair, Disk0 cached by Disk1, is what the busy-disk cases below run into. The algorithm
    // 7 must reach the machine file unchanged, whereas a create through the manager leaves 0
    // there.
    ASSERT_EQ(DexmoCreateCacheVolume("10:0:0:0", "10:0:1:0", 7), kDXSInfoNoErr);
    ASSERT_EQ(Volumes().size(), 1u);
    EXPECT_EQ(Volumes()[0]["algorithm"], 7);
    const json before = Kept();
    struct Case {
        const char* what;
        DexmoStatus answer;
        DexmoStatus expected;
    };
    // The calls run while the array is being initialised, in the order written and before the loop
    // checks any answer. The expected values add the driver's own code to a base, so the test sees
    // that the code comes through. A disk already in a pair gives the same code whether it was the
    // cached or the caching one.
    const Case cases[] = {
        {"one disk twice", DexmoCreateCacheVolume("10:0:2:0", "10:0:2:0", 0), kDXSDriverStatusBase + 87},
        {"an unlisted disk", DexmoCreateCacheVolume("10:0:2:0", "10:0:9:0", 0), kDXSDriverStatusBase + 2},
        {"a cached disk", DexmoCreateCacheVolume("10:0:0:0", "10:0:2:0", 0), kDXSDriverStatusBase + 170},
        {"a caching disk", DexmoCreateCacheVolume("10:0:2:0", "10:0:1:0", 0), kDXSDriverStatusBase + 170},
        {"no such volume", DexmoDeleteCacheVolume("10:1:5:0"), kDXSDriverStatusBase + 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
    }
    EXPECT_EQ(Kept(), before);
}

TEST_F(CachingManagerWritesTest, EachTreeOffersTheOtherSidesVolumes)
{
    // Flattens the capability tree into pairs of attribute name and offered values. Each
    // first-level node names an attribute, and its children carry their value under that very
    // name, which is why the name is read before the inner loop.
    auto classes = [](const DevicePtr& device) {
        std::vector<std::pair<std::string, std::vector<std::string>>> found;
        Common::shared_ptr<Core::Capability> root = Operations::WriteCreateCachingManagerCVA().GetCapability(device);
        for (Core::CapabilityList::iterator c = root->ChildrenBegin(); c != root->ChildrenEnd(); ++c) {
            const std::string name = text((*c)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME"));
            std::vector<std::string> values;
            for (Core::CapabilityList::iterator i = (*c)->ChildrenBegin(); i != (*c)->ChildrenEnd(); ++i) {
                values.push_back(text((*i)->GetAttributeString(name.c_str())));
            }
            found.emplace_back(name, values);
        }
        return found;
    };
    // Collected in disk order, because the vectors are compared element by element and so fix the
    // order of the offered values too.
    std::vector<std::string> cacheIds, dataIds;
    for (int n = 0; n < 3; ++n) {
        cacheIds.push_back(Id(Disk(kCacheVolume, n)));
        dataIds.push_back(Id(Disk(kDataVolume, n)));
    }
    typedef std::vector<std::pair<std::string, std::vector<std::string>>> Classes;
    // Disk1's data volume is offered every cache candidate, including the one for Disk1 itself.
    // The offer does not filter out that pairing; performing it from the manager is what fails, as
    // the "one disk twice" case shows.
    EXPECT_EQ(classes(Disk(kDataVolume, 1)), (Classes{{kCacheTarget, cacheIds}}));
    EXPECT_EQ(classes(Disk(kCacheVolume, 1)), (Classes{{kDataTarget, dataIds}}));
    EXPECT_EQ(classes(First(kManager)), (Classes{{kDataTarget, dataIds}, {kCacheTarget, cacheIds}}));
    // A device the delete does not apply to still gets a root capability, just one without
    // children.
    const Common::shared_ptr<Core::Capability> none = Operations::WriteDeleteCachingManagerCVA().GetCapability(First(kManager));
    EXPECT_TRUE(none->ChildrenBegin() == none->ChildrenEnd());
}

// Needs no machine, since the two conversions work on text alone. Every UID goes through both, so
// a form accepted for one kind is also shown to give an empty result for the other.
TEST(CacheVolumeUidTest, EachKindInItsOwnFormOnly)
{
    struct Case {
        const char* uid;
        const char* disk;
        const char* cva;
    };
    // For a disk, each hexadecimal pair becomes a decimal part, in either case: FF gives 255. For
    // an accelerated volume the number is split low byte first: 266 = 10 + 1 * 256 gives 10:1:0:0.
    // The largest 32-bit value is accepted and the next one is not, zero is a valid address, and a
    // leading sign is refused.
    const Case cases[] = {
        {"0A:00:FF:01", "10:0:255:1", ""},
        {"0a:00:ff:01", "10:0:255:1", ""},
        {"266", "", "10:1:0:0"},
        {"4294967295", "", "255:255:255:255"},
        {"4294967296", "", ""},
        {"0", "", "0:0:0:0"},
        {"", "", ""},
        {"10:0:0:0", "", ""},
        {"0A:00:00", "", ""},
        {"0A:00:00:0G", "", ""},
        {"0A-00-00-00", "", ""},
        {"+12", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(Operations::DiskUidToCacheAddress(c.uid)), c.disk) << c.uid;
        EXPECT_EQ(text(Operations::CvaUidToCacheAddress(c.uid)), c.cva) << c.uid;
    }
}

} // namespace

}  // namespace CachingManagerWritesMachineTestFile
} // namespace WriteTest
