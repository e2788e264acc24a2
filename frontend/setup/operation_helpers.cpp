/*
 * Words the outcome of device operations for error messages, and runs or checks writes that take
 * one attribute. Failure texts are built from the attributes of an OperationReturn, unavailability
 * texts from the record the device keeps for an operation, and both pass through the reporter's
 * reason table. executeWithAttribute joins the two: it performs the write if the device has it and
 * otherwise explains why it cannot. The argument checks read the operation's capability tree
 * through argumentClass. Most functions hand text back for the caller to report, but
 * validateCacheRatio and mapSplitReadCacheSize write to the reporter themselves.
 */
#include "frontend/setup/operation_helpers.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/convert.h"
#include "core/operation/capability.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/drive_lookup.h"
#include "frontend/setup/number_text.h"
#include "text/attribute_format.h"
#include "text/numbers.h"
#include "text/string_utils.h"

namespace {

Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

std::string standard(const Common::string& text)
{
    return std::string(text.c_str(), text.length());
}

// The reason's readable text; an empty reason stays empty.
std::string reasonSentence(const std::string& reason)
{
    if (reason.empty()) {
        return std::string();
    }
    return standard(ErrorReporter::reasonText(common(reason)));
}

// The argument class of that name among the direct children of the node.
Common::shared_ptr<Core::Capability> findClass(Common::shared_ptr<Core::Capability> node,
                                               const Common::string& attributeName)
{
    if (!node) {
        return Common::shared_ptr<Core::Capability>();
    }
    Core::CapabilityFinder finder(node);
    // A class node carries the argument's name as the value of ATTR_NAME_ATTRIBUTE_NAME. The
    // instances below it carry the argument itself as an attribute, which is how the callers read
    // the values on offer.
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(attributeName)));
    return finder.Find();
}

Common::shared_ptr<Core::Capability> argumentClass(Common::shared_ptr<Core::Device> device,
                                                   Common::shared_ptr<Core::DeviceOperation> operation,
                                                   const Common::string& attributeName)
{
    // Null inputs, a missing tree and a missing class all end in an empty pointer, so callers need
    // a single test.
    if (!device || !operation) {
        return Common::shared_ptr<Core::Capability>();
    }
    return findClass(operation->GetCapability(device), attributeName);
}

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    // Changes A to Z alone, whatever the locale; other bytes pass through as they are.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

unsigned short readUInt16(const Common::string& text)
{
    // Starts at 0 so that the result is defined even if the conversion stores nothing.
    unsigned short value = 0;
    StringToUInt16(value, text);
    return value;
}

// The zero-based numbers of a result's list ("0,2"), one-based.
std::vector<std::string> oneBasedNumbers(const Core::OperationReturn& result, const char* name)
{
    std::vector<std::string> numbers;
    if (!result.HasAttribute(name)) {
        return numbers;
    }
    const std::string list = standard(result.GetAttributeString(name));
    // For "0,2" the first pass takes "0" and moves start to 2, the second takes "2" and moves it
    // to 4, past the size of 3, which ends the loop. The min turns "no more commas" into the end
    // of the text. Because the test is <=, a present but empty list still gives one entry.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        numbers.push_back(plusOneText(list.substr(start, end - start)));
        start = end + 1;
    }
    return numbers;
}

} // namespace

std::string logicalDrivesText(const std::vector<std::string>& numbers)
{
    // Two numbers give "logical drives 1, 3", a single one "logical drive 1". An empty list would
    // leave the bare label, so partialChangeText tests for that before calling.
    std::string text = numbers.size() > 1 ? "logical drives " : "logical drive ";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += (i == 0 ? "" : ", ") + numbers[i];
    }
    return text;
}

std::string operationFailureText(const std::string& prefix, const std::string& suffix, const std::string& fallback,
                                 const Core::OperationReturn& result)
{
    // The fallback is returned bare: prefix and suffix go round a reason only, so callers need not
    // strip punctuation when there is none.
    if (!result.HasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON")) {
        return fallback;
    }
    return prefix + standard(ErrorReporter::reasonText(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"))) +
           suffix;
}

// Unlike operationFailureText, this picks the joining punctuation itself, so the clause can be
// appended directly to a message. A reason reading " Drive busy" would become ", Drive busy",
// while one that starts with a full stop is kept as it is.
std::string failureReasonClause(const Core::OperationReturn& result)
{
    if (!result.HasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON")) {
        return std::string();
    }
    std::string text = standard(ErrorReporter::reasonText(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")));
    // An all-blank text makes the search return npos; the min turns that into the full length, so
    // the text is emptied.
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    // A sentence of the reason table opens with its own full stop.
    return text.compare(0, 1, ".") == 0 ? text : ", " + text;
}

std::string operationUnavailableText(const std::string& prefix, const std::string& suffix,
                                     const std::string& fallback, Common::shared_ptr<Core::Device> device,
                                     const Common::string& operationName)
{
    // The device must list the operation as unavailable. One it simply does not know gives the
    // fallback, without prefix or suffix.
    if (!device || !device->IsOperationUnavailable(operationName)) {
        return fallback;
    }
    const std::string reason = unavailableReasonValue(device, standard(operationName));
    const std::string sentence = reasonSentence(reason);
    // If the table yields no sentence, the raw reason value is shown so that the message still
    // says something.
    return prefix + (sentence.empty() ? reason : sentence) + suffix;
}

bool deviceRefused(const Core::OperationReturn& result)
{
    // Either attribute means that the controller answered the command. A refusal by the library
    // carries neither, and callers use that to leave out controller details.
    return result.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS") || result.HasAttribute("ATTR_NAME_SCSI_COMMAND_STATUS");
}

std::string deviceStatusText(const Core::OperationReturn& result)
{
    if (!deviceRefused(result)) {
        return std::string();
    }
    // The low-level status wins when both kinds are present; the SCSI fields are then left out.
    const bool lowLevel = result.HasAttribute("ATTR_NAME_LOW_LEVEL_STATUS");
    // The status the answer maps to, in words, unless it is the plain failure.
    std::string status = standard(result.GetAttributeString("ATTR_NAME_STATUS"));
    // An array rather than a pointer, so that sizeof gives its length; the minus one leaves out
    // the closing NUL.
    static const char prefix[] = "ATTR_VALUE_STATUS_";
    if (status == "ATTR_VALUE_STATUS_FAILURE") {
        status.clear();
    } else if (status.compare(0, sizeof(prefix) - 1, prefix) == 0) {
        status.erase(0, sizeof(prefix) - 1);
    }
    // Runs after the prefix is cut, so ATTR_VALUE_STATUS_NOT_READY would read "NOT READY". A
    // status without that prefix stays whole but loses its underscores too.
    for (char& c : status) {
        if (c == '_') {
            c = ' ';
        }
    }
    std::string text = " (controller status: " + (status.empty() ? std::string() : status + ", ");
    if (lowLevel) {
        text += "low-level status " + standard(result.GetAttributeString("ATTR_NAME_LOW_LEVEL_STATUS"));
    } else {
        text += "command status " + standard(result.GetAttributeString("ATTR_NAME_SCSI_COMMAND_STATUS")) +
                ", SCSI status " + standard(result.GetAttributeString("ATTR_NAME_SCSI_STATUS")) + ", sense key " +
                standard(result.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY")) + ", ASC " +
                standard(result.GetAttributeString("ATTR_NAME_SCSI_ASC")) + ", ASCQ " +
                standard(result.GetAttributeString("ATTR_NAME_SCSI_ASCQ"));
    }
    return text + ")";
}

std::string partialChangeText(const Core::OperationReturn& result)
{
    // With "0,2" changed and "3" unchanged the text becomes ". Already changed: logical drives 1,
    // 3; not changed: logical drive 4 (refused at logical drive 4)." If both lists are missing the
    // text is empty, without even a full stop.
    const std::vector<std::string> changed = oneBasedNumbers(result, "ATTR_NAME_CHANGED_LOGICAL_DRIVES");
    const std::vector<std::string> unchanged = oneBasedNumbers(result, "ATTR_NAME_UNCHANGED_LOGICAL_DRIVES");
    std::string text;
    if (!changed.empty()) {
        text += ". Already changed: " + logicalDrivesText(changed);
    }
    if (!unchanged.empty()) {
        // The capital and the opening full stop depend on whether the changed part came first. The
        // refusing drive is taken to be the first unchanged one, so the order of the list matters.
        text += std::string(text.empty() ? ". Not" : "; not") + " changed: " + logicalDrivesText(unchanged) +
                " (refused at logical drive " + unchanged.front() + ")";
    }
    return text.empty() ? text : text + ".";
}

std::string failureReasonValue(const Core::OperationReturn& result)
{
    // Gives the library's raw value, not the sentence, so that callers can compare it with a known
    // reason as joinArray does.
    return standard(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
}

std::string unavailableReasonValue(Common::shared_ptr<Core::Device> device, const std::string& operationName)
{
    if (!device || !device->IsOperationUnavailable(common(operationName))) {
        return std::string();
    }
    Common::shared_ptr<Core::AttributeSource> record = device->GetUnavailableOperation(common(operationName));
    // The record is tested as well as the flag, so an operation marked unavailable without a
    // record gives an empty reason.
    if (!record) {
        return std::string();
    }
    return standard(record->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

bool executeWithAttribute(Common::shared_ptr<Core::Device> device, const std::string& operationName,
                          const std::string& attributeName, const std::string& value, const KeywordEntry* command,
                          std::string& detail, Core::OperationReturn* outcome)
{
    // A list keyword's stored value is a library value, not what the user
    // wrote, so only the keyword names the command then.
    std::string commandText;
    if (command != nullptr) {
        commandText = command->kind == KIND_LIST ? std::string(command->keyword)
                                                 : std::string(command->keyword) + "=" + value;
    } else {
        commandText = attributeName + "=" + value;
    }
    // A null device answers false with detail and outcome untouched, so a caller that prints
    // detail should set it beforehand.
    if (!device) {
        return false;
    }
    const Common::string name = common(operationName);
    if (device->HasOperation(name)) {
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
        // An empty pointer here falls through to the availability texts below, so the caller still
        // gets a detail.
        if (operation) {
            // An empty value means that the write runs without this argument, not with an empty
            // one.
            if (!value.empty()) {
                operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, common(attributeName),
                                       Core::AttributeValue(common(value)));
            }
            const Core::OperationReturn result = device->PerformOperation(operation);
            // Filled in as soon as the write has run, on success or failure. If no write was
            // performed, the caller's object keeps its old contents.
            if (outcome != nullptr) {
                *outcome = result;
            }
            if (result.Succeeded()) {
                return true;
            }
            // The library's reason is preferred. Without one the message can only point at the
            // command, with its line number when it came from a script keyword.
            if (result.HasAttribute("ATTR_NAME_OPERATION_FAILURE_REASON")) {
                detail = operationFailureText(".  ", ".", "", result);
            } else if (command != nullptr) {
                detail = ", command \"" + std::string(command->keyword) + "= " + standard(command->value) +
                         "\", line " + int32Text(command->line) + ".";
            } else {
                detail = ", command \"" + commandText + "\".";
            }
            // A write the controller refused says what it answered, before
            // the closing full stop.
            detail.insert(detail.empty() ? 0 : detail.size() - 1, deviceStatusText(result));
            return false;
        }
    }
    if (device->IsOperationUnavailable(name)) {
        const std::string reason = unavailableReasonValue(device, operationName);
        const std::string sentence = reasonSentence(reason);
        detail = " Command \"" + commandText + "\" is not available." + (sentence.empty() ? reason : sentence);
    } else {
        detail = " Command \"" + commandText + "\" is not available.";
    }
    return false;
}

bool isArgumentValueOffered(Common::shared_ptr<Core::Device> device, Common::shared_ptr<Core::DeviceOperation> operation,
                            const Common::string& attributeName, const std::string& value)
{
    // The value has to match the text of one instance exactly. A missing class answers false, the
    // same as a value that is not offered.
    Common::shared_ptr<Core::Capability> found = argumentClass(device, operation, attributeName);
    if (!found) {
        return false;
    }
    for (Core::CapabilityList::iterator it = found->ChildrenBegin(); it != found->ChildrenEnd(); ++it) {
        if (*it && (*it)->HasAttribute(attributeName) && (*it)->GetAttributeString(attributeName) == value.c_str()) {
            return true;
        }
    }
    return false;
}

std::string describeArgumentValues(Common::shared_ptr<Core::Device> device,
                                   Common::shared_ptr<Core::DeviceOperation> operation,
                                   const std::string& attributeName)
{
    const Common::string name = common(attributeName);
    Common::shared_ptr<Core::Capability> found = argumentClass(device, operation, name);
    std::string text;
    // An open range of blocks has bounds rather than instances to list. Dividing by 2048 turns
    // blocks into MB, so 2097152 blocks show as 1024; a remainder is dropped.
    if (found && found->HasAttributeValue("ATTR_NAME_INSTANCE_RANGE", "ATTR_VALUE_INSTANCE_RANGE_OPEN") &&
        found->HasAttributeValue("ATTR_NAME_ATTRIBUTE_NAME", "ATTR_NAME_USEABLE_BLOCKS")) {
        const std::int64_t minimum = toInt64(found->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")) / 2048;
        const std::int64_t maximum = toInt64(found->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")) / 2048;
        text += "\n\tMax: " + std::to_string(static_cast<long long>(maximum)) + " (Units in MB)";
        text += "\n\tMin: " + std::to_string(static_cast<long long>(minimum)) + " (Units in MB)";
    } else if (found) {
        for (Core::CapabilityList::iterator it = found->ChildrenBegin(); it != found->ChildrenEnd(); ++it) {
            if (!*it) {
                continue;
            }
            Core::Capability& instance = **it;
            text += "\n\t";
            if (!instance.HasAttribute(name)) {
                continue;
            }
            std::string shown = standard(formatAttributeValue(name, instance.GetAttributeString(name), ""));
            // Host mode names keep their case; other values are lowered first, so "Disabled" also
            // matches the comparison below.
            if (attributeName != "ATTR_NAME_HOST_MODE") {
                shown = lowerCase(shown);
            }
            if (shown == "disabled") {
                shown = "disable";
            } else if (shown == "enabled") {
                shown = "enable";
            }
            text += shown;
            // The two marks are independent, and one value can carry both.
            if (instance.HasAttributeValue("ATTR_NAME_CURRENT_VALUE", "ATTR_VALUE_CURRENT_VALUE_TRUE")) {
                text += " (current value)";
            }
            if (instance.HasAttributeValue("ATTR_NAME_DEFAULT_VALUE", "ATTR_VALUE_DEFAULT_VALUE_TRUE")) {
                text += " (default value)";
            }
        }
    }
    // Still empty only if the class is missing or has no usable child, since a range or any
    // instance adds at least a line break.
    if (text.empty()) {
        text = " no options available";
    }
    return text + "\n";
}

// Returns the read share in every case, even after reporting an error, so the caller must look to
// the reporter to learn that the value was refused. Without a controller, or without a ratio class
// in the operation, the value is returned unchecked.
std::string validateCacheRatio(ErrorReporter& reporter, Common::shared_ptr<Core::Device> controller,
                               const std::string& value, bool read, std::int32_t line)
{
    // The reader let through decimal digits only; past the 32-bit range is too big.
    std::uint64_t digits = 0;
    readDecimal(value, digits);
    // Clamped while still 64 bits wide, so the cast cannot wrap and 100 - percent cannot overflow.
    // READCACHE=25 gives "25", WRITECACHE=25 gives "75".
    const std::int32_t percent = static_cast<std::int32_t>(std::min<std::uint64_t>(digits, INT32_MAX));
    // The controller setting is always the read share.
    const std::string result = int32Text(read ? percent : 100 - percent);
    const char* const keyword = read ? "READCACHE" : "WRITECACHE";
    const Common::string operationName("OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR");
    if (!controller) {
        return result;
    }
    if (controller->HasOperation(operationName)) {
        Common::shared_ptr<Core::Capability> ratio =
            argumentClass(controller, controller->GetOperation(operationName), "ATTR_NAME_CACHE_RATIO_READ_PERCENT");
        if (!ratio) {
            return result;
        }
        std::int32_t increment = readUInt16(ratio->GetAttributeString("ATTR_NAME_CACHE_RATIO_INCREMENT"));
        // A step of 0 would make the remainder below divide by zero, so 10 is used when the
        // controller states none.
        if (increment == 0) {
            increment = 10;
        }
        const std::int32_t maximum = readUInt16(ratio->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE"));
        const std::int32_t minimum = readUInt16(ratio->GetAttributeString("ATTR_NAME_MINIMUM_VALUE"));
        // The controller's bounds apply to the read share, so for a write they are mirrored and
        // swap places. Read bounds of 0 to 75 become write bounds of 25 to 100.
        const std::int32_t lower = read ? minimum : 100 - maximum;
        const std::int32_t upper = read ? maximum : 100 - minimum;
        // The tests use the number as the user wrote it, not the converted share, so the messages
        // speak in the user's terms. They are independent: with the write bounds 25 to 100 and a
        // step of 10, 15 fails both as a non-multiple and as too small.
        const bool notMultiple = percent % increment != 0;
        const bool tooBig = percent > upper;
        const bool tooSmall = percent < lower;
        if (notMultiple || tooBig || tooSmall) {
            std::string detail = ". Value \"" + value + "\" is not a valid " + (read ? "Read" : "Write") +
                                 " Cache setting. ";
            if (notMultiple) {
                detail += "Must be a multiple of " + int32Text(increment) + ". ";
            }
            if (tooBig) {
                detail += "Cannot exceed " + int32Text(upper) + ". ";
            }
            if (tooSmall) {
                detail += "Cannot be less than " + int32Text(lower) + ". ";
            }
            // The values offered: the multiples of the step within the bounds.
            const std::int32_t from = lower <= 0 ? 0 : (lower + increment - 1) / increment * increment;
            // The lower end rounds up and the upper end down. Bounds of 25 and 100 with step 10
            // give (25 + 9) / 10 * 10 = 30 and 100, and the zero guards keep a negative bound out
            // of the message.
            const std::int32_t to = upper < 0 ? 0 : upper / increment * increment;
            // A line of 0 or less means that no script line is known, and the position is left
            // out.
            if (line > 0) {
                detail += "Line " + int32Text(line) + ": ";
            }
            detail += std::string(read ? "ReadCache" : "WriteCache") + "= takes a multiple of " +
                      int32Text(increment) + " from " + int32Text(from) + " to " + int32Text(to) + ".";
            reporter.error(3000, common(detail));
        }
    } else if (controller->IsOperationUnavailable(operationName)) {
        // Error 3001 stands for a setting the controller cannot take at all, while 3000 above is
        // for a bad value. The reason is added here because the device lists the operation as
        // unavailable.
        const std::string reason = unavailableReasonValue(controller, standard(operationName));
        const std::string sentence = reasonSentence(reason);
        reporter.error(3001, common(". Command \"" + std::string(keyword) + "=" + value + "\" is not available." +
                                    (sentence.empty() ? reason : sentence)));
    } else {
        reporter.error(3001, common(". Command \"" + std::string(keyword) + ":" + value + "\" is not available."));
    }
    return result;
}

std::string mapSplitReadCacheSize(ErrorReporter& reporter, Common::shared_ptr<Core::Device>, const std::string& value)
{
    // Sizes are matched as exact text, so "064" is refused although it is the same number.
    if (value == "0") {
        return "ATTR_VALUE_KWTRAC_DISABLED";
    }
    if (value == "64") {
        return "ATTR_VALUE_KWTRAC_64MB";
    }
    if (value == "128") {
        return "ATTR_VALUE_KWTRAC_128MB";
    }
    if (value == "256") {
        return "ATTR_VALUE_KWTRAC_256MB";
    }
    // An empty answer goes together with this error, so the caller can recognise a refused size by
    // it.
    reporter.error(3000, common(". Value \"" + value + "\" is not a valid Read Cache setting. "));
    return std::string();
}
