#pragma once

// What the enclosure-processor flash knows of each product: how it is
// flashed, from which firmware revision, and the controller firmware in
// front of it that the flash needs. Each caller builds its own tables for
// one call; the flash threads get the values they need when they are made.

#include <cstdint>

#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"

namespace Operations {

struct FlashProductInfo {
    std::uint8_t flashMode;
    std::uint32_t chunkSize;
    std::uint32_t resetWaitMs;
    std::uint8_t waitAfterFailedFlash;
    std::uint8_t parallelLimit;
};

typedef Common::map<Common::string, FlashProductInfo*> FlashProductTable;
typedef Common::map<Common::string, float> MinimumRevisionTable;

// One new record per row under its key; the records are the caller's
// (ReleaseFlashProductTable frees them).
void FillFlashProductTable(FlashProductTable& table);
void ReleaseFlashProductTable(FlashProductTable& table);
void FillMinimumRevisionTable(MinimumRevisionTable& table);

// The table of one call, released with it.
class ScopedFlashProductTable {
public:
    ScopedFlashProductTable() { FillFlashProductTable(m_table); }
    ~ScopedFlashProductTable() { ReleaseFlashProductTable(m_table); }
    ScopedFlashProductTable(const ScopedFlashProductTable&) = delete;
    ScopedFlashProductTable& operator=(const ScopedFlashProductTable&) = delete;
    FlashProductTable& table() { return m_table; }
    // The row of a key, or null.
    const FlashProductInfo* row(const Common::string& key);

private:
    FlashProductTable m_table;
};

// A device's ATTR_NAME_FIRMWARE_REVISION (or another attribute) read as a
// leading decimal number and narrowed to single precision; 0 when absent.
float RevisionOf(const Core::Device& device, const char* attribute = "ATTR_NAME_FIRMWARE_REVISION");

// A processor qualifies when its flash key has a row and its revision
// reaches the row's minimum, or the minimum is 0.
bool SepQualifies(Common::shared_ptr<Core::Device> processor, const MinimumRevisionTable& minimums);

// The first array controller at or below the domain has firmware recent
// enough for its name or firmware family.
bool ControllerFirmwareGatePasses(Common::shared_ptr<Core::Device> domain);

// The product key is one of the dense-enclosure or blade-interconnect keys.
bool IsDenseEnclosureKey(const Common::string& key);
bool IsBladeInterconnectKey(const Common::string& key);

} // namespace Operations
