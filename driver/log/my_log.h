#pragma once

#include <fstream>
#include <string>

// The driver trace file: written only when "dexmolog.txt" already exists in
// the current directory at first use; otherwise every write is dropped.
extern const char* const kDexmoLogFileName;

class MyLog : public std::ofstream {
public:
    static std::ostream& instance();

    MyLog();
    ~MyLog() override;
};

// "DXLOG*<line>*  <message>    " and a flushed line end.
void dexmoTrace(int line, const std::string& message);
// The text as it is, and a flushed line end.
void dexmoPlainLine(const std::string& text);
void dexmoEmptyLine();
// Whether the trace file is written: a caller skips making text that would
// be dropped.
bool dexmoLogging();
