#include "host/commands/open_file.h"

#include "host/json_command.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <system_error>
#include <vector>

namespace poshost::host {

namespace {

// Windows programs split their command line by these rules: blanks separate arguments outside
// quotes; 2n backslashes before a quote give n backslashes and the quote toggles quoting; 2n+1 give n
// and a literal quote; other backslashes are literal; "" inside quotes gives a literal quote.
QStringList splitWindowsArguments(const QString& line)
{
    QStringList args;
    QString cur;
    bool inQuotes = false, have = false;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n;) {
        QChar c = line[i];
        if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (have) args << cur;
            cur.clear();
            have = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char('\\')) {
            qsizetype bs = 0;
            while (i < n && line[i] == QLatin1Char('\\')) ++bs, ++i;
            if (i < n && line[i] == QLatin1Char('"')) {
                cur += QString(bs / 2, QLatin1Char('\\'));
                if (bs % 2) {
                    cur += QLatin1Char('"');
                    ++i;
                }
            } else {
                cur += QString(bs, QLatin1Char('\\'));
            }
            have = true;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (inQuotes && i + 1 < n && line[i + 1] == QLatin1Char('"')) {
                cur += QLatin1Char('"');
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
            have = true;
            continue;
        }
        cur += c;
        have = true;
        ++i;
    }
    if (have) args << cur;
    return args;
}

} // namespace

void shellOpen(const std::string& path, const std::string& params)
{
    if (path.empty()) return;
    // The path is already a local one; only the parameters are still in the host code page.
    const QString file = QFile::decodeName(QByteArray::fromStdString(path));
    const QFileInfo info(file);
    std::vector<std::string> argv;
    if (info.isFile() && info.isExecutable()) {
        argv.push_back(QFile::encodeName(info.absoluteFilePath()).toStdString());
        for (const QString& a : splitWindowsArguments(platform::fromHost(params)))
            argv.push_back(QFile::encodeName(a).toStdString());
    } else {
        // The opener is looked for in PATH only, never in the app folder.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty()) {
            platform::logLine("open file", "could not start " + path + ": no xdg-open");
            return;
        }
        argv = {QFile::encodeName(opener).toStdString(), path};
    }
    try {
        platform::spawnDetached(argv);
    } catch (const std::system_error& e) {
        platform::logLine("open file", "could not start " + path + ": " + e.what());
    }
}

void openFileCommand(const JsonCommand& cmd, const platform::IniFile* posIni)
{
    const std::string file = cmd.str("文件名");
    const std::string params = cmd.str("参数");
    shellOpen(platform::pagePath(file, posIni), params);
}

} // namespace poshost::host
