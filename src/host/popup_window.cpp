#include "host/popup_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWebEnginePage>

namespace poshost::host {

PopupWindow::PopupWindow(QWebEngineProfile* profile, std::function<PopupWindow*()> open)
    : QWebEngineView(profile), open_(std::move(open))
{
    // Closed by the user or by the page's close(): the window and its page go.
    setAttribute(Qt::WA_DeleteOnClose);
    QWebEnginePage* const page = this->page();
    // A size of its own unless the opener asks for one (window.open's width and height).
    QSize size(1024, 768);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    connect(page, &QWebEnginePage::geometryChangeRequested, this, [this](const QRect& geometry) {
        if (!geometry.isEmpty()) setGeometry(geometry);
    });
    connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) { setWindowTitle(title); });
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
}

QWebEngineView* PopupWindow::createWindow(QWebEnginePage::WebWindowType) { return open_ ? open_() : nullptr; }

} // namespace poshost::host
