#include "tests/support/stand_in_devices.h"

#include <cstring>

namespace TestSupport {

_DEXMO_HOST_DEVICE_INFO hostRecord(const std::string& accessId)
{
    _DEXMO_HOST_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.hostType = 2;
    // Stops one byte short, so the zeroed last byte ends an id that is too long.
    std::strncpy(info.accessId, accessId.c_str(), sizeof info.accessId - 1);
    return info;
}

DexmoStatus ArrayControllerDriver::read(void*, ClassTypeStruct& type)
{
    type.classType = DX_CLASS_HOST_ARRAY;
    return kDXSInfoNoErr;
}

DexmoStatus ArrayControllerDriver::read(void*, std::string& name)
{
    name = "Array controller driver";
    return kDXSInfoNoErr;
}

DexmoStatus ArrayControllerDriver::read(Hardware::DefaultHostController* controller, std::string& name)
{
    name = dynamic_cast<NamedHostController*>(controller)->name();
    return kDXSInfoNoErr;
}

DexmoStatus ArrayControllerDriver::read(Hardware::DefaultHostController*, _DEXMO_OBJECT_INFO& info)
{
    info.flags = 7;
    return kDXSInfoNoErr;
}

DexmoStatus ArrayControllerDriver::write(Hardware::DefaultHostController*, OpenDumbStruct&)
{
    return kDXSInfoNoErr;
}

DexmoStatus ArrayControllerDriver::discover(void*, std::uint32_t classCode, ManageableDeviceList& children)
{
    // Other class codes add no children and still succeed.
    if (classCode == DX_CLASS_HOST_CONTROLLER) {
        listControllers(children);
    }
    return kDXSInfoNoErr;
}

DexmoHandle hostControllerHandle(std::size_t index)
{
    DexmoHandle classHandle = nullptr;
    if (DexmoOpenClass(nullptr, DX_CLASS_HOST_ARRAY, &classHandle, 0, 0) != kDXSInfoNoErr) {
        return nullptr;
    }
    DexmoHandle child = nullptr;
    if (DexmoGetChild(classHandle, DX_CLASS_HOST_CONTROLLER, static_cast<std::uint32_t>(index), &child, 0, 0) !=
        kDXSInfoNoErr) {
        child = nullptr;
    }
    // The class handle is closed whether or not a child was found; the child's stays open for the
    // caller.
    DexmoClose(classHandle);
    return child;
}

}  // namespace TestSupport
