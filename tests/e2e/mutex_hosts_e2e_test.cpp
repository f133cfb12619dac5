// "APP_Mutex" across two host processes: the second host that asks for a name the first holds gets
// the answer "1"; the first gets none. The second keeps the name once the first has ended.
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <gtest/gtest.h>

using namespace poshost;
using poshost::test::TempDir;

namespace {

struct Host {
    TempDir home;
    QProcess proc;
    void start(const std::string& name)
    {
        const std::string page = test::fixturePath("pages/mutex.html");
        QUrl url = QUrl::fromLocalFile(QString::fromStdString(page));
        url.setQuery(
            QStringLiteral("name=%1&out=%2").arg(QString::fromStdString(name), QString::fromStdString(home.path())));
        platform::IniFile pos(home.file("pos.ini"));
        pos.writeString(H("系统设置"), "url", url.toString(QUrl::FullyEncoded).toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSHOST_HOME"), QString::fromStdString(home.path()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path()));
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost"), {});
        ASSERT_TRUE(proc.waitForStarted());
    }
    bool has(const char* file) const { return QFileInfo::exists(QString::fromStdString(home.file(file))); }
    ~Host()
    {
        proc.kill();
        proc.waitForFinished(5000);
    }
};

TEST(MutexAcrossHosts, SecondHostIsToldTheNameIsTaken)
{
    const std::string name = "poshost-test-" + std::to_string(::getpid());
    Host a, b;
    a.start(name);
    ASSERT_TRUE(test::waitUntil([&] { return a.has("ready"); }, 60000));
    b.start(name);
    ASSERT_TRUE(test::waitUntil([&] { return b.has("ready") && b.has("answer"); }, 60000));
    EXPECT_EQ(test::readFile(b.home.file("answer")), "1");
    EXPECT_FALSE(a.has("answer"));

    // The second host keeps its claim: once the first has ended, a third is told the name is taken.
    a.proc.kill();
    ASSERT_TRUE(a.proc.waitForFinished(10000));
    Host c;
    c.start(name);
    ASSERT_TRUE(test::waitUntil([&] { return c.has("ready") && c.has("answer"); }, 60000));
    EXPECT_EQ(test::readFile(c.home.file("answer")), "1");
}

} // namespace
