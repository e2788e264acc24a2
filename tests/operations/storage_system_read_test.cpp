// The storage-system information read through the real driver interface and
// command layer: a stand-in controller answers the box's BMIC commands from
// bytes the test sets, and a command without an answer fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/list.h"
#include "core/operation/registration.h"
#include "operations/read/storage_system/read_storage_system_info.h"
#include "operations/registration/storage_system_read_registration.h"
#include "operations_test_support.h"
#include "schema/storage/storage_system.h"
#include "stand_in_backend.h"

namespace StorageSystemReadTestFile {

using namespace OperationsTest;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Writes the lowest byte first: 300 in two bytes becomes 0x2C, 0x01. Because at() checks the
// range, a field that does not fit throws instead of writing past the buffer.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Writes the characters alone, without a NUL, so a text that fills its field runs straight into
// the byte after it.
void PutText(Bytes& bytes, std::size_t offset, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(text[i]);
    }
}

const char* const kAsymmetrical = "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE";
const char* const kSymmetrical = "ATTR_VALUE_REDUNDANCY_MODE_SYMMETRICAL_ACTIVE_ACTIVE";
const char* const kExplicit = "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT";
const char* const kImplicit = "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT";

// The members of a list attribute, empty when the attribute is absent.
std::vector<std::string> ListMembers(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    std::vector<std::string> members;
    for (Core::AttributeSource::iterator it = device->AttributesBegin(); it != device->AttributesEnd(); ++it) {
        if (it->first != Common::string(name)) {
            continue;
        }
        // Null when the attribute holds something other than a list; it then adds no members.
        const Common::list<Core::AttributeValue>* list = it->second.value.get<Common::list<Core::AttributeValue>>();
        if (list != nullptr) {
            for (Common::list<Core::AttributeValue>::const_iterator m = list->begin(); m != list->end(); ++m) {
                members.push_back(text(m->AsString()));
            }
        }
    }
    return members;
}

class StorageSystemReadTest : public StandIn::Fixture {
protected:
    // The order matters. The base set-up empties the controller list, so the controller is added
    // after it; Open comes last, because only then does the controller have a handle.
    void SetUp() override
    {
        StandIn::Fixture::SetUp();
        StandIn::controllers().push_back(StandIn::PciController(0, 1, 3));
        ZeroAnswers();
        Open();
        root = NewRoot();
    }

    // An all-zero answer to every command the read sends.
    void ZeroAnswers()
    {
        auto& answers = StandIn::controllers().at(0).answers;
        // Drops whatever an earlier case stored or left missing, so each call gives the same
        // starting point.
        answers.clear();
        answers[0x11] = Bytes(512, 0);
        answers[0xC1] = Bytes(512, 0);
        answers[0x64] = Bytes(512, 0);
        answers[0x70] = Bytes(1536, 0);
        answers[0x72] = Bytes(512, 0);
        answers[0x82] = Bytes(512, 0);
        answers[0x66] = Bytes(1600, 0);
    }

    // Gives the live buffer, so a change shows in the next command without opening again. The
    // reference survives changes to other commands' answers but not ZeroAnswers or a Drop of its
    // own command. For a command without an answer, the lookup adds an empty buffer, which is not
    // the same as leaving it unanswered.
    Bytes& Answer(std::uint8_t command) { return StandIn::controllers().at(0).answers[command]; }
    void Drop(std::uint8_t command) { StandIn::controllers().at(0).answers.erase(command); }

    // A new box reached through the stand-in controller, read once.
    Common::shared_ptr<Core::Device> Read(std::uint16_t maxLogical = 32, std::uint16_t maxPhysical = 128,
                                          const std::string& serial = "CHASSIS-7")
    {
        Schema::StorageSystem::ControllerEntry entry;
        // Needs the interface to be open. This handle is the box's only way to the controller, so
        // every command of the read uses it.
        entry.controllerHandle = StandIn::ControllerHandle(0);
        entry.active = 1;
        EXPECT_NE(entry.controllerHandle, nullptr);
        // The raw pointer is kept for the calls that only the box type offers. Ownership passes to
        // the shared pointer made next, and the root then holds the box too.
        box = new Schema::StorageSystem(entry, maxLogical, maxPhysical, serial.c_str(), "PRODUCT-ID-16CHR",
                                        "ATTR_VALUE_BUS_TYPE_SCSI");
        Common::shared_ptr<Core::Device> device(box);
        // Boxes pile up below the same root when a test reads in a loop; the box member refers to
        // the newest one.
        root->AddDevice(device);
        return ReadAgain(device);
    }

    // Reads the same device a second time, which lets a test see what happens to values published
    // before. The outcome goes into the result member, as the device is what is returned.
    Common::shared_ptr<Core::Device> ReadAgain(const Common::shared_ptr<Core::Device>& device)
    {
        result = Perform<Operations::ReadStorageSystemInfo>(device);
        return device;
    }

    // The ownership map's first bytes.
    std::vector<unsigned> OwnershipBytes(std::size_t count)
    {
        std::vector<unsigned> bytes;
        const DriveMap& map = box->GetPreferredPathMap();
        for (std::size_t i = 0; i < count; ++i) {
            // Bytes beyond the map's size count as 0, so a four-byte map can be compared over
            // eight bytes and an empty map looks like all zeros. HasPreferredPath is what tells an
            // empty map from a zero one.
            bytes.push_back(i < map.GetByteSize() ? map.GetBits()[i] : 0u);
        }
        return bytes;
    }

    Common::shared_ptr<Core::Device> root;
    // Not owned, and null until the first Read, so OwnershipBytes may only be called after one.
    Schema::StorageSystem* box = nullptr;
    Core::OperationReturn result;
};

TEST_F(StorageSystemReadTest, AFullAnswerSetPublishesEveryAttributeOfTheBox)
{
    Bytes& identify = Answer(0x11);
    // 255 in this byte sends the read to the two-byte count at 154, which is how 300 drives can be
    // reported.
    identify[0] = 255;
    Put(identify, 154, 300, 2);
    identify[54] = 0x07;  // drives 0, 1, 2 present
    identify[70] = 0x24;  // drives 2 and 5 external: 2 counts once
    Put(Answer(0x64), 120, 15, 1);  // post-prompt timeout
    PutText(Answer(0x64), 82, "BOX-ALPHA");
    Bytes& redundancy = Answer(0x82);
    // 0x13 holds the bits 0x10, 0x02 and 0x01, one for each supported mode expected below.
    redundancy[0] = 0x13;
    redundancy[1] = 0x18;  // 0x08 is tested before 0x10
    // The value 1 here gives the explicit submode; the tests that leave it 0 expect the implicit
    // one.
    Put(redundancy, 114, 1, 2);
    // Stored lowest byte first as 05 00 00 80, which marks logical drives 0, 2 and 31 and matches
    // the four map bytes checked at the end.
    Put(redundancy, 124, 0x80000005u, 4);
    // The last of the eight node-name bytes that start at 420, so it appears as the final two
    // digits of the name.
    Answer(0x66)[427] = 0xAB;

    const Common::shared_ptr<Core::Device> device = Read();
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(device, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
    EXPECT_EQ(Attr(device, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "300");
    EXPECT_EQ(Attr(device, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), "4");
    // Only the presence of a text is checked, not the ratio itself.
    EXPECT_FALSE(Attr(device, "ATTR_NAME_CACHE_RATIO").empty());
    EXPECT_EQ(Attr(device, "ATTR_NAME_POST_PROMPT_TIMEOUT"), "15");
    EXPECT_EQ(Attr(device, "ATTR_NAME_BOX_NAME"), "BOX-ALPHA");
    EXPECT_EQ(Attr(device, "ATTR_NAME_REDUNDANCY_MODE"), kAsymmetrical);
    EXPECT_EQ(Attr(device, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"), kExplicit);
    EXPECT_EQ(ListMembers(device, "ATTR_NAME_REDUNDANCY_MODES_SUPPORTED"),
              (std::vector<std::string>{"ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_SYMMETRICAL_ACTIVE_ACTIVE",
                                        "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_ACTIVE_STANDBY",
                                        "ATTR_VALUE_REDUNDANCY_MODES_SUPPORTED_PRIMARY_SECONDARY"}));
    EXPECT_EQ(Attr(device, "ATTR_NAME_NODE_NAME"), "00000000000000AB");
    EXPECT_TRUE(box->HasPreferredPath());
    EXPECT_EQ(OwnershipBytes(4), (std::vector<unsigned>{0x05, 0, 0, 0x80}));
}

TEST_F(StorageSystemReadTest, CountsFollowTheExtendedFieldsAndMapsWithinTheAnswer)
{
    struct Case {
        const char* name;
        std::uint8_t configured;
        std::uint16_t extended;
        // Decides which maps are used: at 128 those at bytes 54 and 70, at 256 those at the two
        // offsets that follow.
        std::uint16_t maxPhysical;
        std::uint16_t presentOffset, externalOffset;  // extended maps only
        const char* logical;
        const char* physical;
    };
    // With 256 drives a map is 32 bytes at the offset its word gives; one
    // placed past the answer counts nothing.
    const std::vector<Case> cases = {
        {"none", 0, 0, 128, 0, 0, "0", "2"},
        {"byte 0", 7, 300, 128, 0, 0, "7", "2"},
        {"extended count", 255, 300, 128, 0, 0, "300", "2"},
        {"extended maps", 1, 0, 256, 300, 400, "1", "3"},
        {"external map past the answer", 1, 0, 256, 300, 490, "1", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes identify(512, 0);
        identify[0] = c.configured;
        Put(identify, 154, c.extended, 2);
        // With 128 drives these give 2, as drive 1 is in both maps. They stay filled in the
        // 256-drive cases too, where they must be ignored.
        identify[54] = 0x03;  // the big maps: drives 0 and 1 present, 1 external
        identify[70] = 0x02;
        Put(identify, 162, c.presentOffset, 2);
        Put(identify, 164, c.externalOffset, 2);
        if (c.presentOffset != 0) {
            identify[c.presentOffset] = 0x01;       // drive 0
            // Byte 31 of the map and its top bit stand for drive 31 * 8 + 7 = 255, the last one a
            // 32-byte map can hold.
            identify[c.presentOffset + 31] = 0x80;  // drive 255
        }
        // At offset 400 the external map adds drive 1 to drives 0 and 255, giving 3. At 490 it
        // would end at byte 522 of a 512-byte answer, so nothing is written here and the count
        // stays at the 2 present drives.
        if (c.externalOffset != 0 && c.externalOffset + 32 <= 512) {
            identify[c.externalOffset] = 0x03;  // drive 0 again and drive 1
        }
        Answer(0x11) = identify;
        const Common::shared_ptr<Core::Device> device = Read(32, c.maxPhysical);
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Attr(device, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), c.logical);
        EXPECT_EQ(Attr(device, "ATTR_NAME_PHYSICAL_DRIVE_COUNT"), c.physical);
    }
}

TEST_F(StorageSystemReadTest, BoxNameFallsBackToTheChassisSerialNumber)
{
    struct Case {
        const char* hardwareName;
        const char* serial;
        const char* expected;  // empty: not published
    };
    const std::vector<Case> cases = {
        {"BOX-ALPHA", "CHASSIS-7", "BOX-ALPHA"},
        {"", "CHASSIS-7", "CHASSIS-7"},
        {"", "", ""},
        // 32 bytes without a NUL: the whole field, nothing beyond it.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "CHASSIS-7", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Bytes parameters(512, 0);
        PutText(parameters, 82, c.hardwareName);
        // Byte 114 is the first one after the 32-byte name at 82, so a read that ran past a full
        // name would pick up this X.
        parameters[114] = 'X';
        Answer(0x64) = parameters;
        const Common::shared_ptr<Core::Device> device = Read(32, 128, c.serial);
        EXPECT_EQ(Attr(device, "ATTR_NAME_BOX_NAME"), c.expected);
        // Attr gives an empty text for a missing attribute as well, so presence is checked
        // separately to rule out an empty name being published.
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_BOX_NAME"), std::string(c.expected) != "");
    }
}

TEST_F(StorageSystemReadTest, RedundancyModeSubmodeAndSupportedModesReplaceStaleValues)
{
    struct Case {
        const char* name;
        std::uint8_t supported, current;
        bool noSubmode;  // bit 12 of the identify flags
        std::uint16_t slotFlags;
        const char* mode;     // empty: not published
        const char* submode;  // empty: not published
        std::size_t modesListed;
        bool mapValid;
    };
    // The bits are tried in a fixed order, so current mode 0x03 counts as active-standby although
    // the primary-secondary bit is set too. Setting the no-submode flag suppresses both the
    // submode and the ownership map, even with the slot flag at 1. Mode 0x04 matches no known bit
    // and publishes nothing.
    const std::vector<Case> cases = {
        {"asymmetrical, implicit", 0x18, 0x08, false, 0, kAsymmetrical, kImplicit, 2, true},
        {"asymmetrical without submode", 0x18, 0x08, true, 1, kAsymmetrical, "", 2, false},
        {"symmetrical", 0x13, 0x10, false, 1, kSymmetrical, "", 3, false},
        {"standby before primary", 0x03, 0x03, false, 0, "ATTR_VALUE_REDUNDANCY_MODE_ACTIVE_STANDBY", "", 2, false},
        {"primary-secondary", 0x02, 0x02, false, 0, "ATTR_VALUE_REDUNDANCY_MODE_PRIMARY_SECONDARY", "", 0, false},
        {"no mode bit", 0x00, 0x04, false, 0, "", "", 0, false},
        {"mode 0", 0x00, 0x00, false, 0, "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes identify(512, 0);
        // Bit 12 of the four-byte flags at 184, so 0x1000 ends up as 0x10 in byte 185.
        Put(identify, 184, c.noSubmode ? 0x1000u : 0u, 4);
        Answer(0x11) = identify;
        Bytes redundancy(512, 0);
        redundancy[0] = c.supported;
        redundancy[1] = c.current;
        Put(redundancy, 114, c.slotFlags, 2);
        Put(redundancy, 124, 0x0000000Fu, 4);
        Answer(0x82) = redundancy;

        // A first read of an asymmetrical box with every attribute set, then
        // the case: what the answer no longer reports must go.
        Bytes first = redundancy;
        // 0x1B has all four mode bits set, and the current mode below is asymmetrical, so the
        // first read publishes the mode, the list and the map.
        first[0] = 0x1B;
        first[1] = 0x08;
        // Zero identify flags keep the submode allowed in the first read, whatever the case itself
        // asks for.
        Answer(0x11) = Bytes(512, 0);
        Answer(0x82) = first;
        const Common::shared_ptr<Core::Device> device = Read();
        // Proves that the map was valid before the second read, so a false result later means that
        // the read withdrew it.
        ASSERT_TRUE(box->HasPreferredPath());
        // Planted by the test rather than reported by the box. The second read has to remove it in
        // every case, the asymmetrical ones included.
        device->AddAttribute(Core::AttributePair("ATTR_NAME_MINIMUM_PERCENT_PROXIED_REQUESTS", Core::AttributeValue("5")));
        Answer(0x11) = identify;
        Answer(0x82) = redundancy;
        // The same device is read again, because a new one would have no stale values to lose.
        ReadAgain(device);

        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Attr(device, "ATTR_NAME_REDUNDANCY_MODE"), c.mode);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_REDUNDANCY_MODE"), std::string(c.mode) != "");
        EXPECT_EQ(Attr(device, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"), c.submode);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"), std::string(c.submode) != "");
        EXPECT_FALSE(device->HasAttribute("ATTR_NAME_MINIMUM_PERCENT_PROXIED_REQUESTS"));
        // One member has empty text, so a list of one is not published.
        EXPECT_EQ(ListMembers(device, "ATTR_NAME_REDUNDANCY_MODES_SUPPORTED").size(), c.modesListed);
        EXPECT_EQ(box->HasPreferredPath(), c.mapValid);
        // The answer still carries 0x0F in the cases without a valid map, so zeros here mean that
        // the old bytes were cleared and the new ones not taken.
        EXPECT_EQ(OwnershipBytes(4), (c.mapValid ? std::vector<unsigned>{0x0F, 0, 0, 0} : std::vector<unsigned>(4, 0)));
    }
}

TEST_F(StorageSystemReadTest, ALargeOwnershipMapIsReadAtItsOffsetAndOnlyWithinTheAnswer)
{
    struct Case {
        const char* name;
        std::uint16_t maxLogical;
        std::size_t answerSize;  // also the total length the answer reports
        std::uint16_t offset;    // the word at byte 136
        bool valid;
        std::vector<unsigned> bytes;
    };
    // 64 logical drives: an 8-byte map at the offset, never the word at 124.
    const std::vector<Case> cases = {
        {"32 drives: byte 124", 32, 512, 600, true, {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0}},
        {"beyond the fixed part", 64, 1024, 600, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"inside the fixed part", 64, 512, 300, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"runs past the answer", 64, 1024, 1020, false, std::vector<unsigned>(8, 0)},
        {"offset past the answer", 64, 512, 600, false, std::vector<unsigned>(8, 0)},
        {"short answer: no offset received", 64, 130, 0, false, std::vector<unsigned>(8, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept at 512 bytes or more while it is filled, since Put throws past the end; the resize
        // further down cuts it to the size under test.
        Bytes redundancy(c.answerSize < 512 ? 512 : c.answerSize, 0);
        redundancy[1] = 0x08;
        // A marker in the word that a 32-drive box uses. If 0xAA turned up for a 64-drive box, the
        // read would have taken the small map.
        Put(redundancy, 124, 0xAAAAAAAAu, 4);
        Put(redundancy, 136, c.offset, 2);
        Put(redundancy, 140, c.answerSize < 512 ? 0 : c.answerSize, 4);
        // The pattern 1 to 8 is written only where a whole map fits. 1020 + 8 = 1028 is more than
        // 1024, so that case has no map to find.
        if (c.offset != 0 && c.offset + 8u <= redundancy.size()) {
            for (unsigned i = 0; i < 8; ++i) {
                redundancy[c.offset + i] = static_cast<std::uint8_t>(i + 1);
            }
        }
        // At 130 bytes the offset word at 136 is cut off, while the mode in byte 1 and the slot
        // flags at 114 are still received.
        redundancy.resize(c.answerSize);
        Answer(0x82) = redundancy;
        const Common::shared_ptr<Core::Device> device = Read(c.maxLogical);
        // A map that cannot be read does not fail the operation: mode and submode are still
        // published, and only the map stays invalid.
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
        EXPECT_EQ(Attr(device, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"), kImplicit);
        EXPECT_EQ(box->HasPreferredPath(), c.valid);
        EXPECT_EQ(OwnershipBytes(8), c.bytes);
    }
}

TEST_F(StorageSystemReadTest, NodeNameIsPublishedOnlyWhenNotAllZero)
{
    // The eight bytes from 420 are printed in order as uppercase hex digits, so 50 and 0A lead the
    // name and FF, at 427, ends it.
    Answer(0x66)[420] = 0x50;
    Answer(0x66)[421] = 0x0A;
    Answer(0x66)[427] = 0xFF;
    Common::shared_ptr<Core::Device> device = Read();
    EXPECT_EQ(Attr(device, "ATTR_NAME_NODE_NAME"), "500A0000000000FF");

    // All zero now: the old name goes.
    Answer(0x66) = Bytes(1600, 0);
    ReadAgain(device);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(device->HasAttribute("ATTR_NAME_NODE_NAME"));
}

TEST_F(StorageSystemReadTest, TheFirstFailedSenderCommandEndsTheReadWhileSurfaceAndDelayAreBestEffort)
{
    struct Case {
        std::uint8_t missing;
        bool succeeds;
        // What is still published: counts, box name, redundancy mode, node name.
        bool counts, boxName, mode, nodeName;
    };
    // The columns reveal the order of the required commands: 0x11, 0xC1, 0x64, 0x82, 0x66. Losing
    // 0xC1 keeps the counts but not the box name, which comes with 0x64; losing 0x82 keeps the
    // name but not the mode; losing 0x66 costs only the node name. Without 0x70 or 0x72 the read
    // still succeeds and publishes all four.
    const std::vector<Case> cases = {
        {0x11, false, false, false, false, false}, {0xC1, false, true, false, false, false},
        {0x64, false, true, false, false, false},  {0x70, true, true, true, true, true},
        {0x72, true, true, true, true, true},      {0x82, false, true, true, false, false},
        {0x66, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        // The cast to int is needed because a std::uint8_t would be streamed as a character, not
        // as a number.
        SCOPED_TRACE(testing::Message() << "without 0x" << std::hex << int(c.missing));
        // Restores the command that the previous case dropped, before this case's values go in.
        ZeroAnswers();
        PutText(Answer(0x64), 82, "BOX-ALPHA");
        // This mode, the box name and the node name are all made non-zero, so a missing attribute
        // can only come from the read ending early.
        Answer(0x82)[1] = 0x10;
        Answer(0x66)[420] = 0x01;
        // Dropping has to come last, because calling Answer for the same command afterwards would
        // put an empty answer back.
        Drop(c.missing);
        const Common::shared_ptr<Core::Device> device = Read();
        EXPECT_EQ(Status(result) == "ATTR_VALUE_STATUS_SUCCESS", c.succeeds);
        // The device's own status is published even when the read fails at its first command; only
        // the operation's result tells the failure.
        EXPECT_EQ(Attr(device, "ATTR_NAME_STATUS"), "ATTR_VALUE_STATUS_OK");
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_LOGICAL_DRIVE_COUNT"), c.counts);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_PHYSICAL_DRIVE_COUNT"), c.counts);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_BOX_NAME"), c.boxName);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_REDUNDANCY_MODE"), c.mode);
        EXPECT_EQ(device->HasAttribute("ATTR_NAME_NODE_NAME"), c.nodeName);
    }
}

TEST(StorageSystemReadRegistration, TheReadIsRegisteredOnStorageSystems)
{
    // Had this left the pair out, the call below would add it and return true, failing the check.
    Operations::RegisterStorageSystemReadOperationClasses();
    // A pair already registered is not added again.
    EXPECT_FALSE(AddTypeOperationPair("ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_READ_STORAGE_SYSTEM_INFO"));
    Operations::ReadStorageSystemInfo read;
    EXPECT_EQ(read.GetKind(), Core::DeviceOperation::KIND_READ);
    EXPECT_EQ(read.GetEnumerationFlags(), 7);
}

} // namespace

}  // namespace StorageSystemReadTestFile
