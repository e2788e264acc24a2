// The controller's monitor-and-performance counters of one drive.

#include "command/bmic/bmic_device.h"
#include "command/bmic/special_commands.h"
#include "common/convert.h"
#include "core/device/device_cast.h"
#include "driver/api/dexmo_api.h"
#include "operations/read/drive/drive_read_passes.h"
#include "schema/drive/physical_drive.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Operations {

namespace {

constexpr std::size_t StatisticsField(const char* name)
{
    return BmicLayout::FieldOffset("SENSE_MNP_STATISTICS", name);
}

// The same offset fixed when the program is built.
#define ZRN_STATISTICS_FIELD(name) (std::integral_constant<std::size_t, StatisticsField(name)>::value)

struct Counter {
    const char* name;
    const char* field;
    std::uint8_t width;
};

// A counter of all ones at its own width is one the drive does not keep.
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

// The published form of a drive's counters, in publishing order: every
// text and value follows from the answer alone.
typedef std::vector<Core::AttributePair> CounterTexts;

// The counters as each drive first answered them in this run, by the storage
// domain's driver object and the drive index, kept in their published form.
// Nothing in the program reads them after that first read, so a re-read
// after every change of the controller publishes them from here instead of
// asking each drive again and making their texts anew. Driver objects are
// numbered upwards and never reused, so a process that runs the program
// again and again (the tests, the fuzzers) keeps only the latest ones: a
// dropped answer is merely asked of the drive again.
class FirstAnswers {
public:
    std::shared_ptr<const CounterTexts> Find(std::uint64_t domain, std::uint16_t index)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const Answers::const_iterator found = m_answers.find(domain);
        if (found == m_answers.end()) {
            return nullptr;
        }
        const std::map<std::uint16_t, std::shared_ptr<const CounterTexts>>::const_iterator drive =
            found->second.find(index);
        if (drive == found->second.end()) {
            return nullptr;
        }
        return drive->second;
    }
    void Keep(std::uint64_t domain, std::uint16_t index, const std::shared_ptr<const CounterTexts>& texts)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_answers.find(domain) == m_answers.end() && m_answers.size() >= kDomainsKept) {
            m_answers.erase(m_answers.begin());
        }
        m_answers[domain][index] = texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_answers.clear();
    }

private:
    static const std::size_t kDomainsKept = 64;
    typedef std::map<std::uint64_t, std::map<std::uint16_t, std::shared_ptr<const CounterTexts>>> Answers;
    std::mutex m_mutex;
    Answers m_answers;
};

FirstAnswers& StatisticsAnswers()
{
    static FirstAnswers* answers = new FirstAnswers;
    return *answers;
}

void AddText(CounterTexts& texts, const Common::string& name, const Common::string& value)
{
    texts.push_back(Core::AttributePair(name, Core::AttributeValue(value)));
}

// The pairs the answer publishes: the service hours and predictive failures
// and every counter the drive keeps. They go in in the order of their names,
// which is the bag's: each one lands right after the one before.
std::shared_ptr<const CounterTexts> CounterTextsOf(const DriveAnswer& answer)
{
    // The offsets are looked up in the structure table once, not per drive,
    // and the names made once.
    static const struct Offsets {
        std::size_t of[sizeof kCounters / sizeof kCounters[0]];
        Common::string name[sizeof kCounters / sizeof kCounters[0]];
        Common::string serviceHours;
        Common::string predictiveFailures;
        Offsets() : serviceHours("ATTR_NAME_MNP_SERVICE_HOURS"), predictiveFailures("ATTR_NAME_MNP_PREDICTIVE_FAILURES")
        {
            for (std::size_t i = 0; i < sizeof kCounters / sizeof kCounters[0]; ++i) {
                of[i] = StatisticsField(kCounters[i].field);
                name[i] = Common::string(kCounters[i].name);
            }
        }
    } offsets;
    std::shared_ptr<CounterTexts> texts = std::make_shared<CounterTexts>();
    texts->reserve(2 + sizeof kCounters / sizeof kCounters[0]);
    AddText(*texts, offsets.serviceHours, UInt32ToString(answer.DWord(ZRN_STATISTICS_FIELD("dwReferenceTime")) / 60u));
    AddText(*texts, offsets.predictiveFailures,
            UInt32ToString(answer.DWord(ZRN_STATISTICS_FIELD("dwPredictiveFailureErrors"))));
    for (std::size_t i = 0; i < sizeof kCounters / sizeof kCounters[0]; ++i) {
        const Counter& counter = kCounters[i];
        const std::size_t offset = offsets.of[i];
        if (!answer.Holds(offset, counter.width)) {
            continue;
        }
        const std::uint64_t value = answer.Number(offset, counter.width);
        const std::uint64_t allOnes = counter.width == 8 ? ~0ull : (1ull << (8 * counter.width)) - 1;
        if (value != allOnes) {
            AddText(*texts, offsets.name[i], UInt64ToString(static_cast<unsigned long long>(value)));
        }
    }
    // The names differ, so the order they go in changes nothing but the cost.
    std::sort(texts->begin(), texts->end(),
              [](const Core::AttributePair& a, const Core::AttributePair& b) { return a.first < b.first; });
    return texts;
}

} // namespace

void ReadDriveStatistics(Schema::PhysicalDrive& drive, const DriveReadContext& context)
{
    const std::uint16_t number = drive.GetDeviceNumber();
    const std::uint16_t index = static_cast<std::uint16_t>(context.sasFeatures ? number : number + 128);
    // The domain's driver object, by its serial: unique within the process,
    // so a domain read again is the same one and never another's. Every
    // drive of the domain casts the same class.
    const ConcreteBMICDevice* bmic = Core::DeviceCast<const ConcreteBMICDevice>(context.domain.get());
    const std::uint64_t serial = bmic != nullptr ? DexmoHandleSerial(bmic->getHandle()) : 0;
    std::shared_ptr<const CounterTexts> texts = serial != 0 ? StatisticsAnswers().Find(serial, index) : nullptr;
    if (!texts) {
        SenseMNPStatistics command(index);
        if (!command.execute(drive)) {
            return;  // earlier counters stay
        }
        texts = CounterTextsOf(DriveAnswer(command.getBuffer()));
        if (serial != 0) {
            StatisticsAnswers().Keep(serial, index, texts);
        }
    }
    for (const Core::AttributePair& text : *texts) {
        Core::AttributePublisher::PublishAttribute(drive, text);
    }
}

void ForgetDriveStatistics()
{
    StatisticsAnswers().Clear();
}

} // namespace Operations
