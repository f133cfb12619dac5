#pragma once
// Page preparation: walks the template's bands over the datasets and lays out prepared pages.
#include "report/prepared.h"

namespace poshost::report {

class TRMReport;

// The text that stands for the total page count until the last page is known.
extern const char* const kTotalPagesMark;

// Prepares report.Template into a fresh prepared report. Throws TRMError or a user function's error.
TRMPreparedReport PrepareTemplate(TRMReport& report);

} // namespace poshost::report
