#pragma once

// The program's entry and option parsing. main.cpp only calls zrnMain, so
// tests can run the whole program in-process.

#include "common/string.h"

class ErrorReporter;

// Default file names.
extern const char* const DEFAULT_ERROR_FILE;    // "error.ini"
extern const char* const DEFAULT_INPUT_FILE;    // "zrninput.ini"
extern const char* const DEFAULT_CAPTURE_FILE;  // "zrnoutput.ini"

// Process-wide options: -timer is read by the entry, -offline by the capture.
extern bool timerFlag;
extern bool offlineFlag;

// Fills the file names and flags from the arguments. False after the usage
// text (printed, then one character is read from standard input) or after
// error 2867 (the input file does not open), which goes to `reporter`.
bool parseCommandLine(int argc, char* argv[], Common::string& inputFile, Common::string& captureFile,
                      Common::string& errorFile, bool& captureMode, bool& reset, bool& internalOnly,
                      bool& externalOnly, ErrorReporter& reporter);

// One whole run; answers the exit status, the code of the last error.
int zrnMain(int argc, char* argv[]);
