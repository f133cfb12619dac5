#pragma once
// A CUPS scheduler of the test's own, for the tests that print or kick the cash drawer through CUPS.
#include "support/test_support.h"

#include <QProcess>
#include <QStringList>

#include <string>

namespace poshost::test {

// cupsd in the foreground with all its folders in a temporary folder, listening on a Unix socket there
// and on no network port. While it lives, CUPS_SERVER points this process (libcups, Qt's print support)
// and the tools it starts (lpadmin, lp) at it. It starts with no queue: a test adds raw queues on the
// AppSocket backend (lpadmin -p NAME -E -v socket://127.0.0.1:PORT -m raw), which deliver each job to a
// TCP server of the test as one connection. Started by root, cupsd runs as lp: its folders are open to all.
class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // False when no cupsd program is installed.
    bool installed() const { return installed_; }
    // True once cupsd answers requests; otherwise lastOutput() says why.
    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }

    // A CUPS client tool (lpadmin, lp, ...) run against this server: its exit code, -1 when it did not
    // finish. What it printed is kept in lastOutput().
    int run(const QString& program, const QStringList& args);
    const std::string& lastOutput() const { return lastOutput_; }
    std::string errorLog() const;

private:
    TempDir dir_;
    std::string socket_;
    std::string savedServer_;
    bool hadServer_ = false;
    bool pointed_ = false; // CUPS_SERVER names this server
    QProcess cupsd_;
    bool installed_ = false;
    bool ready_ = false;
    std::string lastOutput_;
};

} // namespace poshost::test
