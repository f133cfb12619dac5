// The cash drawer against a private CUPS: cupsd in the foreground with its own folders, a raw queue on
// the AppSocket backend that delivers to a TCP server of the test (one connection per job).
#include "host/commands/drawer.h"
#include "support/private_cups.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace poshost;
using poshost::test::PrivateCups;
using poshost::test::TempDir;
using poshost::test::waitUntil;

namespace {

// Stores what each connection sends, in order of the connections.
class JobSink : public QObject {
public:
    // Listens on loopback on a port the system picks; each connection gets its own index in jobs
    // and done, so bytes of several jobs never mix even if they overlap.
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
                    // Bytes that arrive together with the close are read before the job counts as
                    // done.
                    jobs[index] += s->readAll().toStdString();
                    done[index] = true;
                    s->deleteLater();
                });
            }
        });
    }
    int port() const { return server.serverPort(); }
    // Counts closed connections; a job's bytes are complete only once its connection has closed.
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

class DrawerPeerTest : public ::testing::Test {
protected:
    // One cupsd serves the whole suite; it is started once and deleted after the last test.
    static void SetUpTestSuite() { cups = new PrivateCups; }
    static void TearDownTestSuite()
    {
        delete cups;
        cups = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(cups->ready()) << cups->lastOutput() << cups->errorLog(); }
    // Removing the queue after each test lets NothingWithoutADefaultDestination start with no
    // queue at all.
    void TearDown() override { cups->run("lpadmin", {"-x", "drawer"}); }

    void addQueue(bool asDefault)
    {
        ASSERT_EQ(cups->run("lpadmin", {"-p", "drawer", "-E", "-v",
                                        QStringLiteral("socket://127.0.0.1:%1").arg(sink.port()), "-m", "raw"}),
                  0)
            << cups->lastOutput();
        if (asDefault) {
            ASSERT_EQ(cups->run("lpadmin", {"-d", "drawer"}), 0) << cups->lastOutput();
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
    // Built with an explicit length of 5 because the pulse holds a NUL byte.
    EXPECT_EQ(sink.jobs[0], std::string("\x1b\x70\x00\xff\xff", 5));

    cups_job_t* jobs = nullptr;
    // The queue's job list shows the title the drawer gives its job and the raw format.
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
    // The condition never holds, so this just waits 500 ms to give any stray job time to reach the
    // sink.
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(sink.jobs.empty());
}

TEST_F(DrawerPeerTest, NothingWhenThePrintSystemIsUnreachable)
{
    TempDir other;
    // CUPS_SERVER points at a socket path in an empty folder; cupsSetServer(nullptr) makes libcups
    // take the server from the environment again, both here and after the value is restored.
    const std::string saved = std::getenv("CUPS_SERVER");
    ::setenv("CUPS_SERVER", other.file("no-such.sock").c_str(), 1);
    cupsSetServer(nullptr);
    EXPECT_EQ(host::OpenCashDrawer(), host::DrawerResult::NoPrinter);
    ::setenv("CUPS_SERVER", saved.c_str(), 1);
    cupsSetServer(nullptr);
}
