#pragma once
// Downloads: the page's "下载" command fetches a URL into a file with the host's own HTTP client and
// reports progress and the end to the page; downloads the page starts inside the browser are saved
// where the user picks and every update is reported to the page function "zq_down".
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>

class QNetworkAccessManager;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWidget;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class PageScripts;
class JsonCommand;

// The "zq_down(...);" call for one browser download update (host code page): the object literal
// {end_time:"...",ReceivedBytes:n,id:n,FullPath:"...",Url:"..."} with every backslash made a slash.
// Nothing inside is escaped.
std::string zqDownCall(const QString& endTime, qint64 receivedBytes, quint32 id, const QString& fullPath,
                       const QString& url);

class Downloads : public QObject {
    Q_OBJECT
public:
    Downloads(PageScripts& scripts, const platform::IniFile* posIni, QWidget* dialogParent, QObject* parent = nullptr);

    // Name of the page function that gets the host download's progress (host code page).
    std::string downloadProgressFn;

    // The "下载" command.
    void downloadCommand(const JsonCommand& cmd);
    // Fetches the URL (host code page) into memory and writes it to the page's path in one piece;
    // false on any failure (nothing is written then).
    bool downloadToFile(const std::string& hostUrl, const std::string& hostPath);

    // Browser downloads of this profile are asked for a target and reported to the page.
    void watchProfile(QWebEngineProfile* profile);
    // Asks where to save a browser download; an empty answer cancels it. Tests replace it.
    std::function<QString(const QString& suggestedPath)> askSavePath;

private:
    void beforeDownload(QWebEngineDownloadRequest* download);
    void downloadUpdated(QWebEngineDownloadRequest* download);
    void progress(const std::string& call);

    PageScripts& scripts_;
    const platform::IniFile* posIni_;
    QPointer<QWidget> dialogParent_;
    QNetworkAccessManager* client_ = nullptr;
    std::map<quint32, QDateTime> endTimes_;
};

} // namespace poshost::host
