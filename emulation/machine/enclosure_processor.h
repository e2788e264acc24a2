#pragma once

// Enclosure processors (SCSI device type 0x0D) of the emulated machine, one
// answer for both ways they are reached: behind a Kestrel controller (its
// "enclosureProcessors", by pass-through at their physical address) and
// behind a SAS adapter ("sep" devices, through SSP). Both keep the same
// fields in the machine file, and so do the processors of a storage box's
// enclosures (a box controller's "enclosureProcessors", storage_box.h),
// which the host reaches only through the box controller's identify answer:
//
//   "product"            16 characters: INQUIRY product id (the identify
//                        answer's product part of the model field)
//   "vendor"             8 characters ("ZX")
//   "revision"           4 characters: INQUIRY revision and the identify
//                        answer's firmware revision (none: blanks)
//   "serialNumber"       unit serial number page 0x80, at most 251 characters
//   "components"         [ {"kind": 0-255, "version": at most 4 characters,
//                          "tag": the record's tag byte (0x10)} ]
//                        at most 19: READ BUFFER mode 1, buffer 0xD0, one
//                        8-byte record (tag 0x10) each
//   "enclosureRevision"  4 characters: the enclosure descriptor's product
//                        revision of RECEIVE DIAGNOSTIC RESULTS page 1
//
//   "elementTypes"       [ {"overall": at most 4 characters, "versions": [at
//                          most 4 characters each]} ], at most 22 in type
//                          order: page 1 gives one type descriptor header
//                          each (22 in all, the count of its versions), page
//                          7 each type's overall descriptor (4 bytes holding
//                          "overall", or none without it) and one 4-byte
//                          element descriptor per version
//
// Page 7 without "elementTypes" holds empty overall descriptors. Any other
// command answers ILLEGAL REQUEST, invalid operation code. The state a later
// command changes lives in these same fields, so the machine file keeps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

constexpr std::uint8_t kTaskSetFull = 0x28;

struct ProcessorAnswer {
    std::uint8_t status = 0;  // 0 good, 2 check condition, 0x28 task set full
    std::uint8_t senseKey = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    std::uint32_t information = 0;  // the sense INFORMATION field, when not 0
    std::vector<std::uint8_t> data;  // what a read returns, before the caller's length cut
};

// What the processor answers to one command.
ProcessorAnswer answerEnclosureProcessor(const nlohmann::json& processor, const std::uint8_t* cdb,
                                         std::size_t cdbLength);

// The processor's 96-byte standard INQUIRY data.
std::vector<std::uint8_t> enclosureProcessorInquiry(const nlohmann::json& processor);

// The first fault of the fields above, as "field: what it must be", or
// empty when there is none.
std::string enclosureProcessorFault(const nlohmann::json& processor);

}  // namespace Emulator

namespace Emulator {

// Firmware, kept in the processor's fields (the machine file persists them):
//   "download"          hex of the image bytes received so far
//   "deferred"          the version of a checked mode 0x0E image waiting for
//                       its activation (mode 0x0F)
//   "resetMilliseconds" how long the processor is away after an activation (1000)
//   "absentUntil"       the clock time (ms) until which it answers nothing
//   "absentRun"         the run that sent it away: a time on another run's
//                       clock is no time on this one's, so in any other run
//                       it has long since restarted
// WRITE BUFFER mode 7 chunks (offset 0 each, appended) are activated once
// the image's length has arrived; mode 0x0E chunks go to their offsets, or
// are S-record text (a chunk starting with "S" at offset 0), and the image
// is kept deferred; mode 0x0F activates it. A complete image is checked
// (firmware_image.h: kind 3, the product id as its target): a bad one is
// refused with ILLEGAL REQUEST, ASC 0x2C and INFORMATION 0x100 + the
// verdict, and the old firmware stays. An activation sets "revision" to the
// image's version.
//   "inject"            test support: [ {"answer": "unitAttention" (CHECK
//                       CONDITION, UNIT ATTENTION, ASC 0x29) or "taskSetFull"
//                       (status 0x28), "times": N (1)} ]: the next WRITE
//                       BUFFERs get these answers in turn, unrun, each rule
//                       counting down in the file
struct ProcessorWrite {
    ProcessorAnswer answer;
    bool changed = false;    // the fields were changed
    bool activated = false;  // new firmware became active
};

// True for the commands that change a processor (WRITE BUFFER).
bool enclosureProcessorWrites(const std::uint8_t* cdb, std::size_t cdbLength);

ProcessorWrite writeEnclosureProcessor(nlohmann::json& processor, const std::uint8_t* cdb, std::size_t cdbLength,
                                       const std::uint8_t* data, std::size_t length, std::uint64_t now);

// Away after an activation: it answers nothing and is not reported.
bool enclosureProcessorAbsent(const nlohmann::json& processor, std::uint64_t now);

}  // namespace Emulator

namespace Emulator {

// Configuration mode, for the processors of the models that have it (the
// catalogue's configuration-mode and zoning products), in two fields:
//   "configurationMode"         0 to 255: the mode stored for the next start (0)
//   "currentConfigurationMode"  0 to 255: the mode in force (0)
// 0x26 with byte 6 0x11 answers the stored and the current mode, then two
// zero bytes (cut to the allocation length of bytes 7 and 8, 4 or 2); 0x27
// with byte 6 0x10 stores byte 2 as the stored mode, a mode above 7
// refused. Other processors refuse both.
bool processorModeCommand(const std::uint8_t* cdb, std::size_t cdbLength);
ProcessorAnswer answerProcessorMode(const nlohmann::json& processor, const std::uint8_t* cdb, std::size_t cdbLength);
ProcessorWrite writeProcessorMode(nlohmann::json& processor, const std::uint8_t* cdb, std::size_t cdbLength);

}  // namespace Emulator
