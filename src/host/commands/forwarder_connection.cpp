/*
 * Serves the forwarder's callers over TCP. The server makes one ForwarderConnection per accepted
 * socket; the connection feeds the socket's bytes to a CallerRequestReader, turns each complete
 * request into a Forwarder::Exchange holding the decoded parameters, and hands it to the
 * forwarder. No further bytes are read while that exchange is current. answer() writes the 200
 * reply and then either schedules the next read or ends the connection. Bad requests get a
 * status-only refusal followed by a half-close. The idle timer closes a connection that stays
 * silent too long, and close() or destruction abandons any exchange still with the forwarder.
 */
#include "host/commands/forwarder_connection.h"

#include "platform/ascii_text.h"
#include "platform/log.h"

#include <QMetaObject>
#include <QTcpSocket>

#include <sys/socket.h>

namespace poshost::host {

namespace {

// The request's parameters: the form fields of a form POST, otherwise the query as the caller sent it
// (the bytes after "?" up to a "#").
FormParams requestParams(const CallerRequest& request)
{
    // The content type is compared by prefix, ignoring case, so
    // "application/x-www-form-urlencoded; charset=UTF-8" counts as a form; a shorter type is kept
    // whole by substr and fails the comparison.
    const std::string_view formType = "application/x-www-form-urlencoded";
    const std::string_view type = request.contentType;
    if (request.method == "POST" && platform::equalIgnoringAsciiCase(type.substr(0, formType.size()), formType))
        return decodeFormParams(request.body);
    std::string_view target = request.target;
    // Without "#", find gives npos and substr(0, npos) keeps the whole target.
    target = target.substr(0, target.find('#'));
    const size_t question = target.find('?');
    // A target with no "?" has no parameters; "/a?" gives an empty query, which decodes to none.
    if (question == std::string_view::npos) return {};
    return decodeFormParams(target.substr(question + 1));
}

} // namespace

ForwarderConnection::ForwarderConnection(Forwarder& forwarder, QTcpSocket* socket, size_t limit, int idleLimitMs,
                                         QObject* parent)
    : QObject(parent), forwarder_(forwarder), socket_(socket), reader_(limit)
{
    // The connection now owns the socket, so the socket is deleted together with it.
    socket_->setParent(this);
    // While a request is under way its socket is not read: the caller's further bytes wait in TCP.
    socket_->setReadBufferSize(64 * 1024);
    idle_.setSingleShot(true);
    idle_.setInterval(idleLimitMs);
    // Closes a connection that completes no request before the interval passes, and also one that
    // is still open that long after endAfterWriting.
    connect(&idle_, &QTimer::timeout, this, &ForwarderConnection::close);
    connect(socket_, &QTcpSocket::readyRead, this, &ForwarderConnection::readOn);
    connect(socket_, &QTcpSocket::disconnected, this, &ForwarderConnection::close);
    idle_.start();
    // Picks up bytes that arrived before the readyRead connection was made.
    readOn();
}

ForwarderConnection::~ForwarderConnection()
{
    // Cut first so that the socket's signals no longer reach this object while it is being
    // destroyed.
    socket_->disconnect(this);
    dropExchange();
}

void ForwarderConnection::answer(const QByteArray& body)
{
    // Cleared first so that the queued readOn no longer returns early.
    current_ = nullptr;
    // Content-Length is the body's size even for HEAD, so a HEAD gets the same head a GET would.
    QByteArray out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // HTTP/1.0 closes by default, so keep-alive has to be stated there; for HTTP/1.1 it is the
    // default and needs no header.
    if (!keepAlive_)
        out += "Connection: close\r\n";
    else if (http10_)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    socket_->write(out);
    if (!head_) socket_->write(body);
    if (!keepAlive_) {
        endAfterWriting();
        return;
    }
    // Starts again the wait for the caller's next request.
    idle_.start();
    // Requests the caller already sent are read on from the event loop, not from inside this answer.
    QMetaObject::invokeMethod(this, &ForwarderConnection::readOn, Qt::QueuedConnection);
}

void ForwarderConnection::readOn()
{
    // An exchange is still with the forwarder; its bytes stay in the socket so that requests are
    // answered in order.
    if (current_) return;
    if (ending_) {
        socket_->readAll(); // what comes after a refusal is dropped
        return;
    }
    const QByteArray bytes = socket_->readAll();
    reader_.append(std::string_view(bytes.constData(), size_t(bytes.size())));
    switch (reader_.read()) {
    case CallerRequestReader::Status::NeedMore:
        // takeContinue is true at most once per request, so the interim answer goes out once.
        if (reader_.takeContinue()) socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        return;
    case CallerRequestReader::Status::Malformed: refuse("400 Bad Request"); return;
    case CallerRequestReader::Status::HeadTooLarge: refuse("431 Request Header Fields Too Large"); return;
    case CallerRequestReader::Status::BodyTooLarge: refuse("413 Payload Too Large"); return;
    case CallerRequestReader::Status::Complete: break;
    }
    // The forwarder's work has no time limit; the timer runs again only after the answer.
    idle_.stop();
    CallerRequest request = reader_.take();
    // Kept for answer(), because the request itself is released below.
    keepAlive_ = request.keepAlive;
    http10_ = request.http10;
    head_ = request.method == "HEAD";

    auto exchange = std::make_unique<Forwarder::Exchange>();
    exchange->connection = this;
    // Decoding can throw, for example when memory runs out; the connection is then closed without
    // an answer.
    try {
        exchange->params = requestParams(request);
    } catch (const std::exception& e) {
        platform::logLine("forwarder", e.what());
        close();
        return;
    }
    request = {};
    // Set before the hand-over: if the answer came within handle(), setting it afterwards would
    // leave current_ pointing at a finished exchange.
    current_ = exchange.get();
    forwarder_.handle(std::move(exchange));
}

void ForwarderConnection::refuse(const QByteArray& status)
{
    socket_->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    endAfterWriting();
}

void ForwarderConnection::endAfterWriting()
{
    // From now on readOn drops every incoming byte.
    ending_ = true;
    idle_.start();
    // Sends FIN only once Qt's write buffer is empty and the socket is still connected; it runs
    // once now and again after each bytesWritten.
    auto shutdownWhenWritten = [this] {
        if (socket_->bytesToWrite() == 0 && socket_->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
    };
    connect(socket_, &QTcpSocket::bytesWritten, this, shutdownWhenWritten);
    socket_->flush();
    shutdownWhenWritten();
    // Drops the bytes that are already waiting.
    readOn();
}

void ForwarderConnection::dropExchange()
{
    if (!current_) return;
    Forwarder::Exchange* exchange = current_;
    current_ = nullptr;
    // Unlinked before abandon so that the exchange no longer points at this connection.
    exchange->connection = nullptr;
    forwarder_.abandon(exchange);
}

void ForwarderConnection::close()
{
    idle_.stop();
    socket_->disconnect(this);
    dropExchange();
    // abort discards unsent data and closes at once; deleteLater defers deletion because close()
    // runs from the socket's or the timer's signals.
    socket_->abort();
    deleteLater();
}

ForwarderHttpServer::ForwarderHttpServer(Forwarder& forwarder, size_t limit, int idleLimitMs, QObject* parent)
    : QTcpServer(parent), forwarder_(forwarder), limit_(limit), idleLimitMs_(idleLimitMs)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // Takes every pending socket per signal; each connection becomes a child of the server.
        while (QTcpSocket* socket = nextPendingConnection())
            new ForwarderConnection(forwarder_, socket, limit_, idleLimitMs_, this);
    });
}

} // namespace poshost::host
