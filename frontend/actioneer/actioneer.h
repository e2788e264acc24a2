#pragma once

// The common base of the objects that apply an input script to the captured
// controllers: matching each CONTROLLER block to a controller, locking the
// matched controllers, cutting a block into array and logical-drive blocks,
// turning a script's drive texts into drives, and the spare step of an array
// block. What a run does with the blocks belongs to the derived classes.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

class CaptureController;
class CommandSet;
class ConfigCapture;
class ErrorReporter;
struct KeywordEntry;

typedef Common::shared_ptr<Core::Device> ActioneerDevice;

class CActioneer {
public:
    // A captured controller and the script commands that apply to it, in file
    // order: a matched controller block, an array block, a logical-drive
    // block or an initiator block. The commands belong to the command set.
    struct CommandBlock {
        CaptureController* controller = nullptr;
        std::vector<KeywordEntry*> commands;
    };
    typedef std::vector<std::unique_ptr<CommandBlock>> BlockList;

    explicit CActioneer(ErrorReporter* reporter);
    virtual ~CActioneer();
    CActioneer(const CActioneer&) = delete;
    CActioneer& operator=(const CActioneer&) = delete;

    // Applies the script to the matched controllers.
    virtual void run() = 0;

    // One entry per script block and controller it names ("ALL": every
    // captured controller with the one block). Reports 2819, 2821 and 3033.
    void matchControllers();
    // The named lock of every matched controller; at the first that another
    // process holds: 3102, every lock released, false.
    bool lockControllers();

    // The array blocks of a controller block: each opens at ARRAY,
    // CACHINGARRAY or ARRAYR0 and holds the array and logical-drive commands
    // up to the next. A command before the first opening is 3029 and clears
    // `proceed`; the rest are still grouped.
    BlockList splitArrayBlocks(const CommandBlock& block, bool& proceed);
    // The logical-drive blocks of an array block, opened by LOGICALDRIVE or
    // CACHINGLOGICALDRIVE, in the same way.
    BlockList splitLogicalDriveBlocks(const CommandBlock& block, bool& proceed);
    // The first command of the list with that level and id; null when none.
    static KeywordEntry* findCommand(const std::vector<KeywordEntry*>& commands, int level, int id);

    // The physical drives a script's drive text names below the controller:
    // a count (largest unassigned drives first), "*" (every unassigned
    // drive) or a list of addresses. Every refusal is appended to
    // `messages`; a caller treats any message as a failed selection.
    std::vector<ActioneerDevice> selectDrives(ActioneerDevice controller, const std::string& driveText,
                                              const std::string& driveType, bool unassignedOnly, bool healthyOnly,
                                              bool refuseAutoReplaceSpares, bool refuseDedicatedSpares,
                                              std::vector<std::string>& messages);
    // The drive one address names, by the controller's addressing; null with
    // `message` set when the address does not fit or names no drive.
    ActioneerDevice resolveDriveAddress(ActioneerDevice controller, const std::vector<std::string>& parts,
                                        bool unassignedOnly, std::string& message);
    // False with `message` set when the drive is a spare shared by several
    // arrays under the other rebuild mode than the one requested.
    bool checkExistingSpare(ActioneerDevice drive, const std::string& mode, std::string& message);

    // The spares and spare mode an array block of a Configure script names,
    // sent as the array's whole spare set. True when the array is null or
    // nothing failed.
    bool addArraySpares(const CommandBlock& block, ActioneerDevice array);
    // The spares and spare mode a Reconfigure script names for an existing
    // array. `drives` (the array's drive list) is not read.
    bool changeArraySpares(ActioneerDevice array, const std::string& drives, const std::string& spareText,
                           const std::string& mode);

    // One RAID 0 array per drive the drive text selects. False stops the
    // run.
    bool createArrayR0(ActioneerDevice controller, const std::string& drives, const std::string& driveType);
    // A new (caching) array on the selected drives; null, with the error
    // reported, when none was made.
    ActioneerDevice createArray(ActioneerDevice controller, bool caching, const std::string& drives,
                                const std::string& driveType, const std::string& spares, const std::string& spareMode);
    // True when the array was deleted.
    bool deleteArray(ActioneerDevice array);
    // Deletes an array left without any logical drive.
    void deleteArrayIfEmpty(ActioneerDevice array);
    // Enables or disables the controller cache for one logical drive.
    bool setArrayAccelerator(ActioneerDevice controller, ActioneerDevice logicalDrive, const std::string& value);

    // Controller preparation, settings and host access. False stops the run.
    // A failed clear is only reported: it answers true.
    bool clearConfiguration(ActioneerDevice device, const std::string& value);
    bool prepareController(const CommandBlock& entry);
    // Reads the block's SSP state and preferred-path mode; performs nothing
    // and answers true.
    bool readAccessModeFlags(const CommandBlock& entry, bool& sspEnabled, bool& implicitPathMode);
    bool applyControllerSettings(const CommandBlock& entry);
    bool applyLogicalDriveHostAccess(const CommandBlock& block, ActioneerDevice logicalDrive,
                                     const std::string& name);
    // Flashes the image file the script names (FIRMWARE=) into the
    // controller; reports 3031, 3032 or warning 4005. The preparation ignores
    // the result.
    bool flashControllerFirmware(ActioneerDevice device, const std::string& fileName);

    // Controller preparation.
    // True when the script's Action is exactly "CONFIGURE".
    bool isConfigureRun() const;

    // Controller settings. The failure detail of the preferred-path mode goes
    // to `detail` when given.
    bool setPreferredPathMode(const CommandBlock& entry, std::string* detail = nullptr);
    bool setChassisName(ActioneerDevice controller, const std::string& name);

    // Host access: initiator blocks, SSP, access lists, preferred paths and
    // a logical drive's boot volume. Each reports its own errors.
    BlockList splitInitiatorBlocks(const CommandBlock& entry, bool& proceed);
    bool applyInitiatorCommands(const CommandBlock& entry);
    bool setConnectionName(ActioneerDevice controller, const std::string& wwid, const std::string& name);
    bool setHostMode(ActioneerDevice controller, const std::string& wwid, const std::string& mode);
    bool setSSPState(ActioneerDevice controller, const std::string& value);
    bool setSSPAccessList(ActioneerDevice logicalDrive, const std::string& list);
    bool setPreferredPath(ActioneerDevice logicalDrive, const std::string& path);
    bool setLogicalDriveBootVolume(ActioneerDevice logicalDrive, bool primary);

    // Encryption preparation of a matched controller (its set-up mark and
    // recovery mark; nothing survives between controllers). Each step
    // refreshes the controller after a success; false stops the run.
    struct EncryptionMarks {
        bool setUp = false;    // the first set-up ran (whatever its outcome)
        bool recovery = false; // the first set-up applied the recovery question
    };
    // Noted before the configuration is cleared: a crypto officer password is set.
    static bool isEncryptionConfigured(ActioneerDevice controller);
    // The encryption branch: the return to factory mode, then the first
    // set-up of a controller that is not (or no longer) configured.
    bool setUpEncryption(const CommandBlock& entry, ActioneerDevice controller, bool configured,
                         EncryptionMarks& marks);
    // The common phase: login, recovery question, passwords, then the single
    // changes (mode, plaintext, boot password and its state, master key,
    // firmware lock, controller rekey).
    bool changeEncryption(const CommandBlock& entry, ActioneerDevice controller, const EncryptionMarks& marks);
    static const KeywordEntry* encryptionCommand(const CommandBlock& entry, int id);
    static std::string encryptionValue(const CommandBlock& entry, int id);

    // Failed writes. An error whose detail the caller built with
    // failedWriteDetail; when the result shows that the controller refused a
    // command, the run is marked so that it names, at its end, what it then
    // left undone (reportNotApplied).
    void reportFailedWrite(int code, const std::string& detail, const Core::OperationReturn& result);
    // The same mark for a write whose helper reported it (with the
    // controller's answer) itself.
    void noteFailedWrite(const Core::OperationReturn& result);
    // The blocks a run came to: an array or logical-drive block by its
    // opening command, a controller by its first command, the controller
    // settings by a null command, a Configure array block's spares by their
    // commands.
    void markReached(const CommandBlock& block);
    void markReached(const CommandBlock& block, const KeywordEntry* command);
    // After a refused write: warning 4014 listing, for every matched
    // controller, the blocks the run never came to. Nothing when no write
    // was refused or nothing was left.
    void reportNotApplied();

    // The -reset option of the run.
    bool reset;
    // Return the controller's encryption to factory state first; the front
    // end always passes false.
    bool returnToFactory;
    // The matched controller blocks, in matching order.
    BlockList matched;
    // Lent by the front end, not owned.
    ErrorReporter* reporter;
    ConfigCapture* capture;
    CommandSet* commands;

protected:
    // What the script block being applied has already changed (a sentence
    // such as "Already renumbered: ..."): closing the block ends every
    // error its later steps gave with it, so no refused or failed step
    // hides what went before it.
    void noteBlockChange(const std::string& sentence);
    void closeBlock();

private:
    std::string blockChanges_;
    std::size_t blockErrorsFrom_ = 0;
    bool writeRefused_ = false;
    std::set<std::pair<const CaptureController*, const KeywordEntry*>> reached_;
};

// What a physical drive serves, for a refusal that names it: "a data drive
// of Array A", "a spare of Array B", "unassigned".
std::string driveUseText(ActioneerDevice drive);

// The detail that follows a refused write's own text: what the controller
// answered and, for a change written one logical drive at a time, which
// logical drives it had reached.
std::string failedWriteDetail(const Core::OperationReturn& result);

// After a logical drive the controller holds although a later step of its
// creation was refused: when it was the controller's first, the default
// controller settings a first logical drive brings were never written, and
// the error says so (a capture shows the controller's old ones).
std::string defaultsNotWrittenText(const Core::OperationReturn& result, bool first);

// What an array block's array-level keywords say, collected in script order
// (a later keyword of the same kind replaces an earlier one).
struct ArrayBlockKeywords {
    std::string label;      // ARRAY or CACHINGARRAY
    bool caching = false;   // the label came from CACHINGARRAY
    std::string drives;
    std::string spares;
    std::string spareMode;
    std::string driveType;
    bool driveTypeGiven = false;
};
ArrayBlockKeywords collectArrayBlockKeywords(const std::vector<KeywordEntry*>& commands);

// The first array of the device's children whose label is exactly `label`.
ActioneerDevice findArrayByLabel(ActioneerDevice device, const std::string& label);
// The first logical drive of the device's children whose zero-based drive
// number text is exactly `number`.
ActioneerDevice findLogicalDriveByNumber(ActioneerDevice device, const std::string& number);
// A renumber re-enumerates the controller and may give arrays other numbers
// and labels and logical drives other numbers, so the devices a step holds
// then describe other drives. What finds them again: an array's data-drive
// addresses, sorted (an array is the same array when its data drives are),
// and a logical drive's volume unique identifier.
std::vector<std::string> arrayDataDriveSet(ActioneerDevice array);
// The first array of the device's children with exactly those data drives.
ActioneerDevice findArrayByDataDrives(ActioneerDevice device, const std::vector<std::string>& drives);
// The first logical drive of the device's children with that identifier.
ActioneerDevice findLogicalDriveByIdentifier(ActioneerDevice device, const std::string& identifier);
// " Line Number <n>, \"<command as written>\"": a command outside the block
// that would apply it.
std::string misplacedCommandDetail(const KeywordEntry& command);
// The interface of the array's first data drive; empty when it has none.
std::string arrayDataDriveInterface(ActioneerDevice array);

// Controller settings: whether the block holds any settings command, and
// the boot volume a BOOTVOLUMEPRIMARY or BOOTVOLUMESECONDARY command names
// (on failure `detail` says why; nothing is reported).
bool hasControllerSettings(const CActioneer::CommandBlock& block);
bool setControllerBootVolume(ActioneerDevice controller, const KeywordEntry& command, std::string& detail);
