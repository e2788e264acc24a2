/*
 * Drives the process-wide registry of structure and field descriptors through its free functions
 * and reads the results back by index. Tests that need an empty registry pass a plain function to
 * a helper that runs it in a new process, where the exit code carries the verdict. The others
 * share one process and one growing registry, so they add entries and then look at the newest ones
 * or compare counts taken beforehand. Nothing is undone between tests, so each registration stays
 * visible to the tests after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dictionary/structure_dictionary.h"
#include "dictionary/structure_table.h"

namespace StructureDictionaryTestFile {

namespace {

// The child's failures go to its error output, which the parent shows.
[[noreturn]] void ExitWithFailures()
{
    // A failed EXPECT or ASSERT is only recorded in the child's own test result, so it has to be
    // read from there before the process ends.
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.message());
        }
    }
    // An ASSERT merely returns from the body, so the recorded result has to be turned into an exit
    // code here; 0 means that no part failed.
    std::exit(result->Failed() ? 1 : 0);
}

// The registry is process-wide and never cleared, so whatever needs it empty
// runs in a freshly started copy of this program.
void RunInFreshProcess(void (*body)())
{
    // The threadsafe style starts the program again instead of forking it, so the child does not
    // inherit entries that earlier tests registered. It has to be set before EXPECT_EXIT starts
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement has to end the process itself, since a death test fails when its statement
    // returns. ExitWithFailures is therefore reached even after an ASSERT has cut the body short.
    EXPECT_EXIT(
        {
            body();
            ExitWithFailures();
        },
        ::testing::ExitedWithCode(0), "");
}

void BuildRegistersTheCatalogueOnce()
{
    // These three checks prove the fresh start; with older entries present the indexes compared
    // below would be shifted.
    ASSERT_EQ(RegisteredStructureCount(), 0u);
    ASSERT_EQ(RegisteredFieldCount(), 0u);
    ASSERT_EQ(CommandTimingSwitch(), 0);

    BuildStructureDictionary(1);
    EXPECT_EQ(CommandTimingSwitch(), 1);
    ASSERT_EQ(RegisteredStructureCount(), 103u);
    ASSERT_EQ(RegisteredFieldCount(), 1332u);

    // Entry by entry the registry holds the catalogue in catalogue order.
    std::uint64_t fieldIndex = 0;
    // Fields lie in one flat table, so fieldIndex runs on across structures. NO_PAYLOAD has a
    // single field at index 0, which puts the field of DUMMY_PAYLOAD at index 1.
    for (std::uint64_t i = 0; i < Dictionary::CatalogueSize; ++i) {
        const Dictionary::StructureRecord& expected = Dictionary::Catalogue[i];
        const StructureDescriptor* structure = RegisteredStructure(i);
        ASSERT_NE(structure, nullptr);
        EXPECT_STREQ(structure->name, expected.name);
        EXPECT_EQ(structure->size, expected.size) << expected.name;
        for (const Dictionary::FieldRecord& field : expected) {
            const StructureFieldDescriptor* entry = RegisteredField(fieldIndex++);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->structureIndex, i) << expected.name << "." << field.name;
            EXPECT_STREQ(entry->name, field.name);
            EXPECT_EQ(entry->offset, field.offset) << expected.name << "." << field.name;
            EXPECT_EQ(entry->size, field.size) << expected.name << "." << field.name;
            EXPECT_STREQ(entry->typeText, field.type) << expected.name << "." << field.name;
        }
    }
    // The valid indexes end at 102 and 1331, so these are the first ones past the end and must
    // give null.
    EXPECT_EQ(RegisteredStructure(103), nullptr);
    EXPECT_EQ(RegisteredField(1332), nullptr);

    const StructureDescriptor* first = RegisteredStructure(0);
    EXPECT_STREQ(first->name, "NO_PAYLOAD");
    EXPECT_EQ(first->size, 512u);
    EXPECT_STREQ(RegisteredField(0)->name, "EMPTY");
    EXPECT_STREQ(RegisteredField(0)->typeText, "BYTE []");

    // A second build, whatever its timing byte, changes nothing.
    BuildStructureDictionary(0);
    BuildStructureDictionary(1);
    EXPECT_EQ(CommandTimingSwitch(), 1);
    EXPECT_EQ(RegisteredStructureCount(), 103u);
    EXPECT_EQ(RegisteredFieldCount(), 1332u);
}

TEST(StructureDictionary, FirstBuildRegistersCatalogueAndTimingLaterBuildsChangeNothing)
{
    RunInFreshProcess(BuildRegistersTheCatalogueOnce);
}

void SecondBuildKeepsTimingOff()
{
    // The timing argument is a byte, and false converts to 0. The first build fixes the switch, so
    // the later call with 1 must neither turn it on nor add the catalogue again, which would
    // double the 103 structures.
    const bool off = false;
    const unsigned char setUpTiming = off;
    BuildStructureDictionary(setUpTiming);
    BuildStructureDictionary(1);
    EXPECT_EQ(CommandTimingSwitch(), 0);
    EXPECT_EQ(RegisteredStructureCount(), 103u);
}

TEST(StructureDictionary, SetUpBuildLeavesTimingOffForGood)
{
    RunInFreshProcess(SecondBuildKeepsTimingOff);
}

// The registrations below use names of their own and look only at the entries
// they add, so they hold whatever the registry held before.

std::uint64_t LastStructureIndex()
{
    // Call this only after a registration: with an empty registry the unsigned subtraction would
    // wrap round to the largest 64-bit value.
    return RegisteredStructureCount() - 1;
}

// Looks the entry up anew on each call, so it follows the newest registration. Callers dereference
// the result directly and need at least one field to be registered.
const StructureFieldDescriptor* LastField()
{
    return RegisteredField(RegisteredFieldCount() - 1);
}

TEST(StructureDictionary, UnknownStructureNamesAreIgnored)
{
    // The counts are compared with a baseline, not with fixed numbers, because other tests may
    // have filled the registry already.
    const std::uint64_t structures = RegisteredStructureCount();
    const std::uint64_t fields = RegisteredFieldCount();
    const std::uint64_t offset = 0;
    const std::uint64_t size = 4;
    RegisterStructureField("T_NEVER_REGISTERED", "dwValue", offset, size, "KL_DWORD");
    SetStructureSize("T_NEVER_REGISTERED", size);
    EXPECT_EQ(RegisteredStructureCount(), structures);
    EXPECT_EQ(RegisteredFieldCount(), fields);
}

TEST(StructureDictionary, SizeStartsAtZeroAndIsOverwritten)
{
    // The pointer is taken once and read again after both size calls, so a size change has to
    // happen in place.
    RegisterStructure("T_SIZED");
    const StructureDescriptor* sized = RegisteredStructure(LastStructureIndex());
    ASSERT_NE(sized, nullptr);
    EXPECT_STREQ(sized->name, "T_SIZED");
    EXPECT_EQ(sized->size, 0u);

    const std::uint64_t first = 512;
    const std::uint64_t second = 1024;
    SetStructureSize("T_SIZED", first);
    EXPECT_EQ(sized->size, 512u);
    SetStructureSize("T_SIZED", second);
    EXPECT_EQ(sized->size, 1024u);
}

TEST(StructureDictionary, DuplicateNamesResolveToTheFirstRegistered)
{
    RegisterStructure("T_TWICE");
    const std::uint64_t firstIndex = LastStructureIndex();
    // The same name is appended as a second entry, not merged. Lookups by name stop at the first,
    // so the field and the size of 8 land there and the second entry keeps size 0.
    RegisterStructure("T_TWICE");
    const std::uint64_t secondIndex = LastStructureIndex();
    ASSERT_EQ(secondIndex, firstIndex + 1);

    const std::uint64_t offset = 2;
    const std::uint64_t size = 2;
    RegisterStructureField("T_TWICE", "wValue", offset, size, "KL_WORD");
    EXPECT_EQ(LastField()->structureIndex, firstIndex);
    EXPECT_EQ(LastField()->offset, 2u);
    EXPECT_EQ(LastField()->size, 2u);

    const std::uint64_t total = 8;
    SetStructureSize("T_TWICE", total);
    EXPECT_EQ(RegisteredStructure(firstIndex)->size, 8u);
    EXPECT_EQ(RegisteredStructure(secondIndex)->size, 0u);
}

TEST(StructureDictionary, TypeTextsLoseTheBuilderPrefixOnly)
{
    RegisterStructure("T_TYPES");
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"KL_QWORD []", "QWORD []"},
        {"KL_DWORD", "DWORD"},
        {"KL_RESERVED []", "RESERVED []"},
        {"char", "char"},
        {"char []", "char []"},
        {"DDFF_REQUEST", "DDFF_REQUEST"},
        {"LOCAL_NVRAM_ERROR []", "LOCAL_NVRAM_ERROR []"},
    };
    const std::uint64_t offset = 0;
    const std::uint64_t size = 8;
    for (const auto& c : cases) {
        RegisterStructureField("T_TYPES", "value", offset, size, c.given);
        EXPECT_STREQ(LastField()->typeText, c.stored) << c.given;
    }
}

TEST(StructureDictionary, OverlongTextsAreCutInsideTheirEntries)
{
    const std::string longName(80, 'S');
    const std::string longField(80, 'f');
    // The prefix must go before the cut: 83 characters become 80 and then 63 't'. Cutting first
    // would leave only 60 of them.
    const std::string longType = "KL_" + std::string(80, 't');
    RegisterStructure(longName.c_str());
    const StructureDescriptor* structure = RegisteredStructure(LastStructureIndex());
    EXPECT_EQ(std::string(structure->name), longName.substr(0, 63));

    const std::uint64_t offset = 0;
    const std::uint64_t size = 1;
    const std::uint64_t fields = RegisteredFieldCount();
    // The field is filed under the 63 characters that were stored, since these are the structure's
    // name in the registry now.
    RegisterStructureField(longName.substr(0, 63).c_str(), longField.c_str(), offset, size, longType.c_str());
    ASSERT_EQ(RegisteredFieldCount(), fields + 1);
    EXPECT_EQ(LastField()->structureIndex, LastStructureIndex());
    EXPECT_EQ(std::string(LastField()->name), longField.substr(0, 63));
    EXPECT_EQ(std::string(LastField()->typeText), std::string(63, 't'));
}

void FullTablesDropFurtherEntries()
{
    // Three names more than fit: T_0 to T_255 stay, while T_256 to T_258 are dropped without
    // disturbing the last kept entry.
    for (std::uint64_t i = 0; i < MaxRegisteredStructures + 3; ++i) {
        RegisterStructure(("T_" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(RegisteredStructureCount(), MaxRegisteredStructures);
    EXPECT_STREQ(RegisteredStructure(MaxRegisteredStructures - 1)->name, "T_255");

    const std::uint64_t size = 1;
    // Each offset equals its loop counter, so the last slot shows whether the surplus fields were
    // dropped or had overwritten an earlier one.
    for (std::uint64_t i = 0; i < MaxRegisteredFields + 3; ++i) {
        RegisterStructureField("T_0", "value", i, size, "KL_BYTE");
    }
    EXPECT_EQ(RegisteredFieldCount(), MaxRegisteredFields);
    EXPECT_EQ(RegisteredField(MaxRegisteredFields - 1)->offset, MaxRegisteredFields - 1);
}

TEST(StructureDictionary, FullTablesDropFurtherEntries)
{
    // A separate process is also needed for the sake of the other tests, which could add nothing
    // to tables that are already full.
    RunInFreshProcess(FullTablesDropFurtherEntries);
}

} // namespace

}  // namespace StructureDictionaryTestFile
