#pragma once

#include "common/shared_ptr.h"
#include "common/string.h"
#include "text/string_mapper.h"

// The text a person reads for one attribute value: zero-based numbers count
// from one, block counts become capacities, percentages get "%", symbolic
// values come from the display-text table. deviceType is an
// "ATTR_VALUE_TYPE_" value or empty.
Common::string formatAttributeValue(const Common::string& attributeName,
                                    const Common::string& value,
                                    const Common::string& deviceType);
// The same with a given mapper; a null mapper maps no key (each key stays as
// it is).
Common::string formatAttributeValueWith(const Common::string& attributeName,
                                        const Common::string& value,
                                        const Common::string& deviceType,
                                        Common::shared_ptr<ZXTLXCOMMON::StringMapper> mapper);

// The text read as a signed 32-bit decimal, plus one, printed unsigned ("%u").
Common::string plusOneCommonText(const Common::string& text);
// The text read with atof, in single precision, with decimalCount decimals
// and a "%" after it.
Common::string formatPercent(const Common::string& text, int decimalCount);
