// Enclosure devices, tape drives, disk extents, remote volumes and the
// caching-manager devices on hand-built trees: identity paths, sameness,
// take-over of rediscovered copies and the enclosure-processor capability
// tests.

#include <gtest/gtest.h>

#include <string>

#include "schema/caching/caching_manager.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/leaf/leaf_devices.h"
#include "tests/schema/schema_test_support.h"

namespace EnclosureLeafCachingTestFile {

using namespace SchemaTest;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

DexmoHandle FakeHandle(std::uintptr_t value)
{
    return reinterpret_cast<DexmoHandle>(value);
}

// Bytes that no argument sets stay zero, because the braces clear the whole array. Bytes 6 and 7
// feed the device index, while byte 0 changes the address and leaves the index alone.
PassThroughTarget Target(std::uint8_t b6, std::uint8_t b7, std::uint8_t b0 = 0, DexmoHandle handle = FakeHandle(1))
{
    PassThroughAddress address{};
    address[0] = b0;
    address[6] = b6;
    address[7] = b7;
    return PassThroughTarget(handle, address);
}

// A controller with key K directly under a root; the root lives as long as
// the tree is used.
struct ControllerTree {
    // Has to stay the first member: members are initialised in the order of declaration, and the
    // controller's initialiser already passes root to Adopt.
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, DevicePtr(new Schema::ArrayController(nullptr, 0, 32, 128, "K")));
};

PhysicalDriveMap BaysMap(std::uint16_t bit)
{
    PhysicalDriveMap map;
    map.SetBit(bit);
    return map;
}

std::size_t BusBoxCount(const Schema::StorageEnclosure& enclosure)
{
    std::size_t n = 0;
    for (Schema::BusBoxList::const_iterator it = enclosure.GetBusBoxList().begin();
         it != enclosure.GetBusBoxList().end(); ++it) {
        ++n;
    }
    return n;
}

// An operation that only knows cache volume arrays.
class CvaOnlyOperation : public Core::VisitorDevice, public Schema::VisitorCachingManagerCVA {
public:
    using Core::VisitorDevice::Visit;
    // The using declaration keeps the base's Visit overloads visible, which this override would
    // otherwise hide. The success status proves that a device got here, since one that does not
    // know the visitor answers not reachable.
    Core::OperationReturn Visit(Schema::CachingManagerCVA&) override
    {
        return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
    }
};

// The expected values follow from the low six bits of byte 7, less one, times 256, plus byte 6,
// kept in 16 bits. For 0xFF and 0x3F that is 62 * 256 + 255 = 16127, or 0x3EFF. For 0x05 and 0x00
// it is 5 - 256 = -251, which wraps to 65285.
TEST(EnclosureDevices, ExpanderIndexFromAddressBytesSixAndSeven)
{
    struct Case {
        std::uint8_t b6;
        std::uint8_t b7;
        std::uint16_t index;
    } const cases[] = {
        {0x05, 0x01, 5},
        {0x05, 0x00, 65285},  // below zero wraps
        {0x05, 0xC1, 5},      // the top two bits of byte 7 are ignored
        {0xFF, 0x3F, 0x3EFF},
    };
    for (const Case& c : cases) {
        Schema::Expander expander(Target(c.b6, c.b7));
        EXPECT_EQ(expander.GetDeviceIndex(), c.index) << int(c.b6) << "/" << int(c.b7);
        EXPECT_EQ(Attr(DevicePtr(expander.Clone()), "ATTR_NAME_DEVICE_NUMBER"), std::to_string(c.index));
    }

    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr expander = Adopt(controller, DevicePtr(new Schema::Expander(Target(0x05, 0x00))));
    EXPECT_EQ(Path(expander), "AC:K,E:65285");
}

// All three expanders have index 1, because their bytes 6 and 7 are equal, and the Phy is built
// with 1 as well. A comparison by number alone would therefore call them all the same.
TEST(EnclosureDevices, ExpandersAreTheSameByAddressNotHandle)
{
    Schema::Expander first(Target(1, 1, 9, FakeHandle(1)));
    Schema::Expander sameAddress(Target(1, 1, 9, FakeHandle(2)));
    Schema::Expander otherAddress(Target(1, 1, 8, FakeHandle(1)));
    Schema::Phy phy(1);
    EXPECT_TRUE(first.Equals(&sameAddress));
    EXPECT_FALSE(first.Equals(&otherAddress));
    EXPECT_FALSE(first.Equals(&phy));
}

// Sameness is not symmetric here. The device on which Equals is called picks the rule by the way
// it was built, so swapping the two sides can change the answer, as byNumber and byAddress show.
TEST(EnclosureDevices, SepSamenessByNumberOrAddress)
{
    // Built from its number: compares with the other's index.
    Schema::SEP byNumber(7);
    Schema::SEP byAddress(Target(7, 1));
    EXPECT_EQ(byNumber.GetDeviceIndex(), 7);
    EXPECT_EQ(byAddress.GetDeviceIndex(), 7);
    EXPECT_TRUE(byNumber.Equals(&byAddress));
    // Built from an address: compares addresses, and a number-built one has
    // an all-zero address.
    EXPECT_FALSE(byAddress.Equals(&byNumber));
    Schema::SEP sameAddress(Target(7, 1, 0, FakeHandle(5)));
    EXPECT_TRUE(byAddress.Equals(&sameAddress));
    EXPECT_EQ(byAddress.GetDeviceNumber(), Schema::SEP::kNoDeviceNumber);

    // A number-built SEP has no handle: its index is the stored number.
    Schema::SEP noHandle(Target(7, 1, 0, nullptr));
    // The address bytes would give 7, but a null handle makes the device count as built from a
    // number, and no number was stored.
    EXPECT_EQ(noHandle.GetDeviceIndex(), Schema::SEP::kNoDeviceNumber);

    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr enclosure = Adopt(controller, DevicePtr(new Schema::StorageEnclosure(2, "SER", "E1", 0)));
    DevicePtr sep = Adopt(enclosure, DevicePtr(new Schema::SEP(7)));
    // Named after the controller, not the enclosure it hangs under.
    EXPECT_EQ(Path(sep), "AC:K,S:7");
    EXPECT_EQ(Path(enclosure), "AC:K,SE:E1");
    EXPECT_EQ(Attr(enclosure, "ATTR_NAME_BOX"), "2");
    EXPECT_EQ(Attr(enclosure, "ATTR_NAME_SERIAL_NUMBER"), "SER");
}

// The revision is compared as a decimal number read from the start of the text. 3.1 passes the
// zoning bound and 3.09 does not, which rules out comparing the digits after the dot as whole
// numbers, where 9 would beat 1. A3 has no leading number and fails.
TEST(EnclosureDevices, SepCapabilityTestsFollowProductAndRevisionBounds)
{
    const char* zoning = Schema::HardwareIds::SepZoningProducts[1];
    const char* configuration = Schema::HardwareIds::SepConfigurationModeProducts[0];
    struct Case {
        const char* product;
        const char* revision;  // nullptr: no attribute
        bool zoning;
        bool configurationMode;
    } const cases[] = {
        {zoning, "3.10", true, false},
        {zoning, "3.1", true, false},
        {zoning, "4", true, false},
        {zoning, "3.09", false, false},
        {zoning, "A3", false, false},
        {zoning, nullptr, false, false},
        {configuration, "2.0", false, true},
        {configuration, "1.99", false, false},
        {configuration, "2.5 beta", false, true},
        {"ZX SEP ZONE 24G", "9.0", false, false},  // compared whole: 15 characters do not match
    };
    for (const Case& c : cases) {
        Schema::SEP sep(3);
        sep.AddAttribute(Core::AttributePair("ATTR_NAME_PRODUCT_ID", Core::AttributeValue(c.product)));
        if (c.revision != nullptr) {
            sep.AddAttribute(Core::AttributePair("ATTR_NAME_FIRMWARE_REVISION", Core::AttributeValue(c.revision)));
        }
        EXPECT_EQ(sep.SupportsZoning(), c.zoning) << c.product << " " << (c.revision ? c.revision : "-");
        EXPECT_EQ(sep.SupportsConfigurationMode(), c.configurationMode)
            << c.product << " " << (c.revision ? c.revision : "-");
    }
    Schema::SEP noProduct(3);
    noProduct.AddAttribute(Core::AttributePair("ATTR_NAME_FIRMWARE_REVISION", Core::AttributeValue("9.0")));
    EXPECT_FALSE(noProduct.SupportsZoning());
}

// Bus, box and port identify a cage, and the path joins them without separators: 1, 3 and 2I
// become 132I. The bay map is no part of the identity, so other bays still mean the same cage.
TEST(EnclosureDevices, DriveCagePathSamenessAndTakeOver)
{
    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr cage = Adopt(controller, DevicePtr(new Schema::DriveCage(1, 3, "2I", BaysMap(4))));
    EXPECT_EQ(Path(cage), "AC:K,DC:132I");
    EXPECT_EQ(Attr(cage, "ATTR_NAME_PORT"), "2I");

    // Same bus and box, another port: another cage.
    DevicePtr other = Adopt(controller, DevicePtr(new Schema::DriveCage(1, 3, "1E", BaysMap(4))));
    EXPECT_NE(other.get(), cage.get());
    EXPECT_EQ(ChildCount(controller), 2u);

    // Rediscovered: the existing cage takes the newly sensed bays.
    DevicePtr again = Adopt(controller, DevicePtr(new Schema::DriveCage(1, 3, "2I", BaysMap(9))));
    EXPECT_EQ(again.get(), cage.get());
    Schema::DriveCage* kept = dynamic_cast<Schema::DriveCage*>(cage.get());
    EXPECT_TRUE(kept->GetDriveMap().IsBitSet(9));
    // The old bay has to be gone: the new map replaces the earlier one and is not merged into it.
    EXPECT_FALSE(kept->GetDriveMap().IsBitSet(4));
    EXPECT_EQ(ChildCount(controller), 2u);
}

// The old object keeps its place and takes over list, pass-through target and processor. The
// numbers show the source of each value: three list entries against one, target 4 against 6,
// processor index 1 against 2.
TEST(EnclosureDevices, RediscoveredEnclosureTakesTheNewListAndSharesItsProcessor)
{
    ControllerTree tree;
    DevicePtr controller = tree.controller;
    Schema::StorageEnclosure* first = new Schema::StorageEnclosure(1, "S1", "KEY", 4);
    first->AddBusBox(Schema::BusBox(0, 1));
    first->AddBusBox(Schema::BusBox(0, 2));
    first->AddBusBox(Schema::BusBox(1, 1));
    Common::shared_ptr<Schema::SEP> oldProcessor(new Schema::SEP(Target(1, 1)));
    first->SetProcessor(oldProcessor);
    DevicePtr enclosure = Adopt(controller, DevicePtr(first));

    // A clone shares the processor object.
    DevicePtr clone = enclosure->Clone();
    EXPECT_EQ(dynamic_cast<Schema::StorageEnclosure*>(clone.get())->GetProcessor().get(), oldProcessor.get());
    EXPECT_EQ(BusBoxCount(*dynamic_cast<Schema::StorageEnclosure*>(clone.get())), 3u);

    Schema::StorageEnclosure* fresh = new Schema::StorageEnclosure(1, "S1", "KEY", 6);
    fresh->AddBusBox(Schema::BusBox(2, 5));
    Common::shared_ptr<Schema::SEP> newProcessor(new Schema::SEP(Target(2, 1)));
    fresh->SetProcessor(newProcessor);
    // Do not use fresh after this call. The tree keeps the old object, and the only shared pointer
    // this test had to the new one was the temporary passed here.
    DevicePtr again = Adopt(controller, DevicePtr(fresh));
    ASSERT_EQ(again.get(), enclosure.get());

    // An appended list would hold four entries.
    EXPECT_EQ(BusBoxCount(*first), 1u);
    EXPECT_EQ(first->GetBusBoxList().begin()->first, 2);
    EXPECT_EQ(first->GetBusBoxList().begin()->second, 5);
    EXPECT_EQ(first->GetPassThroughTarget(), 6);
    EXPECT_EQ(first->GetProcessor().get(), newProcessor.get());
    // The old processor still lives in the clone.
    EXPECT_EQ(dynamic_cast<Schema::StorageEnclosure*>(clone.get())->GetProcessor()->GetDeviceIndex(), 1);
}

TEST(EnclosureDevices, PhyPublishesItsNumberAsNumberAndIsReachedByNoOperation)
{
    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr expander = Adopt(controller, DevicePtr(new Schema::Expander(Target(3, 1))));
    DevicePtr phy = Adopt(expander, DevicePtr(new Schema::Phy(12)));
    EXPECT_EQ(Path(phy), "AC:K,E:3,PY:12");

    // The value keeps its type: asking for unsigned short yields a pointer, and another stored
    // type would yield null. The assertion below stops the test before that pointer is
    // dereferenced.
    Core::AttributeValue number = phy->GetAttribute("ATTR_NAME_PHY_NUMBER");
    ASSERT_NE(number.value.get<unsigned short>(), nullptr);
    EXPECT_EQ(*number.value.get<unsigned short>(), 12);
    EXPECT_EQ(Attr(phy, "ATTR_NAME_PHY_NUMBER"), "12");

    CvaOnlyOperation operation;
    Core::OperationReturn result = phy->AcceptOperation(operation);
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");

    Schema::Phy same(12);
    Schema::Phy other(13);
    EXPECT_TRUE(same.Equals(phy.get()));
    EXPECT_FALSE(other.Equals(phy.get()));
}

// The number decides between two tape drives: one without a handle equals the one with handle 3. A
// physical drive that is also built with 4 is refused, so the kind of device counts too.
TEST(LeafDevices, TapeDriveSamenessAndPath)
{
    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr tape = Adopt(controller, DevicePtr(new Schema::TapeDrive(FakeHandle(3), 4)));
    EXPECT_EQ(Path(tape), "AC:K,TD:4");
    EXPECT_EQ(Attr(tape, "ATTR_NAME_DEVICE_NUMBER"), "4");

    Schema::TapeDrive sameNumber(nullptr, 4);
    Schema::PhysicalDrive drive(nullptr, 4, 2);
    EXPECT_TRUE(sameNumber.Equals(tape.get()));
    EXPECT_FALSE(sameNumber.Equals(&drive));

    DevicePtr clone = tape->Clone();
    EXPECT_EQ(dynamic_cast<Schema::TapeDrive*>(clone.get())->getHandle(), FakeHandle(3));
    EXPECT_FALSE(clone->HasParent());
}

// Equals reads type and number from the attributes of the other device instead of asking for its
// class. Offset, size and mount point play no part, as the impostor has none of them and still
// matches.
TEST(LeafDevices, DiskExtentAttributesSamenessAndPath)
{
    Schema::DiskExtent unmounted(1, 2048, 4096, "");
    EXPECT_FALSE(unmounted.HasAttribute("ATTR_NAME_DISK_EXTENT_MOUNT_POINT"));
    EXPECT_EQ(text(unmounted.GetAttributeString("ATTR_NAME_DISK_EXTENT_OFFSET")), "2048");

    // Beyond 32 bits the numbers keep their full value.
    Schema::DiskExtent large(2, 0x100000000ull, 0x200000001ull, "D:\\");
    // Cut to 32 bits, offset and size would read 0 and 1.
    EXPECT_EQ(text(large.GetAttributeString("ATTR_NAME_DISK_EXTENT_OFFSET")), "4294967296");
    EXPECT_EQ(text(large.GetAttributeString("ATTR_NAME_DISK_EXTENT_SIZE")), "8589934593");
    EXPECT_EQ(text(large.GetAttributeString("ATTR_NAME_DISK_EXTENT_MOUNT_POINT")), "D:\\");

    // Any device that says it is a disk extent with the same number is the same.
    Schema::RemoteVolume impostor;
    impostor.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_DISK_EXTENT")));
    impostor.AddAttribute(Core::AttributePair("ATTR_NAME_DISK_EXTENT_NUMBER", Core::AttributeValue("1")));
    EXPECT_TRUE(unmounted.Equals(&impostor));
    Schema::RemoteVolume untyped;
    // Clearing first removes whatever the constructor set, so that only the number is left. A
    // matching number without the type is not enough.
    untyped.ClearAttributes();
    untyped.AddAttribute(Core::AttributePair("ATTR_NAME_DISK_EXTENT_NUMBER", Core::AttributeValue("1")));
    EXPECT_FALSE(unmounted.Equals(&untyped));
    EXPECT_FALSE(unmounted.Equals(&large));

    ControllerTree tree;
    DevicePtr controller = tree.controller;
    DevicePtr logical = Adopt(controller, DevicePtr(new Schema::LogicalDrive(2, "", "", "", "", nullptr, 0, "")));
    DevicePtr extent = Adopt(logical, DevicePtr(new Schema::DiskExtent(1, 0, 10, "")));
    EXPECT_EQ(Path(extent), "AC:K,LD:2,DE:1");
}

// The path sets identifier, bus, target, LUN and disk id one after another without separators; a
// volume number follows behind a comma. Missing attributes add nothing, so a bare volume has the
// prefix alone.
TEST(LeafDevices, RemoteVolumePathFromItsVolumeAttributes)
{
    Schema::RemoteVolume numbered;
    numbered.AddAttribute(Core::AttributePair("ATTR_NAME_VOLUME_NUMBER", Core::AttributeValue("7")));
    EXPECT_EQ(text(numbered.GetUniqueId()), "RV:,V:7");

    Schema::RemoteVolume full;
    // The names are listed in another order than the path uses. D, U, B, L, T go in and UBTLD
    // comes out, so the order cannot come from the way the attributes were added.
    const char* names[] = {"ATTR_NAME_VOLUME_DISK_ID", "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER", "ATTR_NAME_VOLUME_BUS_ID",
                           "ATTR_NAME_VOLUME_LUN_ID", "ATTR_NAME_VOLUME_TARGET_ID"};
    const char* values[] = {"D", "U", "B", "L", "T"};
    for (int i = 0; i < 5; ++i) {
        full.AddAttribute(Core::AttributePair(names[i], Core::AttributeValue(values[i])));
    }
    EXPECT_EQ(text(full.GetUniqueId()), "RV:UBTLD");

    Schema::RemoteVolume bare;
    Schema::RemoteVolume alsoBare;
    EXPECT_EQ(text(bare.GetUniqueId()), "RV:");
    EXPECT_TRUE(bare.Equals(&alsoBare));
    EXPECT_FALSE(bare.Equals(&numbered));
    Schema::DiskExtent extent(1, 0, 0, "");
    EXPECT_FALSE(bare.Equals(&extent));
}

// A rediscovered device hands its attributes to the old object as a complete set. A name that only
// the old set had disappears, so an attribute added by hand does not outlive a rediscovery.
TEST(CachingDevices, SamenessByClassAndKeyAndRefreshKeepsOnlyNewAttributes)
{
    DevicePtr root = NewRoot();
    DevicePtr manager = Adopt(root, DevicePtr(new Schema::CachingManager(nullptr, "Harpvale")));
    EXPECT_EQ(Path(manager), "CachingManager:Harpvale");

    Schema::CachingManagerCacheVol* first = new Schema::CachingManagerCacheVol(nullptr, "VOL1");
    DevicePtr cacheVol = Adopt(manager, DevicePtr(first));
    Set(cacheVol, "ATTR_NAME_UID", "old");
    Set(cacheVol, "ATTR_NAME_OLD_ONLY", "x");

    Schema::CachingManagerCacheVol* second = new Schema::CachingManagerCacheVol(nullptr, "VOL1");
    second->AddAttribute(Core::AttributePair("ATTR_NAME_UID", Core::AttributeValue("new")));
    DevicePtr merged = Adopt(manager, DevicePtr(second));
    EXPECT_EQ(merged.get(), cacheVol.get());
    EXPECT_EQ(Attr(cacheVol, "ATTR_NAME_UID"), "new");
    EXPECT_FALSE(cacheVol->HasAttribute("ATTR_NAME_OLD_ONLY"));
    EXPECT_EQ(Attr(cacheVol, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL");

    // The same key on a data volume is another device with another path.
    DevicePtr dataVol = Adopt(manager, DevicePtr(new Schema::CachingManagerDataVol(nullptr, "VOL1")));
    EXPECT_NE(dataVol.get(), cacheVol.get());
    // Unlike the devices under an array controller, these paths do not name the parent; class and
    // key have to tell siblings apart.
    EXPECT_EQ(Path(cacheVol), "CachingManagerCacheVol:VOL1");
    EXPECT_EQ(Path(dataVol), "CachingManagerDataVol:VOL1");
    EXPECT_EQ(ChildCount(manager), 2u);
}

TEST(CachingDevices, AcceptReachesOnlyItsOwnVisitorAndCloneKeepsKeyAndHandle)
{
    CvaOnlyOperation operation;
    Schema::CachingManagerCacheVol cacheVol(FakeHandle(9), "C");
    Schema::CachingManagerCVA cva(FakeHandle(9), "A");
    EXPECT_EQ(text(cacheVol.AcceptOperation(operation).GetAttributeString("ATTR_NAME_STATUS")),
              "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    EXPECT_EQ(text(cva.AcceptOperation(operation).GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_SUCCESS");

    DevicePtr clone = cva.Clone();
    Schema::CachingManagerCVA* copy = dynamic_cast<Schema::CachingManagerCVA*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(text(copy->GetKey()), "A");
    // The handle is reachable through two bases, so each call names the base it means. Checking
    // one alone would not notice a clone that dropped the other.
    EXPECT_EQ(copy->ConcreteDXDevice::getHandle(), FakeHandle(9));
    EXPECT_EQ(copy->ConcreteSCSIDevice::getHandle(), FakeHandle(9));
    EXPECT_EQ(Path(clone), "CachingManagerCVA:A");
    EXPECT_FALSE(clone->HasParent());
    EXPECT_EQ(Attr(clone, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_CACHING_MANAGER_CVA");
}

} // namespace

}  // namespace EnclosureLeafCachingTestFile
