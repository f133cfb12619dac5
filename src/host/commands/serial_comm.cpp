/*
 * Turns the port names sent by the page into device paths and wraps a QSerialPort that hands
 * received bytes on in blocks. readAvailable collects incoming bytes in block_ and restarts a
 * single-shot timer. closeBlock passes the block to onReceive when that timer fires or when the
 * block reaches kMaxBlock. open and close both stop the timer and empty the block, and the public
 * settings are read only by open().
 */
#include "host/commands/serial_comm.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <QSerialPort>
#include <QTimer>

#include <cctype>
#include <stdexcept>

namespace poshost::host {

std::string serialDevicePath(const std::string& hostName, const platform::IniFile* posIni)
{
    if (posIni && !hostName.empty()) {
        // An ini entry wins over the COM rule below; the mapped text is converted from the host
        // code page.
        const std::string mapped = posIni->readString(H("串口"), hostName, "");
        if (!mapped.empty()) return platform::hostToUtf8(mapped);
    }
    if (hostName.size() > 3 && (hostName[0] == 'C' || hostName[0] == 'c') &&
        (hostName[1] == 'O' || hostName[1] == 'o') && (hostName[2] == 'M' || hostName[2] == 'm')) {
        long long n = 0;
        // At most three digits may follow "COM", so n cannot overflow. "COM3" gives n = 3 and
        // "/dev/ttyS2"; "COM0", "COM1234" and "COMx" fall through to the name as it is.
        bool digits = hostName.size() <= 6;
        for (size_t i = 3; digits && i < hostName.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(hostName[i])))
                digits = false;
            else
                n = n * 10 + (hostName[i] - '0');
        }
        if (digits && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return platform::hostToUtf8(hostName);
}

// Port and timer are children of this object, so Qt deletes them with it.
SerialComm::SerialComm(QObject* parent) : QObject(parent), port_(new QSerialPort(this)), interval_(new QTimer(this))
{
    interval_->setSingleShot(true);
    connect(interval_, &QTimer::timeout, this, [this] { closeBlock(); });
    connect(port_, &QSerialPort::readyRead, this, [this] { readAvailable(); });
}

SerialComm::~SerialComm()
{
    // Queued bytes still go out when the window goes away; no receive event runs any more.
    onReceive = nullptr;
    close();
}

void SerialComm::open()
{
    // Closing first lets open() reopen with new settings, and it drops any half-collected block.
    close();
    if (commName.empty()) throw std::runtime_error("no port name");
    port_->setPortName(QString::fromStdString(commName));
    // A baud rate of zero or less is refused before Qt is asked.
    if (baudRate <= 0 || !port_->setBaudRate(baudRate)) throw std::runtime_error("baud rate refused");
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::SoftwareControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        // The message is taken before clearError(), which would reset it.
        const std::string why = port_->errorString().toStdString();
        port_->clearError();
        throw std::runtime_error(why);
    }
    // Line signals are raised where the device has them; a pseudo terminal has none, which is no failure.
    port_->setDataTerminalReady(true);
    port_->setRequestToSend(true);
    // Clears errors left by the DTR and RTS calls on devices without those lines.
    port_->clearError();
    block_.clear();
}

void SerialComm::close()
{
    interval_->stop();
    block_.clear();
    if (!port_->isOpen()) return;
    // flush() pushes bytes still queued to the system before the port is closed.
    port_->flush();
    port_->close();
    port_->clearError();
}

bool SerialComm::isOpen() const { return port_->isOpen(); }

void SerialComm::write(std::string_view bytes)
{
    if (bytes.empty() || !port_->isOpen()) return;
    port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void SerialComm::readAvailable()
{
    // The bytes are read even without a receiver, so they do not pile up in the port; they are
    // then dropped.
    const QByteArray data = port_->readAll();
    if (!onReceive) return;
    for (qsizetype pos = 0; pos < data.size();) {
        // Example: with 4000 bytes held and 500 arriving, 96 are taken and the block closes at
        // 4096; the other 404 start a new block.
        const qsizetype room = kMaxBlock - static_cast<qsizetype>(block_.size());
        const qsizetype take = std::min(room, data.size() - pos);
        block_.append(data.constData() + pos, static_cast<size_t>(take));
        pos += take;
        if (static_cast<int>(block_.size()) >= kMaxBlock) {
            closeBlock();
            // The receiver may have closed the port; the rest of this read is then dropped.
            if (!port_->isOpen()) return;
        }
    }
    // Each arrival restarts the timer, so a block closes after readIntervalTimeout ms of quiet; a
    // negative time-out counts as 0.
    if (!block_.empty()) interval_->start(std::max(0, readIntervalTimeout));
}

void SerialComm::closeBlock()
{
    interval_->stop();
    if (block_.empty()) return;
    std::string block;
    // block_ is empty before the receiver runs, so bytes read during or after the call start a new
    // block.
    block.swap(block_);
    // The receiver may close or reopen this port; it gets its own copy of the bytes.
    if (auto receiver = onReceive) receiver(block);
}

} // namespace poshost::host
