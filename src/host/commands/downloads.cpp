/*
 * Two kinds of download are handled here. The page's "下载" command fetches an address with the
 * host's own client_ while the window stays live, reports the start and each progress step to the
 * page function named in downloadProgressFn, then runs the command's end script with "[file]" and
 * "[code]" filled in. Downloads started inside the browser of a watched profile go through
 * beforeDownload, which asks askSavePath for a target and then accepts the download. Each byte or
 * state change of such a download goes to downloadUpdated, which builds a "zq_down" call through
 * zqDownCall. endTimes_ keeps the first moment each download id was seen stopped.
 */
#include "host/commands/downloads.h"

#include "host/json_command.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFileDialog>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace poshost::host {

std::string zqDownCall(const QString& endTime, qint64 receivedBytes, quint32 id, const QString& fullPath,
                       const QString& url)
{
    QString text = QStringLiteral("{end_time:\"") + endTime + QStringLiteral("\",ReceivedBytes:") +
                   QString::number(receivedBytes) + QStringLiteral(",id:") + QString::number(id) +
                   QStringLiteral(",FullPath:\"") + fullPath + QStringLiteral("\",Url:\"") + url +
                   QStringLiteral("\"}");
    // The swap runs over the whole literal, the address and end time included; for example
    // "C:\a\b.txt" reaches the page as "C:/a/b.txt".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return "zq_down(" + platform::toHost(text) + ");";
}

Downloads::Downloads(PageScripts& scripts, const platform::IniFile* posIni, QWidget* dialogParent, QObject* parent)
    : QObject(parent), scripts_(scripts), posIni_(posIni), dialogParent_(dialogParent)
{
    // The host's client: no proxy, cookies kept for the life of the process, no read time-out.
    client_ = new QNetworkAccessManager(this);
    // The cookie jar is a child of client_, so both live as long as this object.
    client_->setProxy(QNetworkProxy::NoProxy);
    client_->setCookieJar(new QNetworkCookieJar(client_));
    askSavePath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(dialogParent_, QString(), suggested);
    };
}

void Downloads::progress(const std::string& call)
{
    // An empty function name turns progress reports off; otherwise the call text is appended to
    // the name, so "p" with "(-1,1024);" runs "p(-1,1024);".
    if (!downloadProgressFn.empty()) scripts_.execJs(downloadProgressFn + call);
}

bool Downloads::downloadToFile(const std::string& hostUrl, const std::string& hostPath)
{
    // Text beyond ASCII goes out as "%" escapes of its code-page bytes.
    const QUrl url = platform::hostAddressUrl(hostUrl);
    // Empty text, an invalid address, an address without a host, and any scheme other than http or
    // https (ftp, for example) are refused before any request goes out.
    if (hostUrl.empty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        platform::logLine("download", "not an HTTP address: " + hostUrl);
        return false;
    }
    if (hostPath.empty()) {
        platform::logLine("download", "no file name given");
        return false;
    }

    const QNetworkRequest request = platform::vendorRequest(url, "text/html");

    QNetworkReply* reply = client_->get(request);
    QEventLoop loop;
    bool begun = false;
    // The transfer begins when the reply's head has arrived; the total is the announced length, 0 when
    // the server sends none.
    auto begin = [&] {
        // Both metaDataChanged and downloadProgress call this. The flag makes "(-1,total);" go out
        // once and before the first "(received);". A Content-Length of 2048 gives "(-1,2048);"; a
        // missing or negative one gives "(-1,0);".
        if (begun) return;
        begun = true;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        progress("(-1," + std::to_string(length.isValid() ? std::max<qint64>(length.toLongLong(), 0) : 0) + ");");
    };
    connect(reply, &QNetworkReply::metaDataChanged, &loop, begin);
    connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        begin();
        progress("(" + std::to_string(received) + ");");
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The window keeps running (other commands and events too) while the transfer waits.
    if (!reply->isFinished()) loop.exec();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    // An error that comes with a 3xx status is not logged by its error text. It falls to the
    // status branch instead, so a 302 is logged as "HTTP status 302". Only 200 to 299 leads to a
    // write.
    if (reply->error() != QNetworkReply::NoError && !(status >= 300 && status < 400)) {
        platform::logLine("download", reply->errorString().toStdString());
    } else if (status < 200 || status > 299) {
        platform::logLine("download", "HTTP status " + std::to_string(status) + " for " + hostUrl);
    } else {
        const QByteArray body = reply->readAll();
        try {
            // The whole body is in memory before the write, so a failed transfer never touches the
            // file. A throw from the write is logged and leaves ok false.
            platform::writeFileAtomically(platform::pagePath(hostPath, posIni_),
                                          std::string_view(body.constData(), size_t(body.size())));
            ok = true;
        } catch (const std::exception& e) {
            platform::logLine("download", e.what());
        }
    }
    // Every path, success or failure, hands the reply back for deletion.
    reply->deleteLater();
    return ok;
}

void Downloads::downloadCommand(const JsonCommand& cmd)
{
    // The name is kept in the member and set before the transfer, so this download's progress
    // calls reach it; an empty name silences them.
    downloadProgressFn = cmd.str("事件_下载进度");
    const std::string endScript = cmd.str("事件_下载结束");
    const std::string address = cmd.str("下载地址");
    const std::string path = cmd.str("保存路径");
    const bool ok = downloadToFile(address, path);
    std::string script = platform::hostReplaceAll(endScript, "[file]", escapeJsString(path));
    // "[code]" becomes "1" after a successful write and "-1" after any failure. An empty end
    // script runs nothing.
    script = platform::hostReplaceAll(script, "[code]", ok ? "1" : "-1");
    if (!script.empty()) scripts_.execJs(script);
}

void Downloads::watchProfile(QWebEngineProfile* profile)
{
    // A null profile is ignored, so no connection is made.
    if (!profile) return;
    connect(profile, &QWebEngineProfile::downloadRequested, this, &Downloads::beforeDownload);
}

void Downloads::beforeDownload(QWebEngineDownloadRequest* download)
{
    // Only requests still waiting for a decision are handled; one already accepted or cancelled is
    // left alone.
    if (!download || download->state() != QWebEngineDownloadRequest::DownloadRequested) return;
    // The suggested name in the browser's download folder; the user picks the place or cancels.
    const QString suggested = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    QString target;
    try {
        // A throw from the prompt is logged and counts as an empty answer, so the download is
        // cancelled below.
        target = askSavePath ? askSavePath(suggested) : QString();
    } catch (const std::exception& e) {
        platform::logLine("browser download", e.what());
    }
    if (target.isEmpty()) {
        download->cancel();
        return;
    }
    const QFileInfo info(target);
    download->setDownloadDirectory(info.absolutePath());
    download->setDownloadFileName(info.fileName());
    // The guard keeps later signals from reaching a request object that has been deleted.
    QPointer<QWebEngineDownloadRequest> item(download);
    auto update = [this, item] {
        if (item) downloadUpdated(item);
    };
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, update);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, update);
    download->accept();
    // The page hears of the download once right after accept, before any change signal arrives.
    downloadUpdated(download);
}

void Downloads::downloadUpdated(QWebEngineDownloadRequest* download)
{
    // The end time is known once the download has stopped; before that it is empty.
    const auto state = download->state();
    const bool ended = state == QWebEngineDownloadRequest::DownloadCompleted ||
                       state == QWebEngineDownloadRequest::DownloadCancelled ||
                       state == QWebEngineDownloadRequest::DownloadInterrupted;
    // The end time is stored only the first time an ended state is seen for an id. If a download
    // completes at 10:00:05 and another state signal comes at 10:00:07, both reports carry
    // 10:00:05.
    if (ended && !endTimes_.count(download->id())) endTimes_[download->id()] = QDateTime::currentDateTime();
    QString endTime;
    if (auto it = endTimes_.find(download->id()); it != endTimes_.end())
        endTime = it->second.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString fullPath = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    const QString url = QString::fromUtf8(download->url().toEncoded());
    // This runs on every update, so the page gets a series of zq_down calls with growing
    // ReceivedBytes for the same id.
    scripts_.execJs(zqDownCall(endTime, download->receivedBytes(), download->id(), fullPath, url));
}

} // namespace poshost::host
