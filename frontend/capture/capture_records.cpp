/*
 * Reads arrays, logical drives and initiators out of the device tree into strings and flags that
 * the text writer can print without querying the devices again. Constructing an Array starts the
 * descent: it reads its own attributes and drive lists, then builds a LogicalDrive for each child
 * of that type, which reads itself in the same way. Attribute text and drive addresses pass
 * through captureText() before they are stored, so the writers can put them straight into lines
 * and comments. The drive list functions return an empty list when given a null device.
 */
#include "frontend/capture/capture_records.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/setup/drive_lookup.h"
#include "text/numbers.h"

// Makes device text fit for one line of the capture. Control characters would break the line and a
// semicolon would start a comment, so each becomes a blank: "A;B" turns into "A B". Replacement is
// one for one, so the length stays the same.
std::string captureText(const std::string& deviceText)
{
    std::string text = deviceText;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for less
        // than 0x20. The cast keeps such bytes, as found in UTF-8 text, from being blanked.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == ';')
            text[i] = ' ';
    }
    // XML comment marks are blanked so that the text cannot open or close a comment in the XML
    // form. Since a mark contains no blank, a replacement can never form a new one, and searching
    // on from the same position is sure to end.
    for (const char* mark : {"<!--", "-->"}) {
        const std::string markText = mark;
        for (std::size_t at = text.find(markText); at != std::string::npos; at = text.find(markText, at))
            text.replace(at, markText.size(), markText.size(), ' ');
    }
    return text;
}

std::string capturedAttribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    // Starts empty, so an attribute that getAttribute() does not fill in comes back as an empty
    // string, which the text writer treats as not read.
    std::string value;
    getAttribute(device, name, value);
    return captureText(value);
}

std::string capturedDisplay(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    // The display form is for values shown to people or compared with words such as "OK", "Off"
    // and "True"; capturedAttribute() gives the form compared with ATTR_VALUE names.
    std::string value;
    getAttributeDisplay(device, name, value);
    return captureText(value);
}

std::string capturedPrivateAttribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    std::string value;
    getPrivateAttribute(device, name, value);
    return captureText(value);
}

namespace {

std::string attribute(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return capturedAttribute(device, name);
}

std::string display(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return capturedDisplay(device, name);
}

std::string unsignedText(unsigned long long value)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char number[24];
    std::snprintf(number, sizeof number, "%llu", value);
    return number;
}

// C strtol on a 32-bit long: out-of-range values stop at the limits.
int32_t readInt32(const std::string& value)
{
    // Parsing in the wider type lets the limits be tested before narrowing: "4294967296" gives
    // 2147483647, not 0. Text without a leading number, an empty string included, gives 0.
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

Core::AttributePair criterion(const char* name, const char* value)
{
    return Core::AttributePair(name, Core::AttributeValue(value));
}

// Adds one finished comment line, with its line end, for each drive in the association whose
// authentication status is FAIL. The caller's lead must begin with the comment sign, because
// Array::writeIni() prints the notes unchanged. A missing association adds nothing.
void appendUnauthenticated(const Common::shared_ptr<Core::Device>& array, const char* associationName,
                           const char* lead, std::vector<std::string>& notes)
{
    Common::shared_ptr<Core::DeviceAssociation> association = array->GetAssociation(associationName);
    if (!association)
        return;
    for (Core::DeviceList::iterator d = association->DevicesBegin(); d != association->DevicesEnd(); ++d) {
        if (*d && (*d)->GetAttributeString("ATTR_NAME_CARRIER_AUTHENTICATION_STATUS") ==
                      "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_FAIL")
            notes.push_back(std::string(lead) + captureText(driveAddress(*d)) +
                            " could not be authenticated as a genuine ZX hard drive.\n");
    }
}

} // namespace

// ---------------------------------------------------------------- LogicalDrive

LogicalDrive::LogicalDrive(Common::shared_ptr<Core::Device> drive)
    : device(drive), stripeSizeUnreadable(false), rapidParityInitialization(false)
{
    // Uses the device member, which the initializer list has set by this point.
    read();
}

LogicalDrive::~LogicalDrive() {}

bool LogicalDrive::isCaching() const { return type == "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE"; }

// Refreshes the fields from the device. The lists and optional texts are cleared before they are
// filled, so a second read neither doubles entries nor keeps old ones.
void LogicalDrive::read()
{
    // Blocks are half a kilobyte, as in freeSpaceKilobytes(), so shifting by 11 divides by 2048
    // and gives whole megabytes. For example, 4096 blocks give 2, and 4095 give 1.
    const unsigned long long usable = static_cast<unsigned long long>(toInt64(attribute(device, "ATTR_NAME_USEABLE_BLOCKS").c_str()));
    size = unsignedText(usable >> 11);
    sizeBlocks = unsignedText(usable);

    rapidParityInitialization = attribute(device, "ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_RPI_IN_PROGRESS";

    type = attribute(device, "ATTR_NAME_LOGICAL_DRIVE_TYPE");
    primaryLun = attribute(device, "ATTR_NAME_PRIMARY_LUN");
    hidden = attribute(device, "ATTR_NAME_IS_VOLUME_HIDDEN");
    sectors = attribute(device, "ATTR_NAME_SECTORS");
    accelerator = attribute(device, "ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR");
    encryption = display(device, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION");

    const std::string stripeText = attribute(device, "ATTR_NAME_STRIPE_SIZE");
    // Halving turns blocks into kilobytes, so "512" is stored as "256". The original text is kept
    // because the number alone cannot tell a reported zero from a missing value.
    const int32_t stripeBlocks = readInt32(stripeText);
    stripeSize = unsignedText(static_cast<unsigned long long>(static_cast<long long>(stripeBlocks >> 1)));
    stripeSizeUnreadable = false;
    // Texts of "0" and "1" both end up here, as 1 shifted right is 0, and so does text that is not
    // a number. All of these set the flag; an empty text leaves it false. Either way the cleared
    // size makes line() write a comment.
    if (stripeSize == "0") {
        // No strip size a script may carry: the keyword becomes a comment,
        // as for the other values not read. One the controller reported is
        // an error of its own; none at all is the failed read's.
        stripeSizeUnreadable = !stripeText.empty();
        stripeSize.clear();
    }

    // Stays empty if no controller is found. The writer then has no fallback for an empty
    // accelerator and leaves out the Caching line.
    cacheBoardPresent.clear();
    if (device) {
        // The cache board flag is an attribute of the controller, not of the drive, so the
        // controller has to be found first, starting from this drive.
        Core::DeviceFinder finder(device);
        finder.AddAttribute(criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
        Common::shared_ptr<Core::Device> controller = finder.Find(1);
        if (controller)
            cacheBoardPresent = display(controller, "ATTR_NAME_CACHE_BOARD_PRESENT");
    }

    arrayAccelerator = display(device, "ATTR_NAME_ARRAY_ACCELERATOR");
    raid = raidLevelNumber(attribute(device, "ATTR_NAME_RAID"));
    number = plusOneText(attribute(device, "ATTR_NAME_DRIVE_NUMBER"));
    parityGroupCount = attribute(device, "ATTR_NAME_PARITY_GROUP_COUNT");
    volumeUniqueId = attribute(device, "ATTR_NAME_VOLUME_UNIQUE_IDENTIFIER");

    initiatorsWithAccess.clear();
    if (!device)
        return;
    Common::shared_ptr<Core::DeviceAssociation> access = device->GetAssociation("ASSOCIATION_INITIATOR_WITH_ACCESS");
    if (access) {
        for (Core::DeviceList::iterator d = access->DevicesBegin(); d != access->DevicesEnd(); ++d)
            if (*d)
                initiatorsWithAccess.push_back(attribute(*d, "ATTR_NAME_INITIATOR_ID"));
    }

    // Cleared ahead of the early returns below, so each of them means that there is no preferred
    // path to write. A path is recorded only when the device two levels up, the array's parent,
    // reports the explicit submode.
    preferredPath.clear();
    Common::shared_ptr<Core::DeviceAssociation> path = device->GetAssociation("ASSOCIATION_PREFERRED_PATH");
    if (!path || !device->HasParent())
        return;
    Common::shared_ptr<Core::Device> array = device->GetParent();
    if (!array || !array->HasParent())
        return;
    Common::shared_ptr<Core::Device> holder = array->GetParent();
    if (!holder || attribute(holder, "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE") !=
                       "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT")
        return;
    // Devices without a slot are skipped, and the separator goes in only once a slot has been
    // written, so none leads or trails. The semicolon is added after the attribute text was
    // cleaned; passing the joined text through captureText() would blank it.
    std::string slots;
    for (Core::DeviceList::iterator d = path->DevicesBegin(); d != path->DevicesEnd(); ++d) {
        if (!*d || !(*d)->HasAttribute("ATTR_NAME_IO_SLOT"))
            continue;
        if (!slots.empty())
            slots += ";";
        slots += plusOneText(attribute(*d, "ATTR_NAME_IO_SLOT"));
    }
    preferredPath = slots;
}

// ----------------------------------------------------------------------- Array

Array::Array(Common::shared_ptr<Core::Device> array) : device(array) { read(); }

Array::~Array() {}

bool Array::isCaching() const { return arrayType == "ATTR_VALUE_ARRAY_TYPE_CACHE"; }

// Two blocks make a kilobyte, and an odd block is dropped: "2049" gives 1024.
long long Array::freeSpaceKilobytes() const
{
    // A full 64-bit count: an array with 1 TiB or more free keeps its figure.
    return static_cast<long long>(toInt64(freeBlocks.c_str()) / 2);
}

void Array::read()
{
    // Taken as display text because writeIni() compares it with "OK" and prints it.
    status = display(device, "ATTR_NAME_STATUS");
    label = attribute(device, "ATTR_NAME_ARRAY_LABEL");
    freeBlocks = attribute(device, "ATTR_NAME_FREE_BLOCKS");
    arrayType = attribute(device, "ATTR_NAME_ARRAY_TYPE");
    spareRebuildMode = attribute(device, "ATTR_NAME_SPARE_REBUILD_MODE");
    accelerationMode = attribute(device, "ATTR_NAME_ACCELERATION_MODE");
    // The interface is read twice, as display text for the comment line and as the short word that
    // writeIni() compares with "SATASSD" and "SASSSD".
    driveTypeText = firstDriveInterface(device, "ASSOCIATION_DATA_DRIVE", true);
    driveTypeWord = firstDriveInterface(device, "ASSOCIATION_DATA_DRIVE", false);
    // Both lists come from the same association in the same order, so the annotated comment line
    // matches the Drive line entry for entry.
    dataDrives = associatedDriveAddresses(device, "ASSOCIATION_DATA_DRIVE", false, false);
    dataDrivesWithNotes = associatedDriveAddresses(device, "ASSOCIATION_DATA_DRIVE", true, false);
    spareDrives = associatedDriveAddresses(device, "ASSOCIATION_SPARE_DRIVE", false, false);
    authenticationNotes = unauthenticatedDriveNotes(device);
    // Emptied before the null test, so reading again without a device leaves no old logical drives
    // behind.
    logicalDrives.clear();
    if (!device)
        return;
    // Children of other types are passed over. The array owns the new objects, and they keep the
    // order of the children, which is also the order in which they are written.
    for (Core::DeviceList::iterator c = device->ChildrenBegin(); c != device->ChildrenEnd(); ++c)
        if (*c && (*c)->GetAttributeString("ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_LOGICAL_DRIVE")
            logicalDrives.push_back(std::unique_ptr<LogicalDrive>(new LogicalDrive(*c)));
}

// ------------------------------------------------------------------- Initiator

Initiator::Initiator(Common::shared_ptr<Core::Device> device) { read(device); }

Initiator::~Initiator() {}

// Keeps the three texts but not the device. An empty connection name makes the text writer skip
// the initiator.
void Initiator::read(Common::shared_ptr<Core::Device> device)
{
    connectionName = attribute(device, "ATTR_NAME_CONNECTION_NAME");
    hostMode = attribute(device, "ATTR_NAME_HOST_MODE");
    wwid = attribute(device, "ATTR_NAME_INITIATOR_ID");
}

// ------------------------------------------------------------- drive addresses

std::vector<std::string> associatedDriveAddresses(Common::shared_ptr<Core::Device> device,
                                                  const Common::string& associationName, bool withNotes,
                                                  bool withInterface)
{
    // The flags choose the form of each entry: the bare address, the address with size and
    // interface in parentheses, or the address with an interface word. If both flags are set,
    // withNotes wins.
    std::vector<std::string> addresses;
    if (!device)
        return addresses;
    Common::shared_ptr<Core::DeviceAssociation> association = device->GetAssociation(associationName);
    if (!association)
        return addresses;
    for (Core::DeviceList::iterator d = association->DevicesBegin(); d != association->DevicesEnd(); ++d) {
        if (!*d)
            continue;
        std::string address = captureText(driveAddress(*d));
        if (withNotes) {
            address += " (" + captureText(driveSizeAndInterface(*d)) + ")";
            // This remark goes into the annotated form only, so the list used for the Drive line
            // stays free of it.
            if (attribute(*d, "ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE")
                address += " Predictive Fail State";
        } else if (withInterface) {
            // The semicolon is added after the address was cleaned, so it remains as the
            // separator. A drive without an interface value keeps its bare address, with no
            // trailing semicolon.
            const std::string interfaceValue = attribute(*d, "ATTR_NAME_INTERFACE");
            if (!interfaceValue.empty())
                address += ";" + interfaceWord(interfaceValue);
        }
        addresses.push_back(address);
    }
    return addresses;
}

std::vector<std::string> unassignedDriveAddresses(Common::shared_ptr<Core::Device> controller)
{
    std::vector<std::string> addresses;
    if (!controller)
        return addresses;
    // Searches from the controller with two criteria, physical drive and unassigned, rather than
    // going through an association as the array lists do.
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    finder.AddAttribute(criterion("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED"));
    Core::DeviceList drives;
    finder.FindAll(drives, 2);
    for (Core::DeviceList::iterator d = drives.begin(); d != drives.end(); ++d)
        addresses.push_back(captureText(driveAddress(*d)));
    return addresses;
}

std::vector<std::string> dedicatedSpareAddresses(Common::shared_ptr<Core::Device> controller,
                                                 const std::string& label)
{
    // Collects the spares dedicated to arrays other than the one with the given label. Entries are
    // not compared with each other, so a drive that is a spare of two such arrays is listed twice.
    std::vector<std::string> addresses;
    if (!controller)
        return addresses;
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(criterion("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY"));
    Core::DeviceList arrays;
    finder.FindAll(arrays, 2);
    for (Core::DeviceList::iterator a = arrays.begin(); a != arrays.end(); ++a) {
        // The array's label has been through captureText() here, so the label passed in must be in
        // the same cleaned form, as Array::label is, to match.
        if (attribute(*a, "ATTR_NAME_SPARE_REBUILD_MODE") != "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED" ||
            attribute(*a, "ATTR_NAME_ARRAY_LABEL") == label)
            continue;
        const std::vector<std::string> spares = associatedDriveAddresses(*a, "ASSOCIATION_SPARE_DRIVE", false, false);
        addresses.insert(addresses.end(), spares.begin(), spares.end());
    }
    return addresses;
}

std::vector<std::string> unauthenticatedDriveNotes(Common::shared_ptr<Core::Device> array)
{
    std::vector<std::string> notes;
    if (!array)
        return notes;
    // Data drives come before spares, which fixes the order of the notes in the capture.
    appendUnauthenticated(array, "ASSOCIATION_DATA_DRIVE", "; The data hard drive located at: ", notes);
    appendUnauthenticated(array, "ASSOCIATION_SPARE_DRIVE", "; The spare hard drive located at: ", notes);
    return notes;
}

// Returns the interface of the first drive that yields one, so an array of mixed drives is
// described by the earliest such drive. The flag selects the display text or the word from
// interfaceWord().
std::string firstDriveInterface(Common::shared_ptr<Core::Device> device, const Common::string& associationName,
                                bool display)
{
    if (!device)
        return std::string();
    Common::shared_ptr<Core::DeviceAssociation> association = device->GetAssociation(associationName);
    if (!association)
        return std::string();
    for (Core::DeviceList::iterator d = association->DevicesBegin(); d != association->DevicesEnd(); ++d) {
        if (!*d || !(*d)->HasAttribute("ATTR_NAME_INTERFACE"))
            continue;
        std::string result;
        if (display)
            result = capturedDisplay(*d, "ATTR_NAME_INTERFACE");
        else
            result = interfaceWord(attribute(*d, "ATTR_NAME_INTERFACE"));
        // An empty result moves on to the next drive instead of ending the search; an empty string
        // is returned only when no drive gives a value.
        if (!result.empty())
            return result;
    }
    return std::string();
}
