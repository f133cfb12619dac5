#pragma once
// Page preparation: walks the template's bands over the datasets and lays out prepared pages.
#include "report/prepared.h"

namespace poshost::report {

class Report;

// The text that stands for the total page count until the last page is known.
extern const char* const kTotalPagesMark;

// Prepares report.Template into a fresh prepared report. Throws ReportError or a user function's error.
PreparedReport PrepareTemplate(Report& report);

} // namespace poshost::report
