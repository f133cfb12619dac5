#include "report/report.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "report/jpeg_export.h"
#include "report/prepare.h"
#include "report/prepared_file.h"
#include "report/render.h"
#include "report/template_file.h"
#include "report/text_util.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace poshost::report {

namespace {
// Where the function of each hook type is kept (the four types differ).
template <typename Hook>
Hook& hookSlot()
{
    static Hook hook;
    return hook;
}

// The hook of a window, or std::logic_error when the program installed no report ui.
template <typename Hook>
const Hook& installed(const Hook& hook, const char* what)
{
    if (!hook) throw std::logic_error(std::string("report engine: no ") + what + " installed");
    return hook;
}
} // namespace

void RMSetHttpPictureLoader(HttpPictureLoader loader) { hookSlot<HttpPictureLoader>() = std::move(loader); }
void RMSetPreviewHook(PreviewHook hook) { hookSlot<PreviewHook>() = std::move(hook); }
void RMSetDesignerHook(DesignerHook hook) { hookSlot<DesignerHook>() = std::move(hook); }
void RMSetPrintDialogHook(PrintDialogHook hook) { hookSlot<PrintDialogHook>() = std::move(hook); }

Report::Report() = default;
Report::~Report() = default;

void Report::AddUserFunctionDesc(const std::string& name, const std::string& category, const std::string& description,
                                 const std::string& paramLetters)
{
    UserFunctionLibrary.push_back({name, category, description, paramLetters});
}

void Report::AddDataset(Dataset* dataset)
{
    if (dataset) datasets_.push_back(dataset);
}

Dataset* Report::FindDataset(const std::string& alias) const
{
    for (auto* d : datasets_)
        if (SameTextAscii(d->AliasName, alias)) return d;
    return nullptr;
}

namespace {

// A file named in an error message: in 「」, in the host code page, with nothing that would break a page
// script quoting the message.
std::string namedFile(const std::string& fileName)
{
    return H("「") + platform::quoteSafeText(platform::utf8ToHost(fileName)) + H("」");
}

} // namespace

void Report::LoadFromFile(const std::string& fileName)
{
    QFile f(QString::fromStdString(fileName));
    if (!f.exists()) throw ReportError(H("模板文件不存在：") + namedFile(fileName));
    if (!f.open(QIODevice::ReadOnly)) throw ReportError(H("模板文件无法读取：") + namedFile(fileName));
    QByteArray bytes = f.readAll();
    ReportTemplate tpl = ReadTemplateText(bytes.toStdString());
    Template = std::move(tpl);
    FileName = fileName;
    EMFPages.Clear();
}

void Report::SaveToFile(const std::string& fileName)
{
    writeFile(fileName, WriteTemplateText(Template));
    FileName = fileName;
}

bool Report::PrepareReport()
{
    EMFPages.Clear();
    if (Template.Pages.empty()) return false;
    EMFPages = PrepareTemplate(*this);
    return true;
}

void Report::ShowReport(QWidget* parent) { installed(hookSlot<PreviewHook>(), "preview")(*this, parent); }

void Report::DesignReport() { installed(hookSlot<DesignerHook>(), "designer")(*this); }

bool Report::PrintReport()
{
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) throw ReportError(H("没有可用的打印机"));
    QPrinter printer(info);
    if (ShowPrintDialog && !installed(hookSlot<PrintDialogHook>(), "print dialog")(printer)) return false;
    PrepareReport();
    PrintPreparedReport(printer);
    return true;
}

void Report::PrintPreparedReport(QPrinter& printer)
{
    if (EMFPages.pages.empty()) return;
    auto setPage = [&](const PreparedPage& page) {
        QPageSize size(QSizeF(page.orientation == PageOrientation::Landscape ? page.height : page.width,
                              page.orientation == PageOrientation::Landscape ? page.width : page.height),
                       QPageSize::Millimeter);
        printer.setPageSize(size);
        printer.setPageOrientation(page.orientation == PageOrientation::Landscape ? QPageLayout::Landscape
                                                                                  : QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    };
    printer.setFullPage(true);
    setPage(EMFPages.pages.front());
    QPainter painter;
    if (!painter.begin(&printer)) throw ReportError(H("无法开始打印"));
    for (size_t i = 0; i < EMFPages.pages.size(); ++i) {
        const auto& page = EMFPages.pages[i];
        if (i > 0) {
            setPage(page);
            if (!printer.newPage()) {
                painter.end();
                throw ReportError(H("打印失败"));
            }
        }
        RenderPage(painter, page, printer.resolution(), printer.resolution());
    }
    if (!painter.end()) throw ReportError(H("打印失败"));
}

void Report::SavePreparedReport(const std::string& fileName) { writeFile(fileName, WritePreparedReport(EMFPages)); }

void Report::LoadPreparedReport(const std::string& fileName)
{
    QFile f(QString::fromStdString(fileName));
    if (!f.open(QIODevice::ReadOnly)) throw ReportError(H("文件无法读取：") + namedFile(fileName));
    EMFPages = ReadPreparedReport(f.readAll().toStdString());
}

std::vector<std::string> Report::ExportToJPEG(const std::string& baseName, double scaleX, double scaleY)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < EMFPages.pages.size(); ++i) {
        // Refused before the picture is allocated: a page too large for one would take gigabytes first.
        const QSizeF size = PageImageSize(EMFPages.pages[i], 96.0 * scaleX, 96.0 * scaleY);
        CheckJPEGImageSize(size.width(), size.height());
        QImage image = RenderPageImage(EMFPages.pages[i], 96.0 * scaleX, 96.0 * scaleY);
        std::string name = JPEGPageFileName(baseName, static_cast<int>(i + 1));
        writeFile(name, EncodeJPEG(image, 100, true));
        files.push_back(name);
    }
    return files;
}

void Report::writeFile(const std::string& fileName, const std::string& bytes)
{
    try {
        platform::writeFileAtomically(fileName, bytes);
    } catch (const std::exception& e) {
        // The system's reason (English) goes to the log; the message names the file only.
        platform::logLine("report file", e.what());
        throw ReportError(H("文件无法写入：") + namedFile(fileName));
    }
}

HttpPictureLoader& httpPictureLoader() { return hookSlot<HttpPictureLoader>(); }

} // namespace poshost::report
