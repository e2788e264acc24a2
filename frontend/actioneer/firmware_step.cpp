#include "frontend/actioneer/actioneer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <new>
#include <string>

#include "common/file_stream.h"
#include "core/operation/device_operation.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/operation_helpers.h"
#include "core/operation/buffer_registry.h"

// The script's FIRMWARE= step: the image file is read whole into memory and
// handed to the controller firmware flash by address, in a buffer registered
// for the perform.

namespace {

const char* const kFlash = "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE";

// The chunk index and count the controller takes are 16-bit: 65,535 chunks
// of 16 KB.
const std::uint64_t kLargestImage = 65535ull * 16384ull;

Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

std::string trimmedName(const std::string& value)
{
    const char* const blanks = "\t\n\r ";
    const std::string::size_type first = value.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    std::string name = value.substr(first, value.find_last_not_of(blanks) - first + 1);
    if (name.size() > 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return name;
}

// Why a name that is no regular file gives no image: not there (and where
// it was looked for, a name being taken from the current folder), or not a
// file.
std::string notAnImageText(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path path(name);
    if (!std::filesystem::exists(path, error)) {
        const std::filesystem::path where = std::filesystem::absolute(path, error);
        return "The file was not found: it was looked for as " + (error ? name : where.string()) + ".";
    }
    return "It is not a file but a folder, a pipe or a device.";
}

// Why the controller did not take the image: the library's reason, and what
// the controller answered.
std::string flashRefusalText(const Core::OperationReturn& result)
{
    const std::string reason = operationFailureText("", "", "", result);
    const std::string answer = deviceStatusText(result);
    if (reason.empty() && answer.empty())
        return std::string();
    return ". The controller did not take the image" + (reason.empty() ? std::string() : ":" + reason) + answer +
           ": it may be made for another controller model, damaged or incomplete.";
}

// Closes the file when the step ends, however it ends.
struct OpenedFile {
    explicit OpenedFile(const std::string& name, const char* mode) : file(std::fopen(name.c_str(), mode)) {}
    ~OpenedFile()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    std::FILE* file;
};

// The file's size from its end; false when it cannot be told.
bool fileSize(std::FILE* file, std::uint64_t& size)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

} // namespace

bool CActioneer::flashControllerFirmware(ActioneerDevice device, const std::string& fileName)
{
    if (reporter == nullptr || !device)
        return false;
    const std::string name = trimmedName(fileName);
    const std::string named = " Filename = \"" + name + "\" ";
    const auto refuseFile = [this, &named](const std::string& reason) {
        reporter->error(3031, common(named + reason));
        reporter->error(3032, Common::string());
        return false;
    };
    // A folder, a pipe or a device is no image: as a file that does not open.
    if (!Common::isRegularFile(Common::string(name.c_str())))
        return refuseFile(notAnImageText(name));
    {
        OpenedFile probe(name, "r");
        if (probe.file == nullptr)
            return refuseFile("The file cannot be opened.");
    }
    const Common::string operationName(kFlash);
    if (!device->HasOperation(operationName)) {
        const std::string reason = unavailableReasonValue(device, kFlash);
        reporter->error(3032, common(device->IsOperationUnavailable(operationName)
                                         ? " Firmware Flash not available because: " + reason
                                         : std::string()));
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(operationName);
    OpenedFile image(name, "rb");
    if (!operation || image.file == nullptr) {
        reporter->error(3031, "Error opening file");
        reporter->error(3032, Common::string());
        return false;
    }
    // Told from the file's size before anything is allocated or sent: an
    // empty image flashes nothing, a larger one than the controller can take
    // in its chunks would wrap.
    std::uint64_t size = 0;
    if (!fileSize(image.file, size))
        return refuseFile("The file cannot be read.");
    if (size == 0)
        return refuseFile("The file is empty.");
    if (size > kLargestImage)
        return refuseFile("The file is larger than the 1073725440 bytes a controller image may hold.");
    std::uint8_t* buffer = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size) + 1]();
    if (buffer == nullptr) {
        reporter->error(3032, "Unable to allocation memory.");
        return false;
    }
    const std::size_t read = std::fread(buffer, 1, static_cast<std::size_t>(size), image.file);
    if (read != size) {
        delete[] buffer;
        return refuseFile("The file cannot be read whole.");
    }
    bool flashed = false;
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    {
        const Core::RegisteredBuffer registered(buffer, read);
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BUFFER_ADDRESS",
                               Core::AttributeValue(common(std::to_string(reinterpret_cast<std::uintptr_t>(buffer)))));
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_BUFFER_SIZE",
                               Core::AttributeValue(common(std::to_string(read))));
        result = device->PerformOperation(operation);
        flashed = result.Succeeded();
    }
    delete[] buffer;
    if (flashed)
        reporter->warning(4005, Common::string());
    else
        reporter->error(3032, common(flashRefusalText(result)));
    return flashed;
}
