// The designer window driven as a user would: widgets found by object name, message boxes and file
// dialogs answered by preset answers, nested modal windows handled as they open.
#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "report/report.h"
#include "report/ui/designer_dialogs.h"
#include "report/ui/designer_form.h"
#include "report/ui/designer_page_view.h"
#include "report/ui/expression_builder.h"
#include "report/ui/preview.h"
#include "report/ui/report_ui.h"
#include "report/variables.h"
#include "support/modal.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

using namespace poshost::report;
using poshost::H;
namespace boxes = poshost::boxes;
using poshost::test::whenModal;
using Boxes = poshost::test::MessageBoxes;

namespace {

// File dialogs answered with preset names; records what was asked.
struct Dialogs {
    // Queue of preset answers, handed out front first, one per dialog; once it is empty every
    // further dialog gets an empty optional, which the tests use as a cancelled dialog.
    std::vector<std::optional<std::string>> answers;
    // Kind of each dialog the designer asked for, in order, including dialogs that got no answer.
    std::vector<FileDialogKind> asked;
    Dialogs()
    {
        // The hook lives in the process-wide designer extensions and captures this object, so it
        // stays valid only while this Dialogs exists; the destructor clears it.
        designerExtensions().FileDialog = [this](FileDialogKind kind, const QString&, const std::string&) {
            asked.push_back(kind);
            // Running out of answers is not an error: the dialog simply returns no name.
            if (answers.empty()) return std::optional<std::string>();
            auto a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
    }
    // Cleared so that later tests never call a hook pointing at a destroyed object.
    ~Dialogs() { designerExtensions().FileDialog = nullptr; }
};

// A template with a page header holding one memo and a master data band.
void writeTemplate(const std::string& path, const std::string& memoText)
{
    // Band 0 is the page header whose only object is the memo, and band 1 is the empty master data
    // band, which is why the tests address the memo as {0, 0} and the data band as {1, ...}.
    Report r;
    Page page;
    page.Name = "Page1";
    Band header;
    header.Type = BandType::PageHeader;
    header.Name = "PageHeader1";
    header.Height = 20;
    auto memo = std::make_unique<MemoObject>();
    memo->Name = "Memo1";
    memo->Left = 10;
    memo->Top = 5;
    memo->Width = 60;
    memo->Height = 8;
    // The memo text is a list of lines; this one holds a single line.
    memo->Memo = {memoText};
    header.Objects.push_back(std::move(memo));
    page.Bands.push_back(std::move(header));
    Band data;
    data.Type = BandType::MasterData;
    data.Name = "MasterData1";
    data.Top = 30;
    data.Height = 10;
    page.Bands.push_back(std::move(data));
    r.Template.Pages.push_back(std::move(page));
    r.SaveToFile(path);
}

// A missing action records a non-fatal failure naming it and still returns the null pointer, so
// callers that trigger the result depend on the action existing.
QAction* act(QWidget& w, const char* name)
{
    auto* a = w.findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(a, nullptr) << name;
    return a;
}

// The report as the print service hands it to the designer for "设计", with the engine's windows
// installed as the print service does.
struct PrintRequestReport {
    poshost::test::TempDir dir;
    std::string reportDir;
    std::string path;
    Report report;
    explicit PrintRequestReport(const std::string& fileId)
    {
        // Installed first so that DesignReport and ShowReport open the real designer and preview
        // windows.
        InstallReportUi();
        // The template lives in a folder named after the file id inside the temporary folder;
        // tests give each scenario its own id because options and recent files come back per
        // FileID.
        reportDir = dir.file("Report/" + fileId);
        QDir().mkpath(QString::fromStdString(reportDir));
        path = reportDir + "/小票.rmf";
        writeTemplate(path, "Hello");
        report.FileID = fileId;
        report.UserKey = "key";
        report.ReportDir = reportDir;
        // Each description is a heading and an explanation joined by a bar, and the last argument
        // holds one letter per parameter: "N" here is one numeric parameter, "S" below one string
        // parameter.
        report.AddUserFunctionDesc("MoneyCn", H("字符串"), H("MoneyCn(mmje: Double):string;|小写金额转大写的函数"),
                                   "N");
        report.AddUserFunctionDesc("CreateQRCode", H("二维码"),
                                   H("CreateQRCode(ACode: string): string;|生成二维码图片文件"), "S");
        // Loading the file just written makes it the report's template, so the designer opens with
        // this path as its current file and nothing modified.
        report.LoadFromFile(path);
    }
};

// The event's own button is LeftButton for presses and releases but NoButton for moves, while
// buttons carries what is held; sendEvent delivers it synchronously, so the view has reacted by
// the time this returns.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(DesignerForm, DesignFromPrintRequestEditSaveChangesTheFile)
{
    PrintRequestReport req("2001");
    Boxes boxes;
    bool ran = false;
    // Registered before DesignReport, which blocks in the designer's modal loop until the window
    // closes; every check on the form therefore happens inside this callback.
    whenModal<DesignerWindow>([&](DesignerWindow& form) {
        ran = true;
        EXPECT_EQ(form.CurrentFileName(), req.path);
        EXPECT_FALSE(form.Modified());
        // Click the memo in the work space.
        auto* view = form.findChild<DesignerPageView*>("PageView");
        ASSERT_NE(view, nullptr);
        // Clicking the centre of object 0 of band 0 selects the header memo.
        QTest::mouseClick(view, Qt::LeftButton, {}, view->ObjectRect({0, 0}).center().toPoint());
        EXPECT_EQ(form.Document().Selection(), (std::vector<SelectionItem>{{0, 0}}));
        // Armed before the edit action is triggered, because triggering it opens the memo editor
        // modally and only returns once the editor closes.
        whenModal<MemoEditorDialog>([](MemoEditorDialog& editor) {
            editor.findChild<QPlainTextEdit*>("MemoEdit")->setPlainText(QStringLiteral("单号 [_单号]"));
            editor.accept();
        });
        // Accepting the editor with new text marks the document modified.
        act(form, "itmEditObject")->trigger();
        EXPECT_TRUE(form.Modified());
        act(form, "itmFileSave")->trigger();
        EXPECT_FALSE(form.Modified());
        // Exit closes the designer and lets DesignReport return; the save just done means no save
        // question is asked.
        act(form, "itmFileExit")->trigger();
    });
    req.report.DesignReport();
    EXPECT_TRUE(ran);
    // No message box appeared anywhere in the run.
    EXPECT_TRUE(boxes.calls.empty());

    Report reread;
    reread.LoadFromFile(req.path);
    ASSERT_EQ(reread.Template.Pages.size(), 1u);
    EXPECT_EQ(reread.Template.Pages[0].Bands[0].Objects[0]->Memo, std::vector<std::string>{H("单号 [_单号]")});
    // The edit changed the memo only; both bands of the template are still there.
    EXPECT_EQ(reread.Template.Pages[0].Bands.size(), 2u);
}

TEST(DesignerForm, ClosingWithChangesAsksWhetherToSave)
{
    // Cancel keeps the designer open and the file untouched, No closes without writing, Yes writes
    // the file and closes.
    struct Case {
        boxes::BoxAnswer answer;
        bool closes;
        bool fileChanged;
    } cases[] = {
        {boxes::BoxAnswer::Cancel, false, false},
        {boxes::BoxAnswer::No, true, false},
        {boxes::BoxAnswer::Yes, true, true},
    };
    for (const auto& c : cases) {
        // A fresh report per case, so "before" is always the untouched template and each answer's
        // effect is seen alone.
        PrintRequestReport req("2002");
        const std::string before = poshost::test::readFile(req.path);
        Boxes boxes;
        DesignerWindow form(req.report);
        form.show();
        // Inserting a band marks the document modified, which is what makes closing ask.
        form.Document().InsertBand(BandType::PageFooter);
        boxes.answers = {c.answer};
        // reject is the close path that asks the save question, answered with the one preset
        // answer.
        form.reject();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Question);
        EXPECT_EQ(boxes.calls[0].buttons, boxes::BoxButtons::YesNoCancel);
        EXPECT_EQ(form.isVisible(), !c.closes);
        // The file is compared byte for byte with its contents before the case.
        EXPECT_EQ(poshost::test::readFile(req.path) != before, c.fileChanged);
        // Needed after Cancel, when the form is still visible.
        form.hide();
    }
}

TEST(DesignerForm, UntitledSaveAsksForANameAndFailedSaveKeepsTheDesignerOpen)
{
    poshost::test::TempDir dir;
    Report report;
    report.FileID = "2003";
    // Without a loaded template the designer starts untitled with one blank page.
    report.ReportDir = dir.path();
    Boxes boxes;
    Dialogs dialogs;
    DesignerWindow form(report);
    form.show();
    EXPECT_EQ(form.CurrentFileName(), "Untitled");
    ASSERT_EQ(report.Template.Pages.size(), 1u); // a new designer shows one page
    form.Document().InsertBand(BandType::ReportTitle);

    // Cancelled file dialog: nothing saved, closing is refused.
    boxes.answers = {boxes::BoxAnswer::Yes};
    form.reject();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0], FileDialogKind::Save);

    // A name that cannot be written: the error is shown, still open and modified.
    dialogs.answers = {dir.file("no/such/folder/a.rmf")};
    act(form, "itmFileSave")->trigger();
    EXPECT_TRUE(form.Modified());
    // The first box was the save question on closing, the second is the save error.
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[1].icon, boxes::BoxIcon::Error);

    dialogs.answers = {dir.file("new.rmf")};
    act(form, "itmFileSave")->trigger();
    // The chosen name becomes the current file.
    EXPECT_EQ(form.CurrentFileName(), dir.file("new.rmf"));
    EXPECT_FALSE(form.Modified());
    // A successful save here also leaves nothing to undo.
    EXPECT_FALSE(form.Document().CanUndo());
    // The saved file takes the first recent-file slot.
    auto* recent = act(form, "itmRecentFile1");
    EXPECT_TRUE(recent->isVisible());
    EXPECT_TRUE(recent->text().contains(QString::fromStdString(dir.file("new.rmf"))));
    // Nothing is modified any more, so closing succeeds without a question.
    form.reject();
    EXPECT_FALSE(form.isVisible());
}

TEST(DesignerForm, MenuBarIsOrderedByGroupIndexAndOpenToAdditions)
{
    // The hook runs while the window is being built; it is reset right after construction so later
    // windows get the default menus.
    designerExtensions().OnCreateMainMenu = [](DesignerWindow& form) {
        QMenu* market = form.AddTopLevelMenu(QStringLiteral("模板市场"), 40, QStringLiteral("padTemplateMarket"));
        market->addAction(QStringLiteral("选择模板"));
        // Group 10 places this menu between Edit (2) and Search (20) although it is added after
        // the group 40 menu.
        form.AddTopLevelMenu(QStringLiteral("中间"), 10, QStringLiteral("padMiddle"));
        form.HelpMenu()->menuAction()->setVisible(false);
    };
    Report report;
    report.FileID = "2004";
    DesignerWindow form(report);
    designerExtensions().OnCreateMainMenu = nullptr;

    QStringList visible;
    std::vector<int> groups;
    for (QAction* a : form.MenuBar()->actions()) {
        // Every menu bar action carries its group index as a property, hidden ones included.
        groups.push_back(a->property("groupIndex").toInt());
        if (a->isVisible()) visible << a->text();
    }
    EXPECT_EQ(visible,
              (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("编辑(&E)"), QStringLiteral("中间"),
                           QStringLiteral("查找(&S)"), QStringLiteral("工具(&T)"), QStringLiteral("模板市场")}));
    // Seven entries against six visible ones: the hidden Help menu still occupies a group 40 slot.
    EXPECT_EQ(groups, (std::vector<int>{1, 2, 10, 20, 21, 40, 40}));
    EXPECT_EQ(DesignerWindow::GroupIndex(form.HelpMenu()), 40);
    // The hidden Help menu keeps its items and short cut.
    EXPECT_EQ(act(form, "itmHelpContents")->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST(DesignerForm, FieldListInsertsFieldsWithOrWithoutTheTableName)
{
    PrintRequestReport req("2005");
    UserDataset rows;
    rows.AliasName = H("明细");
    // Field names are not stored in the dataset but returned by this callback when the designer
    // asks for them.
    rows.OnGetFieldsList = [](UserDataset&, std::vector<std::string>& names) {
        names.push_back(H("品名"));
        names.push_back(H("数量"));
    };
    UserDataset hidden;
    hidden.AliasName = H("数据表2");
    // An invisible dataset must not appear in the designer's list.
    hidden.Visible = false;
    req.report.AddDataset(&rows);
    req.report.AddDataset(&hidden);
    // The variable store is process-wide, so it is emptied before and after this test.
    globalVariables().Clear();
    globalVariables().Set(H("_合计"), Value::text("1"));

    struct Case {
        bool useTableName;
        int dataset;
        std::string want;
    } cases[] = {
        {true, 0, H("[明细.品名]")}, {false, 0, H("[品名]")}, {true, 1, H("[_合计]")}, // variables have no table name
    };
    for (const auto& c : cases) {
        DesignerWindow form(req.report);
        form.show();
        auto* datasets = form.findChild<QListWidget*>("DatasetList");
        auto* fields = form.findChild<QListWidget*>("FieldList");
        ASSERT_EQ(datasets->count(), 2); // the hidden dataset is not offered
        EXPECT_EQ(datasets->item(0)->text(), QStringLiteral("明细"));
        EXPECT_EQ(datasets->item(1)->text(), QStringLiteral("变量"));
        form.Options().UseTableName = c.useTableName;
        // With a memo selected, a double-clicked field is appended to the memo's text, giving
        // "Hello" plus the reference.
        form.Document().Select({{0, 0}});
        datasets->setCurrentRow(c.dataset);
        ASSERT_GE(fields->count(), 1);
        emit fields->itemDoubleClicked(fields->item(0));
        EXPECT_EQ(form.Document().ObjectAt({0, 0})->Memo, std::vector<std::string>{"Hello" + c.want});

        // With a band selected the field becomes a new memo of the band.
        form.Document().Select({{1, -1}});
        emit fields->itemDoubleClicked(fields->item(0));
        ASSERT_EQ(req.report.Template.Pages[0].Bands[1].Objects.size(), 1u);
        EXPECT_EQ(req.report.Template.Pages[0].Bands[1].Objects[0]->Memo, std::vector<std::string>{c.want});
        // The template is reloaded from disk and reattached so the next case starts again with the
        // original memo and an empty data band.
        req.report.LoadFromFile(req.path);
        form.Document().Attach(req.path);
        form.hide();
    }
    globalVariables().Clear();
}

TEST(DesignerForm, MouseInsertsMovesWithSnapAndUndoes)
{
    PrintRequestReport req("2006");
    DesignerWindow form(req.report);
    form.show();
    auto* view = form.PageView();
    // Grid step in millimetres; multiplying by view->Scale() below turns millimetres into view
    // pixels.
    const double step = form.Options().GridStepMM();

    act(form, "btnInsertMemo")->trigger();
    // Insert tool armed by the toolbar action before clicking.
    ASSERT_EQ(view->InsertTool(), ObjectKind::Memo);
    const QRectF band = view->BandRect(1);
    // 10.3 steps right and 1.2 steps down inside band 1, so the expected snapped position is 10
    // steps and 1 step.
    const QPointF at = band.topLeft() + QPointF(10.3 * step * view->Scale(), 1.2 * step * view->Scale());
    QTest::mouseClick(view, Qt::LeftButton, {}, at.toPoint());
    // The insert tool serves one insertion and is then disarmed.
    EXPECT_FALSE(view->InsertTool().has_value());
    ASSERT_EQ(req.report.Template.Pages[0].Bands[1].Objects.size(), 1u);
    ReportObject* memo = req.report.Template.Pages[0].Bands[1].Objects[0].get();
    EXPECT_NEAR(memo->Left, 10 * step, 1e-6);
    EXPECT_NEAR(memo->Top, 1 * step, 1e-6);

    // Drag by a little more than three grid steps to the right.
    const QPointF start = view->ObjectRect({1, 0}).center();
    // Press on the memo's centre, two moves, then release; only the final offset of 3.2 steps
    // counts, and it snaps to 3 steps, taking Left from 10 to 13 steps.
    sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, start + QPointF(15, 0), Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, start + QPointF(3.2 * step * view->Scale(), 0), Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, start + QPointF(3.2 * step * view->Scale(), 0), Qt::NoButton);
    // Read again from the template after each edit instead of keeping the earlier pointer, since
    // undo and redo below remove and recreate the object.
    memo = req.report.Template.Pages[0].Bands[1].Objects[0].get();
    EXPECT_NEAR(memo->Left, 13 * step, 1e-6);
    EXPECT_NEAR(memo->Top, 1 * step, 1e-6);

    // Each undo reverts one step: first the move back to 10 steps, then the insertion itself.
    act(form, "itmEditUndo")->trigger();
    memo = req.report.Template.Pages[0].Bands[1].Objects[0].get();
    EXPECT_NEAR(memo->Left, 10 * step, 1e-6);
    act(form, "itmEditUndo")->trigger();
    EXPECT_TRUE(req.report.Template.Pages[0].Bands[1].Objects.empty());
    act(form, "itmEditRedo")->trigger();
    EXPECT_EQ(req.report.Template.Pages[0].Bands[1].Objects.size(), 1u);

    // Keyboard: Delete removes the selection through the Edit menu's action.
    form.Document().Select({{1, 0}});
    // Delete goes through the same Edit menu action that the keyboard shortcut uses.
    act(form, "itmEditDelete")->trigger();
    EXPECT_TRUE(req.report.Template.Pages[0].Bands[1].Objects.empty());
    form.hide();
}

TEST(DesignerForm, InspectorEditsTheSelectedObject)
{
    PrintRequestReport req("2007");
    DesignerWindow form(req.report);
    form.show();
    form.Document().Select({{0, 0}});
    auto* table = form.findChild<QTableWidget*>("Inspector");
    // Column 0 holds the property's key in Qt::UserRole and its display label as text; the lookup
    // goes by key so it works in either naming mode, and gives -1 while the row is absent.
    auto rowOf = [&](const char* name) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->data(Qt::UserRole).toString() == QLatin1String(name)) return r;
        return -1;
    };
    // The inspector fills after the selection changes, so the test polls for the row.
    ASSERT_TRUE(poshost::test::waitUntil([&] { return rowOf("Width") >= 0; }));
    EXPECT_EQ(table->item(rowOf("Width"), 0)->text(), QStringLiteral("宽度"));
    // Editing the value cell writes straight into the selected object.
    table->item(rowOf("Width"), 1)->setText("45");
    EXPECT_NEAR(req.report.Template.Pages[0].Bands[0].Objects[0]->Width, 45, 1e-9);
    // A value that does not fit is put back.
    table->item(rowOf("Width"), 1)->setText("wide");
    ASSERT_TRUE(poshost::test::waitUntil([&] { return table->item(rowOf("Width"), 1)->text() == "45"; }));
    EXPECT_NEAR(req.report.Template.Pages[0].Bands[0].Objects[0]->Width, 45, 1e-9);

    form.Options().LocalizedPropertyName = false;
    // Options take effect only after ApplyOptions, which here switches the label column to raw
    // property names.
    form.ApplyOptions();
    ASSERT_TRUE(poshost::test::waitUntil([&] { return table->item(rowOf("Width"), 0)->text() == "Width"; }));
    // Marked unmodified so the edits made in this test leave no pending save question.
    form.Document().SetModified(false);
    form.hide();
}

// Qt's own texts (standard buttons, file dialogs) are Chinese once a report window exists, and the
// inspector's name column fits its longest name.
TEST(DesignerForm, StandardTextsAreChineseAndPropertyNamesFit)
{
    PrintRequestReport req("2011");
    DesignerWindow form(req.report);
    form.show();
    QMessageBox box(QMessageBox::Question, QStringLiteral("系统提示"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        const QString text = box.button(button)->text();
        // A character at or above U+4E00, the start of the CJK Unified Ideographs block, shows
        // each standard button is translated.
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00; }))
            << text.toStdString();
    }
    QFileDialog files(&form);
    // The built-in dialog is forced, because only it takes its labels from Qt's own translated
    // texts.
    files.setOption(QFileDialog::DontUseNativeDialog);
    // Each label must differ from Qt's English default.
    for (auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::Accept, QFileDialog::Reject})
        EXPECT_NE(files.labelText(label), QString::fromUtf8(label == QFileDialog::LookIn     ? "Look in:"
                                                            : label == QFileDialog::FileName ? "File &name:"
                                                            : label == QFileDialog::Accept   ? "&Open"
                                                                                             : "Cancel"));

    auto* table = form.findChild<QTableWidget*>("Inspector");
    // With nothing selected the inspector shows the page, whose names are the longest; the wait
    // ends once the paper width row is present.
    form.Document().ClearSelection(); // the page: the longest names
    ASSERT_TRUE(poshost::test::waitUntil([&] {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == QStringLiteral("纸张宽度(mm)")) return true;
        return false;
    }));
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString name = table->item(r, 0)->text();
        // Every label's pixel width must fit within column 0.
        EXPECT_LE(table->fontMetrics().horizontalAdvance(name), table->columnWidth(0)) << name.toStdString();
    }
    form.Document().SetModified(false);
    form.hide();
}

TEST(DesignerForm, OptionsAndRecentFilesComeBackForTheSameFileID)
{
    PrintRequestReport first("2008");
    const std::string second = first.reportDir + "/second.rmf";
    writeTemplate(second, "Second");
    {
        DesignerWindow form(first.report);
        form.show();
        // These options are stored under FileID 2008 and restored by the next designer with the
        // same id.
        form.Options().GridSize = 8;
        form.Options().Units = rmuInches;
        form.Options().AutoOpenLastFile = true;
        ASSERT_TRUE(form.FileSave()); // a saved file enters the recent files
        // Opening the second file makes it the most recent, ahead of the saved first file.
        ASSERT_TRUE(form.OpenFile(second));
        form.reject();
    }
    {
        Report again;
        // AutoOpenLastFile was set above, so with an empty template the designer opens the most
        // recent file.
        again.FileID = "2008"; // no template: the most recent file is opened
        DesignerWindow form(again);
        form.show();
        EXPECT_EQ(form.Options().GridSize, 8);
        EXPECT_EQ(form.Options().Units, rmuInches);
        EXPECT_EQ(form.CurrentFileName(), second);
        EXPECT_TRUE(act(form, "itmRecentFile1")->text().contains(QString::fromStdString(second)));
        EXPECT_TRUE(act(form, "itmRecentFile2")->text().contains(QString::fromStdString(first.path)));
        // Only two files were used, so the third slot stays hidden.
        EXPECT_FALSE(act(form, "itmRecentFile3")->isVisible());
        form.reject();
    }
    {
        Report other;
        other.FileID = "2009";
        DesignerWindow form(other);
        form.show();
        // A different FileID shares nothing: default grid size 4, untitled, no recent files.
        EXPECT_EQ(form.Options().GridSize, 4);
        EXPECT_EQ(form.CurrentFileName(), "Untitled");
        EXPECT_FALSE(act(form, "itmRecentFile1")->isVisible());
        form.reject();
    }
}

TEST(DesignerForm, PreviewAndExpressionBuilderFromTheDesigner)
{
    PrintRequestReport req("2010");
    Boxes boxes;
    DesignerWindow form(req.report);
    form.show();

    int pages = -1;
    whenModal<PreviewWindow>([&](PreviewWindow& preview) {
        // Pages are prepared after the preview opens, so it waits up to 5000 ms for them.
        poshost::test::waitUntil([&] { return preview.pageCount() > 0; }, 5000);
        pages = preview.pageCount();
        preview.reject();
    });
    act(form, "itmFilePreview")->trigger();
    // The small template fits on a single page.
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(boxes.calls.empty());

    form.Document().Select({{0, 0}});
    QStringList categories;
    whenModal<ExpressionBuilderDialog>([&](ExpressionBuilderDialog& builder) {
        // Categories are the children of the single "all functions" root item.
        auto* root = builder.findChild<QTreeWidget*>("FunctionTree")->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) categories << root->child(i)->text(0);
        builder.SelectCategory(QStringLiteral("二维码"));
        builder.SelectFunction("CreateQRCode");
        builder.ArgumentEdits().at(0)->setText("'abc'");
        // InsertFunction builds the call from the chosen function and its argument fields.
        builder.InsertFunction();
        builder.accept();
    });
    act(form, "itmToolsExpression")->trigger();
    EXPECT_TRUE(categories.contains(QStringLiteral("字符串")));
    EXPECT_TRUE(categories.contains(QStringLiteral("二维码")));
    // In the designer the call is appended to the memo in square brackets, whereas the builder's
    // own expression holds it bare.
    EXPECT_EQ(form.Document().ObjectAt({0, 0})->Memo, std::vector<std::string>{"Hello[CreateQRCode('abc')]"});
    form.Document().SetModified(false);
    form.hide();
}
