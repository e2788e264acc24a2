/*
 * Reads and stores the configuration mode of enclosure processors whose product is in one of two
 * catalogue lists. The read and the write each check the command bytes and the product again, so a
 * command meant for the other one ends in a refusal. A write changes the stored mode alone and
 * leaves the current one as it was.
 */
#include "emulation/machine/enclosure_processor.h"

#include <string>

#include "emulation/machine/json_fields.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

namespace {

using nlohmann::json;

ProcessorAnswer refusedWith(std::uint8_t asc) {
    ProcessorAnswer a;
    a.status = 2;
    a.senseKey = 5;
    a.asc = asc;
    return a;
}

bool hasModes(const json& processor) {
    const std::string product = fieldText(processor, "product");
    for (const char* id : Schema::HardwareIds::SepConfigurationModeProducts) {
        if (product == id) return true;
    }
    for (const char* id : Schema::HardwareIds::SepZoningProducts) {
        if (product == id) return true;
    }
    return false;
}

std::uint8_t mode(const json& processor, const char* name) {
    return static_cast<std::uint8_t>(fieldNumber(processor, name, 0));
}

}  // namespace

bool processorModeCommand(const std::uint8_t* cdb, std::size_t cdbLength) {
    // The null and length tests must come first: the callers read bytes up to 8 on the strength of
    // this answer.
    return cdb != nullptr && cdbLength >= 10 && ((cdb[0] == 0x26 && cdb[6] == 0x11) || (cdb[0] == 0x27 && cdb[6] == 0x10));
}

ProcessorAnswer answerProcessorMode(const json& processor, const std::uint8_t* cdb, std::size_t cdbLength) {
    if (!processorModeCommand(cdb, cdbLength) || cdb[0] != 0x26 || !hasModes(processor)) {
        return refusedWith(0x20);
    }
    const std::size_t asked = static_cast<std::size_t>(cdb[7]) << 8 | cdb[8];
    if (asked != 4 && asked != 2) {
        return refusedWith(0x24);
    }
    ProcessorAnswer a;
    a.data = {mode(processor, "configurationMode"), mode(processor, "currentConfigurationMode"), 0, 0};
    a.data.resize(asked);
    return a;
}

ProcessorWrite writeProcessorMode(json& processor, const std::uint8_t* cdb, std::size_t cdbLength) {
    ProcessorWrite w;
    if (!processorModeCommand(cdb, cdbLength) || cdb[0] != 0x27 || !hasModes(processor)) {
        w.answer = refusedWith(0x20);
        return w;
    }
    // Mode 7 is stored and 8 is refused, before the JSON is touched. Storing the mode already
    // there still counts as a change.
    if (cdb[2] > 7) {
        w.answer = refusedWith(0x24);
        return w;
    }
    processor["configurationMode"] = cdb[2];
    w.changed = true;
    return w;
}

}  // namespace Emulator
