#pragma once

// Firmware downloads: WRITE BUFFER to drives and enclosure processors, and
// DOWNLOAD MICROCODE wrapped in ATA PASS-THROUGH for SATA drives. Every image
// is checked before its first byte is sent: an image that cannot be carried
// whole (lengths or offsets beyond the command's fields, a zero or unfitting
// segment size, a malformed S-record) is refused with
// kDXSErrInvalidParameter as the driver result and nothing is sent.

#include <cstdint>

#include "command/scsi/scsi_command.h"

class FlashPhysicalDriveFirmware : public ScsiCommand {
public:
    FlashPhysicalDriveFirmware(std::int32_t mode, const std::uint8_t* image, std::uint32_t length,
                               std::uint32_t segmentSize)
        : m_mode(mode), m_image(image), m_length(length), m_segmentSize(segmentSize) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    std::int32_t m_mode;
    const std::uint8_t* m_image;
    std::uint32_t m_length;
    std::uint32_t m_segmentSize;
};

class SCSIATADownloadMicrocode : public ScsiCommand {
public:
    SCSIATADownloadMicrocode(const std::uint8_t* image, std::uint32_t length, std::uint32_t segmentSize)
        : m_image(image), m_length(length), m_segmentSize(segmentSize) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;

private:
    const std::uint8_t* m_image;
    std::uint32_t m_length;
    std::uint32_t m_segmentSize;
};

class FlashSEPFirmware : public ScsiCommand {
public:
    FlashSEPFirmware(std::int32_t mode, const std::uint8_t* image, std::uint32_t length, std::uint32_t segmentSize)
        : m_mode(mode), m_image(image), m_length(length), m_segmentSize(segmentSize), m_senseInformation(0) {}
    bool issue(SCSIDevice& device, ScsiCommandRequest& request) override;
    std::uint32_t getSenseInformation() const { return m_senseInformation; }

private:
    bool sendSegment(SCSIDevice& device, ScsiCommandRequest& request, std::uint8_t* cdb, std::uint32_t position,
                     const std::uint8_t* data, std::uint32_t length);
    void sendSRecords(SCSIDevice& device, ScsiCommandRequest& request, std::uint8_t* cdb, std::uint32_t end);

    std::int32_t m_mode;
    const std::uint8_t* m_image;
    std::uint32_t m_length;
    std::uint32_t m_segmentSize;
    std::uint32_t m_senseInformation;
};

// The end of the S-record text of an image (trailing line ends dropped), or
// false when any record is malformed: not starting with "S" and a digit,
// non-hexadecimal characters, a byte count too small for the record's address
// or running past the image, a wrong checksum, or more than two line-end
// characters between records.
bool ValidateSRecordImage(const std::uint8_t* image, std::uint32_t length, std::uint32_t& end);
