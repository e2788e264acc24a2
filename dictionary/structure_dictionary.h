#pragma once

// The process-wide registry of controller structures and their fields.
// Library set-up fills it once per process through BuildStructureDictionary;
// from then on it stays unchanged until the process ends. Code that needs a
// layout reads the constant catalogue (dictionary/structure_table.h), not the
// registry.

#include <cstdint>

struct StructureDescriptor {
    char name[64];
    // 0 from registration until SetStructureSize stores the total size.
    std::uint64_t size;
};

struct StructureFieldDescriptor {
    std::uint64_t structureIndex;
    char name[64];
    std::uint64_t offset;
    std::uint64_t size;
    char typeText[64];
};

constexpr std::uint64_t MaxRegisteredStructures = 256;
constexpr std::uint64_t MaxRegisteredFields = 2560;

// Names and type texts longer than 63 characters are cut to 63; a
// registration that finds its table full is dropped. No operation reports an
// error.
void RegisterStructure(const char* name);
// Dropped when no structure of that name is registered. A type text that
// holds "KL_" loses its first three characters ("KL_DWORD" is stored as
// "DWORD").
void RegisterStructureField(const char* structureName, const char* fieldName, const std::uint64_t& offset,
                            const std::uint64_t& size, const char* typeText);
// Overwrites the size of the first structure of that name; does nothing for
// an unknown name.
void SetStructureSize(const char* structureName, const std::uint64_t& size);
// Registers the whole catalogue and copies timing (non-zero = on) into the
// command-timing switch. Only the first call does anything.
void BuildStructureDictionary(const unsigned char& timing);

// The command-timing switch as the builder stored it (0 until the build).
unsigned char CommandTimingSwitch();

// Read-only view of the registry's tables, for tests and diagnostics.
// nullptr for an index at or past the count.
std::uint64_t RegisteredStructureCount();
std::uint64_t RegisteredFieldCount();
const StructureDescriptor* RegisteredStructure(std::uint64_t index);
const StructureFieldDescriptor* RegisteredField(std::uint64_t index);
