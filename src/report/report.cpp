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

namespace poshost::report {

namespace {
// Where the function of each hook type is kept (the three types differ).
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

void setHttpPictureLoader(HttpPictureLoader loader) { hookSlot<HttpPictureLoader>() = std::move(loader); }
void setPreviewHook(PreviewHook hook) { hookSlot<PreviewHook>() = std::move(hook); }
void setDesignerHook(DesignerHook hook) { hookSlot<DesignerHook>() = std::move(hook); }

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
    Prepared.Clear();
}

void Report::SaveToFile(const std::string& fileName)
{
    writeFile(fileName, WriteTemplateText(Template));
    FileName = fileName;
}

bool Report::PrepareReport()
{
    Prepared.Clear();
    if (Template.Pages.empty()) return false;
    Prepared = PrepareTemplate(*this);
    return true;
}

void Report::ShowReport(QWidget* parent) { installed(hookSlot<PreviewHook>(), "preview")(*this, parent); }

void Report::DesignReport() { installed(hookSlot<DesignerHook>(), "designer")(*this); }

void Report::SavePreparedReport(const std::string& fileName) { writeFile(fileName, WritePreparedReport(Prepared)); }

void Report::LoadPreparedReport(const std::string& fileName)
{
    QFile f(QString::fromStdString(fileName));
    if (!f.open(QIODevice::ReadOnly)) throw ReportError(H("文件无法读取：") + namedFile(fileName));
    Prepared = ReadPreparedReport(f.readAll().toStdString());
}

std::vector<std::string> Report::ExportToJPEG(const std::string& baseName, double scaleX, double scaleY)
{
    std::vector<std::string> files;
    for (size_t i = 0; i < Prepared.pages.size(); ++i) {
        // Refused before the picture is allocated: a page too large for one would take gigabytes first.
        const QSizeF size = PageImageSize(Prepared.pages[i], 96.0 * scaleX, 96.0 * scaleY);
        CheckJPEGImageSize(size.width(), size.height());
        QImage image = RenderPageImage(Prepared.pages[i], 96.0 * scaleX, 96.0 * scaleY);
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
