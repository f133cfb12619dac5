// poshost: desktop host for the web point-of-sale page.
#include "host/main_window.h"
#include "platform/folders.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <unistd.h>

int main(int argc, char** argv)
{
    // The browser library reads its switches once, when the first browser is made.
    poshost::host::prepareBrowserSwitches();
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("poshost"));

    poshost::host::MainWindow window;
    // Outer size 517 by 439, centred on the desktop at first show (move places the frame).
    window.move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(517, 439),
                                    QGuiApplication::primaryScreen()->availableGeometry())
                    .topLeft());
    window.show();
    return app.exec();
}
