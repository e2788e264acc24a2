/*
 * Flashes one enclosure processor per object and, for mode 0xEF, activates the new firmware and
 * looks for the processor again. The 0xEF constructor records WWID, port, box and active path, so
 * it has to run before the flash can change them. After it come operator(), ResetDevice and
 * Rediscover, in that order, since each step acts on the status the previous one left in the
 * shared result. Rediscover compares the recorded identity with what the controller reports now.
 * ShouldResetAfterFlash judges from a run's result and the product's row whether a reset should
 * follow.
 */
#include "operations/write/firmware/sep_flash_threads.h"

#include <cstdlib>
#include <cstring>

#include "command/bmic/structures.h"
#include "command/firmware/firmware_commands.h"
#include "command/scsi/passthrough_devices.h"
#include "command/scsi/scsi_commands.h"
#include "common/convert.h"
#include "common/logger.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/command/command_sender.h"
#include "schema/drive/physical_drive.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

// Takes each offset from the layout by field name at compile time, so the raw identify answer can
// be read by byte position.
#define FIELD(F) BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", F)
constexpr std::uint32_t kModel = FIELD("sDriveModel");
constexpr std::uint32_t kFirmware = FIELD("sDriveFirmwareRevision");
constexpr std::uint32_t kPort = FIELD("sPhysicalPort");
constexpr std::uint32_t kBox = FIELD("bPhysicalBox");
constexpr std::uint32_t kWwid = FIELD("bWWID");
constexpr std::uint32_t kPresentPaths = FIELD("bRedundantPathPresentMap");
constexpr std::uint32_t kActivePath = FIELD("bActivePathNumber");
// Each path has a two-character port and a one-byte box: path 3 has its port at kPathPorts + 6 and
// its box at kPathBoxes + 3.
constexpr std::uint32_t kPathPorts = FIELD("sMultiPathPort1");
constexpr std::uint32_t kPathBoxes = FIELD("bMultiPathBox1");
#undef FIELD
// Path numbers 0 to 7 index the boxes in a buffer of exactly this size.
static_assert(kPathBoxes + 8 <= sizeof(_PHYSICAL_DRIVE_STATUS), "path boxes inside the answer");

constexpr std::int32_t kMethodMode7 = 1;
constexpr std::int32_t kMethodSRecords = 3;
constexpr std::int32_t kMethodOffsets = 4;
constexpr std::int32_t kMethodActivate = 5;
constexpr std::uint32_t kChunk = 4096;
// Divides the two directions of the WWID comparison in Matches; 1.42 itself belongs to the lower
// side.
constexpr float kShiftRevision = 1.42f;
// The one failure after which ResetDevice and Rediscover still do their work; any other failure
// makes them return at once.
const char* const kFlashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";

void Trace(const Common::string& text)
{
    Common::LevelLogger::write(2, text);
}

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

bool ValidPort(const Common::string& port)
{
    return !port.empty() && port != "  " && port != "??";
}

// Rejects 0 and 255. The box members use 0 for unknown, so a reported 0 must not pass as a
// location.
bool ValidBox(std::uint8_t box)
{
    return box >= 1 && box <= 254;
}

// A text from its own bytes, so that no copy shares another's characters.
Common::string Own(const Common::string& text)
{
    return Common::string(text.c_str(), text.length());
}

bool HasStatus(const Core::OperationReturn& result, const char* status)
{
    return result.HasAttributeValue("ATTR_NAME_STATUS", status);
}

} // namespace

// Adds 8 to the last byte without a carry: F8 becomes 00 and the byte before it stays. Input that
// does not decode to eight bytes gives an empty text. Shifting twice does not restore the WWID, so
// callers must choose which side to shift.
Common::string ShiftedWwid(const Common::string& wwid)
{
    const Common::string bytes = HexStringToBytes(wwid);
    if (bytes.length() != 8) {
        return Common::string();
    }
    unsigned char raw[8];
    std::memcpy(raw, bytes.c_str(), 8);
    raw[7] = static_cast<unsigned char>(raw[7] + 8);
    return BytesToHexString(raw, 8, Common::string());
}

// ---- base ----------------------------------------------------------------------------------------

SEPFlashThreadable::SEPFlashThreadable(Common::shared_ptr<Core::Device> device, const Common::string& flashKey,
                                       const std::uint8_t* image, std::uint32_t imageLength, bool viaArrayController)
    : result("ATTR_VALUE_STATUS_SUCCESS"), device(device), sep(dynamic_cast<Schema::SEP*>(device.get())),
      flashKey(Own(flashKey)), uniqueId(device ? Own(device->GetAttributeString("ATTR_NAME_UNIQUE_ID")) : Common::string()),
      image(image), imageLength(imageLength), viaArrayController(viaArrayController)
{
}

SEPFlashThreadable::~SEPFlashThreadable() {}

void SEPFlashThreadable::Publish(const char* name, const Common::string& value)
{
    PublishAttribute(result, Core::AttributePair(name, Core::AttributeValue(value)));
}

void SEPFlashThreadable::PublishUniqueId()
{
    Publish("ATTR_NAME_UNIQUE_ID", uniqueId);
}

// ---- modes 7 and 0x0E ----------------------------------------------------------------------------

void Mode7SEPFlashThreadable::operator()()
{
    FlashSEPFirmware flash(kMethodMode7, image, imageLength, kChunk);
    Trace("Flash started");
    // sep is null when the device is missing or is no SEP; the run then reports failure without
    // sending a command.
    if (sep != nullptr) {
        SendCommandAndPublishStatus(flash, *sep, &result);
    } else {
        PublishAttribute(result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
    }
    Trace(result.Succeeded() ? "Flash succeeded" : "Flash failed");
    PublishUniqueId();
}

void ModeESEPFlashThreadable::operator()()
{
    // Unlike mode 7, the chunk size comes from the object, not from the fixed kChunk.
    FlashSEPFirmware flash(kMethodOffsets, image, imageLength, chunkSize);
    Trace("Flash started");
    if (sep != nullptr) {
        SendCommandAndPublishStatus(flash, *sep, &result);
    } else {
        PublishAttribute(result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
    }
    Trace(result.Succeeded() ? "Flash succeeded" : "Flash failed");
    PublishUniqueId();
}

// ---- mode 0xEF -----------------------------------------------------------------------------------

ModeEFSEPFlashThreadable::ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> device,
                                                   const Common::string& flashKey, const std::uint8_t* image,
                                                   std::uint32_t imageLength, bool viaArrayController)
    : SEPFlashThreadable(device, flashKey, image, imageLength, viaArrayController), firmwareRevision(0.0f), box(0),
      activePathBox(0)
{
    // Leaves domain and location empty; sep is null too, so the flash reports failure and the
    // later steps do nothing.
    if (!device) {
        return;
    }
    domain = FindStorageSystem(device->GetParent());
    // Without an array controller the identity comes from the device's attributes, and its own
    // port and box also serve as the active path.
    if (!viaArrayController) {
        wwid = Own(device->GetAttributeString("ATTR_NAME_WWID"));
        port = Own(device->GetAttributeString("ATTR_NAME_PORT"));
        box = StringToUInt8Value(device->GetAttributeString("ATTR_NAME_BOX"));
        activePathPort = Own(port);
        activePathBox = box;
        firmwareRevision = RevisionOf(*device);
        return;
    }
    ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(domain.get());
    // If identify fails or its answer is too short, the zeros remain; ValidBox rejects them, box
    // stays 0, and the path lookup below is skipped.
    unsigned char answer[sizeof(_PHYSICAL_DRIVE_STATUS)] = {};
    if (bmic != nullptr && sep != nullptr) {
        Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> identify;
        IdentifyPhysicalDrive(domain, *bmic, sep->GetDeviceIndex(), identify);
        if (identify.get() != nullptr && identify.byteSize >= sizeof(_PHYSICAL_DRIVE_STATUS)) {
            std::memcpy(answer, identify->bytes, sizeof answer);
        }
    }
    wwid = BytesToHexString(answer + kWwid, 8, Common::string());
    const Common::string ownPort = CharsToString(answer + kPort, 2);
    if (ValidPort(ownPort)) {
        port = ownPort;
    }
    if (ValidBox(answer[kBox])) {
        box = answer[kBox];
    }
    // Matches consults the active path only when the processor's own port and box are known, so
    // without them there is no use in reading it.
    if (!port.empty() && box != 0) {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(
            Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
        const Common::shared_ptr<Core::Device> controller = finder.Find(2);
        const std::uint8_t path = answer[kActivePath];
        // The limit of 8 must be tested before the path is used as a shift and an index. With a
        // present map of 0x05, active path 2 is accepted (0x05 >> 2 is 1), while path 1 is refused
        // (0x05 >> 1 is 2, lowest bit 0).
        if (controller &&
            controller->HasPrivateAttributeValue("ATTR_NAME_MULTI_PATH_SUPPORTED",
                                                 "ATTR_VALUE_MULTI_PATH_SUPPORTED_TRUE") &&
            path < 8 && (answer[kPresentPaths] >> path & 1) != 0) {
            const Common::string pathPort = CharsToString(answer + kPathPorts + 2 * path, 2);
            if (ValidPort(pathPort)) {
                activePathPort = pathPort;
            }
            if (ValidBox(answer[kPathBoxes + path])) {
                activePathBox = answer[kPathBoxes + path];
            }
        }
    }
    // On this branch the revision is read just for the product whose WWID test in Matches depends
    // on it; for others it stays 0.
    if (flashKey == Schema::HardwareIds::SepShiftedWwidProduct) {
        // strtod for atof, which on Windows reads no "inf" or "nan".
        firmwareRevision = static_cast<float>(std::strtod(CharsToString(answer + kFirmware, 8).c_str(), nullptr));
    }
}

ModeEFSEPFlashThreadable::~ModeEFSEPFlashThreadable() {}

// Serves the trace messages; a wholly unknown location comes out as ":0".
Common::string ModeEFSEPFlashThreadable::LocationText() const
{
    const Common::string shownPort = port.empty() ? activePathPort : port;
    return shownPort + ":" + Schema::DecimalText(box == 0 ? activePathBox : box);
}

void ModeEFSEPFlashThreadable::operator()()
{
    // The product key picks the download method, and a key missing from the binary list is sent as
    // S-records.
    const std::int32_t method =
        Listed(Schema::HardwareIds::SepBinaryDownloadProducts, flashKey) ? kMethodOffsets : kMethodSRecords;
    const Common::string location = LocationText();
    FlashSEPFirmware flash(method, image, imageLength, kChunk);
    Trace("Flash started (Mode E) : SEP at " + location);
    if (sep != nullptr) {
        SendCommandAndPublishStatus(flash, *sep, &result);
    } else {
        PublishAttribute(result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
    }
    Trace("Flash finished (Mode E) : SEP at " + location);
    // The sense information lives in the local flash object, so it has to be saved before that
    // goes. Rediscover reads it back to add its own bit.
    if (HasStatus(result, kFlashError)) {
        const unsigned int information = flash.getSenseInformation();
        Publish("ATTR_NAME_ADDITIONAL_STATUS", UInt32ToString(information));
        Trace(kFlashError);
    }
    // On success the unique id is left out here because ResetDevice replaces the result and
    // publishes the id then.
    if (result.Succeeded()) {
        Trace("Flash succeeded (Mode E) : SEP at " + location);
    } else {
        PublishUniqueId();
        Trace("Flash failed (Mode E) : SEP at " + location);
    }
}

// Sends the activation after a good download and also after a flash error, but the two end
// differently. After a good download the reset's outcome becomes the result, so a failed reset
// fails the flash. After a flash error the result keeps that error and the reset's outcome is just
// traced.
void ModeEFSEPFlashThreadable::ResetDevice()
{
    const bool downloaded = result.Succeeded();
    if (!downloaded && !HasStatus(result, kFlashError)) {
        return;
    }
    const Common::string location = LocationText();
    Core::OperationReturn reset("ATTR_VALUE_STATUS_SUCCESS");
    FlashSEPFirmware activate(kMethodActivate, nullptr, 0, kChunk);
    Trace("Resetting SEP (Mode F) : SEP at " + location);
    if (sep != nullptr) {
        SendCommandAndPublishStatus(activate, *sep, &reset);
    }
    if (downloaded) {
        // The assignment drops everything published so far, so the unique id has to be added after
        // it.
        result = reset;
        PublishUniqueId();
    }
    Trace((reset.Succeeded() ? "Reset succeeded (Mode F) : SEP at " : "Reset failed (Mode F) : SEP at ") + location);
}

// Decides whether an identify answer belongs to the processor recorded at construction. It tries
// the WWID first, then rules for particular products, and last the location. The answer must hold
// a whole _PHYSICAL_DRIVE_STATUS, as fields are read at fixed offsets without a length check;
// Rediscover tests byteSize before calling.
bool ModeEFSEPFlashThreadable::Matches(const unsigned char* answer) const
{
    // Skips the first eight characters of the model field; the 16 after them are what flashKey is
    // compared with.
    const Common::string candidateProduct = CharsToString(answer + kModel + 8, 16);
    const Common::string candidateWwid = BytesToHexString(answer + kWwid, 8, Common::string());
    const Common::string candidatePort = CharsToString(answer + kPort, 2);
    const std::uint8_t candidateBox = answer[kBox];
    if (candidateWwid == wwid) {
        return true;
    }
    // For these products an equal product text settles the match, even if WWID and location
    // differ.
    if (Listed(Schema::HardwareIds::SepProductIdentityProducts, flashKey)) {
        if (candidateProduct == flashKey) {
            return true;
        }
    } else if (flashKey == Schema::HardwareIds::SepShiftedWwidProduct) {
        // The WWID of this product may differ by 8 after the flash, in a direction set by the
        // revision recorded before it. At 1.40, a recorded last byte of 10 hex matches a candidate
        // with 18. At 1.50 the candidate is shifted instead, so a recorded 18 matches a candidate
        // with 10. A revision of 0 means unknown and passes neither test.
        if (firmwareRevision > 0.0f && firmwareRevision <= kShiftRevision && ShiftedWwid(wwid) == candidateWwid) {
            return true;
        }
        if (firmwareRevision > kShiftRevision && ShiftedWwid(candidateWwid) == wwid) {
            return true;
        }
    }
    // Location is the weakest evidence, so it counts only together with the same product and with
    // port and box known on both sides.
    if (flashKey == candidateProduct && !port.empty() && box != 0 && ValidBox(candidateBox) &&
        ValidPort(candidatePort)) {
        // A known active path decides alone: if the candidate's path differs, the answer is no,
        // even when its own port and box agree.
        if (!activePathPort.empty() && activePathBox != 0) {
            const std::uint8_t path = answer[kActivePath];
            return path < 8 && (answer[kPresentPaths] >> path & 1) != 0 &&
                   CharsToString(answer + kPathPorts + 2 * path, 2) == activePathPort &&
                   answer[kPathBoxes + path] == activePathBox;
        }
        return candidatePort == port && candidateBox == box;
    }
    return false;
}

// Looks for the processor among the controller's physical LUNs and records in the result when it
// is not found. A result that is neither a success nor a flash error is left as it is.
void ModeEFSEPFlashThreadable::Rediscover()
{
    if (!result.Succeeded() && !HasStatus(result, kFlashError)) {
        return;
    }
    Trace("Discovering SEP after reset");
    bool found = false;
    ConcreteBMICDevice* bmic = dynamic_cast<ConcreteBMICDevice*>(domain.get());
    ConcreteSCSIDevice* scsi = dynamic_cast<ConcreteSCSIDevice*>(domain.get());
    // The search needs the array-controller route and a domain that takes both BMIC and SCSI
    // commands. If any of these is lacking, the processor counts as not found.
    if (viaArrayController && bmic != nullptr && scsi != nullptr) {
        ReportPhysicalLunsType2 report;
        if (report.execute(*scsi)) {
            Core::OperationReturn search("ATTR_VALUE_STATUS_SUCCESS");
            // The loop ends at the first match and also at the first identify command that fails.
            for (ReportPhysicalLunsType2::const_iterator entry = report.begin();
                 entry != report.end() && search.Succeeded() && !found; ++entry) {
                if (entry->bytes[16] != 6 || (entry->bytes[3] & 0x3F) != 0) {
                    continue;
                }
                PassThroughAddress address;
                std::copy(entry->bytes, entry->bytes + address.size(), address.begin());
                // A candidate only: it never joins the tree.
                const Common::shared_ptr<Schema::SEP> candidate(
                    new Schema::SEP(PassThroughTarget(scsi->getHandle(), address)));
                Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> identify;
                search = IdentifyPhysicalDrive(domain, *bmic, candidate->GetDeviceIndex(), identify);
                if (search.Succeeded() && identify.get() != nullptr &&
                    identify.byteSize >= sizeof(_PHYSICAL_DRIVE_STATUS)) {
                    found = Matches(identify->bytes);
                }
            }
        }
    }
    if (found) {
        Trace("Discovery succeeded");
        return;
    }
    // 2147483648 is 0x80000000, the same top bit the other branch adds, so it marks a failed
    // rediscovery in both cases. A good flash becomes a flash error carrying that bit alone. An
    // earlier flash error keeps its sense information below the bit: 5 becomes 2147483653.
    if (result.Succeeded()) {
        Publish("ATTR_NAME_ADDITIONAL_STATUS", "2147483648");
        PublishAttribute(result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue(kFlashError)));
    } else {
        const std::uint32_t status = StringToUInt32Value(result.GetAttributeString("ATTR_NAME_ADDITIONAL_STATUS"));
        Publish("ATTR_NAME_ADDITIONAL_STATUS", UInt32ToString(status | 0x80000000u));
    }
    Trace("Discovery failed");
}

// Answers for a single result or for a batch that carries a list of results. Products of other
// flash modes, unknown keys and null records get no reset.
bool ShouldResetAfterFlash(FlashProductTable& table, Common::string flashKey, Core::OperationReturn runResult)
{
    FlashProductTable::iterator row = table.find(flashKey);
    if (row == table.end() || row->second == nullptr || row->second->flashMode != 0xEF) {
        return false;
    }
    if (runResult.Succeeded()) {
        return true;
    }
    // After a failure, a reset is considered just for products whose row sets
    // waitAfterFailedFlash.
    if (row->second->waitAfterFailedFlash == 0) {
        return false;
    }
    if (runResult.HasAttribute("ATTR_NAME_OPERATION_RETURN_LIST")) {
        const Core::AttributeValue value = runResult.GetAttribute("ATTR_NAME_OPERATION_RETURN_LIST");
        const Common::list<Core::OperationReturn>* list = value.value.get<Common::list<Core::OperationReturn>>();
        if (list == nullptr) {
            return false;
        }
        // Each entry must carry the flash error; a single one with another status rules the reset
        // out. An empty list passes.
        for (Common::list<Core::OperationReturn>::const_iterator it = list->begin(); it != list->end(); ++it) {
            if (!HasStatus(*it, kFlashError)) {
                return false;
            }
        }
        return true;
    }
    return HasStatus(runResult, kFlashError);
}

} // namespace Operations
