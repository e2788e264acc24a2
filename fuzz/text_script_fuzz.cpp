// The text script reader: every line through the keyword checks of the
// command set, as an input run reads its script.

#include "common/string.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/input_file_reader.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script = Fuzz::writeScratch("zrninput.ini", data, size);
    const std::string errors = Fuzz::scratchFolder() + "/error.ini";
    ErrorReporter reporter{Common::string(errors.c_str())};
    InputFileReader reader(Common::string(script.c_str()), false, false, &reporter);
    (void)reader.readOk();
    return 0;
}
