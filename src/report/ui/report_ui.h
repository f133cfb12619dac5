#pragma once
// The report engine's windows: the preview and the designer.

namespace poshost::report {

// Makes Report::ShowReport and DesignReport open these windows.
// Main thread; a program that shows reports calls it once before the first one.
void InstallReportUi();

} // namespace poshost::report
