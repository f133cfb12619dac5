/*
 * Implements the modal preview dialog for a report's prepared pages. PreviewPageWidget paints one
 * prepared page at 96 dpi times the zoom, with an optional red frame around a found item.
 * PreviewWindow holds the current page, the zoom and the last find position, and pushes them into
 * the widget through refresh. Preparing the pages waits until the dialog is first shown; an error
 * while preparing is stored and closes the dialog. Opening, saving, printing and exporting show
 * their failures in message boxes.
 */
#include "report/ui/preview.h"

#include "report/ui/report_ui.h"

#include "platform/codepage.h"
#include "platform/log.h"
#include "report/render.h"
#include "report/report.h"
#include "report/ui/printing.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace poshost::report {

// Draws the current page at the zoom of the window.
class PreviewPageWidget : public QWidget {
public:
    explicit PreviewPageWidget(QWidget* parent) : QWidget(parent) {}
    // Not owned; it points into report_.Prepared.pages and is reset by each refresh.
    const PreparedPage* page = nullptr;
    double zoom = 1.0;
    QRectF highlight; // mm

    // A page 210 mm wide at zoom 1 gives 210 / 25.4 × 96 ≈ 793.7, truncated to 793, plus 1, so 794
    // px. Without a page the widget shrinks to 1×1.
    void updateSize()
    {
        double dpi = 96.0 * zoom;
        if (page)
            setFixedSize(static_cast<int>(page->width / 25.4 * dpi) + 1,
                         static_cast<int>(page->height / 25.4 * dpi) + 1);
        else
            setFixedSize(1, 1);
        update();
    }

protected:
    // Exceptions from rendering are logged, not passed on, and the highlight frame is still drawn
    // over whatever was painted.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (!page) return;
        double dpi = 96.0 * zoom;
        try {
            RenderPage(p, *page, dpi, dpi);
        } catch (const std::exception& e) {
            platform::logLine("report preview", e.what());
        }
        if (!highlight.isNull()) {
            // s converts millimetres to widget pixels at the current zoom.
            double s = dpi / 25.4;
            p.setPen(QPen(Qt::red, 2));
            p.drawRect(QRectF(highlight.x() * s, highlight.y() * s, highlight.width() * s, highlight.height() * s));
        }
    }
};

namespace {
QString T(const char* utf8) { return QString::fromUtf8(utf8); }
} // namespace

// refresh runs at the end, so the label and page widget show whatever is already prepared before
// runPrepare replaces it.
PreviewWindow::PreviewWindow(Report& report, std::function<void()> prepare, QWidget* parent)
    : QDialog(parent), report_(report), prepare_(std::move(prepare))
{
    LoadQtChineseTranslations();
    setWindowTitle(T("预览"));
    setModal(true);
    resize(900, 700);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    layout->addLayout(bar);
    auto button = [&](const char* text, auto slot) {
        auto* b = new QPushButton(T(text), this);
        connect(b, &QPushButton::clicked, this, slot);
        bar->addWidget(b);
        return b;
    };
    zoomBox_ = new QComboBox(this);
    // Each item's data holds the zoom factor, and index 2 is 100%.
    for (int z : {50, 75, 100, 150, 200}) zoomBox_->addItem(QString::number(z) + "%", z / 100.0);
    zoomBox_->setCurrentIndex(2);
    connect(zoomBox_, &QComboBox::currentIndexChanged, this,
            [this](int i) { setZoom(zoomBox_->itemData(i).toDouble()); });
    bar->addWidget(zoomBox_);
    button("|<", [this] { showPage(0); });
    button("<", [this] { showPage(page_ - 1); });
    pageLabel_ = new QLabel(this);
    bar->addWidget(pageLabel_);
    button(">", [this] { showPage(page_ + 1); });
    button(">|", [this] { showPage(pageCount() - 1); });
    findEdit_ = new QLineEdit(this);
    findEdit_->setPlaceholderText(T("查找"));
    bar->addWidget(findEdit_);
    button("查找", [this] {
        if (!find(findEdit_->text())) QMessageBox::information(this, T("预览"), T("未找到"));
    });
    button("打开", &PreviewWindow::onLoad);
    button("保存", &PreviewWindow::onSave);
    button("打印", &PreviewWindow::onPrint);
    button("页面设置", &PreviewWindow::onPageSetup);
    button("导出", &PreviewWindow::onExport);
    button("退出", &QDialog::reject);
    bar->addStretch();
    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignHCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    pageWidget_ = new PreviewPageWidget(scroll_);
    scroll_->setWidget(pageWidget_);
    layout->addWidget(scroll_);
    refresh();
}

PreviewWindow::~PreviewWindow() = default;

int PreviewWindow::pageCount() const { return static_cast<int>(report_.Prepared.pages.size()); }

// prepared_ makes only the first show schedule the preparation.
void PreviewWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!prepared_) {
        prepared_ = true;
        // The window is on screen first; its pages are prepared on the next turn of the event loop.
        QTimer::singleShot(0, this, [this] { runPrepare(); });
    }
}

// Any exception is kept in error_ and the dialog is rejected. On success the view returns to the
// first page.
void PreviewWindow::runPrepare()
{
    try {
        if (prepare_) prepare_();
    } catch (...) {
        error_ = std::current_exception();
        reject();
        return;
    }
    page_ = 0;
    refresh();
}

// Out-of-range indexes clamp to the first or last page, and a page change drops the find
// highlight.
void PreviewWindow::showPage(int index)
{
    if (pageCount() == 0) return;
    page_ = std::clamp(index, 0, pageCount() - 1);
    pageWidget_->highlight = QRectF();
    refresh();
}

void PreviewWindow::setZoom(double zoom)
{
    // Zoom is kept between 10% and 800%.
    zoom_ = std::clamp(zoom, 0.1, 8.0);
    refresh();
}

// Step 0 searches the current page after findItem_, then the other pages in order, and step n
// searches the current page again from its start. For 3 pages starting on page 1 the order is 1,
// 2, 0, 1. If nothing matches, findItem_ resets, so the next search starts at the page's first
// item.
bool PreviewWindow::find(const QString& text)
{
    if (text.isEmpty() || pageCount() == 0) return false;
    int n = pageCount();
    // Search from the item after the last match, over all pages, wrapping once.
    for (int step = 0; step <= n; ++step) {
        int p = (page_ + step) % n;
        const auto& items = report_.Prepared.pages[p].items;
        int start = (step == 0) ? findItem_ + 1 : 0;
        for (int i = start; i < static_cast<int>(items.size()); ++i)
            for (const auto& line : items[i].lines)
                if (platform::fromHost(line).contains(text, Qt::CaseInsensitive)) {
                    page_ = p;
                    findItem_ = i;
                    refresh();
                    pageWidget_->highlight = QRectF(items[i].x, items[i].y, items[i].w, items[i].h);
                    pageWidget_->update();
                    return true;
                }
    }
    findItem_ = -1;
    return false;
}

// Clamps page_ when the page count has shrunk, for example after loading a shorter file. With no
// pages the label reads "0 / 0".
void PreviewWindow::refresh()
{
    int n = pageCount();
    if (page_ >= n) page_ = n ? n - 1 : 0;
    pageWidget_->page = n ? &report_.Prepared.pages[page_] : nullptr;
    pageWidget_->zoom = zoom_;
    pageWidget_->updateSize();
    pageLabel_->setText(QString("%1 / %2").arg(n ? page_ + 1 : 0).arg(n));
}

// Cancelling the dialog gives an empty name, and nothing is saved.
void PreviewWindow::onSave()
{
    QString name = QFileDialog::getSaveFileName(this, T("保存"), QString(), T("预览文件 (*.rmp)"));
    if (name.isEmpty()) return;
    try {
        report_.SavePreparedReport(name.toStdString());
    } catch (const std::exception& e) {
        QMessageBox::information(this, T("系统提示"), platform::fromHost(e.what()));
    }
}

// A loaded file replaces the prepared pages, so the view goes back to page 0.
void PreviewWindow::onLoad()
{
    QString name = QFileDialog::getOpenFileName(this, T("打开"), QString(), T("预览文件 (*.rmp)"));
    if (name.isEmpty()) return;
    try {
        report_.LoadPreparedReport(name.toStdString());
        page_ = 0;
        refresh();
    } catch (const std::exception& e) {
        QMessageBox::information(this, T("系统提示"), platform::fromHost(e.what()));
    }
}

void PreviewWindow::onPrint()
{
    // The dialog starts from the system's default printer. PrintPreparedReport prints with the
    // settings chosen there.
    QPrinter printer(QPrinterInfo::defaultPrinter());
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    try {
        PrintPreparedReport(report_, printer);
    } catch (const std::exception& e) {
        QMessageBox::information(this, T("系统提示"), platform::fromHost(e.what()));
    }
}

// Shows the page setup dialog for a printer based on the system default.
void PreviewWindow::onPageSetup()
{
    QPrinter printer(QPrinterInfo::defaultPrinter());
    QPageSetupDialog dialog(&printer, this);
    dialog.exec();
}

// Cancelling gives an empty name and skips the export; a failed export shows the exception's text.
void PreviewWindow::onExport()
{
    QString name = QFileDialog::getSaveFileName(this, T("导出"), QString(), T("JPEG 图片 (*.jpg)"));
    if (name.isEmpty()) return;
    try {
        report_.ExportToJPEG(name.toStdString());
    } catch (const std::exception& e) {
        QMessageBox::information(this, T("系统提示"), platform::fromHost(e.what()));
    }
}

} // namespace poshost::report
