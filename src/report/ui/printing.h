#pragma once
// Printing reports on a printer. Qt's print support brings Qt Widgets with it, so printing lives
// beside the preview, not in the engine.
class QPrinter;

namespace poshost::report {

class Report;

// Prepares the report and prints it to the default printer. With report.ShowPrintDialog the print
// dialog asks for the printer and its options first; a cancelled dialog prints nothing and returns
// false. Throws ReportError when no printer is available.
bool PrintReport(Report& report);

// Prints the prepared pages to a printer that is set up already (copies as the printer says).
void PrintPreparedReport(const Report& report, QPrinter& printer);

} // namespace poshost::report
