#pragma once
// The forwarder's callers over TCP: the listening server, and one connection object per caller that
// reads its requests with the request reader and hands each to the forwarder.
#include "host/commands/forwarder.h"
#include "host/commands/forwarder_http.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <cstddef>

class QTcpSocket;

namespace poshost::host {

// One caller's connection. It reads one request at a time and reads the next only once this one is
// answered, so answers go out in the order of the requests.
class ForwarderConnection : public QObject {
public:
    ForwarderConnection(Forwarder& forwarder, QTcpSocket* socket, size_t limit, int idleLimitMs, QObject* parent);
    ~ForwarderConnection() override;

    // The answer to the current request: status 200, Content-Type "text/html"; a HEAD gets the head only.
    void answer(const QByteArray& body);

private:
    void readOn();
    void refuse(const QByteArray& status);
    // Sends what is written, then ends the sending side and drops what the caller still sends until it
    // closes (or the idle limit passes), so that the caller reads the answer instead of a reset.
    void endAfterWriting();
    void dropExchange();
    void close();

    Forwarder& forwarder_;
    QTcpSocket* socket_;
    CallerRequestReader reader_;
    QTimer idle_;
    Forwarder::Exchange* current_ = nullptr;
    bool keepAlive_ = true;
    bool http10_ = false;
    bool head_ = false;
    bool ending_ = false;
};

// The listening side: every connection gets its own reader.
class ForwarderHttpServer : public QTcpServer {
public:
    ForwarderHttpServer(Forwarder& forwarder, size_t limit, int idleLimitMs, QObject* parent);

private:
    Forwarder& forwarder_;
    size_t limit_;
    int idleLimitMs_;
};

} // namespace poshost::host
