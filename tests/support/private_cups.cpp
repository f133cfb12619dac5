#include "support/private_cups.h"

#include <QDir>
#include <QStandardPaths>

#include <cups/cups.h>
#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace poshost::test {

namespace {

// True once the cupsd behind this socket answers an IPP request. That the socket file exists does not show
// that cupsd accepts and answers requests yet, and `lpstat -r` exits 0 whether or not a scheduler runs: a
// first lpadmin run too early fails with "Unable to connect to server".
bool cupsdAnswers(const std::string& socket)
{
    http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    if (!http) return false;
    ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    httpClose(http);
    const bool answered = response != nullptr; // "not found" (no default yet) is an answer too
    ippDelete(response);
    return answered;
}

} // namespace

PrivateCups::PrivateCups()
{
    // cupsd and its backends run as lp: the folders must be reachable for it.
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"root", "spool", "spool/tmp", "cache", "state", "log"}) {
        QDir().mkpath(QString::fromStdString(dir_.file(sub)));
        ::chmod(dir_.file(sub).c_str(), 0777);
    }
    socket_ = dir_.file("cups.sock");
    writeFile(dir_.file("cupsd.conf"), "Listen " + socket_ +
                                           "\n"
                                           "LogLevel warn\n"
                                           "WebInterface No\n"
                                           "Browsing No\n"
                                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                           "</Policy>\n");
    std::string files = "User lp\nGroup lp\nSystemGroup lpadmin root\n";
    for (const auto& [key, path] : std::initializer_list<std::pair<const char*, const char*>>{
             {"ServerRoot", "root"},
             {"RequestRoot", "spool"},
             {"TempDir", "spool/tmp"},
             {"CacheDir", "cache"},
             {"StateDir", "state"},
             {"AccessLog", "log/access_log"},
             {"ErrorLog", "log/error_log"},
             {"PageLog", "log/page_log"},
             // Not the system-wide /run/cups/printcap, which every cupsd would rewrite.
             {"Printcap", "state/printcap"},
         })
        files += std::string(key) + " " + dir_.file(path) + "\n";
    writeFile(dir_.file("cups-files.conf"), files);

    QString program = QStandardPaths::findExecutable(QStringLiteral("cupsd"));
    if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {"/usr/sbin", "/sbin"});
    installed_ = !program.isEmpty();
    if (!installed_) {
        lastOutput_ = "no cupsd program";
        return;
    }
    cupsd_.setProcessChannelMode(QProcess::MergedChannels);
    cupsd_.start(program, {"-f", "-c", QString::fromStdString(dir_.file("cupsd.conf")), "-s",
                           QString::fromStdString(dir_.file("cups-files.conf"))});
    if (!cupsd_.waitForStarted(10000)) {
        lastOutput_ = "cupsd did not start: " + cupsd_.errorString().toStdString();
        return;
    }
    // The tools started later, and Qt's CUPS support (when it first looks for printers), read the server
    // from the environment. libcups keeps the server it read first, so it is set before the check below
    // and read again.
    if (const char* saved = std::getenv("CUPS_SERVER")) {
        hadServer_ = true;
        savedServer_ = saved;
    }
    ::setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(nullptr);
    pointed_ = true;
    ready_ = waitUntil([&] { return cupsd_.state() != QProcess::Running || cupsdAnswers(socket_); }, 15000) &&
             cupsd_.state() == QProcess::Running;
    if (!ready_) lastOutput_ = "cupsd did not answer on " + socket_ + ": " + cupsd_.readAll().toStdString();
}

PrivateCups::~PrivateCups()
{
    if (cupsd_.state() != QProcess::NotRunning) {
        cupsd_.terminate();
        if (!cupsd_.waitForFinished(10000)) {
            cupsd_.kill();
            cupsd_.waitForFinished(5000);
        }
    }
    if (!pointed_) return;
    if (hadServer_)
        ::setenv("CUPS_SERVER", savedServer_.c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

int PrivateCups::run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        lastOutput_ = program.toStdString() + " did not finish: " + p.readAll().toStdString();
        return -1;
    }
    lastOutput_ = p.readAll().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::string PrivateCups::errorLog() const { return readFile(dir_.file("log/error_log")); }

} // namespace poshost::test
