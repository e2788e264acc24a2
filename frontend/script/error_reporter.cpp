/*
 * Collects errors and warnings in the order reported and writes them as text when the reporter is
 * destroyed. Both kinds pass through record, which looks up the fixed message and copies the
 * controller context in force at that moment. Since nothing is written earlier,
 * appendToErrorsSince can still extend the details of stored errors. At the end writeFile turns
 * each entry into text with formatEntry and falls back to standard error if the file cannot be
 * written in full. The message and reason tables are shared by all reporters, while entries, flags
 * and context belong to one.
 */
#include "frontend/script/error_reporter.h"

#include <string>

namespace {

// The text is joined straight to the detail in the output, so a message that needs a space before
// its detail must carry it, as 3021 does at its end.
struct MessageRow {
    int code;
    const char* text;
};

// The error file's vocabulary: every code with its fixed message.
const MessageRow messageRows[] = {
    {2053, "Too many coinciding expansion,migration, or extension operations"},
    {2064, "Controller does not support SSP"},
    {2817, "Invalid Action"},
    {2818, "Invalid Method"},
    {2819, "Invalid Controller"},
    {2821, "No controllers detected"},
    {2823, "Invalid Rebuild Priority"},
    {2824, "Invalid Expand Priority"},
    {2825, "Invalid Array"},
    {2826, "Array not specified"},
    {2827, "New Array ID does not match the next available Array ID"},
    {2828, "New Array ID already exists"},
    {2829, "Cannot create Array"},
    {2830, "Cannot expand Array"},
    {2831, "Cannot change Array Spare"},
    {2832, "Invalid Physical Drive"},
    {2833, "Invalid Spare"},
    {2834, "Invalid Logical Drive"},
    {2836, "New Logical Drive ID does not match the next available Logical Drive ID. If you are trying to replicate a configuration that has non-consecutive logical drive numbers, then you must change the scriptfile so that the logical drive numbers are consecutive."},
    {2837, "New Logical Drive ID already exists"},
    {2838, "Cannot create Logical Drive"},
    {2839, "Cannot migrate Logical Drive Raid"},
    {2841, "Cannot extend Logical Drive"},
    {2842, "Invalid Raid"},
    {2843, "Invalid Size"},
    {2844, "Invalid Strip Size"},
    {2849, "Invalid ClearConfigurationWithDataLoss parameter"},
    {2850, "Controller does not support Chassis Name"},
    {2851, "Invalid Chassis Name"},
    {2852, "Invalid SSP State"},
    {2853, "Cannot change SSP settings"},
    {2854, "Invalid SSP Adapter Id"},
    {2857, "Invalid Surface Scan Delay"},
    {2861, "Controller does not support redundancy settings"},
    {2864, "Invalid Preferred Path Mode"},
    {2865, "Invalid Preferred Path"},
    {2866, "Failure opening capture file"},
    {2867, "Failure opening input file"},
    {2868, "Failure opening error file"},
    {2877, "There are no suitable spares available"},
    {2880, "Invalid Physical Disk Type Specified"},
    {2882, "Invalid MNP Delay"},
    {2883, "Invalid Caching Logical Drive"},
    {2884, "Invalid Caching Array"},
    {2885, "Cannot create Caching Logical Drive"},
    {2886, "Cannot create Caching Array"},
    {2887, "Unable to modify the Caching Volume"},
    {2888, "Unable to modify Caching Arrays"},
    {2889, "The requested Array modification is invalid"},
    {3000, "Invalid Option"},
    {3001, "Invalid Command"},
    {3002, "Command Failed"},
    {3004, "Invalid Sector Size"},
    {3005, "Cannot delete Array"},
    {3006, "Invalid Number of Parity Groups"},
    {3007, "Chassis name is too long"},
    {3008, "Chassis name is already in use"},
    {3009, "Auto Configure failed"},
    {3010, "Cannot extend logical drive, not enough free space for the requested size"},
    {3011, "Cannot extend logical drive, requested size is too small"},
    {3012, "Cannot specify more than one volume size parameter"},
    {3013, "Cannot shrink Array"},
    {3014, "Cannot move Array"},
    {3016, "Spare drives cannot be specified by a count in Reconfigure mode"},
    {3017, "Disk drives cannot be specified by a count in Reconfigure mode"},
    {3018, "Invalid number of physical disks"},
    {3019, "Cannot create Array - no physical disks specified"},
    {3020, "SSP must be enabled in order to perform this operation."},
    {3021, "Invalid connection name. "},
    {3022, "The connectionname cannot be removed when the hostmode has a non-default value."},
    {3023, "Invalid Host Mode"},
    {3024, "Invalid Adapter ID"},
    {3025, "This controller does not have host mode modification capability"},
    {3026, "You need to have administrator rights to continue."},
    {3027, "Another instance of ZRN is already running (possibly a service). Please terminate the ZRN application before running the ZRN scripting. "},
    {3028, "Invalid Drive Cache setting. Valid options are ENABLE and DISABLE."},
    {3029, "Invalid or out of order Command."},
    {3030, "Invalid or missing Array for Reconfigure"},
    {3031, "Invalid or missing Filename for Firmware Update"},
    {3032, "Firmware Update Failed"},
    {3033, "This controller has been configured with a more recent version of software.\nTo prevent data loss, configuration changes to this controller are not allowed.\nPlease upgrade to the latest version to be able to continue to configure this controller."},
    {3034, "Operations on this Array are temporarily unavailable while the Array is transforming."},
    {3035, "Invalid value for No Battery Write Cache"},
    {3036, "Cannot delete Logical Drive"},
    {3037, "The SPLIT keyword only accepts TRUE as an argument"},
    {3038, "The SplitMirror command is not valid for the specified Array "},
    {3039, "Invalid JOIN argument"},
    {3040, "Invalid JOIN target"},
    {3041, "The JOIN operation failed"},
    {3042, "There are no valid arrays to JOIN to "},
    {3043, "There new logical drive number is invalid"},
    {3044, "The RENUMBER command failed"},
    {3045, "The RENUMBER command is not availalbe for this volume"},
    {3046, "This command is only available when running offline"},
    {3047, "Caching Volume parameters are not valid for a data Volume"},
    {3048, "Invalid Spare Mode"},
    {3049, "Encryption Login Failed"},
    {3050, "Encryption Login command is not available"},
    {3051, "Encryption commands are not available"},
    {3052, "The Zeroize command failed"},
    {3053, "The Firmware Lock/Unlock failed"},
    {3054, "Unable to change the Key Manager Mode"},
    {3055, "Unable to set the Key Encrypting Key"},
    {3056, "Unable to set the boot password"},
    {3057, "Unable to set the boot password state"},
    {3058, "The controller does not support Encryption"},
    {3059, "Controller Encryption is disabled"},
    {3060, "Login required for this Encryption command"},
    {3061, "Plaintext volumes are not allowed"},
    {3062, "Rekey of the encrypted volume failed"},
    {3063, "Plaintext to Ciphertext conversion of the volume failed"},
    {3064, "Instant Secure Erase failed"},
    {3065, "Error changing the Controller Encryption Mode"},
    {3067, "Unable to set the password"},
    {3068, "Unable to set the Recovery question/answer"},
    {3100, "SSD Ardent is not supported"},
    {3101, "The SSD Ardent command failed"},
    {3102, "Unable to lock the controller. Make sure other instances of ZXZRN, ZXKLCLI, or ZXZRNSCRIPTING are not configuring this controller"},
    {3103, "The password supplied is invalid"},
    {3104, "The Master Key name supplied is invalid"},
    {3105, "Unable to auto create the RAID0 Array"},
    {4001, "Clear configuration command warning - configuration is already cleared"},
    {4002, "Chassis name is already set to this value"},
    {4003, "One or more controller commands were skipped because the controller is not configured"},
    {4004, "Using Repeat function"},
    {4005, "The system must be rebooted for the firmware flash to complete."},
    {4006, "Unable to set the Cache Module for this volume. The Cache Module may be missing or have a bad status, or the controller may not support a cache"},
    {4007, "The controller does not have a battery attached"},
    {4008, "The controller battery status is Failed"},
    {4009, "This parameter cannot be modified"},
    {4010, "Rapid Parity Initialization is not available"},
    {4011, "The command is not available when MODE=CONFIG"},
    {4012, "The command is not available when MODE=RECONFIG"},
    {4013, "SSD Over Provisioning Optimization is not supported"},
    // What a run left undone once the controller refused a write.
    {4014, "Not applied because of the failed write above"},
    // This platform's own: the emulated machine the run stands on.
    {9001, "The emulated machine cannot be used"},
};

// The texts open with a full stop and a space because formatEntry puts nothing between message and
// detail: error 2838 with the transforming reason as its detail reads "Cannot create Logical
// Drive. The array is transforming."
struct ReasonRow {
    const char* reason;
    const char* text;
};

// Rows are found by their full name, so their order has no effect. A value without a row still
// gets a text, which reasonText makes out of the name itself.
const ReasonRow reasonRows[] = {
    {"ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO", ". You cannot extend or migrate logical drives on this controller because the controller does not contain a battery backed cache. Without a battery backed cache, a loss of power or other interruption during extension or migration would cause data loss. "},
    {"ATTR_VALUE_UNAVAILABLE_REASON_ASSIGNABLE_SPARES_NOT_AVAILABLE", ". There are no disks available to assign as spares, or no disks of the appropriate type or size."},
    {"ATTR_VALUE_UNAVAILABLE_REASON_UNASSIGNED_DRIVES_FOR_CREATION_NOT_AVAILABLE", ". There are no disks available to assign to this array."},
    {"ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED", ". The Array Controller is not configured."},
    {"ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE", ". The Array has one or more Logical Drives Parity Initializing."},
    {"ATTR_VALUE_UNAVAILABLE_REASON_SPACE_FOR_CREATION_NOT_AVAILABLE", ". There is no space available on the array."},
    {"ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING", ". The array is transforming."},
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_VOLUME_COUNT_TOO_BIG", ". The maximum volume count for this controller has been reached."},
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD", ". The password supplied is invalid."},
    // A logical drive the controller holds although a later write of its
    // creation was refused.
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_CACHE_SETTING_NOT_WRITTEN", ". The logical drive was created, but the controller refused its cache setting"},
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_DISK_SIGNATURE_NOT_WRITTEN", ". The logical drive was created, but the controller refused the disk signature of its boot record"},
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_DEFAULT_SETTINGS_NOT_WRITTEN", ". The logical drive was created, but the controller refused a write of the default controller settings that follow its first logical drive"},
    // Too many drives for one array: said as such, not as the value's name.
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_EXCEEDED_MAXIMUM_PHYSICAL_DRIVES_PER_ARRAY", ". The array would hold more drives than the controller allows in one array."},
    // An erase made although the drive it hid from the host stays hidden.
    {"ATTR_VALUE_OPERATION_FAILURE_REASON_ERASED_DRIVE_LEFT_HIDDEN", ". The data of the logical drive was erased, but the controller refused to show the drive to the host again"},
};

// Process-wide and built once: a run makes reporters often (every script
// read has one), and the tables never change.
const std::map<std::string, std::string>& reasonTable() {
    // The lambda runs on the first call only; threads that arrive meanwhile wait until the table
    // is complete, as C++11 requires for a local static.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> rows;
        for (const ReasonRow& row : reasonRows) {
            // Assigning through the index means a reason listed twice would keep the text of its
            // last row.
            rows[row.reason] = row.text;
        }
        return rows;
    }();
    return table;
}

// Built on first use like the reason table, but keyed by number and holding Common::string, the
// type messageFor returns.
const std::map<int, Common::string>& messageTable() {
    static const std::map<int, Common::string> table = [] {
        std::map<int, Common::string> rows;
        for (const MessageRow& row : messageRows) {
            rows[row.code] = row.text;
        }
        return rows;
    }();
    return table;
}

// prefixLength excludes the terminating NUL. The length is tested first, so a text shorter than
// the prefix is turned down before substr is called.
bool startsWith(const Common::string& text, const char* prefix, std::size_t prefixLength) {
    return text.length() >= prefixLength && text.substr(0, prefixLength) == prefix;
}

}  // namespace

// Only notes the file name. The file is not opened until writeFile runs, so a name that cannot be
// opened goes unnoticed until then.
ErrorReporter::ErrorReporter(const Common::string& fileName)
    : hasErrors(false), hasWarnings(false), lastErrorCode(0), m_fileName(fileName) {}

// The only place here that starts the output, so the reporter must be destroyed for its entries to
// appear; a process that ends without running this destructor writes none of them.
ErrorReporter::~ErrorReporter() {
    writeFile();
}

Common::string ErrorReporter::messageFor(int code) {
    // An unknown code has the empty message.
    const auto found = messageTable().find(code);
    // Both calls return the same static map, which is what makes the iterator comparison valid.
    return found != messageTable().end() ? found->second : Common::string();
}

// Message and context are copied into the entry, so a later setControllerContext changes only the
// entries recorded after it.
void ErrorReporter::record(bool isError, int code, const Common::string& detail) {
    m_entries.push_back(ErrorEntry{isError, code, messageFor(code), detail, m_context});
}

// lastErrorCode holds the code of the latest error; a warning that follows leaves it alone.
void ErrorReporter::error(int code, const Common::string& detail) {
    record(true, code, detail);
    hasErrors = true;
    lastErrorCode = code;
}

// Sets its own flag and not hasErrors, so a caller can tell a run with warnings only from one that
// failed. Either flag is enough for writeFile to produce output.
void ErrorReporter::warning(int code, const Common::string& detail) {
    record(false, code, detail);
    hasWarnings = true;
}

void ErrorReporter::warningAtLine(int code, int line, const Common::string& detail) {
    const std::string prefix = " Line = " + std::to_string(line);
    warning(code, Common::string(prefix.c_str()) + detail);
}

// Adds a sentence to errors already recorded. first is an index into the entries, normally their
// count noted before some step, so that only errors from that step onward are extended. An index
// at or past the end changes nothing.
void ErrorReporter::appendToErrorsSince(std::size_t first, const Common::string& sentence) {
    for (std::size_t at = first; at < m_entries.size(); ++at) {
        ErrorEntry& entry = m_entries[at];
        // Warnings recorded in the same stretch keep their detail as it was.
        if (!entry.isError) {
            continue;
        }
        const std::size_t length = entry.detail.length();
        // The length test guards the index: an empty detail has no last character, and length - 1
        // would wrap around.
        const bool stopped = length != 0 && entry.detail.c_str()[length - 1] == '.';
        // Ends the previous sentence just once: "disk 3." gains " " and the sentence, while "disk
        // 3" gains ". " first. An empty detail also gets ". ", which then closes the message in
        // front of it.
        entry.detail += Common::string(stopped ? " " : ". ") + sentence;
    }
}

// Sets the suffix for entries recorded from now on, until the next call. An empty id clears it,
// even when a model is given.
void ErrorReporter::setControllerContext(const Common::string& id, const Common::string& model) {
    m_controllerId = id;
    m_controllerModel = model;
    if (id.empty()) {
        m_context = "";
    } else {
        // Model "A1" with id "Slot 2" gives a tab and then "Controller ZX A1, Slot 2". The tab
        // divides it from the detail, since formatEntry adds no separator.
        m_context = Common::string("\tController ZX ") + model + ", " + id;
    }
}

// Turns a reason value into text for a detail. A value in the table gets its fixed sentence; for
// another, a known prefix is cut off and underscores become spaces, so a new reason still shows
// something readable.
Common::string ErrorReporter::reasonText(const Common::string& reason) {
    const auto found = reasonTable().find(reason.c_str());
    if (found != reasonTable().end()) {
        return found->second.c_str();
    }
    static const char unavailable[] = "ATTR_VALUE_UNAVAILABLE_REASON";
    static const char failure[] = "ATTR_VALUE_OPERATION_FAILURE_REASON";
    std::string rest = reason.c_str();
    // sizeof counts the terminating NUL of the array, hence the - 1. The underscore after the
    // prefix is not part of it and stays in rest.
    if (startsWith(reason, unavailable, sizeof(unavailable) - 1)) {
        rest.erase(0, sizeof(unavailable) - 1);
    } else if (startsWith(reason, failure, sizeof(failure) - 1)) {
        rest.erase(0, sizeof(failure) - 1);
    }
    for (char& c : rest) {
        if (c == '_') {
            c = ' ';
        }
    }
    // A remainder of "_DRIVE_BUSY" has become " DRIVE BUSY" and gets one more space here. An empty
    // reason yields a single space.
    return Common::string((" " + rest).c_str());
}

// Builds one entry's text, for example "ERROR: (2842) Invalid Raid" followed by detail, context
// and a line end. An entry can span several lines, because message 3033 contains line ends of its
// own.
Common::string ErrorReporter::formatEntry(const ErrorEntry& entry) {
    // Grows with its parts, so a long detail is never cut or overrun.
    std::string line = entry.isError ? "ERROR" : "Warning";
    line += ": (" + std::to_string(entry.code) + ") ";
    line += entry.message.c_str();
    // Appending through c_str stops at the first NUL, so a detail must hold none if it is to
    // appear whole.
    line += entry.detail.c_str();
    line += entry.context.c_str();
    line += "\n";
    return Common::string(line.c_str(), line.size());
}

void ErrorReporter::writeFile() const {
    // With nothing to report the file is not touched at all: none is created, and one already
    // there keeps its content.
    if (!hasErrors && !hasWarnings) {
        return;
    }
    // Mode "w" empties an existing file, so it ends up holding this reporter's entries alone.
    std::FILE* file = std::fopen(m_fileName.c_str(), "w");
    if (file != nullptr) {
        bool written = true;
        for (const ErrorEntry& entry : m_entries) {
            const Common::string line = formatEntry(entry);
            // A short count means the write failed. The loop stops, but control still reaches the
            // flush and the close, so the handle is released.
            if (std::fwrite(line.c_str(), 1, line.length(), file) != line.length()) {
                written = false;
                break;
            }
        }
        // A full disk shows only when the buffer goes out, at the flush or the close.
        if (std::fflush(file) != 0) {
            written = false;
        }
        // The close is made even after a failed write or flush, and its own failure counts too,
        // since written must stay true through all three.
        if (std::fclose(file) != 0) {
            written = false;
        }
        // Returning only on full success sends both a failed open and a failed write to the
        // fallback below.
        if (written) {
            return;
        }
    }
    // An error file that cannot be opened or written in full: the entries
    // are not lost but go to standard error.
    for (const ErrorEntry& entry : m_entries) {
        // The fallback starts again from the first entry, so entries that did reach the file
        // before the failure appear in both places.
        const Common::string line = formatEntry(entry);
        std::fwrite(line.c_str(), 1, line.length(), stderr);
    }
    std::fflush(stderr);
}
