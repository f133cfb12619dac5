#pragma once
// A serial port as the device commands use it: name, baud rate and read interval time-out are set
// before opening; the line settings are fixed (8 data bits, no parity, 1 stop bit, DTR and RTS on,
// XON/XOFF flow control both ways). Writes are queued and return at once. Received bytes are handed
// on in blocks: a block closes when no further byte has arrived for the read interval time-out.
#include <QObject>

#include <functional>
#include <string>
#include <string_view>

class QSerialPort;
class QTimer;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

// The device that a port name sent by the page stands for. "pos.ini" section "串口" maps a name to
// a device ("COM1=/dev/ttyUSB0"); without an entry "COMn" (any case) is /dev/ttyS<n-1>, and any
// other name is used as it is (a bare name is looked up under /dev). `posIni` may be null.
// Host code-page text in, file-system name out.
std::string serialDevicePath(const std::string& hostName, const platform::IniFile* posIni);

class SerialComm : public QObject {
    Q_OBJECT
public:
    explicit SerialComm(QObject* parent = nullptr);
    ~SerialComm() override;

    // Settings taken by the next open().
    std::string commName; // device path (see serialDevicePath)
    int baudRate = 9600;
    int readIntervalTimeout = 100; // milliseconds

    // Opens the port with the settings above; throws std::runtime_error when it cannot be opened.
    void open();
    // Closes the port after handing its queued bytes to the system; nothing when it is not open.
    void close();
    bool isOpen() const;
    // Queues the bytes for sending; nothing when the port is closed or the text is empty.
    void write(std::string_view bytes);

    // One call per received block, on the main thread. Without a receiver, incoming bytes are dropped.
    std::function<void(const std::string&)> onReceive;

    // Longest block handed on at once; a steady stream without pauses is cut into blocks of this size.
    static constexpr int kMaxBlock = 4096;

private:
    void readAvailable();
    void closeBlock();

    QSerialPort* port_;
    QTimer* interval_;
    std::string block_;
};

} // namespace poshost::host
