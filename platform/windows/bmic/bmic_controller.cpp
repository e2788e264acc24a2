/*
 * Finds the logical, physical and tape drives behind a BMIC controller and answers address,
 * presence and index requests about them. A discovery walk identifies the controller, then probes
 * drive numbers or the bits of a drive map, and appends one drive node per hit. Physical and tape
 * nodes carry a property object filled during the walk, and the later read handlers work from that
 * property instead of decoding the index again. Identify answers gathered by the physical walk are
 * also held in the controller node, where sendBmicRequest looks before it sends anything. Those
 * held answers count only while the read epoch and the controller change mark stay as they were
 * when the answers were stored.
 */
#include "platform/windows/bmic/bmic_controller.h"

#include <cstdio>
#include <cstring>

#include "command/bmic/traits.h"
#include "core/device/reenumeration_lock.h"
#include "driver/api/dexmo_api.h"
#include "driver/log/my_log.h"
#include "platform/windows/hardware/drives.h"

namespace Hardware {

namespace {

constexpr std::uint32_t kIdentifyLogicalDriveBytes = 512;
// The walk's own identify length, shorter than the library's; identifyForWalk cuts the longer
// answer to this size, so callers see one length whichever request was sent.
constexpr std::uint32_t kIdentifyPhysicalDriveBytes = 1792;
// The library's identify of a drive: unit word 0, the same block field, 2048
// bytes, and the sense room of the controller's pass-through answer.
constexpr std::uint32_t kLibraryIdentifyBytes = IdentifyPhysicalDriveTrait::defaultSize;
// Also the most sense data answerFromWalk can hand out, since each held answer keeps exactly this
// many bytes.
constexpr std::uint32_t kPassThroughSenseBytes = 40;
constexpr std::uint32_t kLogicalDriveStatusBytes = 1024;
constexpr std::uint32_t kSpecialInquiryBytes = 802;
// One drive per bit of a 16-byte map. With 0x80 set, numbers 0 to 127 become indexes 0x80 to 0xFF,
// which still fit in one byte.
constexpr std::uint32_t kPlainMapDrives = 128;

constexpr std::uint32_t kConfiguredLogicalDrives = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives");
constexpr std::uint32_t kDrivesPerBus = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bDrivesPerBus");
constexpr std::uint32_t kDrivePresentMap = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbBigDrivePresentMap");
constexpr std::uint32_t kNonDiskMap = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbBigNonDiskMap");
constexpr std::uint32_t kBlocksOnVolume = BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume");
constexpr std::uint32_t kPage83Identifier = BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier");
constexpr std::uint32_t kScsiId = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bSCSIID");
constexpr std::uint32_t kScsiLun = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bSCSILun");
constexpr std::uint32_t kDeviceType = BmicLayout::FieldOffset("PHYSICAL_DRIVE_STATUS", "bDeviceType");
constexpr std::uint32_t kDeviceInformation =
    BmicLayout::FieldOffset("PASS_THROUGH_SPECIAL_INQUIRY", "deviceInformationResponse");
// Both maps are read at 16 bytes, which is 128 bits and so matches kPlainMapDrives; raising that
// count needs a wider check here.
static_assert(kDrivePresentMap + 16 <= 512 && kNonDiskMap + 16 <= 512, "maps in the first identify read");
static_assert(kPage83Identifier + 16 <= kIdentifyLogicalDriveBytes, "identifier inside the answer");
// The walks index into their answers without a bounds check of their own, so these compile-time
// checks are what keep the offsets inside the requested lengths.
static_assert(kDeviceInformation < kSpecialInquiryBytes && kDeviceType < kIdentifyPhysicalDriveBytes &&
                  kScsiLun < kIdentifyPhysicalDriveBytes,
              "fields inside the answers");

constexpr const char* kNoDrivesPerBus = "\nController returned 0 in IdController::drives_per_scsi_bus field";

// Text beyond 159 characters is cut off by snprintf. Arguments the pattern does not use are
// ignored, which is why the trailing ones can default to 0.
std::string format(const char* pattern, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    char text[160];
    std::snprintf(text, sizeof(text), pattern, a, b, c, d);
    return text;
}

// Decides which addressing rule the physical walk applies to a drive.
bool isSata(std::uint8_t deviceType) {
    return deviceType == 1 || deviceType == 3;
}

// A null drive and a drive without the property give the same null result, so handlers need a
// single check.
PhysicalDriveProperty* propertyOf(DefaultPhysicalDrive* drive) {
    return drive != nullptr ? drive->findContext<PhysicalDriveProperty>() : nullptr;
}

TapeDriveProperty* propertyOf(DefaultTapeDrive* drive) {
    return drive != nullptr ? drive->findContext<TapeDriveProperty>() : nullptr;
}

}  // namespace

// Both logical-disk classes lead to the same walk. An unlisted class is refused and leaves the
// children list untouched.
template <class Base>
DexmoStatus BmicControllerNode<Base>::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    switch (classCode) {
    case DX_CLASS_LOGICAL_DISK:
    case DX_CLASS_LOGICAL_DISK_LOCAL:
        return discoverLogicalDrives(children);
    case DX_CLASS_PHYSICAL_DISK:
        return discoverPhysicalDisk(children);
    case DX_CLASS_TAPE:
        return discoverTapeDrive(children);
    default:
        return kDXSErrUnsupported;
    }
}

// Probes numbers from 0 upward until as many drives are found as the controller says are
// configured, or 255 has been tried. With two drives at numbers 0 and 5, it asks 0 to 5 and stops
// before 6. A controller that does not identify itself yields no children, yet no error.
template <class Base>
DexmoStatus BmicControllerNode<Base>::discoverLogicalDrives(ManageableDeviceList& children) {
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);
    if (!identified.succeeded()) {
        return kDXSInfoNoErr;
    }
    std::uint32_t remaining = identify.field(kConfiguredLogicalDrives, 1);
    for (std::uint32_t i = 0; remaining > 0 && i <= 255; ++i) {
        std::vector<std::uint8_t> answer;
        const BmicOutcome outcome = readBmic(*this, IdentifyLogicalDriveTrait::command, static_cast<std::uint16_t>(i),
                                             0, answer, kIdentifyLogicalDriveBytes);
        // Copied with memcpy because the field's place in a byte buffer promises no alignment. It
        // is read before the outcome is checked, so this relies on readBmic sizing the answer even
        // when the request fails.
        std::uint32_t blocks = 0;
        std::memcpy(&blocks, answer.data() + kBlocksOnVolume, sizeof(blocks));
        // A skipped number does not lower the remaining count, so gaps in the numbering do not end
        // the search early.
        if (!outcome.succeeded() || blocks == 0) {
            continue;
        }
        // The context is empty because a logical drive is addressed by its number alone. The 16
        // identifier bytes are what ties the drive to an operating-system disk in the volume map.
        ChainRef drive(new WindowsLogicalDrive(ContextRef(), this->self(), static_cast<std::int32_t>(i),
                                               answer.data() + kPage83Identifier, 0));
        // The child is listed as DX_CLASS_LOGICAL_DISK even when the caller asked for the local
        // class.
        children.push_back(new RequestingDevice<DefaultLogicalDrive, DX_CLASS_LOGICAL_DISK>(drive));
        --remaining;
    }
    return kDXSInfoNoErr;
}

// Walks the drive-present map, identifies each marked drive and works out its bus, target and lun
// from the index. A drive whose identify fails is still listed, with the non-SATA address. If the
// controller itself does not identify, the result is an empty list without an error.
template <class Base>
DexmoStatus BmicControllerNode<Base>::discoverPhysicalDisk(ManageableDeviceList& children) {
    dexmoPlainLine("\n ----- Entering DefaultBmicController::discoverPhysicalDisk -----\n");
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);

    std::uint8_t inquiry[36];
    standardInquiry(*this, inquiry);
    // Bytes 16 to 31 of standard inquiry data hold the product identification. The answer selects
    // how the drive index is placed in the block field below.
    const bool external = isExternalControllerProduct(inquiry + 16);
    dexmoTrace(__LINE__, "\n ------------------------------------------------------- Searching for drives on: " +
                             std::string(reinterpret_cast<const char*>(inquiry + 16), 16));

    if (identified.succeeded()) {
        // Used as a sanity check and in the trace; the addresses below come from the index bits,
        // not from this number. Zero ends the walk with an error before any drive is added.
        const std::uint32_t drivesPerBus = identify.field(kDrivesPerBus, 1);
        if (drivesPerBus == 0) {
            dexmoPlainLine(kNoDrivesPerBus);
            return kDXSErrGeneral;
        }
        dexmoTrace(__LINE__, "..\\projects\\HARDWARE\\src\\dftbmicctrl  ctrlDrivesPerBus = " + std::to_string(drivesPerBus));
        for (std::uint32_t n = 0; n < kPlainMapDrives; ++n) {
            if (!driveMapBit(identify.data() + kDrivePresentMap, n)) {
                continue;
            }
            // Map bit 5 becomes index 0x85. The added high bit is masked off again wherever bus or
            // target is derived.
            const std::uint8_t x = static_cast<std::uint8_t>(n | 0x80);
            auto* property = new PhysicalDriveProperty;
            property->driveIndex = x;
            std::vector<std::uint8_t> answer;
            // For index 0x85 an external controller gets block 0x85, any other gets 0x85000000,
            // with the index in the top byte. Only the second form goes through identifyForWalk,
            // so external controllers add nothing to the held answers.
            const std::uint32_t block = external ? x : static_cast<std::uint32_t>(x) << 24;
            const BmicOutcome outcome = external ? readBmic(*this, IdentifyPhysicalDriveTrait::command, x, block, answer,
                                                            kIdentifyPhysicalDriveBytes)
                                                 : identifyForWalk(x, block, answer);
            // The outcome is tested first, so a failed identify counts as not SATA whatever bytes
            // the answer holds.
            property->sataIdentified = outcome.succeeded() && isSata(answer[kDeviceType]);
            const std::uint8_t scsiId = answer[kScsiId];
            // Splits the index as two bus bits, one target bit and four lun bits. Index 0xB5 gives
            // 1:1:5. The indexAddressed mark tells the address handler to report the index itself
            // rather than these three values.
            if (property->sataIdentified && (scsiId == 3 || scsiId == 4) && answer[kScsiLun] != 0) {
                property->bus = (x >> 5) & 3;
                property->target = (x >> 4) & 1;
                property->lun = x & 0x0F;
                property->indexAddressed = true;
            } else if (property->sataIdentified) {
                // Here the low four bits go into lun and target stays 0, so 0xB5 gives 3:0:5. The
                // mask 7 drops the 0x80 bit.
                property->bus = (x >> 4) & 7;
                property->target = 0;
                property->lun = x & 0x0F;
            } else {
                // The same bits as the plain SATA case, but with the low four in target: 0xB5
                // gives 3:5:0.
                property->bus = (x >> 4) & 7;
                property->target = x & 0x0F;
                property->lun = 0;
            }
            if (dexmoLogging()) {  // the text is made only for a trace that is written
                dexmoPlainLine(format("Drive found! -> Index = 0x%02X,  BTL = %X:%X:%X ", x, property->bus,
                                      property->target, property->lun));
            }
            // The property goes into the drive's context, where propertyOf finds it later. The
            // drive number passed is the index with its high bit set.
            ChainRef drive(new WindowsPhysicalDrive(x, ContextRef(property), this->self()));
            children.push_back(new RequestingDevice<DefaultPhysicalDrive, DX_CLASS_PHYSICAL_DISK>(drive));
        }
    }
    dexmoPlainLine("\n ----- Leaving DefaultBmicController::discoverPhysicalDisk -----\n");
    return kDXSInfoNoErr;
}

// Follows the physical walk's pattern over the non-disk map, but a set bit is only a candidate: a
// special inquiry sent through the controller must report an accepted device type before a child
// is made.
template <class Base>
DexmoStatus BmicControllerNode<Base>::discoverTapeDrive(ManageableDeviceList& children) {
    dexmoPlainLine("\nEntering DefaultBmicController::discoverTapeDrive\n");
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);
    if (identified.succeeded()) {
        if (identify.field(kDrivesPerBus, 1) == 0) {
            dexmoPlainLine(kNoDrivesPerBus);
            return kDXSErrGeneral;
        }
        for (std::uint32_t n = 0; n < kPlainMapDrives; ++n) {
            if (!driveMapBit(identify.data() + kNonDiskMap, n)) {
                continue;
            }
            const std::uint8_t x = static_cast<std::uint8_t>(n | 0x80);
            std::vector<std::uint8_t> answer;
            // The unit number stays 0; the drive is selected by its index in the top byte of the
            // block field.
            const BmicOutcome outcome = readBmic(*this, PassThroughSpecialInquiryTrait::command, 0,
                                                 static_cast<std::uint32_t>(x) << 24, answer, kSpecialInquiryBytes);
            // The top bit is dropped before the comparison, so a byte of 0x81 counts as type 1.
            const std::uint8_t type = answer[kDeviceInformation] & 0x7F;
            if (!((outcome.succeeded() && type == 1) || type == 5)) {
                continue;
            }
            // Created only after the type check, so rejected candidates leave nothing to free.
            auto* property = new TapeDriveProperty;
            // Map bit 0x12 becomes index 0x92, which gives bus 1 and target 2.
            property->bus = (x >> 4) & 7;
            property->target = x & 0x0F;
            property->driveIndex = x;
            dexmoPlainLine(format("Tape Drive found! -> 0x%02X, BTL = %X:%X:%X", x, property->bus, property->target, 0));
            // Unlike a physical drive, a tape drive is numbered by its map position without the
            // high bit; the property keeps the full index.
            ChainRef drive(new WindowsTapeDrive(static_cast<std::int32_t>(n), ContextRef(property), this->self()));
            children.push_back(new RequestingDevice<DefaultTapeDrive, DX_CLASS_TAPE>(drive));
        }
    }
    dexmoPlainLine("\nLeaving DefaultBmicController::discoverTapeDrive\n");
    return kDXSInfoNoErr;
}

// The lun field carries the drive index, high bit included, so index 0x92 is reported as path 1,
// target 2, lun 146. The walk's trace prints lun 0 for the same drive.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultTapeDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    const TapeDriveProperty* property = propertyOf(drive);
    if (property == nullptr) {
        return kDXSErrInvalidParameter;
    }
    address.pathId = property->bus;
    address.targetId = property->target;
    address.lun = property->driveIndex;
    return kDXSInfoNoErr;
}

// The drive number becomes the target, so drive 5 is 0:5:0. A null drive or one of another kind
// gives 0:0:0 with no error, which a caller cannot tell from drive 0.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    const auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive);
    address.pathId = 0;
    address.targetId = logical != nullptr ? static_cast<std::uint8_t>(logical->number() & 0xFF) : 0;
    address.lun = 0;
    return kDXSInfoNoErr;
}

// Turns the walk's property into the reported address, which differs from the stored bus, target
// and lun for both SATA cases.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultPhysicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) {
    const PhysicalDriveProperty* property = propertyOf(drive);
    if (property == nullptr) {
        return kDXSErrInvalidParameter;
    }
    // The whole index without its high bit becomes the target: 0xB5 is reported as 0:53:0.
    if (property->sataIdentified && property->indexAddressed) {
        address.pathId = 0;
        address.targetId = property->driveIndex & 0x7F;
        address.lun = 0;
    } else if (property->sataIdentified) {
        // The stored lun is reported as the target, so 0xB5, kept as 3:0:5, comes out as 3:5:0,
        // the same address a non-SATA drive at that index gets.
        address.pathId = property->bus;
        address.targetId = property->lun;
        address.lun = 0;
    } else {
        address.pathId = property->bus;
        address.targetId = property->target;
        address.lun = property->lun;
    }
    return kDXSInfoNoErr;
}

// In every presence record 0 means present and 1 means absent. A device that does not answer is
// reported through that field, while the status stays free of error.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(void*, _DEXMO_PRESENCE_INFO& presence) {
    std::uint8_t inquiry[36];
    presence.present = standardInquiry(*this, inquiry).succeeded() ? 0 : 1;
    return kDXSInfoNoErr;
}

// Sends an identify of 1792 bytes, a length answerFromWalk turns down, so presence is not judged
// from an answer the walk has held.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultPhysicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) {
    const PhysicalDriveProperty* property = propertyOf(drive);
    const std::uint8_t index = property != nullptr ? property->driveIndex : 0;
    std::vector<std::uint8_t> answer;
    // The property test comes first, so nothing is sent for a drive without one and it is reported
    // absent.
    presence.present = property != nullptr && readBmic(*this, IdentifyPhysicalDriveTrait::command, index,
                                                       static_cast<std::uint32_t>(index) << 24, answer,
                                                       kIdentifyPhysicalDriveBytes)
                                                  .succeeded()
                           ? 0
                           : 1;
    return kDXSInfoNoErr;
}

// Presence here means that the controller answers a status request for the drive's number. A null
// drive or one of another kind is reported absent without a request.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultLogicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) {
    const auto* logical = dynamic_cast<WindowsLogicalDrive*>(drive);
    std::vector<std::uint8_t> answer;
    presence.present =
        logical != nullptr && readBmic(*this, SenseLogicalDriveStatusTrait::command,
                                       static_cast<std::uint16_t>(logical->number() & 0xFF), 0, answer,
                                       kLogicalDriveStatusBytes)
                                  .succeeded()
            ? 0
            : 1;
    return kDXSInfoNoErr;
}

// Gives the index with its high bit set, the form the walk puts in the block field of its identify
// requests.
template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) {
    const PhysicalDriveProperty* property = propertyOf(drive);
    if (property == nullptr) {
        return kDXSErrInvalidParameter;
    }
    info.value = property->driveIndex;
    return kDXSInfoNoErr;
}

template <class Base>
DexmoStatus BmicControllerNode<Base>::read(DefaultTapeDrive* drive, _DEXMO_BMIC_INFO& info) {
    const TapeDriveProperty* property = propertyOf(drive);
    if (property == nullptr) {
        return kDXSErrInvalidParameter;
    }
    info.value = property->driveIndex;
    return kDXSInfoNoErr;
}

// Goes through sendBmicRequest, so a request arriving this way can also be answered from the held
// identifies.
template <class Base>
DexmoStatus BmicControllerNode<Base>::write(void*, BmicRequestStruct& request) {
    return sendBmicRequest(request.subCode, request.request);
}

// A request matched by answerFromWalk returns without touching the controller. Everything else, a
// null request included, is passed to the adapter, which carries it over this node's SCSI path.
template <class Base>
DexmoStatus BmicControllerNode<Base>::sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) {
    if (request != nullptr && answerFromWalk(subCode, *request)) {
        return kDXSInfoNoErr;
    }
    ScsiDeviceToBmicDeviceAdapter adapter(this);
    return adapter.sendBmicRequest(subCode, request);
}

// Each refresh identifies every drive twice: the walk here, then the library
// through the controller's handle in its own form (unit word 0, 2048 bytes).
// The controller finds the drive by the block field and the high addressing
// byte alone, and a shorter transfer gets the first bytes of the same answer,
// so the walk sends the library's request and takes its first 1792 bytes;
// the library's is answered with the bytes it would have got. Both hold for
// the walk, or the run step's stretch of reads, while nothing is sent that
// could change the controller's answers (DexmoControllerChangeMark), as the
// command cache's own memo does. Anything but a clean answer, or a read
// outside both, goes out in the walk's own form.
namespace {

// A held answer without its trailing zeros, copied out padded to `length`.
void copyHeld(const std::vector<std::uint8_t>& held, void* out, std::size_t length) {
    // If 300 bytes are held and 1792 wanted, 300 are copied and 1492 zeroed. An answer held as
    // empty comes out as all zeros.
    const std::size_t copied = held.size() < length ? held.size() : length;
    std::memcpy(out, held.data(), copied);
    std::memset(static_cast<std::uint8_t*>(out) + copied, 0, length - copied);
}

}  // namespace

// Tries three sources in order: a held answer for this block, a fresh request in the library's
// form, then the plain readBmic. The first two apply only inside a read epoch, and each path that
// returns early leaves exactly 1792 bytes in the answer.
template <class Base>
BmicOutcome BmicControllerNode<Base>::identifyForWalk(std::uint8_t x, std::uint32_t block,
                                                      std::vector<std::uint8_t>& answer) {
    const std::uint64_t epoch = Core::CurrentReadEpoch();
    // Entries carry no stamp of their own, so the whole map is dropped as soon as either value
    // differs. This must happen before the lookup, or a stale answer could be returned.
    if (epoch != heldEpoch_ || DexmoControllerChangeMark() != heldChange_) {
        heldIdentify_.clear();
        heldEpoch_ = epoch;
        heldChange_ = DexmoControllerChangeMark();
    }
    // Epoch 0 stands for a read outside any walk or stretch, where nothing may be kept or reused.
    if (epoch != 0) {
        const auto kept = heldIdentify_.find(block);
        if (kept != heldIdentify_.end()) {
            answer.assign(kIdentifyPhysicalDriveBytes, 0);
            copyHeld(kept->second.data, answer.data(), kIdentifyPhysicalDriveBytes);
            return BmicOutcome();
        }
        HeldIdentify held;
        held.data.assign(kLibraryIdentifyBytes, 0);
        held.sense.assign(kPassThroughSenseBytes, 0);
        _DEXMO_BMIC_REQUEST request;
        // Clearing the request leaves its unit number 0, as the library's form requires, and every
        // field not set below at zero.
        std::memset(&request, 0, sizeof(request));
        request.command = IdentifyPhysicalDriveTrait::command;
        request.blockField = block;
        request.dataBuffer = held.data.data();
        request.dataLength = kLibraryIdentifyBytes;
        request.senseBuffer = held.sense.data();
        request.senseLength = kPassThroughSenseBytes;
        ScsiDeviceToBmicDeviceAdapter adapter(this);
        // Sent straight through the adapter, because the held answers have just been searched for
        // this block.
        const DexmoStatus result = adapter.sendBmicRequest(1, &request);
        // All three results must be clean. Otherwise the drive is asked again at the end of the
        // method, and the caller gets that outcome.
        if (result == kDXSInfoNoErr && request.scsiStatus == 0 && request.commandStatus == 0) {
            answer.assign(held.data.begin(), held.data.begin() + kIdentifyPhysicalDriveBytes);
            // Checked again because the epoch or the change mark may have moved while the request
            // was out. The answer is then still returned to the caller, but not kept.
            if (Core::CurrentReadEpoch() == heldEpoch_ && DexmoControllerChangeMark() == heldChange_) {
                // Kept without its zero padding: a large machine holds one
                // answer per drive.
                std::size_t used = held.data.size();
                // Sixty-four bytes a step over the zero tail, which is most of
                // the answer, then eight.
                const auto zeroBlockBefore = [&held](std::size_t end) {
                    // The words are filled by memcpy, so the position needs no alignment. The
                    // loop's test for at least 64 bytes must come first, or the copy would start
                    // before the buffer.
                    std::uint64_t words[8];
                    std::memcpy(words, held.data.data() + end - sizeof words, sizeof words);
                    return (words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]) == 0;
                };
                // If the last non-zero byte is number 300 of 2048, this loop stops at 320, the
                // eight-byte loop at 304 and the single-byte loop at 300.
                while (used >= 64 && zeroBlockBefore(used)) {
                    used -= 64;
                }
                const auto zeroWordBefore = [&held](std::size_t end) {
                    std::uint64_t word = 0;
                    std::memcpy(&word, held.data.data() + end - 8, sizeof word);
                    return word == 0;
                };
                while (used >= 8 && zeroWordBefore(used)) {
                    used -= 8;
                }
                while (used > 0 && held.data[used - 1] == 0) {
                    --used;
                }
                held.data.resize(used);
                // Shrinking the size alone would keep the full capacity allocated, and with it the
                // memory the trimming is meant to save.
                held.data.shrink_to_fit();
                // The move comes last: the caller's answer has already been copied out of the held
                // data.
                heldIdentify_[block] = std::move(held);
            }
            return BmicOutcome();
        }
    }
    // Reached when no epoch is open or the library's form did not come back clean.
    return readBmic(*this, IdentifyPhysicalDriveTrait::command, x, block, answer, kIdentifyPhysicalDriveBytes);
}

// Answers a library identify from the held data, or returns false with the request unmodified so
// that it can still be sent as it is.
template <class Base>
bool BmicControllerNode<Base>::answerFromWalk(std::uint32_t subCode, _DEXMO_BMIC_REQUEST& request) const {
    // Epoch 0 is refused explicitly, since a stored epoch of 0 would otherwise equal the current
    // one outside a walk.
    if (subCode != 1 || request.command != IdentifyPhysicalDriveTrait::command || request.unitNumber != 0 ||
        heldIdentify_.empty() || heldEpoch_ == 0 || Core::CurrentReadEpoch() != heldEpoch_ ||
        DexmoControllerChangeMark() != heldChange_) {
        return false;
    }
    // A transfer length of 0 is taken to mean the full data length.
    const std::uint32_t transfer = request.transferLength != 0 ? request.transferLength : request.dataLength;
    // Only the exact library length matches, as the held answer was read at that length. A sense
    // buffer larger than the held sense is refused because the copy below would read past its end.
    if (request.dataBuffer == nullptr || request.dataLength != kLibraryIdentifyBytes || transfer != request.dataLength ||
        (request.senseBuffer != nullptr && request.senseLength > kPassThroughSenseBytes)) {
        return false;
    }
    const auto found = heldIdentify_.find(request.blockField);
    if (found == heldIdentify_.end()) {
        return false;
    }
    copyHeld(found->second.data, request.dataBuffer, request.dataLength);
    // Sense data is optional: a null buffer or a zero length skips the copy and the request still
    // counts as answered.
    if (request.senseBuffer != nullptr && request.senseLength != 0) {
        std::memcpy(request.senseBuffer, found->second.sense.data(), request.senseLength);
    }
    // Only answers with both statuses zero are ever held, so these are the values the controller
    // gave.
    request.scsiStatus = 0;
    request.commandStatus = 0;
    return true;
}

// The controller itself is reported at 0:0:0 whatever the sub-code; only a null record is refused.
template <class Base>
DexmoStatus BmicControllerNode<Base>::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) {
    if (info == nullptr) {
        return kDXSErrInvalidParameter;
    }
    info->pathId = 0;
    info->targetId = 0;
    info->lun = 0;
    return kDXSInfoNoErr;
}

// The template's bodies live in this source file, so each base class needs its instantiation here;
// a new controller type without one would fail to link.
template class BmicControllerNode<DefaultBmicController>;
template class BmicControllerNode<DefaultHostController>;
template class BmicControllerNode<DefaultRemoteController>;
template class BmicControllerNode<DefaultFibreRemoteController>;

}  // namespace Hardware
