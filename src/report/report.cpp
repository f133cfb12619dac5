#include "report/report.h"

#include "platform/codepage.h"
#include "platform/folders.h"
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
TRMHttpPictureLoader& httpLoader()
{
    static TRMHttpPictureLoader loader;
    return loader;
}
TRMPreviewHook& previewHook()
{
    static TRMPreviewHook hook;
    return hook;
}
TRMDesignerHook& designerHook()
{
    static TRMDesignerHook hook;
    return hook;
}
TRMPrintDialogHook& printDialogHook()
{
    static TRMPrintDialogHook hook;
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

void RMSetHttpPictureLoader(TRMHttpPictureLoader loader) { httpLoader() = std::move(loader); }
void RMSetPreviewHook(TRMPreviewHook hook) { previewHook() = std::move(hook); }
void RMSetDesignerHook(TRMDesignerHook hook) { designerHook() = std::move(hook); }
void RMSetPrintDialogHook(TRMPrintDialogHook hook) { printDialogHook() = std::move(hook); }

TRMReport::TRMReport() = default;
TRMReport::~TRMReport() = default;

void TRMReport::AddUserFunctionDesc(const std::string& name, const std::string& category,
                                    const std::string& description, const std::string& paramLetters)
{
    UserFunctionLibrary.AddFunctionDesc(name, category, description, paramLetters);
}

void TRMReport::AddDataset(TRMDataset* dataset)
{
    if (dataset) datasets_.push_back(dataset);
}

TRMDataset* TRMReport::FindDataset(const std::string& alias) const
{
    for (auto* d : datasets_)
        if (SameTextAscii(d->AliasName, alias)) return d;
    return nullptr;
}

void TRMReport::LoadFromFile(const std::string& fileName)
{
    QFile f(QString::fromStdString(fileName));
    if (!f.exists()) throw TRMError(H("模板文件不存在: ") + platform::utf8ToHost(fileName));
    if (!f.open(QIODevice::ReadOnly)) throw TRMError(H("模板文件无法读取: ") + platform::utf8ToHost(fileName));
    QByteArray bytes = f.readAll();
    TRMTemplate tpl = ReadTemplateText(bytes.toStdString());
    Template = std::move(tpl);
    FileName = fileName;
    EMFPages.Clear();
}

void TRMReport::SaveToFile(const std::string& fileName)
{
    writeFile(fileName, WriteTemplateText(Template));
    FileName = fileName;
}

bool TRMReport::PrepareReport()
{
    EMFPages.Clear();
    if (Template.Pages.empty()) return false;
    EMFPages = PrepareTemplate(*this);
    return true;
}

void TRMReport::ShowReport(QWidget* parent) { installed(previewHook(), "preview")(*this, parent); }

void TRMReport::DesignReport() { installed(designerHook(), "designer")(*this); }

bool TRMReport::PrintReport()
{
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) throw TRMError(H("没有可用的打印机"));
    QPrinter printer(info);
    if (ShowPrintDialog && !installed(printDialogHook(), "print dialog")(printer)) return false;
    PrepareReport();
    PrintPreparedReport(printer);
    return true;
}

void TRMReport::PrintPreparedReport(QPrinter& printer)
{
    if (EMFPages.pages.empty()) return;
    auto setPage = [&](const TRMPreparedPage& page) {
        QPageSize size(QSizeF(page.orientation == TRMOrientation::Landscape ? page.height : page.width,
                              page.orientation == TRMOrientation::Landscape ? page.width : page.height),
                       QPageSize::Millimeter);
        printer.setPageSize(size);
        printer.setPageOrientation(page.orientation == TRMOrientation::Landscape ? QPageLayout::Landscape
                                                                               : QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    };
    printer.setFullPage(true);
    setPage(EMFPages.pages.front());
    QPainter painter;
    if (!painter.begin(&printer)) throw TRMError(H("无法开始打印"));
    for (size_t i = 0; i < EMFPages.pages.size(); ++i) {
        const auto& page = EMFPages.pages[i];
        if (i > 0) {
            setPage(page);
            if (!printer.newPage()) {
                painter.end();
                throw TRMError(H("打印失败"));
            }
        }
        RenderPage(painter, page, printer.resolution(), printer.resolution());
    }
    if (!painter.end()) throw TRMError(H("打印失败"));
}

void TRMReport::SavePreparedReport(const std::string& fileName)
{
    writeFile(fileName, WritePreparedReport(EMFPages));
}

void TRMReport::LoadPreparedReport(const std::string& fileName)
{
    QFile f(QString::fromStdString(fileName));
    if (!f.open(QIODevice::ReadOnly)) throw TRMError(H("文件无法读取: ") + platform::utf8ToHost(fileName));
    EMFPages = ReadPreparedReport(f.readAll().toStdString());
}

std::vector<std::string> TRMReport::ExportToJPEG(const std::string& baseName, double scaleX, double scaleY)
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

void TRMReport::writeFile(const std::string& fileName, const std::string& bytes)
{
    try {
        platform::writeFileAtomically(fileName, bytes);
    } catch (const std::exception& e) {
        throw TRMError(H("文件无法写入: ") + platform::utf8ToHost(fileName) + " (" + e.what() + ")");
    }
}

TRMHttpPictureLoader& httpPictureLoader() { return httpLoader(); }

} // namespace poshost::report
