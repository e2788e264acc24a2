/*
 * Turns the hardware catalogue's flash rows into keyed tables and decides whether a processor, and
 * the controller in front of it, may take part in a flash. SepQualifies needs a table filled
 * beforehand by FillMinimumRevisionTable; with an empty one no processor qualifies.
 * ControllerFirmwareGatePasses uses the fixed kGate list instead. Both compare in single precision
 * through RevisionOf, because a double 1.94 would fall just short of the literal 1.94f.
 */
#include "operations/write/firmware/sep_flash_tables.h"

#include <cstdlib>
#include <new>

#include "core/device/device_finder.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/catalogue/hardware_tables.h"

namespace Operations {

namespace {

struct GateRow {
    bool byName;  // else by firmware family
    const char* value;
    float lowest;
};

// One passing row is enough, so a name and a family can each open the gate. GOVRANT at 1.60 misses
// its own 1.72, yet passes if its family is KVT_GILDRAN, whose limit is 1.54.
const GateRow kGate[] = {
    {true, "ATTR_VALUE_CONTROLLER_NAME_CRASLO", 1.94f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_GOVRANT", 1.72f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_DEVORIK", 1.94f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_TILVEROK", 1.94f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_ORNIVAX", 1.94f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_OSTRAVEN", 1.94f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_DORBISH", 1.54f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_LUMPRIX", 1.54f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_FOLVANE", 1.54f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_VRENTIC", 1.54f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_WALMIRO", 2.49f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_TORESKA", 1.54f},
    {true, "ATTR_VALUE_CONTROLLER_NAME_PRELLIQ", 1.54f},
    {false, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN", 1.54f},
    {false, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKELIN", 0.02f},
    {false, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM", 0.01f},
    {false, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DENTRAVA", 0.01f},
};

template <std::size_t N>
bool Listed(const char* const (&list)[N], const Common::string& key)
{
    for (const char* entry : list) {
        if (key == entry) {
            return true;
        }
    }
    return false;
}

} // namespace

void FillFlashProductTable(FlashProductTable& table)
{
    for (const Schema::HardwareIds::FlashProductRow& row : Schema::HardwareIds::FlashProductRows) {
        FlashProductInfo* info = new (std::nothrow) FlashProductInfo{row.flashMode, row.chunkSize, row.resetWaitMs,
                                                                     row.waitAfterFailedFlash, row.parallelLimit};
        // Out of memory skips this row and goes on, so row() may later give null even for a
        // catalogue key.
        if (info == nullptr) {
            continue;
        }
        // The delete relies on a new key's slot starting out null. For a repeated key, or a table
        // filled twice, it frees the earlier record, and the last row wins.
        FlashProductInfo*& slot = table[Common::string(row.key)];
        delete slot;
        slot = info;
    }
}

void ReleaseFlashProductTable(FlashProductTable& table)
{
    for (FlashProductTable::iterator it = table.begin(); it != table.end(); ++it) {
        delete it->second;
        // The keys stay in the table, so the null keeps a second release or a refill from freeing
        // the same record twice.
        it->second = nullptr;
    }
}

void FillMinimumRevisionTable(MinimumRevisionTable& table)
{
    for (const Schema::HardwareIds::FlashProductRow& row : Schema::HardwareIds::FlashProductRows) {
        table[Common::string(row.key)] = row.minimumRevision;
    }
}

const FlashProductInfo* ScopedFlashProductTable::row(const Common::string& key)
{
    // A lookup through operator[] would add an empty record for an unknown key. The record found
    // still belongs to the table.
    FlashProductTable::iterator found = m_table.find(key);
    return found == m_table.end() ? nullptr : found->second;
}

// The text is one decimal number, not parts compared in turn: "1.10" ranks below "1.9", and
// "1.42b" reads as 1.42.
float RevisionOf(const Core::Device& device, const char* attribute)
{
    if (!device.HasAttribute(attribute)) {
        return 0.0f;
    }
    // strtod for atof, which on Windows reads no "inf" or "nan".
    return static_cast<float>(std::strtod(device.GetAttributeString(attribute).c_str(), nullptr));
}

bool SepQualifies(Common::shared_ptr<Core::Device> processor, const MinimumRevisionTable& minimums)
{
    if (!processor) {
        return false;
    }
    const Common::string key = EnclosureModuleFamily(processor);
    MinimumRevisionTable::const_iterator found = minimums.find(key);
    if (found == minimums.end()) {
        return false;
    }
    const float minimum = found->second;
    // A minimum of 0 admits the processor without reading its revision. Under a higher minimum, a
    // missing revision counts as 0 and fails.
    return minimum == 0.0f || RevisionOf(*processor) >= minimum;
}

bool ControllerFirmwareGatePasses(Common::shared_ptr<Core::Device> domain)
{
    if (!domain) {
        return false;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(
        Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    const Common::shared_ptr<Core::Device> controller = finder.Find(2);
    if (!controller) {
        return false;
    }
    float version = 0.0f;
    Common::string name;
    // Without a firmware version the number stays 0, below the lowest limit of 0.01, so no row can
    // pass, whatever the family.
    if (controller->HasAttribute("ATTR_NAME_FIRMWARE_VERSION")) {
        version = RevisionOf(*controller, "ATTR_NAME_FIRMWARE_VERSION");
        name = controller->GetAttributeString("ATTR_NAME_CONTROLLER_NAME");
    }
    Common::string family;
    if (controller->HasPrivateAttribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY")) {
        family = controller->GetPrivateAttribute("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY").toString();
    }
    for (const GateRow& row : kGate) {
        if ((row.byName ? name : family) == row.value && version >= row.lowest) {
            return true;
        }
    }
    return false;
}

bool IsDenseEnclosureKey(const Common::string& key)
{
    return Listed(Schema::HardwareIds::SepDenseEnclosureProducts, key);
}

bool IsBladeInterconnectKey(const Common::string& key)
{
    return Listed(Schema::HardwareIds::SepBladeInterconnectProducts, key);
}

} // namespace Operations
