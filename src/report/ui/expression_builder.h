#pragma once
// The expression builder: the function tree (root "所有函数" and the categories of the global
// libraries and of the designed report), the functions of the chosen node, the chosen function's
// call form, explanation and argument fields, and the expression being built.
#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTreeWidget;
class QVBoxLayout;

namespace poshost::report {

class Report;

// A description split at its first "|": the call form (empty without "|") and the explanation,
// cut to 1000 characters.
struct FunctionDescriptionParts {
    QString Heading;
    QString Explanation;
};
FunctionDescriptionParts splitFunctionDescription(const std::string& hostDescription);
// name + "(" + arguments joined by "," + ")"; a function without parameter letters gives the name.
QString buildFunctionCall(const QString& name, const QStringList& args, bool hasParams);

class ExpressionBuilderDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxExplanation = 1000;

    // `report` is the designed report (its own function descriptions are listed); may be null.
    explicit ExpressionBuilderDialog(const Report* report, QWidget* parent = nullptr);

    // The expression text (edited by the user or built from functions).
    QString Expression() const;
    void SetExpression(const QString& text);

    // Selecting a node and a function, as clicks do (tests and keyboard use them too).
    void SelectCategory(const QString& category);
    void SelectFunction(const QString& name);
    // Inserts the chosen function's call, with the argument fields' texts, at the cursor.
    void InsertFunction();

    QString CurrentFunction() const { return currentFunction_; }
    // The argument fields of the chosen function, one per parameter letter.
    const std::vector<QLineEdit*>& ArgumentEdits() const { return argEdits_; }

private:
    void fillTree();
    void listFunctions(const QString& category);
    void showFunction(const QString& name);

    const Report* report_;
    QTreeWidget* tree_;
    QListWidget* functions_;
    QLabel* heading_;
    QPlainTextEdit* explanation_;
    QVBoxLayout* argsLayout_;
    QWidget* argsBox_;
    QLineEdit* expression_;
    std::vector<QLineEdit*> argEdits_;
    QString currentFunction_;
    bool currentHasParams_ = false;
};

} // namespace poshost::report
