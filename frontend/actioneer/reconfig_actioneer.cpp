/*
 * Changes arrays that already exist to match a script. For each matched controller run prepares
 * it, sets the path mode, works through the array blocks from last to first and ends with the
 * controller settings. An array block first splits, joins, or changes spares and data drives, then
 * its logical drive blocks follow. Comparing the named drives with the array's present ones
 * decides between expanding, shrinking and moving. Devices are looked up again after changes,
 * since a write can renumber or relabel them. The first failure stops the run, and what was
 * written before it stays.
 */
#include "frontend/actioneer/reconfig_actioneer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "frontend/actioneer/drive_count.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/capture/capture_records.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/maintenance_helpers.h"
#include "frontend/setup/operation_helpers.h"
#include "text/string_utils.h"

using namespace ActioneerSteps;

namespace {

enum : int {
    ID_SPLIT = 37,
    ID_JOIN = 38,
    ID_IOACCEL = 40,
};

const char* const EXPAND_ARRAY = "OPERATION_WRITE_EXPAND_ARRAY";
const char* const SHRINK_ARRAY = "OPERATION_WRITE_SHRINK_ARRAY";
const char* const MOVE_ARRAY = "OPERATION_WRITE_MOVE_ARRAY";

// The drive comparisons, expandArray and shrinkArray all read the array through this one list, so
// the kind of change chosen and the drives then added or removed rest on the same addresses.
std::vector<std::string> dataDrives(ActioneerDevice array)
{
    return associatedDriveAddresses(array, "ASSOCIATION_DATA_DRIVE", false, false);
}

std::string joined(const std::vector<std::string>& messages)
{
    return joinWithCommaIterated(messages, ", ");
}

// The first child of the capability node that is an argument class for the
// attribute; null when none.
Common::shared_ptr<Core::Capability> argumentClass(const Common::shared_ptr<Core::Capability>& node,
                                                   const std::string& name)
{
    // A null node comes back as null, so searches can be chained: driveCountIncrement hands the
    // result of one to the next and tests only the last.
    if (!node)
        return node;
    for (Core::CapabilityList::iterator it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it)
        if (*it && standard((*it)->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == name)
            return *it;
    return Common::shared_ptr<Core::Capability>();
}

// Adds the drives' identifiers and performs the operation on the array.
Core::OperationReturn performWithDrives(ActioneerDevice array, const char* name,
                                        const std::vector<ActioneerDevice>& drives, const char* typeName,
                                        const char* typeValue)
{
    // The array must not be null. An operation that cannot be had is turned into a failure status,
    // so callers deal with it in the same branch as a failed write.
    Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(name);
    if (!operation)
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    for (const ActioneerDevice& drive : drives) {
        // A drive without an identifier is left out, as there is nothing to name it by.
        if (!drive || !drive->HasAttribute("ATTR_NAME_UNIQUE_ID"))
            continue;
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID",
                               Core::AttributeValue(drive->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
    }
    // Expanding and shrinking pass a type along with the drives; a move passes null and sends the
    // drives alone.
    if (typeName != nullptr)
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, typeName, Core::AttributeValue(typeValue));
    return array->PerformOperation(operation);
}

// The arrays of a controller as labels and the logical drives each holds
// (volume identifier, then the number as the script counts it).
typedef std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ArrayHoldings;

// Taken before and after a change so that relabelledArraysText can compare the two. An array
// without logical drives is listed too, with nothing in it, and a null controller gives an empty
// list.
ArrayHoldings arrayHoldings(ActioneerDevice controller)
{
    ArrayHoldings arrays;
    if (!controller)
        return arrays;
    for (Core::DeviceList::iterator a = controller->ChildrenBegin(); a != controller->ChildrenEnd(); ++a) {
        if (publicText(*a, "ATTR_NAME_TYPE") != "ATTR_VALUE_TYPE_ARRAY")
            continue;
        arrays.emplace_back(publicText(*a, "ATTR_NAME_ARRAY_LABEL"), std::vector<std::pair<std::string, std::string>>());
        for (Core::DeviceList::iterator l = (*a)->ChildrenBegin(); l != (*a)->ChildrenEnd(); ++l)
            if (publicText(*l, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_LOGICAL_DRIVE")
                arrays.back().second.emplace_back(publicText(*l, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"),
                                                  plusOneText(publicText(*l, "ATTR_NAME_DRIVE_NUMBER")));
    }
    // In label order, as a capture lists them.
    std::sort(arrays.begin(), arrays.end(), [](const ArrayHoldings::value_type& a, const ArrayHoldings::value_type& b) {
        // Shorter labels go first, then alphabetical order within one length, so "Z" comes before
        // "AA". Plain string order would put "AA" ahead of "B".
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    return arrays;
}

// After a transformation that stopped part-way: the controller numbers its
// arrays by their logical drives' order, so an array whose logical drives
// now lie on two sets of drives counts as two, and every array after it
// takes the next label. The arrays whose label or logical drives changed,
// each with what it holds now; empty when every array is as it was.
std::string relabelledArraysText(const ArrayHoldings& before, const ArrayHoldings& now)
{
    // Finds the label of the array that held a volume before the change. Volume identifiers are
    // the link between the two lists, because labels and drive numbers are what may have moved.
    const auto wasIn = [&](const std::string& identifier) {
        for (const auto& array : before)
            for (const auto& drive : array.second)
                if (drive.first == identifier)
                    return array.first;
        return std::string();
    };
    std::string text;
    for (const auto& array : now) {
        if (array.second.empty())
            continue;
        // The first logical drive stands for the whole array when its origin is looked up.
        const std::string was = wasIn(array.second.front().first);
        std::vector<std::string> numbers;
        for (const auto& drive : array.second)
            numbers.push_back(drive.second);
        // The number of logical drives the old array held tells a plain relabelling from a split:
        // an equal count means the array moved as a whole.
        std::size_t held = 0;
        for (const auto& old : before)
            if (old.first == was)
                held = old.second.size();
        if (was == array.first && held == array.second.size())
            continue;
        // Suppose A held v1 and v2 and B held v3, and now A holds v1, B holds v2 and C holds v3. A
        // and B are each reported as holding part of what was array A, since one drive is not two,
        // and C as what was array B, since the counts agree and only the label differs.
        text += (text.empty() ? ". Arrays now: " : "; ") + array.first +
                (held == array.second.size() ? " is what was array " + was
                                             : " holds " + logicalDrivesText(numbers) + " of what was array " + was);
    }
    return text.empty() ? text : text + ".";
}

// The detail of an array change that failed: empty, unless the controller
// refused a write: then the array, its answer and what the change reached.
std::string refusedArrayDetail(ActioneerDevice array, const Core::OperationReturn& result)
{
    // The label is read after the attempt, from the same device object the operation was performed
    // on.
    return deviceRefused(result) ? ", Array: " + publicText(array, "ATTR_NAME_ARRAY_LABEL") + failedWriteDetail(result)
                                 : std::string();
}

// Why an expansion the library refused without a reason of its own could
// not be made: a named drive that serves elsewhere or that the array cannot
// take, or a layout of its logical drives the plan check refused.
std::string expandRefusalText(const std::vector<ActioneerDevice>& drives, const Core::OperationReturn& result)
{
    std::string text;
    // Drives already in use are the most specific reason, so they are gathered first and all of
    // them are named; the status is looked at only if there are none.
    for (const ActioneerDevice& drive : drives) {
        if (!drive || publicText(drive, "ATTR_NAME_DRIVE_TYPE") == "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")
            continue;
        text += (text.empty() ? "drive \"" : ", drive \"") + driveAddress(drive) + "\" is " + driveUseText(drive);
    }
    if (!text.empty())
        return text + ": only unassigned drives can be added.";
    if (standard(result.GetAttributeString("ATTR_NAME_STATUS")) == "ATTR_VALUE_STATUS_ARGUMENT_INVALID")
        return "the array cannot take the drives named: a drive is smaller than the array's drives or of "
               "another type.";
    return "the array's logical drives cannot be laid out on the new drives.";
}

} // namespace

// An expansion must name the present drives as well as the new ones. With A and B in the array,
// "A,B,C" is one, but "A,C,D" is not, because B is missing.
bool isExpandRequest(ActioneerDevice array, const std::string& drives)
{
    const std::vector<std::string> current = dataDrives(array);
    const std::vector<std::string> requested = splitDriveList(drives);
    return requested.size() > current.size() && containsAll(requested, current);
}

// The list names the drives that stay, not those to remove: with A, B, C and D in the array, "A,B"
// asks for C and D to go.
bool isShrinkRequest(ActioneerDevice array, const std::string& drives)
{
    const std::vector<std::string> current = dataDrives(array);
    const std::vector<std::string> requested = splitDriveList(drives);
    return requested.size() < current.size() && containsAll(current, requested);
}

// The count must stay the same and at least one drive must differ. The sets may overlap: from A
// and B to A and C is a move.
bool isMoveRequest(ActioneerDevice array, const std::string& drives)
{
    const std::vector<std::string> current = dataDrives(array);
    const std::vector<std::string> requested = splitDriveList(drives);
    return requested.size() == current.size() && !containsAll(requested, current);
}

// Order does not matter. Containment is tested both ways because equal counts alone would let a
// list with a repeated drive pass.
bool isSameDriveSet(ActioneerDevice array, const std::string& drives)
{
    const std::vector<std::string> current = dataDrives(array);
    const std::vector<std::string> requested = splitDriveList(drives);
    return requested.size() == current.size() && containsAll(requested, current) && containsAll(current, requested);
}

// Walks the operation's capability tree: the class for the type attribute, in it the instance with
// the wanted value, and in that the class for the drive identifiers, which carries the increment.
// If a step finds nothing the increment is 1. The result is never 0, which shrinkArray needs
// because it divides by it.
unsigned driveCountIncrement(ActioneerDevice device, const std::string& operationName, const std::string& typeName,
                             const std::string& typeValue)
{
    std::string text = "1";
    const Common::string name = common(operationName);
    if (device && device->HasOperation(name)) {
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
        Common::shared_ptr<Core::Capability> types =
            operation ? argumentClass(operation->GetCapability(device), typeName) : Common::shared_ptr<Core::Capability>();
        Common::shared_ptr<Core::Capability> instance;
        if (types) {
            for (Core::CapabilityList::iterator it = types->ChildrenBegin(); it != types->ChildrenEnd(); ++it)
                if (*it && standard((*it)->GetAttributeString(common(typeName))) == typeValue)
                    instance = *it;
        }
        Common::shared_ptr<Core::Capability> ids = argumentClass(instance, "ATTR_NAME_UNIQUE_ID");
        if (ids)
            text = standard(ids->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_INCREMENT"));
    }
    unsigned long value = 0;
    // Reads the leading digits only: "2" gives 2, "4 drives" gives 4, and text that does not start
    // with a digit gives 0, which becomes 1 below.
    for (char c : trim(text)) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Stopping here bounds the value: it is at most 65535 before the last digit, so at most
        // 655359 after it, and cannot overflow.
        if (value > 0xFFFFu)
            break;
    }
    return value == 0 ? 1u : static_cast<unsigned>(value);
}

// Takes the first array command of either kind, ordinary or caching. The text is empty if the
// block has none, and run then fails to find an array by that label.
std::string arrayLabelOfBlock(const CActioneer::CommandBlock& block)
{
    for (const KeywordEntry* command : block.commands)
        if (command != nullptr && command->level == LEVEL_ARRAY &&
            (command->id == CMD_ARRAY || command->id == CMD_CACHING_ARRAY))
            return valueOf(command);
    return std::string();
}

// Gives the number in the device's count, which is one lower than the script's: drive 1 in the
// script becomes "0". "NEXT" is passed on as it is, so run can refuse it with its own message, and
// an empty text means the block names no drive.
std::string logicalDriveNumberOfBlock(const CActioneer::CommandBlock& block)
{
    for (const KeywordEntry* command : block.commands) {
        if (command != nullptr && command->level == LEVEL_LOGICAL_DRIVE &&
            (command->id == CMD_LOGICAL_DRIVE || command->id == CMD_CACHING_LOGICAL_DRIVE)) {
            const std::string value = valueOf(command);
            return value == "NEXT" ? value : minusOneText(value);
        }
    }
    return std::string();
}

CReconfigActioneer::CReconfigActioneer(ErrorReporter* reporter) : CActioneer(reporter) {}

CReconfigActioneer::~CReconfigActioneer() = default;

// A failure leaves the loops but not the method, so the commands that were not applied are still
// reported at the end and the reporter's controller context is cleared.
void CReconfigActioneer::run()
{
    if (matched.empty() || reporter == nullptr)
        return;
    bool proceed = true;
    for (const std::unique_ptr<CommandBlock>& entry : matched) {
        if (!proceed)
            break;
        ActioneerDevice controller = entry->controller->getDevice();
        // Errors reported from here on carry this controller's id and model, so this has to come
        // before the first step that can fail.
        reporter->setControllerContext(common(entry->controller->getId()), common(entry->controller->getModel()));
        refresh(controller);

        proceed = prepareController(*entry);
        if (!proceed)
            break;
        // The step hands its failure text back through detail instead of reporting it; an empty
        // detail adds no error here.
        std::string detail;
        proceed = setPreferredPathMode(*entry, &detail);
        if (!proceed) {
            // The mode's failure is reported here, never passed over.
            if (!detail.empty())
                reporter->error(3002, common(detail));
            break;
        }
        BlockList arrayBlocks = splitArrayBlocks(*entry, proceed);
        // Goes from the last block to the first: with three blocks a is 2, 1 and 0 in the body.
        // proceed is tested first, so nothing runs if the split into blocks failed.
        for (std::size_t a = arrayBlocks.size(); proceed && a-- > 0;) {
            const CommandBlock& arrayBlock = *arrayBlocks[a];
            const std::string label = arrayLabelOfBlock(arrayBlock);
            // The label is checked before the block is applied, and looked up again after it,
            // since the device found here may no longer be current once the block has written.
            ActioneerDevice array = findArrayByLabel(controller, label);
            if (!array) {
                reporter->error(3030, common(": " + label));
                proceed = false;
                break;
            }
            proceed = applyArrayBlock(arrayBlock);
            closeBlock();
            if (!proceed)
                break;
            refresh(controller);
            array = findArrayByLabel(controller, label);
            if (!array) {
                // A join took the array: its logical drives have none to go on.
                reporter->error(3030, common(": " + label));
                proceed = false;
                break;
            }
            // The blocks name the drives the array holds now; a renumber in
            // one block moves numbers (and may move the array's label), so
            // each later block finds its array by the data drives and its
            // drive by the identifier it had before any block ran.
            const std::vector<std::string> arrayDrives = arrayDataDriveSet(array);
            std::map<std::string, std::string> identifiers;
            for (Core::DeviceList::iterator it = array->ChildrenBegin(); it != array->ChildrenEnd(); ++it)
                if (publicText(*it, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_LOGICAL_DRIVE")
                    identifiers.emplace(publicText(*it, "ATTR_NAME_DRIVE_NUMBER"),
                                        publicText(*it, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER"));
            BlockList driveBlocks = splitLogicalDriveBlocks(arrayBlock, proceed);
            for (std::size_t d = driveBlocks.size(); proceed && d-- > 0;) {
                const std::string number = logicalDriveNumberOfBlock(*driveBlocks[d]);
                // The number is looked up in the map taken before the first drive block ran. If
                // drive 1 is removed and drive 2 becomes 1, a block written for drive 2 still
                // finds the volume it meant.
                const std::map<std::string, std::string>::const_iterator named = identifiers.find(number);
                ActioneerDevice logicalDrive;
                if (named != identifiers.end())
                    logicalDrive = named->second.empty() ? findLogicalDriveByNumber(array, number)
                                                         : findLogicalDriveByIdentifier(array, named->second);
                if (logicalDrive) {
                    proceed = applyLogicalDriveBlock(*driveBlocks[d], logicalDrive, array);
                    closeBlock();
                    if (proceed) {
                        refresh(controller);
                        // The data drives serve as the key because logical drive changes leave
                        // them alone, whereas the label may have moved. The result can be null,
                        // for instance when the last logical drive took the array with it.
                        array = findArrayByDataDrives(controller, arrayDrives);
                    }
                } else {
                    // "NEXT" is never a key in the map, so it ends up here; for a plain number the
                    // message goes back to the script's count, so "0" is shown as 1.
                    if (number == "NEXT")
                        reporter->error(2834, ", \"NEXT\" is not valid when Action= Reconfig.");
                    else
                        reporter->error(2834, common(", Drive = \"" + plusOneText(number) + "\"."));
                    proceed = false;
                }
            }
            // The acceleration setting comes after the logical drive blocks, so it applies to the
            // array as they left it.
            const KeywordEntry* bypass = findCommand(arrayBlock.commands, LEVEL_ARRAY, ID_IOACCEL);
            if (proceed && bypass != nullptr) {
                // The array may have gone with its last logical drive.
                if (array)
                    proceed = setAccelerationFromCommand(array, *bypass, *reporter);
            }
        }
        // Controller settings are applied only once all array blocks of this controller have
        // succeeded.
        if (proceed)
            proceed = applyControllerSettings(*entry);
    }
    reportNotApplied();
    reporter->setControllerContext(Common::string(), Common::string());
}

// Handles a split or a join by itself: once one has been carried out, the drive and spare keywords
// of the block are not looked at. Otherwise the collected keywords go to
// changeArrayDrivesAndSpares. A refresh follows a successful split or join, because both change
// which arrays the controller has.
bool CReconfigActioneer::applyArrayBlock(const CommandBlock& block)
{
    // The block's array-level changes (drives, spares, split, join) are all
    // this step's.
    for (const KeywordEntry* command : block.commands)
        if (command != nullptr && command->level == LEVEL_ARRAY)
            markReached(block, command);
    ActioneerDevice controller = block.controller != nullptr ? block.controller->getDevice() : ActioneerDevice();
    bool proceed = true;
    bool handled = false;
    // Only an ordinary array command counts here, so a split or join in a block headed by a
    // caching array is refused with error 3030.
    const KeywordEntry* arrayCommand = findCommand(block.commands, LEVEL_ARRAY, CMD_ARRAY);

    if (const KeywordEntry* split = findCommand(block.commands, LEVEL_ARRAY, ID_SPLIT)) {
        if (arrayCommand == nullptr) {
            reporter->error(3030, Common::string());
            proceed = false;
        } else {
            ActioneerDevice array = findArrayByLabel(controller, valueOf(arrayCommand));
            if (!array) {
                reporter->error(3030, common(": " + valueOf(arrayCommand)));
                proceed = false;
            } else {
                proceed = manageSplitMirrorBackup(array, valueOf(split), *reporter);
                handled = true;
                if (proceed)
                    refresh(controller);
            }
        }
    }
    const KeywordEntry* join = findCommand(block.commands, LEVEL_ARRAY, ID_JOIN);
    if (join != nullptr && !handled) {
        if (arrayCommand == nullptr) {
            reporter->error(3030, Common::string());
            proceed = false;
        } else {
            // The join command's value names the target, and the block's own label names the array
            // that is joined to it. The two have separate errors, 3040 for the target and 3030 for
            // the block's array.
            ActioneerDevice target = findArrayByLabel(controller, valueOf(join));
            ActioneerDevice array = findArrayByLabel(controller, valueOf(arrayCommand));
            if (!target) {
                reporter->error(3040, common(" :" + valueOf(join)));
                proceed = false;
            } else if (!array) {
                reporter->error(3030, common(":" + valueOf(arrayCommand)));
                proceed = false;
            } else {
                proceed = joinArray(array, target, *reporter);
                handled = true;
                if (proceed)
                    refresh(controller);
            }
        }
    }
    if (handled || !proceed)
        return proceed;

    const ArrayBlockKeywords keywords = collectArrayBlockKeywords(block.commands);
    if (keywords.driveTypeGiven) {
        reporter->error(2880, ", DRIVETYPE is not valid in Reconfig mode");
        return false;
    }
    const std::string& label = keywords.label;
    const bool caching = keywords.caching;
    const std::string& drives = keywords.drives;
    const std::string& spares = keywords.spares;
    const std::string& spareMode = keywords.spareMode;
    if (label.empty()) {
        reporter->error(2826, Common::string());
        return false;
    }
    ActioneerDevice array = findArrayByLabel(controller, label);
    if (!array) {
        reporter->error(3030, common(": " + label));
        return false;
    }
    // A block may name an array only to lead to its logical drives; that is a success with nothing
    // changed.
    if (drives.empty() && spares.empty() && spareMode.empty())
        return true;
    return changeArrayDrivesAndSpares(array, drives, spares, spareMode, caching);
}

// The checks at the start do not return at once, so one call can report several errors together.
// Spares are changed before the data drives, and the drives are left alone if the spares fail.
bool CReconfigActioneer::changeArrayDrivesAndSpares(ActioneerDevice array, const std::string& drives,
                                                    const std::string& spares, const std::string& spareMode,
                                                    bool caching)
{
    bool proceed = true;
    ActioneerDevice controller = array ? array->GetParent() : ActioneerDevice();
    if (caching) {
        proceed = false;
        reporter->error(2888, ". The configuration of the Caching Array cannot be changed.");
        if (!isSameDriveSet(array, drives))
            reporter->error(4009, ". The physical drive assignments in a Caching Array cannot be changed.");
    }
    // A bare count does not say which drives are meant, so it is refused for spares here and for
    // data drives below, where "*" is refused as well.
    if (isNumber(spares)) {
        proceed = false;
        reporter->error(3016, Common::string());
    }
    if (isNumber(drives) || drives == "*") {
        proceed = false;
        reporter->error(3017, Common::string());
    }

    // A given spare mode brings the block in here even after an error above, but changeArraySpares
    // is called only while proceed holds.
    if ((!spares.empty() && proceed) || !spareMode.empty()) {
        bool byCount = false;
        long long count = 0;
        if (isNumber(spares)) {
            byCount = true;
            // The cap keeps the count well inside a signed 64-bit value, so the subtraction from
            // it below cannot overflow.
            count = static_cast<long long>(driveCountValue(trim(spares)) > 0xFFFFFFFFull ? 0xFFFFFFFFull
                                                                                        : driveCountValue(trim(spares)));
        }
        const std::vector<std::string> current = associatedDriveAddresses(array, "ASSOCIATION_SPARE_DRIVE", false, false);
        const std::vector<std::string> free = unassignedDriveAddresses(controller);
        const std::vector<std::string> requested = splitDriveList(spares);
        // Spares dedicated to other arrays can be shared, so they count as available next to the
        // unassigned drives.
        const std::vector<std::string> shareable =
            dedicatedSpareAddresses(controller, publicText(array, "ATTR_NAME_ARRAY_LABEL"));
        if (spares == "*") {
            byCount = true;
            // "*" stands for the present spares and all free drives: with one spare and three free
            // drives the count is 4, and 3 more are needed.
            count = static_cast<long long>(current.size() + free.size());
        }
        const long long have = static_cast<long long>(current.size());
        bool noChange = true;
        long long needed = 0;
        if (byCount) {
            if (have != count) {
                noChange = false;
                needed = count - have;
            }
        } else if (spares == "NO") {
            if (!current.empty()) {
                noChange = false;
                needed = 0;
            }
        } else if (spares == "YES" && current.empty()) {
            noChange = false;
            needed = 1;
        } else if (!sameStrings(current, requested)) {
            noChange = false;
            // The figure is negative when the list is shorter than the present spares, and such a
            // request can never run short of drives. Three named against one present needs 2.
            needed = static_cast<long long>(requested.size()) - have;
        }
        const bool modeChange = !spareMode.empty() && spareMode != publicText(array, "ATTR_NAME_SPARE_REBUILD_MODE");
        if (noChange && !modeChange) {
            // nothing to change
        } else if (!noChange && static_cast<long long>(shareable.size() + free.size()) < needed) {
            proceed = false;
            reporter->error(2877, Common::string());
        } else if (proceed) {
            proceed = changeArraySpares(array, drives, spares, spareMode);
            if (proceed)
                noteBlockChange("Already set: the spares of array " + publicText(array, "ATTR_NAME_ARRAY_LABEL") + ".");
        }
    }

    if (proceed && !drives.empty()) {
        // Has to be taken before the change, as the old layout cannot be read afterwards.
        const ArrayHoldings before = arrayHoldings(controller);
        // Marks where this change's own errors begin, so the text on relabelled arrays is not
        // added to earlier ones.
        const std::size_t errorsBefore = reporter->entries().size();
        // At most one of the three tests can hold, since they ask for fewer, more and equally many
        // drives. The same set again, or a longer or shorter list that swaps a drive, matches none
        // and is refused with 2889.
        if (isShrinkRequest(array, drives)) {
            proceed = shrinkArray(array, drives, spares);
        } else if (isExpandRequest(array, drives)) {
            proceed = expandArray(array, drives, spares);
        } else if (isMoveRequest(array, drives)) {
            proceed = moveArray(array, drives, spares);
        } else {
            reporter->error(2889, ".");
            proceed = false;
        }
        // A change can fail after it has altered the layout, so the arrays are read again and
        // compared. If the failure added no error there is nothing to append to.
        if (!proceed && reporter->entries().size() != errorsBefore) {
            // What the error and a capture call each array must agree.
            refresh(controller);
            const std::string labels = relabelledArraysText(before, arrayHoldings(controller));
            if (!labels.empty())
                reporter->appendToErrorsSince(errorsBefore, common(labels.substr(2)));
        }
    }
    return proceed;
}

// Sends only the drives that are new to the array, although the script names the full set. The
// array must not be null.
bool CReconfigActioneer::expandArray(ActioneerDevice array, const std::string& drives, const std::string& /*spares*/)
{
    if (!array->HasOperation(EXPAND_ARRAY)) {
        reporter->error(2830, reporter->reasonText(common(unavailableReasonValue(array, EXPAND_ARRAY))));
        return false;
    }
    const unsigned increment =
        driveCountIncrement(array, EXPAND_ARRAY, "ATTR_NAME_EXPAND_TYPE", "ATTR_VALUE_EXPAND_TYPE_ORIGINAL");
    // With A and B present and "A,B,C,D" asked for, this leaves C and D.
    const std::vector<std::string> added = difference(dataDrives(array), splitDriveList(drives));
    std::vector<std::string> messages;
    const std::vector<ActioneerDevice> selected =
        selectDrives(array->GetParent(), joinWithComma(added), "", false, false, false, false, messages);
    // A drive that is not there is named as such, not counted as too few.
    if (!messages.empty()) {
        reporter->error(2832, common(" " + joined(messages)));
        return false;
    }
    // The increment is at least 1, so an empty selection is refused here too.
    if (selected.size() < increment) {
        char detail[96];
        std::snprintf(detail, sizeof detail, ", to expand this array disks must be added in increments of %u", increment);
        reporter->error(3018, detail);
        return false;
    }
    if (selected.empty()) {
        reporter->error(2832, common(" " + joined(messages)));
        return false;
    }
    const Core::OperationReturn result =
        performWithDrives(array, EXPAND_ARRAY, selected, "ATTR_NAME_EXPAND_TYPE", "ATTR_VALUE_EXPAND_TYPE_ORIGINAL");
    if (!result.Succeeded()) {
        // A refused write names its array, the controller's answer and what
        // the expansion reached; otherwise the reason is the detail.
        const std::string reason = failureReasonValue(result);
        // The raw reason value is the detail; one the reason table words is
        // followed by its sentence.
        const std::string sentence = failureReasonClause(result);
        // The clause is added only if it starts with a full stop, which makes it a sentence that
        // can follow the raw reason; other text is dropped.
        const std::string worded = sentence.compare(0, 1, ".") == 0 ? sentence : std::string();
        reportFailedWrite(2830,
                          deviceRefused(result) ? ", Array: " + publicText(array, "ATTR_NAME_ARRAY_LABEL") +
                                                      (reason.empty() ? std::string() : " Error = " + reason) +
                                                      failedWriteDetail(result)
                                                : " Error = " + (reason.empty() ? expandRefusalText(selected, result)
                                                                                : reason + worded),
                          result);
        return false;
    }
    // Refreshed so that later lookups see the array with its new drives.
    refresh(array);
    return true;
}

// The script names the drives that stay, so the drives handed to the operation are the ones
// missing from that list. The caller has already checked that the list is a smaller part of the
// present set.
bool CReconfigActioneer::shrinkArray(ActioneerDevice array, const std::string& drives, const std::string& /*spares*/)
{
    if (!array->HasOperation(SHRINK_ARRAY)) {
        reporter->error(3013, common(operationUnavailableText(", ", "", "", array, SHRINK_ARRAY)));
        return false;
    }
    const unsigned increment =
        driveCountIncrement(array, SHRINK_ARRAY, "ATTR_NAME_SHRINK_TYPE", "ATTR_VALUE_SHRINK_TYPE_ORIGINAL");
    const std::vector<std::string> current = dataDrives(array);
    const std::vector<std::string> requested = splitDriveList(drives);
    // The order of the arguments is the reverse of expandArray's: here the present drives that the
    // script no longer names are wanted.
    const std::vector<std::string> gone = difference(requested, current);
    std::vector<std::string> messages;
    const std::vector<ActioneerDevice> selected =
        selectDrives(array->GetParent(), joinWithComma(gone), "", false, false, false, false, messages);
    // The present count is the larger one, so the subtraction cannot wrap. Going from 6 drives to
    // 4 with an increment of 2 passes, while going to 3 leaves a remainder of 1 and is refused.
    if ((current.size() - requested.size()) % increment != 0) {
        char detail[96];
        std::snprintf(detail, sizeof detail, ", to shrink this array disks must be removed in increments of %u", increment);
        reporter->error(3018, detail);
        return false;
    }
    if (selected.empty() || !messages.empty()) {
        reporter->error(2832, common(" " + joined(messages)));
        return false;
    }
    const Core::OperationReturn result =
        performWithDrives(array, SHRINK_ARRAY, selected, "ATTR_NAME_SHRINK_TYPE", "ATTR_VALUE_SHRINK_TYPE_ORIGINAL");
    if (!result.Succeeded()) {
        reportFailedWrite(3013, refusedArrayDetail(array, result), result);
        return false;
    }
    refresh(array);
    return true;
}

// Sends the whole requested set, including drives the array already uses, because a move states
// where the array is to lie and not a difference.
bool CReconfigActioneer::moveArray(ActioneerDevice array, const std::string& drives, const std::string& /*spares*/)
{
    if (!array->HasOperation(MOVE_ARRAY)) {
        reporter->error(3014, common(operationUnavailableText(", ", "", "", array, MOVE_ARRAY)));
        return false;
    }
    std::vector<std::string> messages;
    // Unlike the other two changes, the selection is given the array's interface to go by.
    const std::vector<ActioneerDevice> selected =
        selectDrives(array->GetParent(), drives, publicText(array, "ATTR_NAME_INTERFACE"), false, false, false, false,
                     messages);
    if (selected.empty() || !messages.empty()) {
        reporter->error(2832, common(" " + joined(messages)));
        return false;
    }
    const Core::OperationReturn result = performWithDrives(array, MOVE_ARRAY, selected, nullptr, nullptr);
    if (!result.Succeeded()) {
        // The detail is empty unless the controller itself refused the write; only then does it
        // name the array and the answer.
        reportFailedWrite(3014, refusedArrayDetail(array, result), result);
        return false;
    }
    refresh(array);
    return true;
}
