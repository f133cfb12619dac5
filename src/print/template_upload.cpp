/*
 * Uploads saved template files to the template service and links the designer's Save and the
 * template market to that upload. UploadTemplate reads the whole file, builds the query address
 * from the endpoint configured in pos.ini and POSTs the bytes; every failure is logged and gives
 * an empty reply, so callers only test for emptiness. TemplateFileSave either saves and uploads a
 * named template, or asks for a name and saves without uploading. OpenTemplateMarket opens a
 * downloaded template, writes the link's texts into the matching objects in one Change, saves
 * through FileSave and reopens the file. TemplateMarketClick catches everything the market throws
 * and only logs it.
 */
#include "print/template_upload.h"

#include "boxes/message_box.h"
#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "print/http_picture.h"
#include "print/template_store.h"
#include "print/market_program.h"
#include "print/template_market.h"
#include "report/report.h"
#include "report/ui/designer_form.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <exception>

namespace poshost::print {

namespace {

const char* const kWhere = "template upload";

bool isUntitled(const std::string& fileName) { return platform::equalIgnoringAsciiCase(fileName, "UNTITLED"); }

// Text lines as the designer keeps them: breaks at CR LF, CR or LF; a break at the end adds no line.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < text.size()) {
        const size_t e = text.find_first_of("\r\n", i);
        if (e == std::string::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        lines.push_back(text.substr(i, e - i));
        i = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

// Walks pages, bands and objects in order and returns the first object whose name matches exactly
// (case-sensitive), skipping empty slots. The pointer points into `tpl`, so it stays valid only
// while those object lists are unchanged.
report::ReportObject* findObject(report::ReportTemplate& tpl, const std::string& name)
{
    for (auto& page : tpl.Pages)
        for (auto& band : page.Bands)
            for (auto& object : band.Objects)
                if (object && object->Name == name) return object.get();
    return nullptr;
}

} // namespace

std::string UploadTemplate(const std::string& userKey, const std::string& fileId, const std::string& path)
{
    try {
        // The name is what follows the last '/', '\\' or ':', so "C:\\r\\a.rmf" and "C:a.rmf" both
        // give "a.rmf".
        const size_t cut = path.find_last_of("/\\:");
        const std::string fileName =
            platform::toHost(QString::fromStdString(cut == std::string::npos ? path : path.substr(cut + 1)));
        const std::string base =
            platform::endpointUrl(platform::IniFile(platform::appFile("pos.ini")), platform::Endpoint::TemplateUpload);
        // With no configured host no request is sent, and the upload counts as failed.
        if (base.empty()) {
            platform::logLine(kWhere, "the template service's host is not set");
            return {};
        }
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            platform::logLine(kWhere, "cannot read " + path + ": " + file.errorString().toStdString());
            return {};
        }
        // The whole file is held in memory and sent as the request body.
        const QByteArray bytes = file.readAll();
        file.close();

        const auto encode = [](const std::string& value) {
            return platform::percentEncode(value, platform::kQueryMarks, platform::Blank::Plus);
        };
        // The user key is appended directly to `base`, and the other two values get their own
        // parameters. Each value is percent-encoded, with blanks written as '+'.
        const std::string address =
            base + encode(userKey) + "&file_id=" + encode(fileId) + "&file_name=" + encode(fileName);
        // The query goes out exactly as encoded here ("~" stays "%7E").
        const HttpResult result =
            BlockingRawHttpRequest("POST", QByteArray::fromStdString(address), platform::vendorHeaders("text/html"),
                                   bytes, kUploadStallMs, kUploadReplyMaxBytes);
        if (!result.ok) {
            platform::logLine(kWhere, result.error.toStdString());
            return {};
        }
        return result.body.toStdString();
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
        return {};
    }
}

bool TemplateFileSave(report::DesignerWindow& form)
{
    report::Report& report = form.report();
    const std::string current = form.CurrentFileName();
    if (!isUntitled(current)) {
        // Writes the file (a failure is shown by the designer), puts it first in the recent files and
        // clears the modified state.
        if (!form.SaveReportAs(current)) return false;
        // The upload sends the file that was just written. An empty reply shows nothing, so a
        // failed upload appears only in the log.
        const std::string reply = UploadTemplate(report.UserKey, report.FileID, current);
        if (!reply.empty())
            boxes::showMessageBox(platform::fromHost(reply), QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                                  boxes::BoxButtons::Ok, &form);
        // The result is true even when the upload failed, because the local save succeeded.
        return true;
    }

    TemplateNamePrompt prompt(nullptr);
    prompt.exec();
    // Cancelling the prompt saves nothing.
    if (!prompt.nameGiven()) return false;
    const QString name = prompt.name();
    // The name is a file of this FileID's template folder: one that would reach another folder is refused.
    if (!IsTemplateName(platform::toHost(name))) {
        boxes::showMessageBox(QStringLiteral("模板名称无效"), QStringLiteral("系统提示"), boxes::BoxIcon::Warning,
                              boxes::BoxButtons::Ok, &form);
        return false;
    }
    // The file goes into the report's folder with ".rmf" added, so the name "a" gives
    // <ReportDir>/a.rmf.
    const std::string path = report.ReportDir + "/" + name.toStdString() + ".rmf";
    if (QFileInfo::exists(QString::fromStdString(path))) {
        const auto answer =
            boxes::showMessageBox(name + QStringLiteral(" 已存在,要替换它吗？  "), QStringLiteral("请选择"),
                                  boxes::BoxIcon::Question, boxes::BoxButtons::YesNo, nullptr);
        // Any answer other than Yes keeps the existing file and cancels the save.
        if (answer != boxes::BoxAnswer::Yes) return false;
    }
    // The template is uploaded at its next Save, once it has a name.
    return form.SaveReportAs(path);
}

void OpenTemplateMarket(report::DesignerWindow& form)
{
    report::Report& report = form.report();
    MarketRequest request;
    request.mbId = report.FileID;
    request.mbType = "ReportMachine";
    request.fileName = report.FileName;
    request.userKey = report.UserKey;
    request.reportDir = report.ReportDir;
    // Blocks until the market closes. Nothing further happens unless a template was chosen.
    const MarketChoice market = RunTemplateMarket(request, &form);
    if (!market.chosen) return;

    const std::string downloaded = market.fileName;
    // If the downloaded file cannot be opened, the designer is left as it was.
    if (!form.OpenFile(downloaded)) return;
    // Objects named by the link get the link's texts.
    std::vector<std::pair<std::string, std::vector<std::string>>> texts;
    // Link entries are read in pairs "VCL_n"/"T_n" for n from 0 to Count()-1. Pairs whose name is
    // empty or names no object in the opened template are dropped before any change is made.
    for (int n = 0; n < market.params.Count(); ++n) {
        const std::string name = RestoreSpaces(market.params.Value("VCL_" + std::to_string(n)));
        const std::string text = RestoreSpaces(market.params.Value("T_" + std::to_string(n)));
        if (!name.empty() && findObject(form.Document().Template(), name)) texts.emplace_back(name, splitLines(text));
    }
    if (!texts.empty())
        form.Document().Change([&texts](report::ReportTemplate& tpl) {
            for (const auto& [name, lines] : texts)
                if (report::ReportObject* object = findObject(tpl, name)) object->Memo = lines;
        });
    // The save runs even when no texts were filled.
    form.FileSave();
    form.OpenFile(downloaded);
}

void TemplateMarketClick(report::DesignerWindow& form)
{
    try {
        OpenTemplateMarket(form);
    } catch (const std::exception& e) {
        platform::logLine("template market", e.what());
    } catch (...) {
        platform::logLine("template market", "unknown error");
    }
}

} // namespace poshost::print
