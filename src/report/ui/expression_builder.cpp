/*
 * Implements the expression builder dialog and two helpers it uses. The constructor lays out a
 * category tree, a function list, a description pane with argument fields and an expression line.
 * Choosing a tree node lists that category's functions. Choosing a function shows its heading,
 * explanation and one input field per parameter letter. InsertFunction then writes a call built
 * from those fields at the expression's cursor. showFunction replaces the chosen name, the
 * has-parameters flag and the argument edits on each choice, and InsertFunction reads them.
 */
#include "report/ui/expression_builder.h"

#include "platform/codepage.h"
#include "report/functions.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace poshost::report {

namespace {
// Text of the tree's root node. listFunctions and SelectCategory compare against it exactly to
// mean every function.
const QString kRootText = QStringLiteral("所有函数");
}

// Text before the first bar becomes the heading and all text after it the explanation. So
// "F(X)|Adds|more" gives heading "F(X)" and explanation "Adds|more". Without a bar the heading
// stays empty.
FunctionDescriptionParts splitFunctionDescription(const std::string& hostDescription)
{
    const QString text = platform::fromHost(hostDescription);
    FunctionDescriptionParts out;
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        out.Heading = text.left(bar);
        out.Explanation = text.mid(bar + 1);
    } else {
        out.Explanation = text;
    }
    // Cut at whole characters: a surrogate pair is never split.
    qsizetype cut = 0, chars = 0;
    // chars counts characters, with a surrogate pair counted as one and a lone high surrogate at
    // the end counted as one unit. 1001 characters are cut to 1000.
    while (cut < out.Explanation.size() && chars < ExpressionBuilderDialog::kMaxExplanation) {
        cut += out.Explanation.at(cut).isHighSurrogate() && cut + 1 < out.Explanation.size() ? 2 : 1;
        ++chars;
    }
    out.Explanation.truncate(cut);
    return out;
}

// Without parameters the bare name is returned, even if args is not empty. With parameters, two
// empty fields give "F(,)".
QString buildFunctionCall(const QString& name, const QStringList& args, bool hasParams)
{
    if (!hasParams) return name;
    return name + QLatin1Char('(') + args.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Child widgets start without a parent and are adopted when added to layouts or the splitter.
// fillTree runs last, after the tree's signal is connected, so selecting the root lists every
// function at once.
ExpressionBuilderDialog::ExpressionBuilderDialog(const Report* report, QWidget* parent)
    : QDialog(parent), report_(report)
{
    setWindowTitle(QStringLiteral("表达式生成器"));
    resize(720, 480);

    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("FunctionTree"));
    tree_->setHeaderHidden(true);
    functions_ = new QListWidget;
    functions_->setObjectName(QStringLiteral("FunctionList"));
    heading_ = new QLabel;
    heading_->setObjectName(QStringLiteral("FunctionHeading"));
    heading_->setWordWrap(true);
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    explanation_ = new QPlainTextEdit;
    explanation_->setObjectName(QStringLiteral("FunctionExplanation"));
    explanation_->setReadOnly(true);
    argsBox_ = new QGroupBox(QStringLiteral("参数"));
    argsLayout_ = new QVBoxLayout(argsBox_);
    auto* insert = new QPushButton(QStringLiteral("插入函数"));
    expression_ = new QLineEdit;

    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(heading_);
    rl->addWidget(explanation_, 1);
    rl->addWidget(argsBox_);
    rl->addWidget(insert, 0, Qt::AlignRight);

    auto* split = new QSplitter;
    split->addWidget(tree_);
    split->addWidget(functions_);
    split->addWidget(right);
    // Only the right-hand pane, index 2, takes extra width when the splitter grows.
    split->setStretchFactor(2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    auto* exprRow = new QHBoxLayout;
    exprRow->addWidget(new QLabel(QStringLiteral("表达式:")));
    exprRow->addWidget(expression_, 1);
    layout->addLayout(exprRow);
    layout->addWidget(split, 1);
    layout->addWidget(buttons);

    // A null item arrives when the current item is cleared. A child node lists its own category;
    // the root lists everything through kRootText.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        listFunctions(item->parent() ? item->text(0) : kRootText);
    });
    connect(functions_, &QListWidget::currentTextChanged, this, [this](const QString& name) { showFunction(name); });
    connect(functions_, &QListWidget::itemDoubleClicked, this, [this] { InsertFunction(); });
    connect(insert, &QPushButton::clicked, this, [this] { InsertFunction(); });

    fillTree();
}

QString ExpressionBuilderDialog::Expression() const { return expression_->text(); }
void ExpressionBuilderDialog::SetExpression(const QString& text) { expression_->setText(text); }

// Rebuilds the tree with the root and the categories of the global libraries and of report_. The
// root is then made current, which fires the listing.
void ExpressionBuilderDialog::fillTree()
{
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, QStringList{kRootText});
    for (const auto& category : ListFunctionCategories(report_))
        new QTreeWidgetItem(root, QStringList{platform::fromHost(category)});
    root->setExpanded(true);
    tree_->setCurrentItem(root);
}

// The function pane is cleared after refilling, so the previous function's description and
// argument fields do not remain.
void ExpressionBuilderDialog::listFunctions(const QString& category)
{
    functions_->clear();
    // The root's own text (exactly) stands for every function.
    const std::string host = category == kRootText ? H("所有函数") : platform::toHost(category);
    for (const auto& name : ListCategoryFunctions(host, report_)) functions_->addItem(platform::fromHost(name));
    showFunction(QString());
}

// An exact child match is made current, and the tree's handler does the listing. The root is
// listed directly, because setCurrentItem emits no change when the root is already current. Any
// other text clears the tree's current item and lists that category directly.
void ExpressionBuilderDialog::SelectCategory(const QString& category)
{
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    if (!root) return;
    if (category == kRootText) {
        tree_->setCurrentItem(root);
        listFunctions(kRootText);
        return;
    }
    for (int i = 0; i < root->childCount(); ++i)
        if (root->child(i)->text(0) == category) {
            tree_->setCurrentItem(root->child(i));
            return;
        }
    // A category spelled in other letter case still lists its functions.
    tree_->setCurrentItem(nullptr);
    listFunctions(category);
}

// Matches whole text case-insensitively (MatchFixedString). A name not in the list is still shown,
// with its description and fields, but without a list selection.
void ExpressionBuilderDialog::SelectFunction(const QString& name)
{
    const auto found = functions_->findItems(name, Qt::MatchFixedString);
    if (!found.isEmpty())
        functions_->setCurrentItem(found.front());
    else
        showFunction(name);
}

// Clears the previous argument rows first. deleteLater defers deleting their widgets to the event
// loop. An empty name leaves an empty pane with no parameters.
void ExpressionBuilderDialog::showFunction(const QString& name)
{
    currentFunction_ = name;
    argEdits_.clear();
    while (QLayoutItem* item = argsLayout_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (name.isEmpty()) {
        heading_->clear();
        explanation_->clear();
        currentHasParams_ = false;
        return;
    }
    const std::string hostName = platform::toHost(name);
    const auto split = splitFunctionDescription(FindFunctionDescription(hostName, report_));
    heading_->setText(split.Heading);
    explanation_->setPlainText(split.Explanation);
    // Each letter gets one row. N gives a right-aligned numeric field, S a text field, and any
    // other letter an expression field. Labels number the rows from 1.
    const std::string letters = FindFunctionParamLetters(hostName, report_);
    currentHasParams_ = !letters.empty();
    int index = 0;
    for (char letter : letters) {
        auto* edit = new QLineEdit;
        edit->setProperty("paramLetter", QString(QLatin1Char(letter)));
        QString label;
        if (letter == 'N') {
            // A number: digits with an optional sign and decimal point.
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+]?[0-9]*\\.?[0-9]*")), edit));
            edit->setAlignment(Qt::AlignRight);
            label = QStringLiteral("数值");
        } else if (letter == 'S') {
            label = QStringLiteral("文本");
        } else {
            label = QStringLiteral("表达式");
        }
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(QStringLiteral("%1 %2:").arg(label).arg(index + 1)));
        rowLayout->addWidget(edit, 1);
        argsLayout_->addWidget(row);
        argEdits_.push_back(edit);
        ++index;
    }
}

// Does nothing until a function is chosen. Field texts are inserted as typed, without quoting, and
// focus returns to the expression line.
void ExpressionBuilderDialog::InsertFunction()
{
    if (currentFunction_.isEmpty()) return;
    QStringList args;
    for (QLineEdit* e : argEdits_) args << e->text();
    expression_->insert(buildFunctionCall(currentFunction_, args, currentHasParams_));
    expression_->setFocus();
}

} // namespace poshost::report
