#pragma once

#include <map>

#include "common/shared_ptr.h"
#include "common/string.h"

namespace ZXTLXCOMMON {

// Turns the library's symbolic keys ("ATTR_VALUE_STATUS_OK", "STR_MB") into
// English display text.
class StringMapper {
public:
    typedef std::map<Common::string, Common::string>::const_iterator iterator;

    virtual ~StringMapper();
    // The text stored for the key; the key itself when there is none.
    virtual Common::string lookup(const Common::string& key) const = 0;
    // lookup, then every placeholder "<" digit label ">" of the text replaced by
    // the argument of that digit. Inserted arguments are not scanned again.
    virtual Common::string lookupAndSubstitute(const Common::string& key,
                                               const Common::string& text0 = Common::string(),
                                               const Common::string& text1 = Common::string(),
                                               const Common::string& text2 = Common::string(),
                                               const Common::string& text3 = Common::string(),
                                               const Common::string& text4 = Common::string(),
                                               const Common::string& text5 = Common::string(),
                                               const Common::string& text6 = Common::string(),
                                               const Common::string& text7 = Common::string(),
                                               const Common::string& text8 = Common::string(),
                                               const Common::string& text9 = Common::string()) const = 0;
    // The (key, text) pairs in byte-wise key order.
    virtual iterator begin() const = 0;
    virtual iterator end() const = 0;
};

}  // namespace ZXTLXCOMMON

// The one mapper of the process, over the process-wide display-text table.
// It has no state of its own: every instance reads the same table, and only
// the first one made fills it.
class CLIStringMapper : public ZXTLXCOMMON::StringMapper {
public:
    CLIStringMapper();
    ~CLIStringMapper() override;

    Common::string lookup(const Common::string& key) const override;
    Common::string lookupAndSubstitute(const Common::string& key,
                                       const Common::string& text0 = Common::string(),
                                       const Common::string& text1 = Common::string(),
                                       const Common::string& text2 = Common::string(),
                                       const Common::string& text3 = Common::string(),
                                       const Common::string& text4 = Common::string(),
                                       const Common::string& text5 = Common::string(),
                                       const Common::string& text6 = Common::string(),
                                       const Common::string& text7 = Common::string(),
                                       const Common::string& text8 = Common::string(),
                                       const Common::string& text9 = Common::string()) const override;
    iterator begin() const override;
    iterator end() const override;
};

// Key to text, ordered by Common::string's byte-wise less-than.
extern std::map<Common::string, Common::string> stringTable;

// Made before main, with the table filled; the attribute-value formatter is
// its reader.
extern Common::shared_ptr<ZXTLXCOMMON::StringMapper> cliStringMapper;
