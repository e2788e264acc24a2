/*
 * Carries one capture from opening the output file to putting the finished file in place. The
 * constructor opens the file, buildControllerList() reads the device tree and has captureFrom()
 * build the sorted controller list, writeIni() or writeXml() prints that list, and close()
 * completes the file. The steps share m_file and m_failed: without an open file they do nothing,
 * and after a failure the writers stay silent. A full setup writes to a partial file that close()
 * moves over the old capture, while other runs append to the named file. An object destroyed
 * without close() discards its partial file.
 */
#include "frontend/capture/config_capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <map>
#include <set>
#include <utility>

#include "common/file_stream.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/program.h"
#include "frontend/setup/controller_restriction.h"
#include "frontend/setup/library_setup.h"
#include "frontend/version.h"

std::string versionText()
{
    return ZRN_VERSION_TEXT;
}

std::string captureDateText()
{
    // ctime returns a pointer to storage that later time calls may overwrite, so the text is
    // copied at once. It stays empty if ctime gives null.
    char text[200] = "";
    const std::time_t now = std::time(nullptr);
    const char* formatted = std::ctime(&now);
    if (formatted != nullptr)
        std::snprintf(text, sizeof text, "%s", formatted);
    std::string date = text;
    // ctime ends its text with a line end, which would break the header comment in two. The test
    // keeps an empty date from computing a position of length minus one.
    if (!date.empty())
        date.erase(date.length() - 1);
    return date;
}

// Compares the last four characters without regard to case. "a.xml" passes; ".xml" alone is only
// four characters long and does not count as an XML name.
bool ConfigCapture::isXmlName(const Common::string& fileName)
{
    const std::size_t length = fileName.length();
    if (length <= 4)
        return false;
    std::string suffix(fileName.c_str() + length - 4, 4);
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast to unsigned char first.
    for (char& c : suffix)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return suffix == ".XML";
}

namespace {

// A capture file that exists must take a write: a read-only file is refused
// before anything is discovered, as it would be if the capture were written
// in place.
bool takesWrite(const std::filesystem::path& path)
{
    // With an error code the test does not throw; a path whose existence cannot be determined is
    // treated as not there.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return true;  // not there: the partial file shows whether the folder takes one
    // "r+b" asks for write access without creating or emptying the file, so the test leaves the
    // old capture as it was. Opening with "w" would erase it here.
    std::FILE* existing = std::fopen(path.string().c_str(), "r+b");
    if (existing == nullptr)
        return false;
    std::fclose(existing);
    return true;
}

// The file a capture run moves its partial file onto: the named file, or
// the file a link names, so the link stays. Empty when the name is a device,
// a pipe or a folder: those are opened in place.
std::filesystem::path replacedFile(const Common::string& fileName)
{
    std::error_code error;
    std::filesystem::path path(fileName.c_str());
    // status() follows links, so a link to a regular file passes this test and a link to a device
    // does not. A name that does not exist yet passes too and is returned as given.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::filesystem::path();
    // symlink_status() looks at the link itself. Moving a file onto the link's name would replace
    // the link, so the path it leads to is used; weakly_canonical also accepts a target that does
    // not exist yet. If it cannot be resolved, the given name is kept.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
        if (!error)
            path = target;
    }
    return path;
}

} // namespace

ConfigCapture::ConfigCapture(Common::string fileName, bool fullSetup, bool internalOnly, bool externalOnly,
                             ErrorReporter& reporter)
    : m_fileName(fileName), m_xml(false), m_file(nullptr), m_failed(false), m_fullSetup(fullSetup),
      m_internalOnly(internalOnly), m_externalOnly(externalOnly), m_reporter(reporter)
{
    if (fullSetup) {
        // Written beside the capture file and moved over it once complete, so
        // a capture that fails or finds nothing leaves the last one whole.
        const std::filesystem::path replaced = replacedFile(m_fileName);
        if (replaced.empty()) {
            // Opened in place with no partial name set, so close() has nothing to move and the
            // destructor nothing to remove.
            m_file = std::fopen(m_fileName.c_str(), "w");
        } else if (takesWrite(replaced)) {
            // "capture.ini" is written as "capture.ini.tmp" in the same folder. If takesWrite()
            // refuses, both names stay empty and m_file stays null, which the check below reports.
            m_replacedName = replaced.string().c_str();
            m_partialName = m_replacedName + ".tmp";
            m_file = std::fopen(m_partialName.c_str(), "w");
        }
    } else {
        m_file = std::fopen(m_fileName.c_str(), "a");
    }
    // Decided from the name the user gave: the partial name ends in ".tmp" and would not match.
    m_xml = isXmlName(m_fileName);
    if (m_file == nullptr) {
        m_reporter.error(2866, Common::string(", File name: ") + m_fileName);
        m_failed = true;
    }
}

ConfigCapture::~ConfigCapture()
{
    // A capture never closed is not complete: its partial file goes.
    if (m_file != nullptr) {
        std::fclose(m_file);
        if (!m_partialName.empty())
            std::remove(m_partialName.c_str());
    }
}

// Completes the file and reports whether all of it was written; a later call only repeats the
// outcome from m_failed. The decision to replace rests on the stream alone, not on m_failed, so
// after a full setup that found no controllers the object has to be destroyed without calling this
// if the old capture is to stay.
bool ConfigCapture::close()
{
    if (m_file == nullptr)
        return !m_failed;
    // Every failed write leaves the stream's error indicator set; the flush
    // and the close show what the buffer still held.
    bool written = std::ferror(m_file) == 0;
    if (std::fflush(m_file) != 0)
        written = false;
    // The new file must be on the disk before it takes the old one's name.
    if (written && !m_partialName.empty() && !Common::syncToDisk(m_file))
        written = false;
    if (std::fclose(m_file) != 0)
        written = false;
    // Cleared at once, so the destructor neither closes the stream again nor removes a file under
    // the partial name.
    m_file = nullptr;
    if (!m_partialName.empty()) {
        // The move comes after fclose, whose result also counts. If any step failed, the old file
        // is not touched and the partial one is removed.
        if (written && !Common::replaceFile(m_partialName, m_replacedName))
            written = false;
        if (!written)
            std::remove(m_partialName.c_str());
    }
    if (!written) {
        m_reporter.error(2866, Common::string(", File name: ") + m_fileName);
        m_failed = true;
    }
    return written;
}

// An index past the end gives null. The controller stays owned by this object, and the pointer is
// good only until captureFrom() next clears the list.
CaptureController* ConfigCapture::controllerAt(std::size_t index) const
{
    return index < m_controllers.size() ? m_controllers[index].get() : nullptr;
}

std::vector<CaptureController*> ConfigCapture::getControllers() const
{
    std::vector<CaptureController*> controllers;
    for (const std::unique_ptr<CaptureController>& controller : m_controllers)
        controllers.push_back(controller.get());
    return controllers;
}

// Sets up the library, applies the capability masks, reads the tree, builds the list and then
// reports what could not be read. The masks are set before the tree is read, and the reports come
// last because they need the finished list.
void ConfigCapture::buildControllerList()
{
    if (m_file == nullptr)
        return;
    const Common::shared_ptr<Core::Device> root = setUpLibrary(m_fullSetup, offlineFlag);
    const Common::string fault = librarySetUpFault();
    if (!fault.empty()) {
        // Not "no controllers": the library itself is incomplete.
        m_reporter.error(3002, Common::string(", ") + fault);
        m_failed = true;
        return;
    }
    Core::OperationReturnList results;
    if (root) {
        if (ZRNSSL_PRIVATE::scriptingGlobals().offline)
            setOfflineCapabilityMask(root);
        setScriptingCapabilityMask(root);
        // An input run that already holds a tree only refreshes it. The
        // results say which reads failed.
        // Only the failures are kept, read straight from the returned list:
        // a copy of all of a large machine's results raised its peak memory.
        const auto keepFailures = [&results](const Core::OperationReturnList& all) {
            for (Core::OperationReturnList::const_iterator it = all.begin(); it != all.end(); ++it)
                if (!it->Succeeded())
                    results.push_back(*it);
        };
        if (!m_fullSetup && root->ChildrenBegin() != root->ChildrenEnd()) {
            keepFailures(root->Refresh());
        } else {
            const Core::Device::ReenumeratePredicate everything;
            keepFailures(root->Reenumerate(everything));
        }
    }
    // Called with a null root as well: captureFrom() then finds no controllers and reports that.
    captureFrom(root);
    // Failed reads are reported by controller, so without controllers there is nothing to assign
    // them to, and captureFrom() has already reported the empty result.
    if (!m_controllers.empty())
        reportFailedReads(results);
    if (m_fullSetup)
        reportUnreadableValues();
}

namespace {

std::string text(const Common::string& value) { return std::string(value.c_str(), value.length()); }

// Walks the whole subtree and maps each device's unique ID to the index of its controller, so a
// failure on a drive can be traced to the controller above it. insert() keeps an entry that
// exists, so an ID met twice stays with the first controller.
void noteOwner(const Common::shared_ptr<Core::Device>& device, std::size_t controller,
               std::map<std::string, std::size_t>& owners)
{
    if (!device)
        return;
    owners.insert(std::make_pair(text(device->GetUniqueId()), controller));
    for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it)
        noteOwner(*it, controller, owners);
}

// "OPERATION_DISCOVER_ARRAYS" gives "arrays", "OPERATION_READ_LOGICAL_DRIVE_INFO"
// "logical drive info".
std::string readSubject(std::string operation)
{
    // The longer prefixes come first and the loop stops at the first match. With "OPERATION_" in
    // front, "OPERATION_READ_LOGICAL_DRIVE_INFO" would give "read logical drive info".
    for (const char* prefix : {"OPERATION_READ_", "OPERATION_DISCOVER_", "OPERATION_"}) {
        if (operation.compare(0, std::strlen(prefix), prefix) == 0) {
            operation.erase(0, std::strlen(prefix));
            break;
        }
    }
    for (char& c : operation)
        c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name that is empty, or no more than a prefix, leaves nothing to show, so a general phrase
    // takes its place.
    return operation.empty() ? std::string("controller data") : operation;
}

} // namespace

// Turns failed operations into messages by looking up each one's device ID among the captured
// controllers and their descendants.
void ConfigCapture::reportFailedReads(const Core::OperationReturnList& results)
{
    std::map<std::string, std::size_t> owners;
    for (std::size_t i = 0; i < m_controllers.size(); ++i)
        noteOwner(m_controllers[i]->getDevice(), i, owners);
    // Holds pairs of controller and subject: ten failed array reads on one controller give one
    // message, while the same failure on a second controller gets its own.
    std::set<std::pair<std::size_t, std::string>> reported;
    for (Core::OperationReturnList::const_iterator it = results.begin(); it != results.end(); ++it) {
        if (it->Succeeded())
            continue;
        const std::map<std::string, std::size_t>::const_iterator owner =
            owners.find(text(it->GetAttributeString("ATTR_NAME_UNIQUE_ID")));
        // The device belongs to no captured controller, for example one that the internal or
        // external filter left out.
        if (owner == owners.end())
            continue;
        const std::string subject = readSubject(text(it->GetAttributeString("ATTR_NAME_OPERATION_NAME")));
        if (!reported.insert(std::make_pair(owner->second, subject)).second)
            continue;
        const std::string detail =
            " Controller: \"" + m_controllers[owner->second]->getId() + "\", could not read: " + subject;
        m_reporter.error(3002, Common::string(detail.c_str()));
    }
}

void ConfigCapture::reportUnreadableValues()
{
    for (const std::unique_ptr<CaptureController>& controller : m_controllers) {
        // A blocked controller's section holds comments only.
        if (controller->isBlocked())
            continue;
        // Only drives whose controller reported a strip size of 0 are named. Caching drives are
        // passed over, as their XML form has no StripeSize element.
        for (const std::unique_ptr<Array>& array : controller->arrays)
            for (const std::unique_ptr<LogicalDrive>& drive : array->logicalDrives)
                if (drive->stripeSizeUnreadable && !drive->isCaching()) {
                    const std::string detail = " Controller: \"" + controller->getId() +
                                               "\", could not read: strip size of logical drive " + drive->number;
                    m_reporter.error(3002, Common::string(detail.c_str()));
                }
    }
}

// Rebuilds the list from the direct children of the root, so pointers handed out earlier by
// controllerAt() or getControllers() become invalid. A null root is treated like one without
// controllers.
void ConfigCapture::captureFrom(Common::shared_ptr<Core::Device> root)
{
    if (m_file == nullptr)
        return;
    m_controllers.clear();
    if (root) {
        for (Core::DeviceList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it) {
            const Common::shared_ptr<Core::Device> child = *it;
            if (!child)
                continue;
            const Common::string type = child->GetAttributeString("ATTR_NAME_TYPE");
            if (type != "ATTR_VALUE_TYPE_STORAGE_SYSTEM" && type != "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")
                continue;
            std::string location;
            getAttribute(child, "ATTR_NAME_LOCATION", location);
            // The internal filter keeps only the local location and the external one only an empty
            // location. No controller meets both, so setting both flags leaves the list empty.
            if (m_internalOnly && location != "ATTR_VALUE_LOCATION_LOCAL")
                continue;
            if (m_externalOnly && !location.empty())
                continue;
            m_controllers.push_back(std::unique_ptr<CaptureController>(new CaptureController(child)));
        }
    }
    // Fixes the order of the sections in the file and the indexes controllerAt() uses. Being
    // stable, it keeps controllers that neither precede the other in device tree order.
    std::stable_sort(m_controllers.begin(), m_controllers.end(),
                     [](const std::unique_ptr<CaptureController>& a, const std::unique_ptr<CaptureController>& b) {
                         return a->precedes(*b);
                     });

    // Setting m_failed makes both writers return at once, so no headers without controllers are
    // written.
    if (m_controllers.empty()) {
        m_reporter.error(2821, Common::string());
        m_failed = true;
        return;
    }
    // Only a warning: m_failed is left alone and the controller is still captured.
    for (const std::unique_ptr<CaptureController>& controller : m_controllers)
        if (controller->needsNewerSoftware())
            m_reporter.warning(3033, Common::string((" Controller: \"" + controller->getId() + "\"").c_str()));
}

// Needs the list from buildControllerList() or captureFrom() and has to run before close(). Action
// and Method are written once and precede all controller sections. Write errors are not checked
// here but are caught by close().
void ConfigCapture::writeIni()
{
    if (m_file == nullptr || m_failed)
        return;
    std::fprintf(m_file, "; Date captured: %s\n", captureDateText().c_str());
    std::fprintf(m_file, "; Version: %s\n", versionText().c_str());
    std::fputs("\nAction= Configure\n", m_file);
    std::fputs("Method= Custom\n\n", m_file);
    for (const std::unique_ptr<CaptureController>& controller : m_controllers)
        controller->writeIni(m_file);
}

// The XML counterpart of writeIni(), with the same conditions and the same order of date, version,
// action, method and controllers. All of it sits inside a single root element, since an XML
// document may have only one.
void ConfigCapture::writeXml()
{
    if (m_file == nullptr || m_failed)
        return;
    std::fputs("<?xml version=\"1.0\"?>\n", m_file);
    std::fputs("<Config.document>\n", m_file);
    std::fprintf(m_file, "<!-- Date captured: %s -->\n", captureDateText().c_str());
    std::fprintf(m_file, "<!-- Version: %s -->\n", versionText().c_str());
    std::fputs("<Action>Configure</Action>\n", m_file);
    std::fputs("<Method>Custom</Method>\n\n", m_file);
    for (const std::unique_ptr<CaptureController>& controller : m_controllers)
        controller->writeXml(m_file);
    // Comes after the last controller; without it the document would not be well formed.
    std::fputs("</Config.document>\n", m_file);
}
