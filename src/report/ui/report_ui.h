#pragma once
// The report engine's windows: the preview and the designer.

namespace poshost::report {

// Makes Report::ShowReport and DesignReport open these windows.
// Main thread; a program that shows reports calls it once before the first one.
void InstallReportUi();

// Loads Qt's own Chinese texts (standard buttons, file and print dialogs) into the application, once;
// the report windows speak Chinese. Main thread. A missing catalogue is logged once and the standard
// texts stay English.
void LoadQtChineseTranslations();

} // namespace poshost::report
