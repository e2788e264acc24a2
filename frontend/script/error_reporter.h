#pragma once

// Errors and warnings of one run, each with its code, the code's fixed
// message, the caller's detail fragment and the controller context; written
// to the error file when the reporter is destroyed.

#include "common/string.h"

#include <cstdio>
#include <map>
#include <vector>

struct ErrorEntry {
    bool isError;
    int code;
    Common::string message;
    Common::string detail;
    Common::string context;
};

class ErrorReporter {
public:
    explicit ErrorReporter(const Common::string& fileName);
    ~ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    void error(int code, const Common::string& detail);
    void warning(int code, const Common::string& detail);
    // The warning's detail is " Line = <line>" followed by `detail`.
    void warningAtLine(int code, int line, const Common::string& detail);

    // Every error recorded from entry `first` on ends with the sentence
    // (after the detail's own full stop, or one put before it): what a
    // script block had already changed when a later step of it failed.
    void appendToErrorsSince(std::size_t first, const Common::string& sentence);

    // A non-empty id makes later entries end in "\tController ZX <model>, <id>".
    void setControllerContext(const Common::string& id, const Common::string& model);

    // Sentence for an operation failure or unavailability reason value.
    static Common::string reasonText(const Common::string& reason);

    // One error-file line: "ERROR: (code) message detail context\n".
    static Common::string formatEntry(const ErrorEntry& entry);

    // The fixed message of a code; an unknown code gets (and keeps) an empty one.
    Common::string messageFor(int code);

    const std::vector<ErrorEntry>& entries() const { return m_entries; }
    const Common::string& fileName() const { return m_fileName; }

    // Read directly by the program entry and the actioneers.
    bool hasErrors;
    bool hasWarnings;
    int lastErrorCode;

private:
    void record(bool isError, int code, const Common::string& detail);
    void writeFile() const;

    Common::string m_fileName;
    Common::string m_context;
    Common::string m_controllerId;
    Common::string m_controllerModel;
    std::vector<ErrorEntry> m_entries;
};
