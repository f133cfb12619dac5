// "打印" through the real browser to a private CUPS: a raw queue whose device is a socket of this test,
// so every job arrives here as one connection and can be counted.
#include "e2e/host_fixture.h"
#include "print/print_request.h"
#include "support/private_cups.h"

#include <QDir>
#include <QPrinter>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

using namespace poshost;
using nlohmann::ordered_json;
using poshost::test::HostFixture;
using poshost::test::PrivateCups;
using poshost::test::waitUntil;
using poshost::test::writeFile;

namespace {

// Stores every byte received per connection; a connection that has ended is one job.
class JobSink {
public:
    // Each accepted socket gets the index of a fresh buffer in open_. An index is captured rather
    // than a reference, so a later push_back that reallocates open_ is harmless. On disconnect the
    // remaining bytes are read and the buffer is appended to jobs, so jobs are in the order
    // connections end.
    JobSink()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                const size_t index = open_.size();
                open_.push_back({});
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, index] { open_[index] += s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, [this, s, index] {
                    open_[index] += s->readAll();
                    jobs.push_back(open_[index]);
                    s->deleteLater();
                });
            }
        });
        // Port 0 lets the system choose a free local port, which port() then gives to the CUPS
        // device.
        server_.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server_.serverPort(); }
    std::vector<QByteArray> jobs;

private:
    QTcpServer server_;
    std::vector<QByteArray> open_;
};

class PrintCupsE2E : public HostFixture {
protected:
    // Without root or the lp user the suite leaves cups null, so SetUp skips every test. The raw
    // queue "q" points at the sink and is made the default. If setup fails, the log is reported
    // and cups is deleted, which also leads to a skip.
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0 || ::getpwnam("lp") == nullptr) return;
        sink = new JobSink;
        cups = new PrivateCups;
        if (!cups->installed()) return;
        // The raw queue "q" as the default destination.
        const QString device = QStringLiteral("socket://127.0.0.1:%1").arg(sink->port());
        if (!cups->ready() || cups->run("lpadmin", {"-p", "q", "-E", "-v", device, "-m", "raw"}) != 0 ||
            cups->run("lpadmin", {"-d", "q"}) != 0) {
            ADD_FAILURE() << cups->lastOutput() << cups->errorLog();
            delete cups;
            cups = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete cups;
        cups = nullptr;
        delete sink;
        sink = nullptr;
    }

    // The ticket template is placed as Report/F1/小票.rmf, to match the FileID "F1" and mb_file "小票"
    // that print() sends.
    void SetUp() override
    {
        if (!cups || !cups->ready()) GTEST_SKIP() << "a private cupsd needs root, the lp user and the cups package";
        HostFixture::SetUp();
        QDir().mkpath(QString::fromStdString(appFile("Report/F1")));
        writeFile(appFile("Report/F1/小票.rmf"), test::readFile(test::fixturePath("print_request/ticket.rmf")));
        sink->jobs.clear();
    }
    // The dialog hook is reset so a test's lambda, which captures its locals, is not used
    // afterwards. HostFixture::TearDown runs only when SetUp got as far as HostFixture::SetUp.
    void TearDown() override
    {
        print::SetPrintDialogFunction({});
        if (cups && cups->ready()) HostFixture::TearDown();
    }

    // Sends "打印" as the page does; returns the stage its script received.
    std::string print(const ordered_json& extra)
    {
        // The finishing event shows `[val]` through String.raw, so the stage text reaches `calls`
        // unchanged. Fields in `extra` are added or override these.
        ordered_json c = {{"cmd", "打印"},
                          {"操作", "打印"},
                          {"mb_file", "小票"},
                          {"body", R"({"单号":"C9","合计":3,"明细":[{"品名":"茶","数量":1}]})"},
                          {"UserKEY", "k"},
                          {"FileID", "F1"},
                          {"事件_打印结束", "show(String.raw`[val]`)"}};
        for (const auto& [k, v] : extra.items()) c[k] = v;
        eval(QStringLiteral("calls = []; true"));
        boxes.calls.clear();
        // Printing several copies can take longer than an ordinary alert.
        eval(QStringLiteral("ask(%1)").arg(QString::fromStdString(ordered_json("cmd_body=" + c.dump()).dump())), 60000);
        settle();
        return eval(QStringLiteral("calls.length ? calls[0] : '<none>'")).toString().toStdString();
    }

    // Waits for `count` jobs, then a little longer to see that no more follow.
    size_t jobsAfter(size_t count)
    {
        // After `count` jobs have arrived, a condition that is never true simply waits 1.5
        // seconds, so any extra job is counted too.
        waitUntil([&] { return sink->jobs.size() >= count; }, 60000);
        waitUntil([] { return false; }, 1500);
        return sink->jobs.size();
    }

    static JobSink* sink;
    static PrivateCups* cups;
};

JobSink* PrintCupsE2E::sink = nullptr;
PrivateCups* PrintCupsE2E::cups = nullptr;

TEST_F(PrintCupsE2E, OneJobPerCopyWithoutADialog)
{
    int asked = 0;
    print::SetPrintDialogFunction([&](QPrinter&) {
        ++asked;
        return true;
    });
    // A copy count is rounded, so 2.4 gives two jobs. Zero, negative and absent all give one job.
    struct Case {
        const char* name;
        ordered_json copies; // null: absent
        size_t jobs;
    } cases[] = {
        {"three copies", 3, 3},     {"2.4 rounds to 2", 2.4, 2},   {"zero is one", 0, 1},
        {"negative is one", -2, 1}, {"absent is one", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink->jobs.clear();
        ordered_json extra = ordered_json::object();
        if (!c.copies.is_null()) extra["Copies"] = c.copies;
        EXPECT_EQ(print(extra), "005");
        EXPECT_EQ(jobsAfter(c.jobs), c.jobs);
        for (const QByteArray& job : sink->jobs)
            EXPECT_TRUE(job.startsWith("%PDF") || job.startsWith("%!PS")) << job.left(16).toStdString();
        EXPECT_TRUE(boxes.calls.empty());
    }
    EXPECT_EQ(asked, 0) << "no print dialog unless \"选择打印机\" is \"1\"";
}

// The dialog is asked once per copy, and cancelling the first copy leaves one job. The printer
// offered is the default queue "q".
TEST_F(PrintCupsE2E, DialogAskedBeforeEachCopy)
{
    int asked = 0;
    print::SetPrintDialogFunction([&](QPrinter& printer) {
        ++asked;
        EXPECT_EQ(printer.printerName(), QStringLiteral("q"));
        return asked != 1; // the first copy is cancelled
    });
    EXPECT_EQ(print({{"选择打印机", "1"}, {"Copies", 2}}), "005");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(jobsAfter(1), 1u);
}

} // namespace
