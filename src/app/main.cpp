// poshost: desktop host for the web point-of-sale page.
#include "host/main_window.h"
#include "platform/folders.h"
#include "platform/spawn.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    // Kept before anything below changes it: the programs the host starts get this environment.
    poshost::platform::captureStartEnvironment();
    // The browser library reads its switches once, when the first browser is made, from the
    // application's command line.
    std::vector<std::string> line = poshost::host::browserCommandLine(argc, argv);
    std::vector<char*> args;
    for (std::string& a : line) args.push_back(a.data());
    args.push_back(nullptr);
    int count = static_cast<int>(line.size());
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(count, args.data());
    QApplication::setApplicationName(QStringLiteral("poshost"));

    poshost::host::MainWindow window;
    // Outer size 517 by 439, centred on the desktop at first show (move places the frame).
    window.move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(517, 439),
                                    QGuiApplication::primaryScreen()->availableGeometry())
                    .topLeft());
    window.show();
    return app.exec();
}
