/*
 * Shows two modal dialogs. The memo editor turns host code page lines into one Qt text joined by
 * line feeds, and Lines() splits the edited text back into host lines. The options dialog edits a
 * private copy of the options: each widget writes its change into that copy at once, and Options()
 * returns it. The caller reads it after exec(), because the copy keeps any edits that were made
 * before Cancel.
 */
#include "report/ui/designer_dialogs.h"

#include "platform/codepage.h"
#include "report/ui/expression_builder.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace poshost::report {

namespace {
// Only relabels the Ok and Cancel buttons that the box actually has; a box built without one of
// them is left as it is.
void chineseButtons(QDialogButtonBox* box)
{
    if (auto* ok = box->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("确定"));
    if (auto* cancel = box->button(QDialogButtonBox::Cancel)) cancel->setText(QStringLiteral("取消"));
}
} // namespace

MemoEditorDialog::MemoEditorDialog(const Report* report, const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent), report_(report)
{
    setWindowTitle(QStringLiteral("文本编辑"));
    resize(480, 320);
    edit_ = new QPlainTextEdit;
    edit_->setObjectName(QStringLiteral("MemoEdit"));
    QStringList text;
    // Each stored line becomes one editor line, so the line feed join below is reversed by the
    // split in Lines().
    for (const auto& l : lines) text << platform::fromHost(l);
    edit_->setPlainText(text.join(QLatin1Char('\n')));

    auto* expr = new QPushButton(QStringLiteral("表达式..."));
    // The builder runs modally on top of this dialog; a cancelled or empty expression inserts
    // nothing, and any other one goes in at the cursor inside brackets.
    connect(expr, &QPushButton::clicked, this, [this] {
        ExpressionBuilderDialog builder(report_, this);
        if (builder.exec() == QDialog::Accepted && !builder.Expression().isEmpty())
            edit_->insertPlainText(QLatin1Char('[') + builder.Expression() + QLatin1Char(']'));
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    chineseButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(expr);
    row->addStretch(1);
    row->addWidget(buttons);
    layout->addLayout(row);
}

// Returns no lines for an empty editor. Otherwise a final line break leaves a trailing empty line,
// so "a\n" gives "a" and "".
std::vector<std::string> MemoEditorDialog::Lines() const
{
    std::vector<std::string> lines;
    QString text = edit_->toPlainText();
    // CR LF must be replaced before a lone CR, or each CR LF would turn into two breaks. For
    // example, "a\r\nb\rc" becomes "a\nb\nc", which gives three lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty()) return lines;
    for (const QString& l : text.split(QLatin1Char('\n'))) lines.push_back(platform::toHost(l));
    return lines;
}

DesignerOptionsDialog::DesignerOptionsDialog(const DesignerOptions& options, QWidget* parent)
    : QDialog(parent), options_(options)
{
    setWindowTitle(QStringLiteral("设计器选项"));
    auto* form = new QFormLayout;

    auto* language = new QComboBox;
    for (const auto& l : designerLanguages()) language->addItem(platform::fromHost(l));
    // A stored language that is not among the listed items leaves the combo box on its default
    // item.
    language->setCurrentText(platform::fromHost(options_.Language));
    connect(language, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { options_.Language = platform::toHost(t); });
    form->addRow(QStringLiteral("语言"), language);

    // Runs only while the constructor runs, so capturing by reference is fine here. The slot
    // inside captures only this and the member pointer, by value, so it outlives the constructor.
    auto check = [&](const char* name, const QString& caption, bool DesignerOptions::*field) {
        auto* box = new QCheckBox(caption);
        box->setObjectName(QStringLiteral("opt") + QLatin1String(name));
        box->setChecked(options_.*field);
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) { options_.*field = on; });
        form->addRow(box);
    };
    check("LocalizedPropertyName", QStringLiteral("属性名称本地化"), &DesignerOptions::LocalizedPropertyName);
    check("AutoOpenLastFile", QStringLiteral("启动时打开最近的文件"), &DesignerOptions::AutoOpenLastFile);
    check("GridShow", QStringLiteral("显示网格"), &DesignerOptions::GridShow);
    check("GridAlign", QStringLiteral("对齐到网格"), &DesignerOptions::GridAlign);
    check("EditAfterInsert", QStringLiteral("插入后编辑"), &DesignerOptions::EditAfterInsert);
    check("BandTitles", QStringLiteral("显示区域标题"), &DesignerOptions::BandTitles);
    check("ShowDropDownField", QStringLiteral("属性中显示下拉字段列表"), &DesignerOptions::ShowDropDownField);
    check("UseTableName", QStringLiteral("插入字段时带表名"), &DesignerOptions::UseTableName);

    // A stored size below 1 is shown as 4. QSpinBox also clamps any value above 64 to the range.
    auto* grid = new QSpinBox;
    grid->setRange(1, 64);
    grid->setValue(options_.GridSize < 1 ? 4 : options_.GridSize);
    connect(grid, &QSpinBox::valueChanged, this, [this](int v) { options_.GridSize = v; });
    form->addRow(QStringLiteral("网格大小(像素)"), grid);

    auto* units = new QComboBox;
    units->addItems({QStringLiteral("像素"), QStringLiteral("英寸"), QStringLiteral("毫米")});
    // Only indexes 0 to 2 match the three items; any other stored value falls back to
    // rmuMillimeters.
    units->setCurrentIndex(options_.Units >= 0 && options_.Units <= 2 ? options_.Units : rmuMillimeters);
    connect(units, &QComboBox::currentIndexChanged, this, [this](int i) { options_.Units = i; });
    form->addRow(QStringLiteral("单位"), units);

    auto colour = [&](const char* name, const QString& caption, int DesignerOptions::*field) {
        auto* button = new QPushButton(QStringLiteral("..."));
        button->setObjectName(QStringLiteral("opt") + QLatin1String(name));
        connect(button, &QPushButton::clicked, this, [this, field] {
            const int c = options_.*field;
            // Colours are packed with red in the low byte, green in the next and blue in the
            // third. For example, 0xFF8040 opens the picker as red 0x40, green 0x80, blue 0xFF. A
            // cancelled picker returns an invalid colour and leaves the field unchanged.
            QColor chosen = QColorDialog::getColor(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), this);
            if (chosen.isValid()) options_.*field = chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16);
        });
        form->addRow(caption, button);
    };
    colour("WorkSpaceColor", QStringLiteral("工作区颜色"), &DesignerOptions::WorkSpaceColor);
    colour("InspFormColor", QStringLiteral("属性窗口颜色"), &DesignerOptions::InspFormColor);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    chineseButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

DesignerOptions DesignerOptionsDialog::Options() const { return options_; }

} // namespace poshost::report
