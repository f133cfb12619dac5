#pragma once
// Small dialogs of the designer: the memo editor and the options dialog.
#include "report/ui/designer_options.h"

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;

namespace poshost::report {

class TRMReport;

// Edits the text lines of an object; "表达式..." inserts "[expression]" from the expression builder.
class TRMMemoEditorForm : public QDialog {
    Q_OBJECT
public:
    TRMMemoEditorForm(const TRMReport* report, const std::vector<std::string>& lines, QWidget* parent = nullptr);
    std::vector<std::string> Lines() const;
    QPlainTextEdit* Editor() const { return edit_; }

private:
    const TRMReport* report_;
    QPlainTextEdit* edit_;
};

// Shows and changes the designer's options.
class TRMDesignerOptionsForm : public QDialog {
    Q_OBJECT
public:
    TRMDesignerOptionsForm(const TRMDesignerOptions& options, QWidget* parent = nullptr);
    TRMDesignerOptions Options() const;

private:
    TRMDesignerOptions options_;
};

} // namespace poshost::report
