#include "print/print_request.h"

#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "print/print_form.h"
#include "print/template_store.h"
#include "print/user_functions.h"
#include "report/ui/printing.h"
#include "report/variables.h"

#include <QDialog>
#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

namespace poshost::print {

using nlohmann::ordered_json;
using report::ReportError;

namespace {

PrintDialogFunction& printDialogFunction()
{
    static PrintDialogFunction ask;
    return ask;
}

bool askPrinter(QPrinter& printer)
{
    if (const auto& ask = printDialogFunction()) return ask(printer);
    QPrintDialog dialog(&printer);
    return dialog.exec() == QDialog::Accepted;
}

bool& running()
{
    static bool value = false;
    return value;
}

// Marks the request as running for as long as it lives.
class RunningGuard {
public:
    RunningGuard() { running() = true; }
    ~RunningGuard() { running() = false; }
    RunningGuard(const RunningGuard&) = delete;
    RunningGuard& operator=(const RunningGuard&) = delete;
};

// A key read as text: absent is "", a JSON string is its text in the host code page, anything else
// ends the request.
std::string readText(const ordered_json& command, const char* utf8Key)
{
    const auto it = command.find(utf8Key);
    if (it == command.end()) return {};
    if (!it->is_string()) throw PrintKeyError(std::string("print request: key \"") + utf8Key + "\" is not a string");
    return platform::utf8ToHost(it->get_ref<const std::string&>());
}

// "Copies" as a number: absent is 0; a number is rounded to the nearest whole number; any other JSON
// type, or a number no whole count can hold, is an error of the request.
long long readCopies(const ordered_json& command)
{
    const auto it = command.find("Copies");
    if (it == command.end()) return 0;
    if (!it->is_number()) throw ReportError(H("「Copies」不是数字"));
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > double(std::numeric_limits<int>::max()))
        throw ReportError(H("「Copies」超出范围"));
    return std::llround(value);
}

void box(const std::string& hostText, const char* utf8Caption)
{
    boxes::showMessageBox(platform::fromHost(hostText), QString::fromUtf8(utf8Caption), boxes::BoxIcon::Information,
                          boxes::BoxButtons::Ok);
}

// One printed copy. Without the dialog the engine prints to the current printer; with it, the
// printer and its options are asked first and a cancelled dialog prints nothing.
void printCopy(report::Report& report)
{
    if (!report.ShowPrintDialog) {
        report::PrintReport(report);
        return;
    }
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) throw ReportError(H("没有可用的打印机"));
    QPrinter printer(info);
    if (!askPrinter(printer)) return;
    report.PrepareReport();
    report::PrintPreparedReport(report, printer);
}

// The text of an error for the page and the "打印失败" box (host code page). The page's script takes
// the stage as it is, inside its own quotes: whatever an error says, it holds no quote, backslash or
// line break.
std::string errorMessage(const std::exception& e)
{
    if (dynamic_cast<const ReportError*>(&e)) return platform::quoteSafeText(e.what());
    return platform::quoteSafeText(platform::utf8ToHost(e.what()));
}

} // namespace

void SetPrintDialogFunction(PrintDialogFunction ask) { printDialogFunction() = std::move(ask); }

bool PrintRequestRunning() { return running(); }

std::string RunPrintRequest(const ordered_json& command, PrintHostWindow* host)
{
    if (running()) {
        platform::logLine("print request", "refused: another print request is still running");
        throw PrintRequestRefused("another print request is still running");
    }
    RunningGuard guard;

    std::string stage = "000";
    auto form = std::make_unique<PrintForm>();
    form->jobId = Create_ID("");

    const std::string operation = readText(command, "操作");
    const std::string choosePrinter = readText(command, "选择打印机");
    const std::string mbFile = readText(command, "mb_file");
    const std::string saveFile = readText(command, "savefile");
    const std::string updateAddress = readText(command, "update_rmf");
    const std::string updateMd5 = readText(command, "update_rmf_md5");
    const std::string body = readText(command, "body");
    const std::string userKey = readText(command, "UserKEY");
    const std::string fileId = readText(command, "FileID");

    if (operation == H("调试")) box(body, "模板内容");

    const std::pair<const char*, const std::string*> required[] = {
        {"mb_file", &mbFile}, {"body", &body}, {"UserKEY", &userKey}, {"FileID", &fileId}};
    for (const auto& [key, value] : required) {
        if (value->empty()) {
            box(std::string(key) + " " + H("未指定"), "系统提示");
            return stage;
        }
    }

    stage = "001";
    try {
        report::globalVariables().Clear();
        UserData data;
        data.Data = body;
        data.DataType = "JSON";

        // A name that would leave the template store names no template.
        if (!IsTemplateName(fileId) || !IsTemplateName(mbFile))
            throw ReportError(H("没有这个模板：「") + "Report/" + fileId + "/" + mbFile + H(".rmf」"));
        const std::string folder = TemplateFolder(fileId);
        QDir().mkpath(QString::fromStdString(folder)); // a failure shows as a missing template below
        const std::string templateFile = TemplateFile(folder, mbFile);
        if (!RefreshTemplate(templateFile, updateAddress, updateMd5)) {
            box(H("对不起，您的系统没有可用的模板，请先下载模板！"), "系统提示");
            return stage;
        }

        stage = "002";
        form->Create_userData(1, data);
        stage = "002-1";

        report::Report& report = form->report;
        report.FileID = fileId;
        report.UserKey = userKey;
        report.ReportDir = folder;
        report.LoadFromFile(templateFile);
        stage = "003";

        const long long copies = std::max(readCopies(command), 1LL);
        if (choosePrinter != "1") report.ShowPrintDialog = false;
        if (operation == H("预览")) {
            if (host) host->hideMainWindow();
            report.ShowReport();
        } else if (operation == H("设计") || operation == H("调试")) {
            if (host) host->hideMainWindow();
            report.DesignReport();
        } else if (operation == H("打印")) {
            for (long long i = 0; i < copies; ++i) printCopy(report);
        } else if (operation == H("保存")) {
            report.PrepareReport();
        }

        stage = "004";
        if (!saveFile.empty()) {
            std::string path;
            try {
                path = platform::pagePath(saveFile, host ? host->posIni() : nullptr);
            } catch (const std::system_error&) {
                // A name holding a NUL names no file.
                throw ReportError(H("保存文件名无效"));
            }
            if (operation == H("导出JPG")) {
                // The pages are prepared here: no other step of this operation prepares them.
                report.PrepareReport();
                report.ExportToJPEG(path);
            } else {
                report.SavePreparedReport(path);
            }
        }
        stage = "005";
    } catch (const std::exception& e) {
        const std::string reached = stage;
        const std::string message = errorMessage(e);
        stage = reached + ":" + message;
        box(reached + H("：") + message, "打印失败");
    } catch (...) {
        const std::string reached = stage;
        const std::string message = H("未知错误");
        stage = reached + ":" + message;
        box(reached + H("：") + message, "打印失败");
    }

    form.reset();
    if (host) host->showMainWindow();
    return stage;
}

} // namespace poshost::print
