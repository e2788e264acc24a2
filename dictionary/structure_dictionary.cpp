/*
 * Copies the constant catalogue into two fixed process-wide tables, one for structures and one for
 * fields, where a field refers to its structure by index. For each structure the builder registers
 * the name, then the fields, then the size; the name must come first because the other two steps
 * look it up. Type texts gain a "KL_" prefix on the way in and lose it again when stored. The
 * accessors then read the tables by index.
 */
#include "dictionary/structure_dictionary.h"

#include <cstddef>
#include <string_view>

#include "common/string.h"
#include "dictionary/structure_table.h"

namespace {

constexpr std::size_t TextCapacity = 64;

// Process-wide, zero at start, never freed or cleared. No lock: the builder
// runs once on the set-up thread before anything reads the switch.
StructureDescriptor g_structures[MaxRegisteredStructures];
StructureFieldDescriptor g_fields[MaxRegisteredFields];
std::uint64_t g_structureCount = 0;
std::uint64_t g_fieldCount = 0;
unsigned char g_dictionaryBuilt = 0;
unsigned char g_commandTiming = 0;

// Stops one short of the capacity and fills the rest with NUL, so the stored text is terminated: a
// 70-character name keeps its first 63.
void CopyText(char (&target)[TextCapacity], const char* text)
{
    std::size_t i = 0;
    for (; i + 1 < TextCapacity && text[i] != '\0'; ++i) {
        target[i] = text[i];
    }
    for (; i < TextCapacity; ++i) {
        target[i] = '\0';
    }
}

// Names that agree in their first 64 characters are the same name.
bool SameName(const char* stored, const char* given)
{
    for (std::size_t i = 0; i < TextCapacity; ++i) {
        if (stored[i] != given[i]) {
            return false;
        }
        if (stored[i] == '\0') {
            return true;
        }
    }
    return true;
}

// The first structure of that name wins.
bool FindStructureIndex(const char* name, std::uint64_t& index)
{
    for (std::uint64_t i = 0; i < g_structureCount; ++i) {
        if (SameName(g_structures[i].name, name)) {
            index = i;
            return true;
        }
    }
    return false;
}

// The builder hands the registry the plain value kinds with a "KL_" prefix;
// characters and nested structures go as they are.
Common::string BuilderTypeText(std::string_view stored)
{
    // The suffix is taken off before the element type is compared and put back at the end: "DWORD
    // []" becomes "KL_DWORD []", while "char []" comes back unchanged.
    constexpr std::string_view arraySuffix = " []";
    const bool isArray = stored.size() >= arraySuffix.size()
        && stored.substr(stored.size() - arraySuffix.size()) == arraySuffix;
    const std::string_view element = isArray ? stored.substr(0, stored.size() - arraySuffix.size()) : stored;

    Common::string text(element.data(), element.size());
    if (element == "BYTE" || element == "WORD" || element == "DWORD" || element == "QWORD" || element == "RESERVED") {
        text = "KL_" + text;
    }
    if (isArray) {
        text = text + " []";
    }
    return text;
}

} // namespace

void RegisterStructure(const char* name)
{
    if (g_structureCount >= MaxRegisteredStructures) {
        return;
    }
    StructureDescriptor& entry = g_structures[g_structureCount];
    CopyText(entry.name, name);
    entry.size = 0;
    ++g_structureCount;
}

void RegisterStructureField(const char* structureName, const char* fieldName, const std::uint64_t& offset,
                            const std::uint64_t& size, const char* typeText)
{
    std::uint64_t structureIndex = 0;
    if (!FindStructureIndex(structureName, structureIndex)) {
        return;
    }
    if (g_fieldCount >= MaxRegisteredFields) {
        return;
    }

    Common::string type(typeText);
    // The search accepts the prefix at any position, but the cut always takes the first three
    // characters. The builder puts it in front, so "KL_WORD []" is stored as "WORD []".
    if (type.find("KL_") != Common::string::npos) {
        type = type.substr(3);
    }

    StructureFieldDescriptor& entry = g_fields[g_fieldCount];
    entry.structureIndex = structureIndex;
    CopyText(entry.name, fieldName);
    entry.offset = offset;
    entry.size = size;
    CopyText(entry.typeText, type.c_str());
    ++g_fieldCount;
}

void SetStructureSize(const char* structureName, const std::uint64_t& size)
{
    std::uint64_t structureIndex = 0;
    if (FindStructureIndex(structureName, structureIndex)) {
        g_structures[structureIndex].size = size;
    }
}

void BuildStructureDictionary(const unsigned char& timing)
{
    if (g_dictionaryBuilt != 0) {
        return;
    }
    // Set before the walk starts, so it marks a build that has begun. A later call returns above
    // and its timing value is ignored.
    g_dictionaryBuilt = 1;
    g_commandTiming = timing;

    for (const Dictionary::StructureRecord& structure : Dictionary::Catalogue) {
        RegisterStructure(structure.name);
        for (const Dictionary::FieldRecord& field : structure) {
            const std::uint64_t offset = field.offset;
            const std::uint64_t size = field.size;
            const Common::string type = BuilderTypeText(field.type);
            RegisterStructureField(structure.name, field.name, offset, size, type.c_str());
        }
        const std::uint64_t size = structure.size;
        SetStructureSize(structure.name, size);
    }
}

unsigned char CommandTimingSwitch()
{
    return g_commandTiming;
}

std::uint64_t RegisteredStructureCount()
{
    return g_structureCount;
}

std::uint64_t RegisteredFieldCount()
{
    return g_fieldCount;
}

const StructureDescriptor* RegisteredStructure(std::uint64_t index)
{
    // The pointer leads into the static table and stays valid for the whole process, since entries
    // are never moved or removed.
    return index < g_structureCount ? &g_structures[index] : nullptr;
}

const StructureFieldDescriptor* RegisteredField(std::uint64_t index)
{
    return index < g_fieldCount ? &g_fields[index] : nullptr;
}
