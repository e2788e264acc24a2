/*
 * Downloads a firmware image to enclosure processors (SEPs), resets them and reports the ones that
 * failed. FlashSEPs takes a controller, storage system or adapter: it settles which processors are
 * meant, pauses background activity, builds one flash object per processor, runs them serially or
 * on threads, then resets, rescans and resumes. A single processor takes its own shorter route in
 * Visit, and a second operation sends just the reset. The two filters at the end decide whether
 * each operation is offered. The flash objects carry the results from step to step, so they are
 * deleted last.
 */
#include "operations/write/firmware/sep_flash.h"

#include <algorithm>
#include <new>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "command/firmware/firmware_commands.h"
#include "command/scsi/scsi_commands.h"
#include "common/convert.h"
#include "common/logger.h"
#include "common/synchronization.h"
#include "common/thread.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/write/firmware/image_arguments.h"
#include "operations/write/firmware/sep_flash_threads.h"
#include "schema/catalogue/hardware_ids.h"
#include "schema/catalogue/hardware_tables.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kProductId = "ATTR_NAME_PRODUCT_ID";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
// Plays two parts: GetCapability offers it as a product choice, and FlashSEPs uses it as the
// product key when processors are picked by unique id, where it switches off the pause, the sort
// and the reset.
const char* const kUnknown = "UNKNOWN";
// The one failure status after which a single processor in mode 0xEF is still reset and waited
// for.
const char* const kFlashError = "ATTR_VALUE_STATUS_DEVICE_FLASH_ERROR";
// The widest image the WRITE BUFFER fields carry.
constexpr std::uint64_t kLargestSepImage = 0xFFFFFF;
// The wait after resetting a single processor, 2 minutes 15 seconds. FlashSEPs does not use it;
// there the wait comes from the product's table row.
constexpr std::uint32_t kSingleFlashWaitMs = 135000;
// The extra pause before resetting processors of a dense enclosure: once per reset in the serial
// route, once for the whole set in the parallel one.
constexpr std::uint32_t kDensePauseMs = 2000;

void Trace(const char* text)
{
    Common::LevelLogger::write(2, Common::string(text));
}

Common::shared_ptr<Core::Capability> NewClass(const char* name, const char* type, const char* cardinality,
                                              const char* range)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, cardinality, "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

Common::shared_ptr<Core::Capability> NewInstance(const Core::AttributeValue& value, bool isDefault, bool isCurrent)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent));
}

Common::shared_ptr<Core::Capability> FirmwareFileClass()
{
    Common::shared_ptr<Core::Capability> file = NewClass("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE",
                                                         "ATTR_VALUE_CARDINALITY_SINGLE",
                                                         "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    file->AddChild(NewInstance("*", true, false));
    return file;
}

bool IsType(const Core::Device& device, const char* type)
{
    return device.HasAttributeValue(kType, type);
}

bool BehindAdapter(const Common::shared_ptr<Core::Device>& domain)
{
    // Takes the answer of FindStorageSystem, which may be empty; with no domain found the device
    // counts as not behind an adapter.
    return domain && IsType(*domain, "ATTR_VALUE_TYPE_HBA");
}

// A processor inside a storage system is known by its number alone: no
// request reaches it, so neither a download nor an activation can.
bool InStorageSystem(const Common::shared_ptr<Core::Device>& processor)
{
    // The domain can be an adapter as well as a storage system, so finding one is not enough and
    // its type is checked too.
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(processor);
    return domain && IsType(*domain, "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
}

void CollectSeps(const Common::shared_ptr<Core::Device>& start, Core::DeviceList& out, const char* name = nullptr,
                 const Common::string& value = Common::string())
{
    // Matching processors are appended to the list. With no name given, the type is the only
    // condition and the value is ignored; with a name, a processor must match both.
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue("ATTR_VALUE_TYPE_SEP")));
    if (name != nullptr) {
        finder.AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
    }
    finder.FindAll(out, 2);
}

template <class Trait>
void SendBackgroundCommand(BMICDevice* bmic, std::uint32_t parameter)
{
    // Adapters have no BMIC channel here and pass null, which turns the call into a no-op. The
    // outcome of the command is not looked at, so a refused pause does not stop the flash; the
    // trace lines around it appear either way.
    if (bmic != nullptr) {
        NoTransferControllerCommand<Trait> command(parameter);
        command.execute(*bmic);
    }
}

void Pause(BMICDevice* bmic, std::uint32_t hotPlug)
{
    Trace("Issuing pause background activity");
    SendBackgroundCommand<PauseBackgroundActivityTrait>(bmic, hotPlug);
    Trace("Pause background activity completed");
}

void Resume(BMICDevice* bmic)
{
    Trace("Issuing resume background activity");
    SendBackgroundCommand<ResumeBackgroundActivityTrait>(bmic, 0);
    Trace("Resume background activity completed");
}

void Rescan(SCSIDevice* scsi)
{
    Trace("Scanning for the devices");
    // A null device skips the scan without an error, and the scan's own outcome is not reported to
    // the caller.
    if (scsi != nullptr) {
        CISSScan scan;
        scan.execute(*scsi);
    }
    Trace("Scan completed");
}

std::uint16_t ParsedUInt16(const Common::string& text)
{
    unsigned short value = 0;
    StringToUInt16(value, text);
    return value;
}

// The sort of the product route: a neighbour pair is exchanged whenever the
// first does not strictly precede the second.
void SortProcessors(Core::DeviceList& processors, bool byDeviceNumber)
{
    // Device numbers are put in ascending order, boxes in descending order: boxes 1, 3, 2 become
    // 3, 1, 2 and then 3, 2, 1. The order matters because flash objects are built from this list
    // and the parallel route cuts its batches from it in sequence.
    const char* attribute = byDeviceNumber ? "ATTR_NAME_DEVICE_NUMBER" : "ATTR_NAME_BOX";
    std::vector<Common::shared_ptr<Core::Device>> items(processors.begin(), processors.end());
    const auto precedes = [attribute, byDeviceNumber](const Common::shared_ptr<Core::Device>& a,
                                                      const Common::shared_ptr<Core::Device>& b) {
        // Compared as numbers, not as text, so that 10 counts as larger than 9.
        const std::uint16_t x = ParsedUInt16(a->GetAttributeString(attribute));
        const std::uint16_t y = ParsedUInt16(b->GetAttributeString(attribute));
        return byDeviceNumber ? x < y : x > y;
    };
    // The bound is written as an addition because the size is unsigned: with an empty list, size
    // minus one would wrap to a huge value. The fixed number of passes also ends the sort when
    // values are equal, although equal neighbours are exchanged on each meeting. Three equal
    // entries a, b, c come out as c, b, a, so a stable sort would not give the same order.
    for (std::size_t pass = 0; pass + 1 < items.size(); ++pass) {
        for (std::size_t i = 0; i + 1 < items.size() - pass; ++i) {
            if (!precedes(items[i], items[i + 1])) {
                std::swap(items[i], items[i + 1]);
            }
        }
    }
    processors.clear();
    for (const auto& item : items) {
        processors.push_back(item);
    }
}

SEPFlashThreadable* NewFlash(const FlashProductInfo& row, const Common::shared_ptr<Core::Device>& processor,
                             const Common::string& key, const std::uint8_t* image, std::uint32_t length, bool via)
{
    // Null comes back both for a mode not listed here and for a failed allocation, so callers must
    // check it. The caller owns the object. Only mode 0x0E takes the chunk size from the product
    // row.
    switch (row.flashMode) {
    case 0xEF: return new (std::nothrow) ModeEFSEPFlashThreadable(processor, key, image, length, via);
    case 0x07: return new (std::nothrow) Mode7SEPFlashThreadable(processor, key, image, length, via);
    case 0x0E: return new (std::nothrow) ModeESEPFlashThreadable(processor, key, image, length, row.chunkSize, via);
    default: return nullptr;
    }
}

// A processor that gets no flash object: a failed result naming it, so that
// nothing reads as flashed that was not.
Core::OperationReturn NotFlashed(const Common::shared_ptr<Core::Device>& processor)
{
    Core::OperationReturn failed("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributePublisher::PublishAttribute(
        failed, Core::AttributePair(kUniqueId, Core::AttributeValue(processor->GetAttributeString(kUniqueId))));
    return failed;
}

void PublishReturnList(Core::OperationReturn& result, const Common::list<Core::OperationReturn>& failures)
{
    // The whole result is replaced, so a list published on it earlier is lost. A caller that wants
    // to extend such a list has to copy it out first, as FlashSEPs does for the processors it
    // could not flash.
    result = Core::OperationReturn("ATTR_VALUE_STATUS_OPERATION_RETURN_LIST");
    // A list of one has no blank in its text: published whatever its text.
    Core::AttributePublisher::PublishAttributeAlways(
        result, Core::AttributePair("ATTR_NAME_OPERATION_RETURN_LIST", Core::AttributeValue(failures)));
}

bool SkipsRescan(const Core::Device& device)
{
    // Controllers of these families are not rescanned after a parallel flash; the processors are
    // still rediscovered. The serial route does not ask this question.
    for (const char* family : {"ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKELIN",
                               "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM",
                               "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DENTRAVA"}) {
        if (device.HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", family)) {
            return true;
        }
    }
    return false;
}

} // namespace

WriteFlashSEPFirmware::WriteFlashSEPFirmware() : Core::DeviceOperation(7) {}

Common::string WriteFlashSEPFirmware::GetName() const
{
    return "OPERATION_WRITE_FLASH_SEP_FIRMWARE";
}

std::int32_t WriteFlashSEPFirmware::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashSEPFirmware::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteFlashSEPFirmwareFilter());
}

void WriteFlashSEPFirmware::AddSepResetArguments(Common::shared_ptr<Core::Capability> target, Common::string productKey)
{
    // Only dense enclosures get the two extra choices. The target is either the instance of one
    // product, so that the choices hang below that product, or the root when the device is itself
    // a processor.
    if (!target || !IsDenseEnclosureKey(productKey)) {
        return;
    }
    Common::shared_ptr<Core::Capability> reset = NewClass("ATTR_NAME_RESET_SEP", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                          "ATTR_VALUE_CARDINALITY_SINGLE",
                                                          "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // The second argument marks the default: not resetting, and, in the class below, disabling the
    // hot-plug events.
    reset->AddChild(NewInstance("ATTR_VALUE_RESET_SEP_TRUE", false, false));
    reset->AddChild(NewInstance("ATTR_VALUE_RESET_SEP_FALSE", true, false));
    Common::shared_ptr<Core::Capability> hotPlug =
        NewClass("ATTR_NAME_DISABLE_HOTPLUG_EVENTS", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                 "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    hotPlug->AddChild(NewInstance("ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE", true, false));
    hotPlug->AddChild(NewInstance("ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE", false, false));
    target->AddChild(reset);
    target->AddChild(hotPlug);
}

Common::shared_ptr<Core::Capability> WriteFlashSEPFirmware::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Without a device the caller still gets a root, just one with no children, so it need not
    // test for null.
    if (!device) {
        return root;
    }
    // Any other type is treated as a single processor: there is nothing to select, so it is
    // offered the file and, in a dense enclosure, the reset choices.
    if (!IsType(*device, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") && !IsType(*device, "ATTR_VALUE_TYPE_STORAGE_SYSTEM") &&
        !IsType(*device, "ATTR_VALUE_TYPE_HBA")) {
        root->AddChild(FirmwareFileClass());
        AddSepResetArguments(root, EnclosureModuleFamily(device));
        return root;
    }
    Common::shared_ptr<Core::Capability> products = NewClass(kProductId, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                             "ATTR_VALUE_CARDINALITY_SINGLE",
                                                             "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    Common::shared_ptr<Core::Capability> uniqueIds = NewClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE",
                                                              "ATTR_VALUE_CARDINALITY_MULTIPLE",
                                                              "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    MinimumRevisionTable minimums;
    FillMinimumRevisionTable(minimums);
    Core::DeviceList processors;
    CollectSeps(device, processors);
    Common::map<Common::string, unsigned long long> counts;
    Common::map<Common::string, Common::string> firstProductIds;
    // Counts the processors of each family and keeps the product id of the first one met, which
    // later stands for the whole family in the list of products.
    for (Core::DeviceList::iterator it = processors.begin(); it != processors.end(); ++it) {
        const Common::string key = EnclosureModuleFamily(*it);
        Common::map<Common::string, unsigned long long>::iterator found = counts.find(key);
        if (found == counts.end()) {
            counts[key] = 1;
            firstProductIds[key] = (*it)->GetAttributeString(kProductId);
        } else {
            ++found->second;
        }
    }
    std::uint16_t total = 0;
    bool anyProduct = false;
    bool anyUniqueId = false;
    // Each family is walked again to list the unique ids of its qualifying processors, so the ids
    // come out grouped by family and not in the order they were found.
    for (Common::map<Common::string, unsigned long long>::iterator entry = counts.begin(); entry != counts.end();
         ++entry) {
        std::uint16_t qualifying = 0;
        for (Core::DeviceList::iterator it = processors.begin(); it != processors.end(); ++it) {
            if (EnclosureModuleFamily(*it) == entry->first && SepQualifies(*it, minimums)) {
                uniqueIds->AddChild(NewInstance((*it)->GetAttributeString(kUniqueId), false, false));
                anyUniqueId = true;
                ++qualifying;
            }
        }
        // A product is offered only when all its processors qualify, because choosing it flashes
        // them all. With four processors of which three qualify, the three unique ids are offered
        // but the product is not, and the total grows by three.
        if (qualifying == static_cast<std::uint16_t>(entry->second)) {
            const Common::string productId = firstProductIds[entry->first];
            Common::shared_ptr<Core::Capability> instance = NewInstance(productId, false, false);
            products->AddChild(instance);
            anyProduct = true;
            AddSepResetArguments(instance, productId);
        }
        total = static_cast<std::uint16_t>(total + qualifying);
    }
    if (anyProduct) {
        // Added only beside real products: it lets a caller fill in the product argument and still
        // select by unique id.
        products->AddChild(NewInstance(kUnknown, false, false));
        root->AddChild(products);
    }
    if (anyUniqueId) {
        root->AddChild(uniqueIds);
    }
    if (anyProduct || anyUniqueId) {
        root->AddChild(FirmwareFileClass());
        Common::shared_ptr<Core::Capability> batch =
            NewClass("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE", "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                     "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
        // The default of 0 sets no limit: FlashSEPs then starts all threads before it waits for
        // them. The cast keeps the value an unsigned short.
        batch->AddChild(NewInstance(static_cast<unsigned short>(0), true, false));
        root->AddChild(batch);
        // The highest batch size offered is the number of qualifying processors over all families.
        // The class already hangs below the root, which shares the same object, so publishing on
        // it now still shows there.
        Core::AttributePublisher::PublishAttribute(
            *batch, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(UInt32ToString(total))));
        Core::AttributePublisher::PublishAttribute(*batch,
                                                   Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue("0")));
        Common::shared_ptr<Core::Capability> type = NewClass("ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                             "ATTR_VALUE_CARDINALITY_SINGLE",
                                                             "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
        type->AddChild(NewInstance("ATTR_VALUE_FLASH_TYPE_SERIAL", false, false));
        // Parallel is both the default and the current choice, in line with FlashSEPs, which takes
        // the serial route only when that value is given.
        type->AddChild(NewInstance("ATTR_VALUE_FLASH_TYPE_PARALLEL", true, true));
        root->AddChild(type);
    }
    return root;
}

Core::OperationReturn WriteFlashSEPFirmware::Visit(Schema::ArrayController& controller)
{
    return FlashSEPs(controller, CommandSender::Adapter<BMICDevice>(controller),
                     CommandSender::Adapter<SCSIDevice>(controller));
}

Core::OperationReturn WriteFlashSEPFirmware::Visit(Schema::StorageSystem& storageSystem)
{
    return FlashSEPs(storageSystem, CommandSender::Adapter<BMICDevice>(storageSystem),
                     CommandSender::Adapter<SCSIDevice>(storageSystem));
}

Core::OperationReturn WriteFlashSEPFirmware::Visit(Schema::HostBusAdapter& adapter)
{
    // An adapter has no channel for the background-activity commands, hence the null; rescans are
    // sent through the SCSI device alone.
    return FlashSEPs(adapter, nullptr, CommandSender::Adapter<SCSIDevice>(adapter));
}

bool WriteFlashSEPFirmware::FlashSEPsSerially(Common::list<SEPFlashThreadable*>& flashes, FlashProductTable& table,
                                              const Common::string& productKey, SCSIDevice* scsi, bool reset,
                                              bool rescan)
{
    // Holds the most recent failure and is not set back by a later success. The reset decision for
    // a processor therefore also sees a failure of one flashed before it.
    Core::OperationReturn running("ATTR_VALUE_STATUS_SUCCESS");
    Trace("Serial flash started");
    bool allSucceeded = true;
    FlashProductTable::iterator row = table.find(productKey);
    for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
        SEPFlashThreadable& flash = **it;
        // Runs the download on the calling thread, so the next processor is not touched until this
        // one has been flashed and, where due, reset and waited for.
        flash();
        if (!flash.GetResult().Succeeded()) {
            running = flash.GetResult();
            allSucceeded = false;
        }
        if (productKey != kUnknown && reset && row != table.end() && ShouldResetAfterFlash(table, productKey, running)) {
            if (IsDenseEnclosureKey(productKey)) {
                Common::Synchronization::sleep(kDensePauseMs);
            }
            flash.ResetDevice();
            Trace("Waiting for the SEP to come back online after reset");
            // The wait comes before the rescan because a processor that is still restarting would
            // not be found by it. Rediscovery comes last, since it builds on what the scan has
            // brought back.
            Common::Synchronization::sleep(row->second->resetWaitMs);
            if (rescan) {
                Rescan(scsi);
                flash.Rediscover();
            }
            // Asked a second time so that a failure recorded during the reset or the rediscovery
            // counts as well as one from the download.
            if (!flash.GetResult().Succeeded()) {
                allSucceeded = false;
            }
        }
    }
    return allSucceeded;
}

Core::OperationReturn WriteFlashSEPFirmware::FlashSEPs(Core::Device& device, BMICDevice* bmic, SCSIDevice* scsi)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Common::shared_ptr<Core::Device> self = device.GetSelf();
    // Behind an adapter there is no pause, no resume, no rescan and no rediscovery; the flash and
    // the reset themselves are the same.
    const bool behindAdapter = BehindAdapter(FindStorageSystem(self));

    // Every check is made; a later failing one replaces an earlier report.
    HasBufferArguments(*this, &result);
    const bool hasProduct = HasArgument(kProductId);
    const bool hasUniqueId = HasArgument(kUniqueId);
    // The product route needs a product id other than UNKNOWN. UNKNOWN together with unique ids
    // selects by unique id, and a real product id together with unique ids is refused below as a
    // contradiction.
    const bool productRoute = hasProduct && GetArgumentString(kProductId) != kUnknown;
    // With neither argument given, both this check and the next one fire, and the report left
    // standing is the one about the unique id. UNKNOWN alone fires only the second.
    if (!hasUniqueId && !hasProduct) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kProductId, &result);
    }
    if (!productRoute && !hasUniqueId) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kUniqueId, &result);
    }
    if (productRoute && hasUniqueId) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        PublishAttribute(result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                                     Core::AttributeValue(
                                                         "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT_COMBINATION")));
    }
    // An absent argument counts as a request to reset; a value other than TRUE turns the reset
    // off. The hot-plug argument is read the same way and becomes the parameter of the pause
    // command.
    const bool reset = !HasArgument("ATTR_NAME_RESET_SEP") || HasArgumentValue("ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_TRUE");
    const std::uint32_t hotPlug = !HasArgument("ATTR_NAME_DISABLE_HOTPLUG_EVENTS") ||
                                          HasArgumentValue("ATTR_NAME_DISABLE_HOTPLUG_EVENTS",
                                                           "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE")
                                      ? 1
                                      : 0;
    const bool serial = HasArgumentValue("ATTR_NAME_FLASH_TYPE", "ATTR_VALUE_FLASH_TYPE_SERIAL");

    // Stays UNKNOWN when processors are picked by unique id, since they may belong to different
    // products. On that route there is no pause, no sort, and no reset after the flash.
    Common::string productKey(kUnknown);
    Core::DeviceList processors;
    if (result.Succeeded() && productRoute) {
        const Common::string productId = GetArgumentString(kProductId);
        productKey = productId;
        CollectSeps(self, processors, kProductId, productId);
        if (processors.empty()) {
            // Nothing would be flashed: a product id no processor reports is not one to pause for.
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kProductId, &result);
        } else {
            // The family of the first processor replaces the product id, because the product table
            // and the enclosure checks work with family keys. One processor is enough, as they all
            // reported the same product id.
            productKey = EnclosureModuleFamily(*processors.begin());
        }
    } else if (result.Succeeded()) {
        // The unique id may be given several times, so all arguments are walked and the processors
        // are kept in argument order. The walk stops at the first id that matches no processor,
        // and then nothing is flashed.
        for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
            if (it->second.first != kUniqueId || it->first != ACTION_ABSOLUTE_SET) {
                continue;
            }
            Core::DeviceList one;
            CollectSeps(self, one, kUniqueId, it->second.second.AsString());
            if (one.empty()) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            } else {
                processors.push_back(*one.begin());
            }
        }
    }
    std::uint32_t imageLength = 0;
    const std::uint8_t* image = nullptr;
    if (result.Succeeded()) {
        // The image is fetched only once the processors are settled, so a bad selection is
        // reported before the buffer is looked at.
        image = CallerBuffer(*this, kLargestSepImage, &imageLength, &result);
    }
    // The last early return. From here on control has to run through to the end, because a return
    // after the pause would leave background activity stopped and the flash objects undeleted.
    if (!result.Succeeded()) {
        return result;
    }

    // The number of flash threads started before the route waits for them. By default that is all
    // the processors at once; an explicit argument wins over the limit of 8 for dense enclosures.
    std::uint16_t batch = static_cast<std::uint16_t>(processors.size());
    if (HasArgument("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE")) {
        batch = ParsedUInt16(GetArgumentString("ATTR_NAME_MAX_SEPS_PARALLEL_FLASHABLE"));
    } else if (IsDenseEnclosureKey(productKey)) {
        batch = 8;
    }

    const bool background = productKey != kUnknown && !behindAdapter;
    if (background) {
        Pause(bmic, hotPlug);
    }
    {
        ScopedFlashProductTable scoped;
        FlashProductTable& table = scoped.table();
        FlashProductTable::iterator row = table.find(productKey);
        if (productKey != kUnknown && row != table.end()) {
            if (HasArgument("ATTR_NAME_RESCAN_DELAY")) {
                // The argument is in seconds and the row in milliseconds: 30 becomes 30000. It is
                // stored in the row because both the serial and the parallel route read their wait
                // from there.
                row->second->resetWaitMs = StringToUInt32Value(GetArgumentString("ATTR_NAME_RESCAN_DELAY")) * 1000u;
            }
            // Only products that may be flashed several at a time are sorted; others keep the
            // order in which they were found.
            if (row->second->parallelLimit > 1) {
                SortProcessors(processors, IsBladeInterconnectKey(productKey));
            }
        }
        // Every flash object is made here, on this thread, before any flash thread starts.
        Common::list<SEPFlashThreadable*> flashes;
        Common::list<Core::OperationReturn> unflashed;
        for (Core::DeviceList::iterator it = processors.begin(); it != processors.end(); ++it) {
            const Common::string key = EnclosureModuleFamily(*it);
            // Looked up for each processor by its own family, not by the product key, since a
            // selection by unique id can mix families that need different flash modes.
            const FlashProductInfo* info = scoped.row(key);
            SEPFlashThreadable* flash =
                info != nullptr ? NewFlash(*info, *it, key, image, imageLength, !behindAdapter) : nullptr;
            if (flash == nullptr) {
                unflashed.push_back(NotFlashed(*it));
            } else {
                flashes.push_back(flash);
            }
        }

        if (serial) {
            if (!FlashSEPsSerially(flashes, table, productKey, scsi, reset, !behindAdapter)) {
                Common::list<Core::OperationReturn> failures;
                for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
                    if (!(*it)->GetResult().Succeeded()) {
                        failures.push_back((*it)->GetResult());
                    }
                }
                // The serial route can return false although each final result is a success, if a
                // later step cleared a failure. The list is then empty and the overall success
                // stands.
                if (!failures.empty()) {
                    PublishReturnList(result, failures);
                }
            }
        } else {
            Trace("Parallel flash started");
            // Kept beside the group because the group is cleared after each batch, while the
            // thread objects are deleted only when all batches are done.
            Common::list<Common::Synchronization::Thread*> threads;
            {
                Common::Synchronization::ThreadGroup group;
                std::uint16_t counter = 1;
                for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
                    // The results are read from the flash objects after the joins, so those
                    // objects must outlive the threads; they are deleted at the end of the block.
                    Common::Synchronization::Thread* thread = new Common::Synchronization::Thread(**it);
                    threads.push_back(thread);
                    group.add(thread);
                    // Waits after each full batch. With a batch of 8 and 20 processors it joins
                    // after the 8th and the 16th, and the last 4 are joined after the loop. The
                    // test for 0 must come first, as the remainder by zero is undefined.
                    if (batch != 0 && counter % batch == 0) {
                        group.joinAll();
                        group.clear();
                    }
                    ++counter;
                }
                group.joinAll();
                group.clear();
            }
            for (Common::list<Common::Synchronization::Thread*>::iterator it = threads.begin(); it != threads.end();
                 ++it) {
                delete *it;
            }
            Common::list<Core::OperationReturn> failures;
            for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
                if (!(*it)->GetResult().Succeeded()) {
                    failures.push_back((*it)->GetResult());
                }
            }
            // Must happen before the reset decision below, which judges the run by this combined
            // result and not by the single ones.
            if (!failures.empty()) {
                PublishReturnList(result, failures);
            }
            row = table.find(productKey);
            if (productKey != kUnknown && reset && row != table.end() &&
                ShouldResetAfterFlash(table, productKey, result)) {
                if (IsDenseEnclosureKey(productKey)) {
                    Common::Synchronization::sleep(kDensePauseMs);
                }
                // All processors are reset, those with a failed download included, and then share
                // a single wait. Three processors with a wait of 30 seconds cost 30 seconds here,
                // against 90 in the serial route when each of them is reset.
                for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
                    (*it)->ResetDevice();
                }
                Trace("Waiting for the SEP to come back online after reset");
                Common::Synchronization::sleep(row->second->resetWaitMs);
                if (!behindAdapter && !SkipsRescan(device)) {
                    Rescan(scsi);
                }
                Common::list<Core::OperationReturn> afterReset;
                for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
                    if (!behindAdapter) {
                        (*it)->Rediscover();
                    }
                    if (!(*it)->GetResult().Succeeded()) {
                        afterReset.push_back((*it)->GetResult());
                    }
                }
                // This list replaces the one from the download. Failures that still stand are
                // collected again, so they are not lost; when no result is a failure any more, the
                // earlier list is kept.
                if (!afterReset.empty()) {
                    PublishReturnList(result, afterReset);
                }
            }
        }
        if (!unflashed.empty()) {
            // A processor with no way to flash it is a failure of the run too.
            Common::list<Core::OperationReturn> failures;
            // The failures already listed are copied out first, because publishing replaces the
            // result. Two failed downloads and one processor without a flash object give a list of
            // three.
            if (result.HasAttribute("ATTR_NAME_OPERATION_RETURN_LIST")) {
                // Held in a local because the pointer taken from it on the next line points into
                // this value.
                const Core::AttributeValue held = result.GetAttribute("ATTR_NAME_OPERATION_RETURN_LIST");
                const Common::list<Core::OperationReturn>* list = held.value.get<Common::list<Core::OperationReturn>>();
                if (list != nullptr) {
                    failures = *list;
                }
            }
            for (Common::list<Core::OperationReturn>::iterator it = unflashed.begin(); it != unflashed.end(); ++it) {
                failures.push_back(*it);
            }
            PublishReturnList(result, failures);
        }
        for (Common::list<SEPFlashThreadable*>::iterator it = flashes.begin(); it != flashes.end(); ++it) {
            delete *it;
        }
    }
    // Once paused, background activity is resumed whatever failed.
    if (background) {
        Resume(bmic);
    }
    return result;
}

Core::OperationReturn WriteFlashSEPFirmware::Visit(Schema::SEP& processor)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    const Common::shared_ptr<Core::Device> self = processor.GetSelf();
    std::uint32_t imageLength = 0;
    const std::uint8_t* image = CallerBuffer(*this, kLargestSepImage, &imageLength, &result);
    // A null image is the sign that the buffer was refused; the reason is already in the result.
    if (image == nullptr) {
        return result;
    }
    const bool behindAdapter = BehindAdapter(FindStorageSystem(self));
    const bool reset = !HasArgument("ATTR_NAME_RESET_SEP") || HasArgumentValue("ATTR_NAME_RESET_SEP", "ATTR_VALUE_RESET_SEP_TRUE");
    const std::uint32_t hotPlug = !HasArgument("ATTR_NAME_DISABLE_HOTPLUG_EVENTS") ||
                                          HasArgumentValue("ATTR_NAME_DISABLE_HOTPLUG_EVENTS",
                                                           "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE")
                                      ? 1
                                      : 0;
    ScopedFlashProductTable scoped;
    const Common::string key = EnclosureModuleFamily(self);
    const FlashProductInfo* row = scoped.row(key);
    // The modes tested are the ones NewFlash can build, so the two places must change together.
    // The test stands before the pause so that nothing has to be undone on this return.
    if (row == nullptr || (row->flashMode != 0xEF && row->flashMode != 0x07 && row->flashMode != 0x0E) ||
        InStorageSystem(self)) {
        // Nothing would be flashed: a failure naming the processor, and nothing sent.
        return NotFlashed(self);
    }
    BMICDevice* bmic = behindAdapter ? nullptr : CommandSender::Adapter<BMICDevice>(processor);
    if (!behindAdapter) {
        Pause(bmic, hotPlug);
    }
    Trace("Flash started");
    SEPFlashThreadable* flash = NewFlash(*row, self, key, image, imageLength, !behindAdapter);
    // The mode was checked above, so null here means the allocation failed. The function does not
    // return at once, because the resume below still has to run.
    if (flash == nullptr) {
        result = NotFlashed(self);
    } else if (row->flashMode == 0xEF) {
        {
            // The download runs on its own thread, but the join follows at once, so the result is
            // complete when it is read. The inner block ends the thread object before that.
            Common::Synchronization::Thread thread(*flash);
            thread.join();
        }
        result = flash->GetResult();
        if (reset) {
            // A flash error is still followed by a reset; any other failure leaves the processor
            // alone. The result is read again afterwards because the reset may have changed it.
            if (result.Succeeded() || result.HasAttributeValue("ATTR_NAME_STATUS", kFlashError)) {
                flash->ResetDevice();
                result = flash->GetResult();
            }
            // The adapter test belongs to the success case only. After a success behind an adapter
            // there is no wait and no rediscovery; after a flash error both happen, adapter or
            // not.
            if ((!behindAdapter && result.Succeeded()) || result.HasAttributeValue("ATTR_NAME_STATUS", kFlashError)) {
                Trace("Waiting for the SEP to come back online after reset");
                Common::Synchronization::sleep(kSingleFlashWaitMs);
                flash->Rediscover();
                result = flash->GetResult();
            }
        }
    } else {
        (*flash)();
        // The other two modes run on the calling thread and end here: the reset argument has no
        // effect on them in this route.
        result = flash->GetResult();
    }
    delete flash;
    if (!behindAdapter) {
        Resume(bmic);
    }
    return result;
}

// ---- reset ---------------------------------------------------------------------------------------

WriteResetSEP::WriteResetSEP() : Core::DeviceOperation(7) {}

Common::string WriteResetSEP::GetName() const
{
    return "OPERATION_WRITE_RESET_SEP";
}

std::int32_t WriteResetSEP::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteResetSEP::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteResetSEPFilter());
}

Core::OperationReturn WriteResetSEP::Visit(Schema::SEP& processor)
{
    // Asked before the command is built, since no request reaches such a processor; the caller
    // gets a failure that names it.
    if (InStorageSystem(processor.GetSelf())) {
        return NotFlashed(processor.GetSelf());
    }
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The same command class that serves the firmware, here with no image: a null buffer and a
    // length of 0.
    FlashSEPFirmware activate(5, nullptr, 0, 4096);
    SendCommandAndPublishStatus(activate, processor, &result);
    return result;
}

} // namespace Operations

namespace {

// The shared filters on a domain that is not an adapter; the answer takes
// the filter's whole answer. False when one said unavailable.
bool PassesSharedFilters(const Common::shared_ptr<Core::Device>& domain, Core::FilterReturn& answer)
{
    FilterIsVirtualStateCacheEmpty virtualState;
    // The answer is handed on as it stands, so the caller sees the reason of the first filter that
    // refused. The controller status is not asked when the first one has.
    answer = virtualState.Apply(domain);
    if (!answer.IsAvailable()) {
        return false;
    }
    FilterControllerStatus status;
    answer = status.Apply(domain);
    return answer.IsAvailable();
}

} // namespace

Core::FilterReturn WriteFlashSEPFirmwareFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    using namespace Operations;
    Core::FilterReturn answer;
    if (!device) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    const bool behindAdapter = domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_HBA");
    const bool isSep = device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_SEP");
    const bool isController = device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    const bool isAdapter = device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_HBA");
    // Behind an adapter neither the shared filters nor the controller firmware gate apply, as
    // there is no array controller to ask.
    if (!behindAdapter) {
        if (!PassesSharedFilters(domain, answer)) {
            return answer;
        }
        // Refused here are controllers whose location is given as other than local, storage
        // systems themselves, and processors inside a storage system. A controller with no
        // location attribute passes.
        if (isController && device->HasAttribute("ATTR_NAME_LOCATION") &&
            !device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        } else if (device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        } else if (isSep && domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE");
        }
    }
    // Devices of other types keep the answer they have so far; the revision checks apply only to
    // these three.
    if (answer.IsAvailable() && (isSep || isController || isAdapter)) {
        MinimumRevisionTable minimums;
        FillMinimumRevisionTable(minimums);
        if (isSep) {
            MinimumRevisionTable::iterator row = minimums.find(EnclosureModuleFamily(device));
            // A family without a row cannot be flashed at all, while a row of 0 means that there
            // is no minimum. Otherwise the minimum itself is enough: with 2.0 in the row, 1.9 is
            // refused and 2.0 passes.
            if (row == minimums.end()) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_NOT_FLASHABLE");
            } else if (row->second != 0.0f && RevisionOf(*device) < row->second) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
            }
        } else {
            Core::DeviceList processors;
            CollectSeps(device, processors);
            bool qualifies = false;
            // One qualifying processor is enough to offer the operation, so the search stops at
            // the first. GetCapability then narrows the choice. A device with no processors at all
            // gets the same reason as one whose processors are too old.
            for (Core::DeviceList::iterator it = processors.begin(); it != processors.end() && !qualifies; ++it) {
                qualifies = SepQualifies(*it, minimums);
            }
            if (!qualifies) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
            }
        }
        // Checked last, so a reason that concerns the processors is reported before one that asks
        // for new controller firmware.
        if (!behindAdapter && answer.IsAvailable() && !ControllerFirmwareGatePasses(domain)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
        }
    }
    return answer;
}

Core::FilterReturn WriteResetSEPFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    using namespace Operations;
    Core::FilterReturn answer;
    if (!device) {
        return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    const bool behindAdapter = domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_HBA");
    if (!behindAdapter && !PassesSharedFilters(domain, answer)) {
        return answer;
    }
    const bool isSep = device->HasAttributeValue(kType, "ATTR_VALUE_TYPE_SEP");
    if (isSep && domain && domain->HasAttributeValue(kType, "ATTR_VALUE_TYPE_STORAGE_SYSTEM")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET");
        return answer;
    }
    // A device that is not a processor leaves with whatever the shared filters said; the checks
    // below make sense only for a processor.
    if (!isSep) {
        return answer;
    }
    MinimumRevisionTable minimums;
    FillMinimumRevisionTable(minimums);
    ScopedFlashProductTable products;
    const Common::string key = EnclosureModuleFamily(device);
    MinimumRevisionTable::iterator minimum = minimums.find(key);
    const FlashProductInfo* row = products.row(key);
    // Stricter than the flash filter: the family needs a row in both tables and must use mode
    // 0xEF, so a processor in another mode can be offered the flash and still be refused the
    // separate reset.
    if (minimum == minimums.end() || row == nullptr || row->flashMode != 0xEF) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_CANNOT_BE_RESET");
    } else if (minimum->second != 0.0f && RevisionOf(*device) < minimum->second) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SEP_FIRMWARE_BELOW_MINIMUM_REVISION");
    } else if (!behindAdapter && !ControllerFirmwareGatePasses(domain)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
    }
    return answer;
}
