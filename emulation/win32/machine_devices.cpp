#include "emulation/win32/machine_devices.h"

#include "emulation/machine/emulated_secrets.h"
#include "emulation/machine/kestrel/controller_firmware.h"
#include "emulation/machine/machine_devices.h"
#include "emulation/win32/clock.h"
#include "emulation/win32/device_io.h"

namespace Win32Internal {

namespace {

class MachineEndpoint : public DeviceEndpoint {
public:
    explicit MachineEndpoint(std::shared_ptr<Emulator::MachineDevice> device) : device_(std::move(device)) {}

    BOOL control(DWORD controlCode, const void* inBuffer, DWORD inBufferSize, void* outBuffer, DWORD outBufferSize,
                 DWORD* bytesReturned) override {
        const Emulator::ControlAnswer answer =
            device_->control(controlCode, inBuffer, inBufferSize, outBuffer, outBufferSize);
        // The delay runs outside the machine lock, on the stand-in's clock.
        if (answer.delayMs > 0) {
            Win32Clock::sleep(answer.delayMs);
        }
        if (!answer.ok) {
            SetLastError(answer.error);
            return FALSE;
        }
        *bytesReturned = answer.returned;
        return TRUE;
    }

private:
    std::shared_ptr<Emulator::MachineDevice> device_;
};

std::shared_ptr<DeviceEndpoint> resolve(const char* deviceName) {
    std::shared_ptr<Emulator::MachineDevice> device = Emulator::openMachineDevice(deviceName);
    if (!device) {
        return nullptr;
    }
    // A machine that asks for virtual time gets it from its first open on;
    // real time stays the default.
    if (device->machineUsesVirtualTime() && !Win32Clock::virtualTime()) {
        Win32Clock::useVirtualTime(true);
    }
    // And its calendar offset, which one run's machine keeps throughout.
    Win32Clock::setCalendarOffsetSeconds(device->machineClockOffsetSeconds());
    if (device->machineFixesCalendar()) {
        Win32Clock::setCalendarStartSeconds(device->machineCalendarStart());
    } else {
        Win32Clock::clearCalendarStart();
    }
    return std::make_shared<MachineEndpoint>(std::move(device));
}

}  // namespace

void useMachineDevices() {
    setDeviceResolver(&resolve);
    // The emulated controllers' lock-outs run on the program's calendar.
    Emulator::setCalendarSource(&Win32Clock::calendarSeconds);
    Emulator::setControllerClock(&Win32Clock::nowMilliseconds);  // and their boot after a soft reset
}

}  // namespace Win32Internal
