// Start-up: process start until the start page has loaded, for poshost and for a minimal Qt WebEngine
// program loading the same local page. The page tells a small HTTP listener of this program that it has
// loaded, so neither program needs anything of its own for the measurement.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Starts the program and polls the listener in 50 ms steps for up to 60 s. The first connection
// counts as the page having loaded, and the result is the time to it in ms, or -1 if none came.
// The program is killed either way.
double runOnce(const QString& program, const QStringList& args, const QProcessEnvironment& env, QTcpServer& server)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    double ms = -1;
    while (t.elapsed() < 60000) {
        if (server.waitForNewConnection(50)) {
            QTcpSocket* s = server.nextPendingConnection();
            // The clock is read once the request has arrived (or after 1 s). The 204 reply lets
            // the page's image request end.
            s->waitForReadyRead(1000);
            ms = double(t.nsecsElapsed()) / 1e6;
            s->write("HTTP/1.0 204 No Content\r\n\r\n");
            s->waitForBytesWritten(1000);
            s->close();
            delete s;
            break;
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

// Takes the middle value after sorting, the upper one for an even count: of 4 values it is the
// third smallest. Gives -1 when v is empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString poshost = dir + QStringLiteral("/../src/app/poshost");
    const QString minimal = dir + QStringLiteral("/minimal_browser");
    QTcpServer server;
    // No port is given, so the system picks a free one; the page below is written with that port.
    server.listen(QHostAddress::LocalHost);
    QTemporaryDir home;
    const QString page = home.path() + QStringLiteral("/start.html");
    QFile f(page);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("<!DOCTYPE html><html><body>start<script>window.addEventListener('load',function(){"
                           "new Image().src='http://127.0.0.1:%1/loaded';});</script></body></html>")
                .arg(server.serverPort())
                .toUtf8());
    f.close();
    const QString url = QUrl::fromLocalFile(page).toString();
    // This file sits in the folder that POSHOST_HOME is set to below, and holds the page URL under
    // its section.
    QFile ini(home.path() + QStringLiteral("/pos.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write("[\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3]\r\nurl=" + url.toUtf8() + "\r\n");
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("POSHOST_HOME"), home.path());
    // A platform the caller chose is kept; otherwise offscreen is used. Both programs get this
    // same environment, with the sandbox and the GPU off.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));

    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 7;
    std::vector<double> ours, base;
    // The two programs alternate within each run, so any change in the machine's load falls on
    // both.
    for (int i = 0; i < runs; ++i) {
        base.push_back(runOnce(minimal, {url}, env, server));
        ours.push_back(runOnce(poshost, {}, env, server));
    }
    std::vector<double> ratios;
    // Each ratio pairs the two programs of the same pass: 900 ms against 600 ms gives 1.50.
    for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / base[i]);
    const auto range = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const auto [oursMin, oursMax] = range(ours);
    const auto [baseMin, baseMax] = range(base);
    const auto [ratioMin, ratioMax] = range(ratios);
    std::printf("start-up to start page loaded, %d runs each, min/median/max: poshost %.0f/%.0f/%.0f ms, minimal "
                "browser %.0f/%.0f/%.0f ms, ratio of medians %.2f (per run %.2f-%.2f)\n",
                runs, oursMin, median(ours), oursMax, baseMin, median(base), baseMax, median(ours) / median(base),
                ratioMin, ratioMax);
    return 0;
}
