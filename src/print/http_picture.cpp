/*
 * Sends blocking HTTP requests and reports each outcome as an HttpResult. Requests go either
 * through QNetworkAccessManager or, when the target must go out byte for byte, as a hand-built
 * HTTP/1.1 request to platform::exchangeRawHttp. LoadPictureFromHttp uses the first path to fetch
 * report pictures, choosing the image format from the address's extension.
 * InstallHttpPictureLoader registers it with the report engine. The picture stall time lives in
 * one function-local static that SetHttpPictureStallMs changes and every later picture load reads.
 */
#include "print/http_picture.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "platform/raw_http.h"
#include "report/report.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace poshost::print {

namespace {

int& pictureStallMs()
{
    static int ms = kHttpPictureStallMs;
    return ms;
}

} // namespace

HttpResult BlockingHttpRequest(QNetworkAccessManager& manager, const QByteArray& method, QNetworkRequest request,
                               const QByteArray& body, int stallMs, const std::function<void(qint64, qint64)>& progress)
{
    HttpResult result;
    const QUrl url = request.url();
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        result.error = QStringLiteral("bad address");
        return result;
    }
    // This sets the manager's proxy for all its later requests, not only this one.
    manager.setProxy(QNetworkProxy::NoProxy);

    QNetworkReply* reply = method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    bool stalled = false;
    // The timer starts before waiting and restarts on every upload or download progress signal.
    // Only a pause of stallMs without progress aborts the transfer, not a long one. Aborting makes
    // the reply emit finished, which ends the loop.
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    auto restart = [&] { stall.start(stallMs); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        restart();
        if (progress) progress(received, total);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    restart();
    // A reply that has already finished will not emit finished again, so exec is skipped in that
    // case.
    if (!reply->isFinished()) loop.exec();
    stall.stop();

    // The status is 0 when the reply carries no HTTP status attribute, as on a connection failure.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A stall outranks any status. A 2xx status with a network error is not ok. Any other nonzero
    // status is reported as such, and otherwise the reply's error text is used.
    if (stalled) {
        result.error = QStringLiteral("no data for %1 ms").arg(stallMs);
    } else if (result.status >= 200 && result.status <= 299 && reply->error() == QNetworkReply::NoError) {
        result.body = reply->readAll();
        result.ok = true;
    } else if (result.status != 0) {
        result.error = QStringLiteral("HTTP status %1").arg(result.status);
    } else {
        result.error = reply->errorString();
    }
    // The reply is deleted only after its status, error and body have been read.
    delete reply;
    return result;
}

HttpResult BlockingRawHttpRequest(const QByteArray& method, const QByteArray& address,
                                  const std::vector<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                                  int stallMs, qint64 maxReplyBytes)
{
    HttpResult result;
    const qsizetype schemeEnd = address.indexOf("://");
    const qsizetype targetAt = schemeEnd < 0 ? -1 : address.indexOf('/', schemeEnd + 3);
    const qsizetype queryAt = schemeEnd < 0 ? -1 : address.indexOf('?', schemeEnd + 3);
    const qsizetype cut = queryAt >= 0 && (targetAt < 0 || queryAt < targetAt) ? queryAt : targetAt;
    // StrictMode makes a malformed scheme or authority yield an invalid URL, which is rejected
    // below.
    const QUrl origin = QUrl::fromEncoded(cut < 0 ? address : address.left(cut), QUrl::StrictMode);
    const bool secure = origin.scheme() == QLatin1String("https");
    if (!origin.isValid() || origin.host().isEmpty() || (!secure && origin.scheme() != QLatin1String("http"))) {
        result.error = QStringLiteral("bad address");
        return result;
    }
    QByteArray target = cut < 0 ? QByteArray("/") : address.mid(cut);
    if (target.startsWith('?')) target.prepend('/');

    // Host is the origin's authority, so a non-default port stays in it; Content-Length is sent
    // even for an empty body, as 0.
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + origin.authority().toUtf8() + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

    // The port defaults to 443 for https and 80 for http; unlike BlockingHttpRequest, this path
    // passes the application's default proxy.
    const platform::RawHttpExchange exchange =
        platform::exchangeRawHttp(origin.host(), quint16(origin.port(secure ? 443 : 80)), secure, request, stallMs,
                                  QNetworkProxy(QNetworkProxy::DefaultProxy), maxReplyBytes);
    const platform::RawHttpReply& reply = exchange.reply;
    const bool complete = reply.state == platform::RawReplyState::Complete;
    // status stays 0 unless a complete reply was parsed.
    if (exchange.stalled) {
        result.error = QStringLiteral("no data for %1 ms").arg(stallMs);
    } else if (exchange.tooLarge) {
        result.error = QStringLiteral("reply larger than %1 bytes").arg(maxReplyBytes);
    } else if (complete && reply.status >= 200 && reply.status <= 299) {
        result.status = reply.status;
        result.body = reply.body;
        result.ok = true;
    } else if (complete && reply.status != 0) {
        result.status = reply.status;
        result.error = QStringLiteral("HTTP status %1").arg(reply.status);
    } else if (!exchange.error.isEmpty()) {
        result.error = exchange.error;
    } else {
        result.error = QStringLiteral("no complete reply");
    }
    return result;
}

std::string UpperUrlExt(const std::string& text)
{
    constexpr size_t kMax = 999;
    const size_t dot = text.rfind('.');
    return platform::upperAscii(text.substr(dot == std::string::npos ? 0 : dot, kMax));
}

void SetHttpPictureStallMs(int ms) { pictureStallMs() = ms; }

void LoadPictureFromHttp(const std::string& address, const std::string& data, QImage& picture)
{
    // Cleared first so every early return leaves an empty picture.
    picture = QImage();
    try {
        const QUrl url = platform::hostAddressUrl(address);
        // The picture client has no secure transport: only plain http is fetched.
        if (url.scheme() != QLatin1String("http")) return;
        QNetworkAccessManager manager;
        HttpResult result;
        if (data.empty()) {
            result = BlockingHttpRequest(manager, "GET", platform::vendorRequest(url), {}, pictureStallMs());
        } else {
            // Blanks in data become "+" as form encoding uses.
            const std::string form = "data=" + platform::percentEncode(data, {}, platform::Blank::Plus);
            result =
                BlockingHttpRequest(manager, "POST", platform::vendorRequest(url, "application/x-www-form-urlencoded"),
                                    QByteArray(form.data(), qsizetype(form.size())), pictureStallMs());
        }
        if (!result.ok) return;
        // The format comes from the address text alone, not from the reply's content.
        const std::string ext = UpperUrlExt(address);
        const char* format = nullptr;
        if (ext == ".JPG" || ext == ".JPEG")
            format = "JPEG";
        else if (ext == ".BMP")
            format = "BMP";
        if (!format) return;
        QImage image;
        if (image.loadFromData(result.body, format)) picture = image;
    } catch (const std::exception& e) {
        picture = QImage();
        platform::logLine("report picture", e.what());
    } catch (...) {
        picture = QImage();
    }
}

void InstallHttpPictureLoader()
{
    report::setHttpPictureLoader([](const std::string& address, const std::string& data, QImage& picture) {
        LoadPictureFromHttp(address, data, picture);
    });
}

} // namespace poshost::print
