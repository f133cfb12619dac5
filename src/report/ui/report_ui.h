#pragma once
// The report engine's windows: the preview, the designer and the print dialog.

namespace poshost::report {

// Makes Report::ShowReport, DesignReport and PrintReport (with its dialog) open these windows.
// Main thread; a program that shows reports calls it once before the first one.
void InstallReportUi();

} // namespace poshost::report
