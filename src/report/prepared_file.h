#pragma once
// The prepared-report file: a header, then each page serialised and compressed with zlib
// (docs/template-format.md).
#include "report/prepared.h"

#include <string>

namespace poshost::report {

std::string WritePreparedReport(const PreparedReport& report);
// Throws ReportError for a damaged file.
PreparedReport ReadPreparedReport(const std::string& bytes);

} // namespace poshost::report
