/*
 * Fetches one template address into a file while showing a small fixed-size progress window.
 * downFile sends a GET and waits in a local event loop until the reply finishes or a stall timer
 * aborts it. Each progress signal restarts the timer and moves the bar. Only a 2xx body that
 * arrived in full is written, in one atomic step. begin_downFile adds the failure message and
 * always hides the window.
 */
#include "print/template_download.h"

#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"

#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <limits>
#include <string_view>

namespace poshost::print {

namespace {
const QString kFailureText = QStringLiteral("下载失败,请检查网络是否异常！");
}

TemplateDownloadWindow::TemplateDownloadWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("模版升级"));
    setFixedSize(445, 100);

    auto* panel = new QFrame(this);
    panel->setGeometry(5, 4, 437, 93);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(240, 122, 26));
    panel->setPalette(pal);

    auto* shape = new QFrame(panel);
    shape->setGeometry(4, 6, 429, 81);
    shape->setFrameShape(QFrame::Box);
    shape->setAutoFillBackground(true);
    shape->setPalette(QApplication::palette());

    label_ = new QLabel(QStringLiteral("正在下载模板......"), panel);
    label_->setGeometry(28, 21, 177, 17);
    label_->setAttribute(Qt::WA_TranslucentBackground);

    bar_ = new QProgressBar(panel);
    bar_->setGeometry(28, 41, 389, 17);
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);

    // The window is placed at the centre of the primary screen; without one it stays where it is.
    if (const QScreen* screen = QApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

void TemplateDownloadWindow::workBegin(qint64 expected)
{
    // QProgressBar counts in int, so a length above INT_MAX is clamped.
    bar_->setMaximum(int(std::min<qint64>(expected, std::numeric_limits<int>::max())));
    repaint();
}

// The value is clamped to the maximum, so a body longer than announced cannot push the bar past
// its end.
void TemplateDownloadWindow::work(qint64 soFar) { bar_->setValue(int(std::min<qint64>(soFar, bar_->maximum()))); }

bool TemplateDownloadWindow::downFile(const QString& address, const QString& fileName)
{
    const QUrl url = platform::hostAddressUrl(platform::toHost(address));
    // A bad address fails here, before any request is made.
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        platform::logLine("template download", "bad address: " + address.toStdString());
        return false;
    }

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const QNetworkRequest request = platform::vendorRequest(url, "text/html");

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    bool stalled = false;
    bool begun = false;
    // The flag lets the result be logged as a stall rather than as the abort error that abort()
    // causes.
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        stalled = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // The timer is restarted on each progress signal, so it measures silence, not total time.
        stall.start(stallTimeoutMs_);
        if (!begun) {
            begun = true;
            if (total >= 0)
                workBegin(total);
            else
                bar_->setRange(0, 0); // length unknown: a busy bar
        }
        work(received);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer is started before the loop, so a server that never answers also times out.
    stall.start(stallTimeoutMs_);
    // The loop is entered only if the reply has not already finished, so it never waits for a
    // finished signal that has already been sent.
    if (!reply->isFinished()) loop.exec();
    stall.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = false;
    if (stalled) {
        platform::logLine("template download", "no data for " + std::to_string(stallTimeoutMs_ / 1000) + " s");
    } else if (reply->error() != QNetworkReply::NoError && !(status >= 300 && status < 400)) {
        platform::logLine("template download", reply->errorString().toStdString());
    } else if (status < 200 || status > 299) {
        platform::logLine("template download", "HTTP status " + std::to_string(status));
    } else {
        const QByteArray body = reply->readAll();
        try {
            platform::writeFileAtomically(fileName.toStdString(),
                                          std::string_view(body.constData(), size_t(body.size())));
            ok = true;
        } catch (const std::exception& e) {
            platform::logLine("template download", e.what());
        }
    }
    // The reply is deleted here, before the local manager goes out of scope.
    delete reply;
    return ok;
}

void TemplateDownloadWindow::begin_downFile(const QString& address, const QString& fileName)
{
    if (!downFile(address, fileName)) {
        // The label shows the failure while the message box is open, before the window is hidden.
        label_->setText(kFailureText);
        boxes::showMessageBox(kFailureText, QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                              boxes::BoxButtons::Ok, this);
    }
    hide();
}

} // namespace poshost::print
