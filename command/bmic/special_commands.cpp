/*
 * Completes the request parameter of commands that need more than the templates give them, then
 * sends them. The SSD cache and statistics commands keep their selectors in members, pack them
 * into m_parameter at the start of issue() and hand over to the controller command template. The
 * logged-in device list fills the request itself and reads twice, first the header for the count
 * and then the whole list.
 */
#include "command/bmic/special_commands.h"

// ---- SSD cache configuration ----------------------------------------------------------

SenseControllerCacheConfigStatusBase::SenseControllerCacheConfigStatusBase(std::uint16_t lun,
                                                                           std::uint32_t subFunction)
    : SenseControllerCommand<SenseSSDCacheLUNTrait>(0, 0, 0), m_lun(lun), m_subFunction(subFunction)
{
}

bool SenseControllerCacheConfigStatusBase::issue(BMICDevice& device, BmicCommandRequest& request)
{
    // The LUN fills the low 16 bits and the sub-function sits above it: sub-function 3 on LUN 5
    // gives 0x00030005. The base was constructed with zeros, so this must happen before its
    // issue() runs.
    m_parameter = (m_subFunction << 16) | m_lun;
    m_unitLowByte = 1;
    return SenseControllerCommand<SenseSSDCacheLUNTrait>::issue(device, request);
}

SetSSDCacheConfigBase::SetSSDCacheConfigBase(std::uint32_t subFunction, std::uint16_t lun,
                                             const Common::copy_ptr<Structure>& data)
    : SetControllerCommand<SetSSDCacheLUNTrait>(0, 0, data), m_subFunction(subFunction), m_lun(lun)
{
}

bool SetSSDCacheConfigBase::issue(BMICDevice& device, BmicCommandRequest& request)
{
    m_parameter = (m_subFunction << 16) | m_lun;
    m_unitLowByte = 1;
    return SetControllerCommand<SetSSDCacheLUNTrait>::issue(device, request);
}

// ---- Drive statistics ----------------------------------------------------------------------

SenseMNPStatistics::SenseMNPStatistics(std::uint16_t drive, std::uint8_t first, std::uint8_t second)
    : SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0>(drive), m_first(first), m_second(second)
{
}

bool SenseMNPStatistics::issue(BMICDevice& device, BmicCommandRequest& request)
{
    // Only the top byte of the old value survives, so issuing the same object again yields the
    // same parameter.
    m_parameter = BmicStatistics::Parameter(m_parameter, m_first, m_second);
    m_prepared = true;
    // Names the controller-level class directly, so an issue() of the drive-level class in between
    // would not run and could not replace the parameter just built.
    return SenseControllerCommand<SenseMNPStatisticsTrait>::issue(device, request);
}

ResetMNPStatistics::ResetMNPStatistics(std::uint16_t drive, const Common::copy_ptr<Structure>& data,
                                       std::uint8_t first, std::uint8_t second)
    : SetPhysicalDriveCommand<ResetMNPStatisticsTrait, 0>(drive, data), m_first(first), m_second(second)
{
}

bool ResetMNPStatistics::issue(BMICDevice& device, BmicCommandRequest& request)
{
    m_parameter = BmicStatistics::Parameter(m_parameter, m_first, m_second);
    m_prepared = true;
    return SetControllerCommand<ResetMNPStatisticsTrait>::issue(device, request);
}

SetMNPStatistics::SetMNPStatistics(std::uint16_t drive, const Common::copy_ptr<Structure>& data, std::uint8_t first,
                                   std::uint8_t second)
    : SetPhysicalDriveCommand<SetMNPStatisticsTrait, 0>(drive, data), m_first(first), m_second(second)
{
}

bool SetMNPStatistics::issue(BMICDevice& device, BmicCommandRequest& request)
{
    m_parameter = BmicStatistics::Parameter(m_parameter, m_first, m_second);
    m_prepared = true;
    return SetControllerCommand<SetMNPStatisticsTrait>::issue(device, request);
}

// ---- Logged-in devices -------------------------------------------------------------------------

GetLoggedInDevices::GetLoggedInDevices(std::uint8_t selector)
    : m_parameter(static_cast<std::uint32_t>(selector) << 24)
{
    // Room for the header and 127 entries: 8 + 127 * 16 = 2040.
    m_buffer.allocateBytes(2040);
}

bool GetLoggedInDevices::issue(BMICDevice& device, BmicCommandRequest& request)
{
    request.command = kCommand;
    request.unit = 0;
    request.block = m_parameter;
    request.direction = kBmicDirectionRead;
    request.transferLength = 0;
    request.data = m_buffer.get();
    // The first read asks for the header alone, since the size of the list is not known until its
    // count has been decoded.
    request.dataLength = kHeaderSize;
    if (!device.sendBmic(request)) {
        return false;
    }
    const unsigned char* header = m_buffer.get();
    std::uint64_t count = (static_cast<std::uint64_t>(header[0]) << 24) | (static_cast<std::uint64_t>(header[1]) << 16) |
                          (static_cast<std::uint64_t>(header[2]) << 8) | header[3];
    // The cap keeps the size within 16 bits: 4095 * 16 + 8 = 65528. A count of 3 gives 56 bytes,
    // and a count of 0 still reads the 8-byte header again.
    if (count > kMaximumEntries) {
        count = kMaximumEntries;
    }
    const std::uint64_t size = count * kEntrySize + kHeaderSize;
    m_buffer.allocateBytes(static_cast<std::size_t>(size));
    // The pointer is fetched again because the buffer was just reallocated. This read starts over
    // at the header, so the count stored there may differ from the one used for the size.
    request.data = m_buffer.get();
    request.dataLength = static_cast<std::uint32_t>(size);
    return device.sendBmic(request);
}

std::uint32_t GetLoggedInDevices::entryCount() const
{
    // Keeps the header bytes read below inside the buffer and the subtraction for the room from
    // going under zero.
    if (m_buffer.byteSize < kHeaderSize) {
        return 0;
    }
    const unsigned char* header = m_buffer.get();
    const std::uint64_t count = (static_cast<std::uint64_t>(header[0]) << 24) |
                                (static_cast<std::uint64_t>(header[1]) << 16) |
                                (static_cast<std::uint64_t>(header[2]) << 8) | header[3];
    // With 56 bytes there is room for (56 - 8) / 16 = 3 entries, so a header count of 5 is
    // reported as 3.
    const std::uint64_t room = (m_buffer.byteSize - kHeaderSize) / kEntrySize;
    return static_cast<std::uint32_t>(count < room ? count : room);
}
