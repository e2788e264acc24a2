#pragma once

// The capture of a whole machine: the ordered list of captured controllers
// and the capture file it is written to, in the text or the XML form.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "frontend/capture/capture_controller.h"

class ErrorReporter;

// The program's version, "1.60.17.0" (frontend/version.h).
std::string versionText();
// The local time in ctime's 24-character form, without its line end.
std::string captureDateText();

class ConfigCapture {
public:
    // Opens the capture file and notes its form. A capture run writes to
    // the file's name + ".tmp" beside it (a device or a pipe is written in
    // place), which close() moves over the file:
    // a capture that fails, finds no controller or is never closed leaves an
    // existing file as it was. The capture an input run builds on
    // "output.txt" appends, so an existing file of that name is kept. A file
    // that does not open (or exists and takes no write) is error 2866 and
    // leaves the capture failed.
    ConfigCapture(Common::string fileName, bool fullSetup, bool internalOnly, bool externalOnly,
                  ErrorReporter& reporter);
    ~ConfigCapture();
    ConfigCapture(const ConfigCapture&) = delete;
    ConfigCapture& operator=(const ConfigCapture&) = delete;

    // The library set-up (the full operation set, or the minimal one for an
    // input run), the scripting root with the -offline state and its
    // capability masks, the tree brought up to date, then captureFrom on that
    // root. Does nothing when the file did not open, so a capture that cannot
    // be written never touches a controller.
    void buildControllerList();

    // Captures the storage systems and array controllers among the root's
    // children (after -internal or -external), in capture order, from a tree
    // the library set-up has discovered. No controller is error 2821; each
    // controller that needs newer software is warning 3033. Does nothing when
    // the file did not open.
    void captureFrom(Common::shared_ptr<Core::Device> root);

    void writeIni();
    void writeXml();
    // Flushes and closes the capture file and moves it over the named one. A
    // write, the flush, the close or the move that failed (a full disk) is
    // error 2866 and leaves the capture failed and the named file as it was:
    // a truncated capture must never read as complete. False then.
    bool close();

    // A name longer than four characters whose last four, upper-cased, are ".XML".
    static bool isXmlName(const Common::string& fileName);

    bool failed() const { return m_failed; }
    bool isXml() const { return m_xml; }
    bool fullSetup() const { return m_fullSetup; }
    std::size_t controllerCount() const { return m_controllers.size(); }
    CaptureController* controllerAt(std::size_t index) const;
    // The captured controllers in capture order (a copy of the list).
    std::vector<CaptureController*> getControllers() const;
    const Common::string& fileName() const { return m_fileName; }

    // Error 3002 for each read that failed on a captured controller or a
    // device below it (once per controller and read), so a capture that
    // lacks what a controller stopped answering never reads as complete.
    void reportFailedReads(const Core::OperationReturnList& results);
    // Error 3002 for each logical drive whose strip size the controller
    // reported as 0: the capture writes it as a comment, not as a value.
    void reportUnreadableValues();

private:
    std::vector<std::unique_ptr<CaptureController>> m_controllers;
    Common::string m_fileName;
    // Where a capture run writes before the move, and the file it moves
    // onto; both empty for an input run and for a device or pipe.
    Common::string m_partialName;
    Common::string m_replacedName;
    bool m_xml;
    std::FILE* m_file;
    bool m_failed;
    bool m_fullSetup;
    bool m_internalOnly;
    bool m_externalOnly;
    ErrorReporter& m_reporter;
};
