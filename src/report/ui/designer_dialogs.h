#pragma once
// Small dialogs of the designer: the memo editor and the options dialog.
#include "report/ui/designer_options.h"

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;

namespace poshost::report {

class Report;

// Edits the text lines of an object; "表达式..." inserts "[expression]" from the expression builder.
class MemoEditorDialog : public QDialog {
    Q_OBJECT
public:
    MemoEditorDialog(const Report* report, const std::vector<std::string>& lines, QWidget* parent = nullptr);
    std::vector<std::string> Lines() const;
    QPlainTextEdit* Editor() const { return edit_; }

private:
    const Report* report_;
    QPlainTextEdit* edit_;
};

// Shows and changes the designer's options.
class DesignerOptionsDialog : public QDialog {
    Q_OBJECT
public:
    DesignerOptionsDialog(const DesignerOptions& options, QWidget* parent = nullptr);
    DesignerOptions Options() const;

private:
    DesignerOptions options_;
};

} // namespace poshost::report
