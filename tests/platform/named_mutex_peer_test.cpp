/*
 * Tests NamedMutexes within one process and across processes, using the mutex helper program
 * started through QProcess. startHelper starts the helper on a name and returns the one word it
 * prints, and the helper keeps the name until stopHelper closes its standard input. Each name
 * carries this process's id, so two test processes running at once use different names. The tests
 * check that a second acquire of a held name reports Existed, that the name can be created again
 * once every holder has ended, and that destroying the object releases its names.
 */
#include "platform/named_mutex.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

using poshost::platform::NamedMutexes;

namespace {

std::string uniqueName(const char* tag) { return std::string("test-") + tag + "-" + std::to_string(::getpid()); }

QString helperPath() { return QStringLiteral(POSHOST_BINARY_DIR "/tests/poshost_mutex_helper"); }

// Starts the helper on `name` and returns what it printed; the process keeps the name until closed.
QString startHelper(QProcess& p, const std::string& name)
{
    // The name is the helper's only argument; it answers with one line and then blocks reading its
    // standard input.
    p.start(helperPath(), {QString::fromStdString(name)});
    if (!p.waitForStarted(5000)) return "not started";
    if (!p.waitForReadyRead(5000)) return "no answer";
    // readLine takes the helper's single word, and trimmed drops the newline that puts added.
    return QString::fromUtf8(p.readLine()).trimmed();
}

void stopHelper(QProcess& p)
{
    // The helper reads until end of input, so closing the write channel is what makes it exit and
    // give up the name.
    p.closeWriteChannel();
    p.waitForFinished(5000);
}

} // namespace

TEST(NamedMutex, SecondAskInTheSameProcessFindsItTaken)
{
    NamedMutexes m;
    const std::string name = uniqueName("same");
    EXPECT_EQ(m.acquire(name), NamedMutexes::Result::Created);
    EXPECT_EQ(m.acquire(name), NamedMutexes::Result::Existed);
    // An empty name is refused outright rather than created.
    EXPECT_EQ(m.acquire(""), NamedMutexes::Result::Failed);
}

TEST(NamedMutex, HeldAcrossProcessesUntilTheHolderEnds)
{
    const std::string name = uniqueName("procs") + "-" + std::string(200, 'x'); // longer than an address
    QProcess first, second, third;
    EXPECT_EQ(startHelper(first, name), "created");
    EXPECT_EQ(startHelper(second, name), "existed");
    {
        NamedMutexes inHere;
        // While the helpers hold the name, a holder in this process also sees Existed; the block
        // ends this object before the helpers are stopped.
        EXPECT_EQ(inHere.acquire(name), NamedMutexes::Result::Existed);
    }
    stopHelper(second);
    stopHelper(first);
    // Only after both helpers have ended is the name free to be created again.
    EXPECT_EQ(startHelper(third, name), "created");
    stopHelper(third);
}

TEST(NamedMutex, FoundTakenItIsTakenOverWhenTheHolderEnds)
{
    const std::string name = uniqueName("takeover");
    QProcess first, third, fourth;
    EXPECT_EQ(startHelper(first, name), "created");
    {
        NamedMutexes inHere;
        EXPECT_EQ(inHere.acquire(name), NamedMutexes::Result::Existed);
        stopHelper(first);
        // The holder's socket is closed once it has ended; this process's event loop takes over.
        poshost::test::waitUntil([] { return false; }, 200);
        // Although the first holder has ended, a new helper still finds the name taken, because
        // this process's object now holds it.
        EXPECT_EQ(startHelper(third, name), "existed");
        stopHelper(third);
        EXPECT_EQ(inHere.acquire(name), NamedMutexes::Result::Existed);
    }
    // Once inHere has been destroyed at the end of the block, no holder is left, so the fourth
    // helper creates the name.
    EXPECT_EQ(startHelper(fourth, name), "created");
    stopHelper(fourth);
}

TEST(NamedMutex, ReleasedWhenTheObjectGoesAway)
{
    const std::string name = uniqueName("release");
    {
        NamedMutexes m;
        ASSERT_EQ(m.acquire(name), NamedMutexes::Result::Created);
    }
    NamedMutexes again;
    // Destroying m released the name, so a new object in the same process creates it again.
    EXPECT_EQ(again.acquire(name), NamedMutexes::Result::Created);
}
