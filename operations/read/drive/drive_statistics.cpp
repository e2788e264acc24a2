// The controller's monitor-and-performance counters of one drive.

#include "command/bmic/bmic_device.h"
#include "command/bmic/special_commands.h"
#include "common/convert.h"
#include "core/device/device_cast.h"
#include "driver/api/dexmo_api.h"
#include "operations/read/drive/drive_read_passes.h"
#include "schema/drive/physical_drive.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace Operations {

namespace {

constexpr std::size_t StatisticsField(const char* name)
{
    return BmicLayout::FieldOffset("SENSE_MNP_STATISTICS", name);
}

struct Counter {
    const char* name;
    const char* field;
    std::uint8_t width;
};

// In publishing order; a counter of all ones at its own width is one the
// drive does not keep.
const Counter kCounters[] = {
    {"ATTR_NAME_MNP_SECTORS_READ", "qwSectorsRead", 8},
    {"ATTR_NAME_MNP_SECTORS_WRITTEN", "qwSectorsWritten", 8},
    {"ATTR_NAME_MNP_HARD_READ_ERRORS", "dwReadErrorsHard", 4},
    {"ATTR_NAME_MNP_RETRY_RECOVERED_READ_ERRORS", "dwReadErrorsRetryRecovered", 4},
    {"ATTR_NAME_MNP_ECC_RECOVERED_READ_ERRORS", "qwReadErrorsECCCorrected", 8},
    {"ATTR_NAME_MNP_HARD_WRITE_ERRORS", "dwWriteErrorsHard", 4},
    {"ATTR_NAME_MNP_RETRY_RECOVERED_WRITE_ERRORS", "dwWriteErrorsRetryRecovered", 4},
    {"ATTR_NAME_MNP_SEEK_COUNT", "qwSeekCount", 8},
    {"ATTR_NAME_MNP_SEEK_ERRORS", "qwSeekErrors", 8},
    {"ATTR_NAME_MNP_HOT_PLUG_COUNT", "dwHotPlugCount", 4},
    {"ATTR_NAME_MNP_FAILED_READ_RECOVERS", "wRecoversFailedRead", 2},
    {"ATTR_NAME_MNP_SCSI_BUS_FAULTS", "dwBusFaults", 4},
    {"ATTR_NAME_MNP_DRQ_TIME_OUTS", "wDRQTimeOuts", 2},
    {"ATTR_NAME_MNP_OTHER_TIME_OUTS", "wOtherTimeOuts", 2},
    {"ATTR_NAME_MNP_SPIN_UP_ERRORS", "wSpinRetries", 2},
    {"ATTR_NAME_MNP_FORMAT_ERRORS", "wFormatErrors", 2},
    {"ATTR_NAME_MNP_NOT_READY_ERRORS", "dwNotReadyFailures", 4},
    {"ATTR_NAME_MNP_FAILED_WRITE_RECOVERS", "wRecoversFailedWrite", 2},
    {"ATTR_NAME_MNP_ABORTED_COMMANDS", "wAbortedCommandFailures", 2},
    {"ATTR_NAME_MNP_HARDWARE_ERRORS", "wHardwareErrors", 2},
    {"ATTR_NAME_MNP_MEDIA_FAILURES", "wMediaFailures", 2},
    {"ATTR_NAME_MNP_BAD_TARGET_ERRORS", "wBadTargetCount", 2},
};

// The counters as each drive first answered them in this run, by the storage
// domain's driver object and the drive index. Nothing in the program reads them after that
// first read, so a re-read after every change of the controller answers
// them from here instead of asking each drive again. Driver objects are
// numbered upwards and never reused, so a process that runs the program
// again and again (the tests, the fuzzers) keeps only the latest ones: a
// dropped answer is merely asked of the drive again.
class FirstAnswers {
public:
    bool Find(std::uint64_t domain, std::uint16_t index, Common::copy_ptr<_SENSE_MNP_STATISTICS>& buffer)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const Answers::const_iterator found = m_answers.find(domain);
        if (found == m_answers.end()) {
            return false;
        }
        const std::map<std::uint16_t, Common::copy_ptr<_SENSE_MNP_STATISTICS>>::const_iterator drive =
            found->second.find(index);
        if (drive == found->second.end()) {
            return false;
        }
        buffer = drive->second;
        return true;
    }
    void Keep(std::uint64_t domain, std::uint16_t index, const Common::copy_ptr<_SENSE_MNP_STATISTICS>& buffer)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_answers.find(domain) == m_answers.end() && m_answers.size() >= kDomainsKept) {
            m_answers.erase(m_answers.begin());
        }
        m_answers[domain][index] = buffer;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answers.clear();
    }

private:
    static const std::size_t kDomainsKept = 64;
    typedef std::map<std::uint64_t, std::map<std::uint16_t, Common::copy_ptr<_SENSE_MNP_STATISTICS>>> Answers;
    std::mutex m_mutex;
    Answers m_answers;
};

FirstAnswers& StatisticsAnswers()
{
    static FirstAnswers* answers = new FirstAnswers;
    return *answers;
}

} // namespace

void ReadDriveStatistics(Schema::PhysicalDrive& drive, const DriveReadContext& context)
{
    const std::uint16_t number = drive.GetDeviceNumber();
    const std::uint16_t index = static_cast<std::uint16_t>(context.sasFeatures ? number : number + 128);
    SenseMNPStatistics command(index);
    // The domain's driver object, by its serial: unique within the process,
    // so a domain read again is the same one and never another's. Every
    // drive of the domain casts the same class.
    const ConcreteBMICDevice* bmic = Core::DeviceCast<const ConcreteBMICDevice>(context.domain.get());
    const std::uint64_t serial = bmic != nullptr ? DexmoHandleSerial(bmic->getHandle()) : 0;
    if (serial == 0 || !StatisticsAnswers().Find(serial, index, command.getBuffer())) {
        if (!command.execute(drive)) {
            return;  // earlier counters stay
        }
        if (serial != 0) {
            StatisticsAnswers().Keep(serial, index, command.getBuffer());
        }
    }
    const DriveAnswer answer(command.getBuffer());
    PublishValue(drive, "ATTR_NAME_MNP_SERVICE_HOURS", UInt32ToString(answer.DWord(StatisticsField("dwReferenceTime")) / 60u));
    PublishValue(drive, "ATTR_NAME_MNP_PREDICTIVE_FAILURES",
                 UInt32ToString(answer.DWord(StatisticsField("dwPredictiveFailureErrors"))));
    // The offsets are looked up in the structure table once, not per drive,
    // and the names made once: every drive publishes each on every read.
    // They go in in the order of their names, which is the bag's: each one
    // lands right after the one before.
    static const struct Offsets {
        std::size_t of[sizeof kCounters / sizeof kCounters[0]];
        Common::string name[sizeof kCounters / sizeof kCounters[0]];
        std::size_t byName[sizeof kCounters / sizeof kCounters[0]];
        Offsets()
        {
            for (std::size_t i = 0; i < sizeof kCounters / sizeof kCounters[0]; ++i) {
                of[i] = StatisticsField(kCounters[i].field);
                name[i] = Common::string(kCounters[i].name);
                byName[i] = i;
            }
            std::sort(std::begin(byName), std::end(byName),
                      [](std::size_t a, std::size_t b) { return std::strcmp(kCounters[a].name, kCounters[b].name) < 0; });
        }
    } offsets;
    for (std::size_t n = 0; n < sizeof kCounters / sizeof kCounters[0]; ++n) {
        const std::size_t i = offsets.byName[n];
        const Counter& counter = kCounters[i];
        const std::size_t offset = offsets.of[i];
        if (!answer.Holds(offset, counter.width)) {
            continue;
        }
        const std::uint64_t value = answer.Number(offset, counter.width);
        const std::uint64_t allOnes = counter.width == 8 ? ~0ull : (1ull << (8 * counter.width)) - 1;
        if (value != allOnes) {
            PublishValue(drive, offsets.name[i], UInt64ToString(static_cast<unsigned long long>(value)));
        }
    }
}

void ForgetDriveStatistics()
{
    StatisticsAnswers().Clear();
}

} // namespace Operations
