/*
 * Runs the template market in a separate process and waits for its answer. The host side starts
 * the market executable with the environment the host was launched with and sends six request
 * fields on its standard input. It then disables the designer window while waiting in a local
 * event loop, and decodes the choice from the child's standard output. MarketProgramMain is the
 * child side: it reads the request, opens TemplateMarketWindow and writes back "1" or "0", the
 * file name and the parameter items. Both directions use the same length-prefixed encoding from
 * EncodeMarketFields and DecodeMarketFields.
 */
#include "print/market_program.h"

#include "platform/folders.h"
#include "platform/log.h"
#include "platform/spawn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace poshost::print {

namespace {

const char* const kWhere = "template market";

// The designer takes no input while the market is open, as under a modal window; enabled again after.
class InputBlock {
public:
    // wasEnabled_ records the earlier state, so a widget that was already disabled stays disabled
    // afterwards.
    explicit InputBlock(QWidget* widget) : widget_(widget), wasEnabled_(widget && widget->isEnabled())
    {
        if (widget_) widget_->setEnabled(false);
    }
    ~InputBlock()
    {
        if (widget_) widget_->setEnabled(wasEnabled_);
    }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    // QPointer becomes null if the widget is deleted while the market runs, so the destructor then
    // does nothing.
    QPointer<QWidget> widget_;
    bool wasEnabled_;
};

// Reads to end of file, retrying on EINTR; any other error ends reading with the bytes gathered so
// far.
std::string readAllInput(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return bytes;
}

// Loops because write may accept fewer bytes than asked; a zero return or a non-EINTR error gives
// false.
bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

} // namespace

// Each field is written as its byte length in decimal, then ':', the bytes and ','; {"ab",""}
// encodes as "2:ab,0:,", so fields may hold ':' or ','.
std::string EncodeMarketFields(const std::vector<std::string>& fields)
{
    std::string out;
    for (const auto& field : fields) {
        out += std::to_string(field.size());
        out += ':';
        out += field;
        out += ',';
    }
    return out;
}

// Any malformed input gives nullopt and an empty string gives an empty list. A length is capped at
// 10 digits, after which ':' must follow.
std::optional<std::vector<std::string>> DecodeMarketFields(const std::string& bytes)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 0;
        size_t digits = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 10) {
            length = length * 10 + size_t(bytes[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= bytes.size() || bytes[at] != ':') return std::nullopt;
        ++at;
        // Checked as a subtraction so that at plus length cannot pass the end. For "2:ab,", with
        // at 2 after the ':', three bytes remain and bytes[4] is ','.
        if (bytes.size() - at < length + 1 || bytes[at + length] != ',') return std::nullopt;
        fields.push_back(bytes.substr(at, length));
        at += length + 1;
    }
    return fields;
}

// Prefers the program beside the running executable, then platform::appFile's location; empty when
// neither is an executable file.
QString MarketProgramPath()
{
    const QString name = QString::fromLatin1(kMarketProgramName);
    const QString candidates[] = {
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + name,
        QString::fromStdString(platform::appFile(kMarketProgramName)),
    };
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
    }
    return {};
}

MarketChoice RunTemplateMarket(const MarketRequest& request, QWidget* blocked)
{
    MarketChoice choice;
    const QString program = MarketProgramPath();
    if (program.isEmpty()) {
        platform::logLine(kWhere, std::string("the market program ") + kMarketProgramName + " is missing");
        return choice;
    }
    QProcess market;
    // The child's standard error goes to the host's, leaving standard output for the answer alone.
    market.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The environment the host was started with, not the one it set up for its own browser.
    QProcessEnvironment env;
    for (const std::string& entry : platform::startEnvironment()) {
        // Entries without '=' or with an empty name are skipped.
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 0)
            env.insert(QString::fromLocal8Bit(entry.substr(0, eq)), QString::fromLocal8Bit(entry.substr(eq + 1)));
    }
    market.setProcessEnvironment(env);
    market.start(program, {});
    if (!market.waitForStarted()) {
        platform::logLine(kWhere, "cannot start " + program.toStdString() + ": " + market.errorString().toStdString());
        return choice;
    }
    const std::string input = EncodeMarketFields(
        {platform::appFolder(), request.mbId, request.mbType, request.fileName, request.userKey, request.reportDir});
    market.write(input.data(), qint64(input.size()));
    // Closing the write channel gives the child end of file, which its readAllInput needs in order
    // to stop.
    market.closeWriteChannel();

    {
        // Scoped so the window is re-enabled as soon as the market ends, before the answer is
        // checked.
        const InputBlock block(blocked);
        QEventLoop loop;
        QObject::connect(&market, &QProcess::finished, &loop, &QEventLoop::quit);
        // If the process has already ended, finished has fired and exec would not return, so the
        // loop is skipped.
        if (market.state() != QProcess::NotRunning) loop.exec();
    }
    if (market.exitStatus() != QProcess::NormalExit || market.exitCode() != 0) {
        platform::logLine(kWhere, market.exitStatus() == QProcess::NormalExit
                                      ? "the market program ended with code " + std::to_string(market.exitCode())
                                      : "the market program ended abnormally: " + market.errorString().toStdString());
        return choice;
    }
    const auto fields = DecodeMarketFields(market.readAllStandardOutput().toStdString());
    // The flag and the file name are both required; any further fields become the parameter items.
    if (!fields || fields->size() < 2) {
        platform::logLine(kWhere, "the market program gave no readable answer");
        return choice;
    }
    // Any first field other than "1" counts as not chosen.
    choice.chosen = (*fields)[0] == "1";
    choice.fileName = (*fields)[1];
    choice.params.SetItems(std::vector<std::string>(fields->begin() + 2, fields->end()));
    return choice;
}

int MarketProgramMain(int argc, char** argv)
{
    // The answer goes to the host on the original standard output (kept from the browser's child
    // processes); anything else the libraries print there goes to standard error instead.
    const int answerFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const auto fields = DecodeMarketFields(readAllInput(STDIN_FILENO));
    // Exactly six fields are required, in the host's order: app folder, mbId, mbType, fileName,
    // userKey, reportDir. Exit code 2 marks an unreadable request and 1 a later failure.
    if (answerFd < 0 || !fields || fields->size() != 6) {
        platform::logLine(kWhere, "the market program got no readable request");
        return 2;
    }
    // When running as root, the web engine's sandbox is switched off through this variable before
    // QApplication is created.
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("poshost"));
    platform::setAppFolder((*fields)[0]);

    std::vector<std::string> answer;
    try {
        MarketRequest request;
        request.mbId = (*fields)[1];
        request.mbType = (*fields)[2];
        request.fileName = (*fields)[3];
        request.userKey = (*fields)[4];
        request.reportDir = (*fields)[5];
        TemplateMarketWindow market(std::move(request));
        market.exec();
        const MarketChoice choice = market.choice();
        answer = {choice.chosen ? "1" : "0", choice.fileName};
        for (const auto& item : choice.params.Items()) answer.push_back(item);
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
        return 1;
    }
    // The answer is written only after the window has closed; a failed write ends with code 1.
    if (!writeAll(answerFd, EncodeMarketFields(answer))) return 1;
    ::close(answerFd);
    return 0;
}

} // namespace poshost::print
