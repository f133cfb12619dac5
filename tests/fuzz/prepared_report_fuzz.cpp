// Fuzz target over the prepared-report reader: any bytes are read or refused as damaged, and what is
// read, written again, reads back to the same file.
#include "report/prepared_file.h"
#include "report/report.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace poshost::report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    PreparedReport read;
    try {
        read = ReadPreparedReport(bytes);
    } catch (const ReportError&) {
        return 0;
    }
    const std::string once = WritePreparedReport(read);
    const std::string twice = WritePreparedReport(ReadPreparedReport(once));
    if (once != twice) __builtin_trap();
    return 0;
}
