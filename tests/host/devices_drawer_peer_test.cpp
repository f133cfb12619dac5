// The cash drawer against a private CUPS: cupsd in the foreground with its own folders, a raw queue on
// the AppSocket backend that delivers to a TCP server of the test (one connection per job).
#include "host/commands/drawer.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace poshost;
using poshost::test::TempDir;
using poshost::test::waitUntil;

namespace {

// True once the cupsd behind this socket answers an IPP request. `lpstat -r` is no such check: it exits
// 0 whether or not a scheduler is running, so under load the first lpadmin could come before cupsd had
// started listening ("Unable to connect to server").
bool cupsdAnswers(const std::string& socket)
{
    http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    if (!http) return false;
    ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
    httpClose(http);
    const bool answered = response != nullptr; // "not found" (no default yet) is an answer too
    ippDelete(response);
    return answered;
}

// Stores what each connection sends, in order of the connections.
class JobSink : public QObject {
public:
    JobSink()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                const size_t index = jobs.size();
                jobs.emplace_back();
                done.push_back(false);
                QObject::connect(s, &QTcpSocket::readyRead, this,
                                 [this, s, index] { jobs[index] += s->readAll().toStdString(); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s, index] {
                    jobs[index] += s->readAll().toStdString();
                    done[index] = true;
                    s->deleteLater();
                });
            }
        });
    }
    int port() const { return server.serverPort(); }
    size_t finished() const
    {
        size_t n = 0;
        for (bool d : done) n += d;
        return n;
    }

    QTcpServer server;
    std::vector<std::string> jobs;
    std::vector<bool> done;
};

class PrivateCups {
public:
    PrivateCups()
    {
        // cupsd and its backends run as lp: the folders must be reachable for it.
        ::chmod(dir.path().c_str(), 0755);
        for (const char* sub : {"root", "spool", "spool/tmp", "cache", "state", "log"}) {
            QDir().mkpath(QString::fromStdString(dir.file(sub)));
            ::chmod(dir.file(sub).c_str(), 0777);
        }
        socket = dir.file("cups.sock");
        test::writeFile(dir.file("cupsd.conf"),
                        "Listen " + socket +
                            "\n"
                            "LogLevel warn\n"
                            "WebInterface No\n"
                            "Browsing No\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        test::writeFile(dir.file("cups-files.conf"),
                        "User lp\nGroup lp\nSystemGroup lpadmin root\n"
                        "ServerRoot " +
                            dir.file("root") +
                            "\n"
                            "RequestRoot " +
                            dir.file("spool") +
                            "\n"
                            "TempDir " +
                            dir.file("spool/tmp") +
                            "\n"
                            "CacheDir " +
                            dir.file("cache") +
                            "\n"
                            "StateDir " +
                            dir.file("state") +
                            "\n"
                            "AccessLog " +
                            dir.file("log/access_log") +
                            "\n"
                            "ErrorLog " +
                            dir.file("log/error_log") +
                            "\n"
                            "PageLog " +
                            dir.file("log/page_log") +
                            "\n"
                            // Not the system-wide /run/cups/printcap, which every cupsd would rewrite.
                            "Printcap " +
                            dir.file("state/printcap") + "\n");
        cupsd.setProcessChannelMode(QProcess::MergedChannels);
        cupsd.start(QStringLiteral("/usr/sbin/cupsd"), {"-f", "-c", QString::fromStdString(dir.file("cupsd.conf")),
                                                        "-s", QString::fromStdString(dir.file("cups-files.conf"))});
        if (!cupsd.waitForStarted(5000)) return;
        ::setenv("CUPS_SERVER", socket.c_str(), 1);
        cupsSetServer(nullptr); // libcups reads CUPS_SERVER again
        ready = waitUntil([&] { return cupsd.state() != QProcess::Running || cupsdAnswers(socket); }, 15000) &&
                cupsd.state() == QProcess::Running;
        if (!ready) lastOutput = "cupsd did not answer: " + cupsd.readAll().toStdString();
    }
    ~PrivateCups()
    {
        cupsd.terminate();
        if (!cupsd.waitForFinished(5000)) cupsd.kill();
        cupsd.waitForFinished(2000);
    }

    // A client tool of CUPS against this server; its exit code.
    int run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(15000)) return -1;
        lastOutput = p.readAll().toStdString();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    std::string errorLog() { return test::readFile(dir.file("log/error_log")); }

    TempDir dir;
    std::string socket;
    QProcess cupsd;
    bool ready = false;
    std::string lastOutput;
};

class DrawerPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cups = new PrivateCups; }
    static void TearDownTestSuite()
    {
        delete cups;
        cups = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cups->ready) << cups->lastOutput << cups->errorLog(); }
    void TearDown() override { cups->run("lpadmin", {"-x", "drawer"}); }

    void addQueue(bool asDefault)
    {
        ASSERT_EQ(cups->run("lpadmin", {"-p", "drawer", "-E", "-v",
                                        QStringLiteral("socket://127.0.0.1:%1").arg(sink.port()), "-m", "raw"}),
                  0)
            << cups->lastOutput;
        if (asDefault) {
            ASSERT_EQ(cups->run("lpadmin", {"-d", "drawer"}), 0) << cups->lastOutput;
        }
    }

    static PrivateCups* cups;
    JobSink sink;
};

PrivateCups* DrawerPeerTest::cups = nullptr;

} // namespace

TEST_F(DrawerPeerTest, PulseArrivesAsOneRawJobNamedForTheDrawer)
{
    addQueue(true);
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return sink.finished() == 1; }, 20000)) << cups->errorLog();
    EXPECT_EQ(sink.jobs[0], std::string("\x1b\x70\x00\xff\xff", 5));

    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "drawer", 0, CUPS_WHICHJOBS_ALL);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(jobs[0].title, "开钱箱");
    EXPECT_STREQ(jobs[0].format, CUPS_FORMAT_RAW);
    cupsFreeJobs(n, jobs);

    // A second kick is a second job.
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::Sent);
    ASSERT_TRUE(waitUntil([&] { return sink.finished() == 2; }, 20000)) << cups->errorLog();
    EXPECT_EQ(sink.jobs[1], host::kDrawerPulse);
}

TEST_F(DrawerPeerTest, NothingWithoutADefaultDestination)
{
    // No queue at all.
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::NoPrinter);
    // A queue that is not the default.
    addQueue(false);
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::NoPrinter);
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(sink.jobs.empty());
}

TEST_F(DrawerPeerTest, NothingWhenThePrintSystemIsUnreachable)
{
    TempDir other;
    const std::string saved = std::getenv("CUPS_SERVER");
    ::setenv("CUPS_SERVER", other.file("no-such.sock").c_str(), 1);
    cupsSetServer(nullptr);
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::NoPrinter);
    ::setenv("CUPS_SERVER", saved.c_str(), 1);
    cupsSetServer(nullptr);
}
