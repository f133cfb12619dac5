/*
 * Builds and runs the modal report designer window on one Report. The window owns a
 * DesignerDocument that holds the template, selection, undo and recent files; menus, toolbars, the
 * page tabs, the inspector and the field list all change that document, and its OnChanged callback
 * brings every view back in step through refresh(). Settings and recent files are loaded once on
 * the first show and written back when the window closes through reject(). Every event handler
 * runs inside guarded(), so a thrown exception becomes a log line and the window stays open.
 */
#include "report/ui/designer_form.h"

#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "report/report.h"
#include "report/ui/designer_dialogs.h"
#include "report/ui/designer_page_view.h"
#include "report/ui/designer_properties.h"
#include "report/ui/expression_builder.h"
#include "report/ui/report_ui.h"
#include "report/variables.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace poshost::report {

namespace {

// Tag for every log line this window writes.
const char* const kWhere = "designer";
// Name of the dynamic property on each top-level menu action that holds its group index;
// AddTopLevelMenu orders the menu bar by it.
const char* const kGroupProperty = "groupIndex";
// Caption of the last entry in the dataset list, which lists the global variables instead of a
// dataset's fields.
const QString kVariablesItem = QStringLiteral("变量");

// Splits a 0x00BBGGRR integer into red (low byte), green and blue; for example 0x123456 gives red
// 0x56, green 0x34, blue 0x12. The top byte is ignored.
QColor fromWinColor(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Report errors are host text; the others (the standard library's, the host functions' own) are UTF-8.
QString errorText(const std::exception& e)
{
    if (dynamic_cast<const ReportError*>(&e)) return platform::fromHost(e.what());
    return QString::fromUtf8(e.what());
}

// Runs a handler of a window event; a failure becomes one log line instead of leaving the handler.
void guarded(const char* what, const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        // The message text goes into the log unconverted, whatever its encoding.
        platform::logLine(kWhere, std::string(what) + ": " + e.what());
    } catch (...) {
        platform::logLine(kWhere, std::string(what) + ": unknown error");
    }
}

} // namespace

// Order matters here: doc_ must exist before the page view, which holds a reference to it. The
// menus must exist before the toolbars, which look up actions by object name. buildTools creates
// mainSplit_, which is added to the layout just after.
DesignerWindow::DesignerWindow(Report& report, QWidget* parent) : QDialog(parent), report_(report)
{
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    resize(1100, 760);
    options_.Language = designerLanguages().front();
    LoadQtChineseTranslations();
    doc_ = std::make_unique<DesignerDocument>(report_, options_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);

    pageView_ = new DesignerPageView(*doc_);
    buildMenus();
    buildToolBars(layout);
    buildTools();
    layout->addWidget(mainSplit_, 1);
    status_ = new QLabel;
    status_->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(status_);

    // The language of this designer's settings (the designer speaks one language at present).
    const std::string language = designerSettingsStore().LoadLanguage(report_, options_.Language);
    for (const auto& l : designerLanguages())
        if (!language.empty() && l == language) options_.Language = language;

    // The hook runs after the built-in menus exist, so it can place its own menus between them
    // with AddTopLevelMenu and a group index.
    if (const auto& hook = designerExtensions().OnCreateMainMenu) guarded("menu hook", [&] { hook(*this); });

    // The change callback is connected after Attach, and refresh() is then called once by hand so
    // that the views show the initial state.
    doc_->Attach(report_.FileName);
    doc_->OnChanged = [this] { refresh(); };
    connect(pageView_, &DesignerPageView::editObjectRequested, this,
            [this](SelectionItem item) { guarded("edit object", [&] { EditObject(item); }); });
    refresh();
}

// Clears the callback so that nothing the document does while this window is being destroyed calls
// refresh() on widgets that are going away.
DesignerWindow::~DesignerWindow()
{
    if (doc_) doc_->OnChanged = nullptr;
}

// ---- menus ----

QAction* DesignerWindow::action(QMenu* menu, const QString& caption, const QString& objectName, const QKeySequence& key,
                                std::function<void()> run)
{
    // Every action is parented to the window, which is what lets buildToolBars and the hooks find
    // it later with findChild by object name.
    auto* a = new QAction(caption, this);
    a->setObjectName(objectName);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // WindowShortcut makes the key work anywhere in this window; adding the action to the
        // window itself (below) keeps the shortcut active even when menu is null.
        a->setShortcutContext(Qt::WindowShortcut);
    }
    // The object name doubles as the label of the log line if the handler throws.
    connect(a, &QAction::triggered, this,
            [objectName, run = std::move(run)] { guarded(objectName.toUtf8().constData(), run); });
    if (menu) menu->addAction(a);
    addAction(a);
    return a;
}

int DesignerWindow::GroupIndex(const QMenu* menu)
{
    // A null menu, or one whose action has no group property, counts as group 0.
    return menu ? menu->menuAction()->property(kGroupProperty).toInt() : 0;
}

QMenu* DesignerWindow::AddTopLevelMenu(const QString& caption, int groupIndex, const QString& objectName)
{
    auto* menu = new QMenu(caption, menuBar_);
    menu->setObjectName(objectName);
    menu->menuAction()->setObjectName(objectName);
    menu->menuAction()->setProperty(kGroupProperty, groupIndex);
    // Inserts before the first menu-bar action with a higher group, or appends when there is none
    // (insertMenu with null). For example, with groups 1, 2, 20, 21 and 40 present, a new group-20
    // menu lands after Find and before Tools.
    QAction* before = nullptr;
    for (QAction* a : menuBar_->actions())
        if (a->property(kGroupProperty).toInt() > groupIndex) {
            before = a;
            break;
        }
    menuBar_->insertMenu(before, menu);
    return menu;
}

void DesignerWindow::buildMenus()
{
    fileMenu_ = AddTopLevelMenu(QStringLiteral("文件(&F)"), kFileGroup, QStringLiteral("padFile"));
    action(fileMenu_, QStringLiteral("新建(&N)"), QStringLiteral("itmFileNew"), QKeySequence::New,
           [this] { FileNew(); });
    action(fileMenu_, QStringLiteral("打开(&O)..."), QStringLiteral("itmFileOpen"), QKeySequence::Open,
           [this] { FileOpen(); });
    action(fileMenu_, QStringLiteral("保存(&S)"), QStringLiteral("itmFileSave"), QKeySequence::Save,
           [this] { FileSave(); });
    action(fileMenu_, QStringLiteral("另存为(&A)..."), QStringLiteral("itmFileSaveAs"), {}, [this] { FileSaveAs(); });
    // The separator and the recent-file actions below are placeholders: all start hidden, and
    // RefreshRecentMenu fills in texts and visibility.
    recentSeparator_ = fileMenu_->addSeparator();
    for (size_t i = 0; i < RecentFileList::kMax; ++i) {
        QAction* a = action(fileMenu_, QString(), QStringLiteral("itmRecentFile%1").arg(i + 1), {}, [this, i] {
            const auto& files = doc_->RecentFiles().Files();
            if (i >= files.size() || !CheckSaveChanges()) return;
            // The path is copied before OpenFile, which changes the recent list that files refers
            // to; if opening fails, the stale entry is dropped from the list.
            const std::string path = files[i];
            if (!OpenFile(path)) {
                doc_->RecentFiles().Remove(path);
                RefreshRecentMenu();
            }
        });
        a->setVisible(false);
        recentActions_.push_back(a);
    }
    fileMenu_->addSeparator();
    action(fileMenu_, QStringLiteral("预览(&V)"), QStringLiteral("itmFilePreview"), QKeySequence(Qt::CTRL | Qt::Key_P),
           [this] { FilePreview(); });
    fileMenu_->addSeparator();
    action(fileMenu_, QStringLiteral("退出(&X)"), QStringLiteral("itmFileExit"), {}, [this] { reject(); });

    editMenu_ = AddTopLevelMenu(QStringLiteral("编辑(&E)"), kEditGroup, QStringLiteral("padEdit"));
    undoAction_ = action(editMenu_, QStringLiteral("撤销(&U)"), QStringLiteral("itmEditUndo"), QKeySequence::Undo,
                         [this] { doc_->Undo(); });
    redoAction_ = action(editMenu_, QStringLiteral("重做(&R)"), QStringLiteral("itmEditRedo"),
                         QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { doc_->Redo(); });
    editMenu_->addSeparator();
    action(editMenu_, QStringLiteral("剪切(&T)"), QStringLiteral("itmEditCut"), QKeySequence::Cut,
           [this] { doc_->CutSelection(); });
    action(editMenu_, QStringLiteral("复制(&C)"), QStringLiteral("itmEditCopy"), QKeySequence::Copy,
           [this] { doc_->CopySelection(); });
    action(editMenu_, QStringLiteral("粘贴(&P)"), QStringLiteral("itmEditPaste"), QKeySequence::Paste,
           [this] { doc_->Paste(); });
    action(editMenu_, QStringLiteral("删除(&D)"), QStringLiteral("itmEditDelete"), QKeySequence(Qt::Key_Delete),
           [this] { doc_->DeleteSelection(); });
    action(editMenu_, QStringLiteral("全选(&A)"), QStringLiteral("itmEditSelectAll"), QKeySequence::SelectAll,
           [this] { doc_->SelectAll(); });
    editMenu_->addSeparator();
    QMenu* bands = editMenu_->addMenu(QStringLiteral("插入区域(&B)"));
    bands->setObjectName(QStringLiteral("itmEditInsertBand"));
    // Walks the BandType values by integer from ReportTitle through PageFooter, one menu entry per
    // value in between.
    for (int t = int(BandType::ReportTitle); t <= int(BandType::PageFooter); ++t) {
        const auto type = BandType(t);
        action(bands, bandTypeCaption(type),
               QStringLiteral("itmInsertBand_") + QString::fromStdString(bandTypeName(type)), {},
               [this, type] { doc_->InsertBand(type); });
    }
    QMenu* objects = editMenu_->addMenu(QStringLiteral("插入对象(&O)"));
    for (auto kind : {ObjectKind::Memo, ObjectKind::Picture, ObjectKind::Line, ObjectKind::BarCode, ObjectKind::QRCode,
                      ObjectKind::CheckBox})
        action(objects, objectKindCaption(kind),
               QStringLiteral("itmInsert") + QString::fromStdString(objectKindName(kind)), {},
               [this, kind] { pageView_->SetInsertTool(kind); });
    // Edits the first selected object that is not a band; a selection holding only bands does
    // nothing.
    action(editMenu_, QStringLiteral("编辑对象..."), QStringLiteral("itmEditObject"), {}, [this] {
        for (const auto& it : doc_->Selection())
            if (!it.IsBand()) return EditObject(it);
    });
    editMenu_->addSeparator();
    action(editMenu_, QStringLiteral("新建页"), QStringLiteral("itmEditAddPage"), {}, [this] { doc_->AddPage(); });
    action(editMenu_, QStringLiteral("删除页"), QStringLiteral("itmEditDeletePage"), {},
           [this] { doc_->DeleteCurrentPage(); });

    findMenu_ = AddTopLevelMenu(QStringLiteral("查找(&S)"), kFindGroup, QStringLiteral("padFind"));
    // The dialog starts with the last search text; a cancelled dialog or empty text leaves
    // lastFind_ unchanged.
    action(findMenu_, QStringLiteral("查找(&F)..."), QStringLiteral("itmFindText"), QKeySequence::Find, [this] {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("查找"), QStringLiteral("查找内容:"),
                                                   QLineEdit::Normal, lastFind_, &ok);
        if (!ok || text.isEmpty()) return;
        lastFind_ = text;
        if (!FindText(text, true))
            boxes::showMessageBox(QStringLiteral("找不到 \"%1\"").arg(text), QStringLiteral("系统提示"),
                                  boxes::BoxIcon::Information, boxes::BoxButtons::Ok, this);
    });
    // Find next searches after the current selection, not from the start, and is silent when
    // nothing was searched yet.
    action(findMenu_, QStringLiteral("查找下一个(&N)"), QStringLiteral("itmFindNext"), QKeySequence(Qt::Key_F3),
           [this] {
               if (lastFind_.isEmpty()) return;
               if (!FindText(lastFind_, false))
                   boxes::showMessageBox(QStringLiteral("找不到 \"%1\"").arg(lastFind_), QStringLiteral("系统提示"),
                                         boxes::BoxIcon::Information, boxes::BoxButtons::Ok, this);
           });

    toolsMenu_ = AddTopLevelMenu(QStringLiteral("工具(&T)"), kToolsGroup, QStringLiteral("padTools"));
    action(toolsMenu_, QStringLiteral("表达式生成器(&E)..."), QStringLiteral("itmToolsExpression"), {},
           [this] { ShowExpressionBuilder(); });
    action(toolsMenu_, QStringLiteral("选项(&O)..."), QStringLiteral("itmToolsOptions"), {}, [this] { ShowOptions(); });
    toolsMenu_->addSeparator();
    // Zoom steps by a factor of 1.25 each way, so zooming in once and out once returns to the same
    // zoom, e.g. 1.0 to 1.25 to 1.0.
    action(toolsMenu_, QStringLiteral("放大"), QStringLiteral("itmToolsZoomIn"), QKeySequence::ZoomIn,
           [this] { pageView_->SetZoom(pageView_->Zoom() * 1.25); });
    action(toolsMenu_, QStringLiteral("缩小"), QStringLiteral("itmToolsZoomOut"), QKeySequence::ZoomOut,
           [this] { pageView_->SetZoom(pageView_->Zoom() / 1.25); });

    helpMenu_ = AddTopLevelMenu(QStringLiteral("&Help"), kHelpGroup, QStringLiteral("padHelp"));
    action(helpMenu_, QStringLiteral("Help contents..."), QStringLiteral("itmHelpContents"), QKeySequence(Qt::Key_F1),
           [this] {
               boxes::showMessageBox(QStringLiteral("没有可用的帮助。"), QStringLiteral("系统提示"),
                                     boxes::BoxIcon::Information, boxes::BoxButtons::Ok, this);
           });
    helpMenu_->addSeparator();
    action(helpMenu_, QStringLiteral("&About..."), QStringLiteral("itmHelpAbout"), {}, [this] {
        boxes::showMessageBox(QStringLiteral("报表设计器"), QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                              boxes::BoxButtons::Ok, this);
    });
}

void DesignerWindow::buildToolBars(QVBoxLayout* layout)
{
    auto* standard = new QToolBar(QStringLiteral("标准"), this);
    // An empty name marks a separator; a name with no matching action is skipped silently.
    for (const char* name : {"itmFileNew", "itmFileOpen", "itmFileSave", "itmFilePreview", "", "itmEditUndo",
                             "itmEditRedo", "", "itmEditCut", "itmEditCopy", "itmEditPaste", "itmEditDelete"}) {
        if (!*name) {
            standard->addSeparator();
            continue;
        }
        if (auto* a = findChild<QAction*>(QLatin1String(name))) standard->addAction(a);
    }
    auto* objects = new QToolBar(QStringLiteral("对象"), this);
    auto* bandButton = new QToolButton(objects);
    bandButton->setText(QStringLiteral("插入区域"));
    bandButton->setPopupMode(QToolButton::InstantPopup);
    // The button pops up the same band submenu that buildMenus made under Edit, found by its
    // object name.
    bandButton->setMenu(findChild<QMenu*>(QStringLiteral("itmEditInsertBand")));
    objects->addWidget(bandButton);
    for (auto kind : {ObjectKind::Memo, ObjectKind::Picture, ObjectKind::Line, ObjectKind::BarCode, ObjectKind::QRCode,
                      ObjectKind::CheckBox}) {
        auto* a = objects->addAction(objectKindCaption(kind));
        a->setObjectName(QStringLiteral("btnInsert") + QString::fromStdString(objectKindName(kind)));
        a->setCheckable(true);
        // The toolbar buttons and the page view stay in sync both ways: pressing a button sets or
        // clears the insert tool, and each change of the tool re-checks exactly the button of the
        // matching kind. The second connection uses the action as context, so it ends with the
        // action.
        connect(a, &QAction::triggered, this, [this, kind, a](bool on) {
            pageView_->SetInsertTool(on ? std::optional<ObjectKind>(kind) : std::nullopt);
            a->setChecked(on);
        });
        connect(pageView_, &DesignerPageView::insertToolChanged, a,
                [this, kind, a] { a->setChecked(pageView_->InsertTool() == kind); });
    }
    auto* bars = new QHBoxLayout;
    bars->setContentsMargins(0, 0, 0, 0);
    bars->addWidget(standard);
    bars->addWidget(objects);
    bars->addStretch(1);
    layout->addLayout(bars);
}

void DesignerWindow::buildTools()
{
    tabs_ = new QTabBar;
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        // The index check stops a loop, since SetPageIndex leads back to refreshTabs setting the
        // current tab.
        if (index >= 0 && index != doc_->PageIndex()) doc_->SetPageIndex(index);
    });
    workspace_ = new QScrollArea;
    workspace_->setWidget(pageView_);
    // Not resizable, so the page view keeps its own zoomed size and the scroll area shows scroll
    // bars instead of stretching it.
    workspace_->setWidgetResizable(false);
    auto* left = new QWidget;
    auto* ll = new QVBoxLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(0);
    ll->addWidget(tabs_);
    ll->addWidget(workspace_, 1);

    inspector_ = new QTableWidget(0, 2);
    inspector_->setObjectName(QStringLiteral("Inspector"));
    inspector_->horizontalHeader()->setStretchLastSection(true);
    inspector_->verticalHeader()->hide();
    inspector_->setHorizontalHeaderLabels({QStringLiteral("属性"), QStringLiteral("值")});
    inspector_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only edits in the value column count, and none while refreshInspector is rebuilding the
    // rows. The property name comes from the hidden UserRole data of column 0, because the shown
    // caption may be localized.
    connect(inspector_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (updatingInspector_ || item->column() != 1) return;
        guarded("inspector", [&] {
            const std::string name = inspector_->item(item->row(), 0)->data(Qt::UserRole).toString().toStdString();
            setDesignerProperty(*doc_, name, item->text());
            scheduleInspector(); // shows the value as stored (or the old one when it did not fit)
        });
    });
    connect(inspector_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        auto* nameItem = inspector_->item(row, 0);
        // Only the Memo row opens the memo editor, for the first selected object that is not a
        // band.
        if (!nameItem || nameItem->data(Qt::UserRole).toString() != QLatin1String("Memo")) return;
        for (const auto& it : doc_->Selection())
            if (!it.IsBand()) return EditObject(it);
    });

    datasets_ = new QListWidget;
    datasets_->setObjectName(QStringLiteral("DatasetList"));
    fields_ = new QListWidget;
    fields_->setObjectName(QStringLiteral("FieldList"));
    connect(datasets_, &QListWidget::currentRowChanged, this, [this] { refreshFields(); });
    connect(fields_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        guarded("field list", [&] {
            auto* ds = datasets_->currentItem();
            if (!ds) return;
            // Dataset entries carry the role text "dataset"; the variables entry carries an empty
            // role, so variables are inserted without a table name.
            InsertField(ds->data(Qt::UserRole).toString().toStdString() == "" ? std::string()
                                                                              : platform::toHost(ds->text()),
                        platform::toHost(item->text()));
        });
    });
    fieldsSplit_ = new QSplitter(Qt::Vertical);
    fieldsSplit_->addWidget(datasets_);
    fieldsSplit_->addWidget(fields_);

    toolSplit_ = new QSplitter(Qt::Vertical);
    toolSplit_->addWidget(inspector_);
    toolSplit_->addWidget(fieldsSplit_);

    mainSplit_ = new QSplitter(Qt::Horizontal);
    mainSplit_->addWidget(left);
    mainSplit_->addWidget(toolSplit_);
    // Only the left side grows when the window is resized; the initial split is 800 to 300 pixels.
    mainSplit_->setStretchFactor(0, 1);
    mainSplit_->setSizes({800, 300});
}

// ---- refreshing ----

void DesignerWindow::refresh()
{
    // For example, a modified template saved as a.frf gets " *" after its name in the title and
    // the modified note in the status line.
    QString name = doc_->IsUntitled() ? QString::fromStdString(DesignerDocument::kUntitled)
                                      : QString::fromStdString(doc_->FileName());
    setWindowTitle(QStringLiteral("报表设计器 - ") + name + (doc_->Modified() ? QStringLiteral(" *") : QString()));
    status_->setText(name + (doc_->Modified() ? QStringLiteral("  (已修改)") : QString()));
    undoAction_->setEnabled(doc_->CanUndo());
    redoAction_->setEnabled(doc_->CanRedo());
    refreshTabs();
    pageView_->UpdateGeometry();
    scheduleInspector();
}

// Reuses existing tabs. Extra tabs are removed from the end, kept ones are renamed and missing
// ones are added; for example, 5 tabs and 3 pages removes tabs 5 and 4. Unnamed pages show as
// Page1, Page2 and so on, by 1-based position.
void DesignerWindow::refreshTabs()
{
    const auto& pages = doc_->Template().Pages;
    // Blocks currentChanged while rebuilding, so removing or adding tabs cannot change the
    // document's page.
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > static_cast<int>(pages.size())) tabs_->removeTab(tabs_->count() - 1);
    for (size_t i = 0; i < pages.size(); ++i) {
        const QString text = platform::fromHost(pages[i].Name.empty() ? "Page" + std::to_string(i + 1) : pages[i].Name);
        if (int(i) < tabs_->count())
            tabs_->setTabText(int(i), text);
        else
            tabs_->addTab(text);
    }
    tabs_->setCurrentIndex(doc_->PageIndex());
}

// Coalesces requests: any number of calls before the event loop runs again cause one rebuild. The
// zero timer also keeps the rebuild, which deletes the items and combo boxes, out of the signal
// handlers of those same widgets.
void DesignerWindow::scheduleInspector()
{
    if (inspectorQueued_) return;
    inspectorQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        inspectorQueued_ = false;
        guarded("inspector", [this] { refreshInspector(); });
    });
}

void DesignerWindow::refreshInspector()
{
    // Raised for the whole rebuild so that setItem does not reach the itemChanged handler as a
    // user edit.
    updatingInspector_ = true;
    const auto props = listDesignerProperties(*doc_);
    inspector_->clearContents();
    inspector_->setRowCount(static_cast<int>(props.size()));
    for (int row = 0; row < static_cast<int>(props.size()); ++row) {
        const auto& p = props[size_t(row)];
        auto* nameItem =
            new QTableWidgetItem(options_.LocalizedPropertyName ? p.Caption : QString::fromStdString(p.Name));
        nameItem->setData(Qt::UserRole, QString::fromStdString(p.Name));
        nameItem->setFlags(Qt::ItemIsEnabled);
        inspector_->setItem(row, 0, nameItem);
        auto* valueItem = new QTableWidgetItem(p.Value);
        // Read-only values, and values with a list of choices, are not editable as text; choices
        // are edited through a combo box placed over the cell instead.
        valueItem->setFlags(p.ReadOnly || !p.Choices.isEmpty()
                                ? Qt::ItemIsEnabled
                                : Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsSelectable);
        inspector_->setItem(row, 1, valueItem);
        if (!p.Choices.isEmpty() && !p.ReadOnly) {
            auto* combo = new QComboBox;
            combo->addItems(p.Choices);
            // A current value that is not one of the choices is added to the combo, so it is still
            // shown as selected.
            if (!p.Choices.contains(p.Value)) combo->addItem(p.Value);
            combo->setCurrentText(p.Value);
            const std::string name = p.Name;
            connect(combo, &QComboBox::textActivated, this, [this, name](const QString& text) {
                guarded("inspector", [&] {
                    setDesignerProperty(*doc_, name, text);
                    scheduleInspector();
                });
            });
            inspector_->setCellWidget(row, 1, combo);
        }
    }
    // Wide enough for the longest property name, or wider where the user made it so.
    inspector_->resizeColumnToContents(0);
    // The saved width acts as a minimum; for example, contents needing 90 pixels with InspSplitPos
    // 120 give 120.
    inspector_->setColumnWidth(0, std::max(options_.InspSplitPos, inspector_->columnWidth(0)));
    updatingInspector_ = false;
}

void DesignerWindow::refreshDatasets()
{
    // Remembers the selected entry by its text, so the same dataset stays selected after the list
    // is rebuilt; otherwise the first row is chosen.
    const QString current = datasets_->currentItem() ? datasets_->currentItem()->text() : QString();
    const QSignalBlocker block(datasets_);
    datasets_->clear();
    for (auto* ds : report_.Datasets()) {
        // Datasets that are not Visible are left out of the list.
        if (!ds->Visible) continue;
        auto* item = new QListWidgetItem(platform::fromHost(ds->AliasName), datasets_);
        item->setData(Qt::UserRole, QStringLiteral("dataset"));
    }
    auto* vars = new QListWidgetItem(kVariablesItem, datasets_);
    vars->setData(Qt::UserRole, QString());
    const auto found = datasets_->findItems(current, Qt::MatchExactly);
    datasets_->setCurrentRow(found.isEmpty() ? 0 : datasets_->row(found.front()));
    // Called by hand because the signal blocker suppressed currentRowChanged.
    refreshFields();
}

void DesignerWindow::refreshFields()
{
    fields_->clear();
    auto* item = datasets_->currentItem();
    if (!item) return;
    // The variables entry is recognized by its empty role data and lists the global variable
    // names.
    if (item->data(Qt::UserRole).toString().isEmpty()) {
        auto& vars = globalVariables();
        for (int i = 0; i < vars.Count(); ++i) fields_->addItem(platform::fromHost(vars.Name(i)));
        return;
    }
    Dataset* ds = report_.FindDataset(platform::toHost(item->text()));
    if (!ds) return;
    // A dataset whose field list throws is logged, and the list keeps whatever fields were added
    // before the failure.
    try {
        for (const auto& f : ds->GetFieldsList()) fields_->addItem(platform::fromHost(f));
    } catch (const std::exception& e) {
        platform::logLine(kWhere, std::string("field list of ") + ds->AliasName + ": " + e.what());
    }
}

void DesignerWindow::ApplyOptions()
{
    QPalette wp = workspace_->palette();
    wp.setColor(QPalette::Window, fromWinColor(options_.WorkSpaceColor));
    workspace_->setPalette(wp);
    workspace_->setBackgroundRole(QPalette::Window);
    QPalette ip = inspector_->palette();
    ip.setColor(QPalette::Base, fromWinColor(options_.InspFormColor));
    inspector_->setPalette(ip);
    // Stored splitter positions of 0 or less are not applied. The total is at least the position
    // plus 100, so the lower pane gets at least 100 pixels: for example, height 0 before the first
    // layout and position 250 give sizes 250 and 100.
    if (options_.InspSplitPos1 > 0) {
        const int total = std::max(toolSplit_->height(), options_.InspSplitPos1 + 100);
        toolSplit_->setSizes({options_.InspSplitPos1, total - options_.InspSplitPos1});
    }
    if (options_.FieldsSplitPos > 0) {
        const int total = std::max(fieldsSplit_->height(), options_.FieldsSplitPos + 100);
        fieldsSplit_->setSizes({options_.FieldsSplitPos, total - options_.FieldsSplitPos});
    }
    pageView_->update();
    scheduleInspector();
}

// ---- show and close ----

void DesignerWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Settings are loaded once, on the first show, after the base class has handled the event.
    if (shown_) return;
    shown_ = true;
    guarded("load settings", [this] { loadOnShow(); });
}

void DesignerWindow::loadOnShow()
{
    auto& store = designerSettingsStore();
    bool autoOpen = false;
    std::vector<std::string> files;
    store.LoadRecentFiles(report_, autoOpen, files);
    options_.AutoOpenLastFile = autoOpen;
    // The list is kept most recent first; files that no longer exist are dropped.
    std::vector<std::string> existing;
    // Empty names and files that no longer exist are dropped.
    for (const auto& f : files)
        if (!f.empty() && QFileInfo::exists(QString::fromStdString(f))) existing.push_back(f);
    // The current file (opened by the caller) stays first.
    std::vector<std::string> current = doc_->RecentFiles().Files();
    // The list is rebuilt by adding in reverse. With Add putting each entry at the front, stored
    // [a, b] and current [c] end up as [c, a, b].
    doc_->RecentFiles().Clear();
    for (auto it = existing.rbegin(); it != existing.rend(); ++it) doc_->RecentFiles().Add(*it);
    for (auto it = current.rbegin(); it != current.rend(); ++it) doc_->RecentFiles().Add(*it);
    RefreshRecentMenu();
    // The last file is reopened only when the caller gave the designer an empty report; the path
    // is copied because OpenFile changes the list it comes from.
    if (autoOpen && report_.Template.Pages.empty() && !doc_->RecentFiles().Files().empty())
        OpenFile(std::string(doc_->RecentFiles().Files().front()));
    // Runs after the possible auto-open, so a template loaded here keeps its own pages.
    if (report_.Template.Pages.empty()) {
        // A designer always shows at least one page.
        report_.Template.Pages.emplace_back();
        report_.Template.Pages.back().Name = "Page1";
        doc_->SetPageIndex(0);
        refresh();
    }
    // The auto-open flag from the recent-file store wins over whatever LoadOptions reads; a grid
    // size below 1 becomes 4.
    const bool keepAutoOpen = options_.AutoOpenLastFile;
    DesignerOptions loaded = options_;
    store.LoadOptions(report_, loaded);
    loaded.AutoOpenLastFile = keepAutoOpen;
    if (loaded.GridSize < 1) loaded.GridSize = 4;
    options_ = loaded;
    refreshDatasets();
    ApplyOptions();
}

void DesignerWindow::SaveDesignerSettings()
{
    // Splitter sizes of 0 (a collapsed pane) are not stored, so the previous position is kept.
    options_.InspSplitPos = inspector_->columnWidth(0);
    const auto toolSizes = toolSplit_->sizes();
    if (toolSizes.size() == 2 && toolSizes[0] > 0) options_.InspSplitPos1 = toolSizes[0];
    const auto fieldSizes = fieldsSplit_->sizes();
    if (fieldSizes.size() == 2 && fieldSizes[0] > 0) options_.FieldsSplitPos = fieldSizes[0];
    designerSettingsStore().SaveOptions(report_, options_, doc_->RecentFiles().Files());
}

// QDialog routes the Exit item, Esc and the close button here. If the save question is refused, or
// it throws, the window stays open and no settings are written.
void DesignerWindow::reject()
{
    bool close = false;
    guarded("close", [&] { close = CheckSaveChanges(); });
    if (!close) return;
    guarded("save settings", [this] { SaveDesignerSettings(); });
    QDialog::reject();
}

// ---- file routines ----

bool DesignerWindow::CheckSaveChanges()
{
    // Yes returns whether the save succeeded (a cancelled Save As keeps the window open), No
    // discards the changes, and Cancel stops the caller.
    if (!doc_->Modified()) return true;
    const auto answer = boxes::showMessageBox(QStringLiteral("报表已修改，是否保存修改？"), QStringLiteral("系统提示"),
                                              boxes::BoxIcon::Question, boxes::BoxButtons::YesNoCancel, this);
    if (answer == boxes::BoxAnswer::Yes) return FileSave();
    return answer == boxes::BoxAnswer::No;
}

bool DesignerWindow::FileSave()
{
    bool saved = false;
    // A save hook replaces the default save entirely; the recent menu is refreshed even when the
    // save fails.
    if (const auto& hook = designerExtensions().OnFileSave)
        saved = hook(*this);
    else
        saved = DefaultFileSave();
    if (saved) doc_->ClearUndo();
    RefreshRecentMenu();
    return saved;
}

bool DesignerWindow::DefaultFileSave()
{
    if (doc_->IsUntitled()) return FileSaveAs();
    return SaveReportAs(doc_->FileName());
}

bool DesignerWindow::FileSaveAs()
{
    std::string dir = report_.ReportDir;
    // The file dialog starts in the current file's folder, or in the report directory for an
    // untitled template.
    if (!doc_->IsUntitled()) dir = QFileInfo(QString::fromStdString(doc_->FileName())).absolutePath().toStdString();
    const auto path = askFileName(this, FileDialogKind::Save, QStringLiteral("另存为"), dir);
    // A cancelled dialog (no value) or an empty name saves nothing.
    if (!path || path->empty()) return false;
    return SaveReportAs(*path);
}

bool DesignerWindow::SaveReportAs(const std::string& path)
{
    // Errors from SaveAs are shown to the user, with errorText choosing how their text is decoded.
    try {
        doc_->SaveAs(path);
        RefreshRecentMenu();
        return true;
    } catch (const std::exception& e) {
        boxes::showMessageBox(errorText(e), QStringLiteral("系统提示"), boxes::BoxIcon::Error, boxes::BoxButtons::Ok,
                              this);
        return false;
    }
}

bool DesignerWindow::OpenFile(const std::string& path)
{
    try {
        doc_->Open(path);
        RefreshRecentMenu();
        // The dataset list is rebuilt after a successful load.
        refreshDatasets();
        return true;
    } catch (const std::exception& e) {
        boxes::showMessageBox(errorText(e), QStringLiteral("系统提示"), boxes::BoxIcon::Error, boxes::BoxButtons::Ok,
                              this);
        return false;
    }
}

void DesignerWindow::FileNew()
{
    if (!CheckSaveChanges()) return;
    // New does not touch the dataset list, unlike OpenFile.
    doc_->New();
}

void DesignerWindow::FileOpen()
{
    if (!CheckSaveChanges()) return;
    std::string dir = report_.ReportDir;
    if (!doc_->IsUntitled()) dir = QFileInfo(QString::fromStdString(doc_->FileName())).absolutePath().toStdString();
    const auto path = askFileName(this, FileDialogKind::Open, QStringLiteral("打开"), dir);
    if (path && !path->empty()) OpenFile(*path);
}

void DesignerWindow::FilePreview()
{
    // Preview errors are shown with the information icon, not the error icon.
    try {
        report_.ShowReport(this);
    } catch (const std::exception& e) {
        boxes::showMessageBox(errorText(e), QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                              boxes::BoxButtons::Ok, this);
    }
}

void DesignerWindow::RefreshRecentMenu()
{
    const auto& files = doc_->RecentFiles().Files();
    for (size_t i = 0; i < recentActions_.size(); ++i) {
        QAction* a = recentActions_[i];
        if (i < files.size()) {
            // Numbered from 1 with a mnemonic, e.g. "&1 C:/r/a.frf" for the most recent file.
            a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(files[i])));
            a->setVisible(true);
        } else {
            a->setText(QString());
            a->setVisible(false);
        }
    }
    recentSeparator_->setVisible(!files.empty());
}

// ---- editing helpers ----

// Appends the text to the last line of the first selected memo; false when no memo is selected.
bool DesignerWindow::AppendToSelectedMemo(const std::string& text)
{
    for (const auto& it : doc_->Selection()) {
        ReportObject* v = doc_->ObjectAt(it);
        if (!v || v->Kind != ObjectKind::Memo) continue;
        // Works on a copy of the lines and hands the whole list to SetMemo. For example, ["Total:
        // "] plus "[Qty]" gives ["Total: [Qty]"], and an empty memo gets one line.
        std::vector<std::string> lines = v->Memo;
        if (lines.empty())
            lines.push_back(text);
        else
            lines.back() += text;
        doc_->SetMemo(it, lines);
        return true;
    }
    return false;
}

void DesignerWindow::InsertField(const std::string& alias, const std::string& field)
{
    if (field.empty()) return;
    // For example, alias "Orders" and field "Qty" give "[Orders.Qty]" when UseTableName is on, and
    // "[Qty]" otherwise or when the alias is empty.
    const std::string text = "[" + (options_.UseTableName && !alias.empty() ? alias + "." + field : field) + "]";
    if (AppendToSelectedMemo(text)) return;
    const int band = doc_->SelectedBand();
    if (!doc_->BandAt(band)) return;
    // With no memo selected, a new memo is placed at 0,0 in the selected band; a negative index
    // means nothing was inserted. The new memo then becomes the only selection.
    const int index = doc_->InsertObject(ObjectKind::Memo, band, 0, 0);
    if (index < 0) return;
    doc_->ObjectAt({band, index})->Memo = {text};
    doc_->Select({{band, index}});
}

void DesignerWindow::EditObject(const SelectionItem& item)
{
    ReportObject* v = doc_->ObjectAt(item);
    if (!v) return;
    MemoEditorDialog editor(&report_, v->Memo, this);
    if (editor.exec() != QDialog::Accepted) return;
    const auto lines = editor.Lines();
    // The object is looked up again after the modal editor closes, and the memo is set only when
    // the lines really changed.
    if (doc_->ObjectAt(item) && doc_->ObjectAt(item)->Memo != lines) doc_->SetMemo(item, lines);
}

bool DesignerWindow::FindText(const QString& text, bool fromStart)
{
    if (text.isEmpty()) return false;
    auto& pages = doc_->Template().Pages;
    struct Pos {
        int page, band, object;
    };
    // Puts every object of every page in one order: page, then band, then object.
    std::vector<Pos> order;
    for (int p = 0; p < static_cast<int>(pages.size()); ++p)
        for (int b = 0; b < static_cast<int>(pages[size_t(p)].Bands.size()); ++b)
            for (int o = 0; o < static_cast<int>(pages[size_t(p)].Bands[size_t(b)].Objects.size()); ++o)
                order.push_back({p, b, o});
    size_t start = 0;
    // Find next starts just after the selected object, taken to be on the current page. For
    // example, a selection at position 5 of the order starts the search at 6. A band selection, or
    // none, searches from the start, and the search does not wrap around.
    if (!fromStart && !doc_->Selection().empty() && !doc_->Selection().front().IsBand()) {
        const auto cur = doc_->Selection().front();
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].page == doc_->PageIndex() && order[i].band == cur.Band && order[i].object == cur.Object)
                start = i + 1;
    }
    for (size_t i = start; i < order.size(); ++i) {
        const auto& v = *pages[size_t(order[i].page)].Bands[size_t(order[i].band)].Objects[size_t(order[i].object)];
        QStringList lines;
        for (const auto& l : v.Memo) lines << platform::fromHost(l);
        // Lines are joined with newlines and matched without regard to case, so a search text may
        // span lines.
        if (lines.join(QLatin1Char('\n')).contains(text, Qt::CaseInsensitive)) {
            doc_->SetPageIndex(order[i].page);
            doc_->Select({{order[i].band, order[i].object}});
            return true;
        }
    }
    return false;
}

void DesignerWindow::ShowExpressionBuilder()
{
    ExpressionBuilderDialog builder(&report_, this);
    if (builder.exec() != QDialog::Accepted || builder.Expression().isEmpty()) return;
    // The expression goes in only when a memo is selected, appended to its last line.
    AppendToSelectedMemo("[" + platform::toHost(builder.Expression()) + "]");
}

void DesignerWindow::ShowOptions()
{
    // The dialog edits a copy; cancelling leaves the current options untouched.
    DesignerOptionsDialog form(options_, this);
    if (form.exec() != QDialog::Accepted) return;
    options_ = form.Options();
    ApplyOptions();
}

// ---- entry points ----

void designReport(Report& report)
{
    // The window lives on the stack and exec() blocks until it closes, so report must outlive the
    // call.
    DesignerWindow form(report);
    form.exec();
}

} // namespace poshost::report
