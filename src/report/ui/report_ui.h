#pragma once
// The report engine's windows: the preview, the designer and the print dialog.

namespace poshost::report {

// Makes Report::ShowReport, DesignReport and PrintReport (with its dialog) open these windows.
// Main thread; a program that shows reports calls it once before the first one.
void InstallReportUi();

// Loads Qt's own Chinese texts (standard buttons, file and print dialogs) into the application, once;
// the report windows speak Chinese. Main thread. A missing catalogue is logged once and the standard
// texts stay English.
void LoadQtChineseTranslations();

} // namespace poshost::report
