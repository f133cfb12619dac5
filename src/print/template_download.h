#pragma once
// The template download window "模版升级": fetches one address into one file while a progress bar is
// shown. The body is collected completely and only then replaces the file (temporary file beside it,
// then rename), so a failed transfer leaves an existing file as it was.
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace poshost::print {

class TemplateDownloadWindow : public QWidget {
    Q_OBJECT
public:
    // No bytes for this long ends the transfer as failed.
    static constexpr int kStallTimeoutMs = 60 * 1000;

    explicit TemplateDownloadWindow(QWidget* parent = nullptr);

    // GETs `address` and writes the whole reply body to `fileName`. True on success; false on any
    // error (no connection, status outside 200..299 including redirects, a stalled or cut transfer,
    // a bad address, a file that cannot be written). Shows no message.
    bool downFile(const QString& address, const QString& fileName);
    // downFile, then on failure the message "下载失败,请检查网络是否异常！"; hides the window in every case.
    void begin_downFile(const QString& address, const QString& fileName);

    void setStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }
    QLabel* label() const { return label_; }
    QProgressBar* progressBar() const { return bar_; }

private:
    void workBegin(qint64 expected);
    void work(qint64 soFar);

    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    int stallTimeoutMs_ = kStallTimeoutMs;
};

} // namespace poshost::print
