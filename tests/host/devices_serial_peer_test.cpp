// The serial ports against real pseudo terminals made by socat: line settings, queued writes, received
// blocks closed by the read interval time-out, opening failures, and the scale's script runs.
#include "boxes/message_box.h"
#include "host/commands/devices.h"
#include "host/commands/serial_comm.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/message_boxes.h"
#include "support/serial_pair.h"
#include "support/test_support.h"

#include <QSerialPort>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

using namespace poshost;
using poshost::test::SerialPair;
using poshost::test::TempDir;

namespace {

// Each test gets a fresh socat pair in its own temporary folder, and every block the port hands to
// onReceive is appended to blocks, so the vector holds the blocks in the order they were closed.
class SerialPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host code page is global state, so it is set again before each test, whatever an
        // earlier test left.
        platform::setHostCodePage(936);
        pair = std::make_unique<SerialPair>(dir.file("near"), dir.file("far"));
        comm.commName = pair->nearPath();
        comm.onReceive = [this](const std::string& b) { blocks.push_back(b); };
    }

    // Members are destroyed in reverse order, so comm is closed before the pair ends socat and
    // before the folder is removed.
    TempDir dir;
    std::unique_ptr<SerialPair> pair;
    host::SerialComm comm;
    std::vector<std::string> blocks;
};

} // namespace

TEST_F(SerialPeerTest, OpensWithTheFixedLineSettings)
{
    // Each integer rate is paired with the termios constant that the near end must show after
    // opening. Reopening the same comm for every rate also checks that close leaves it reusable.
    const std::pair<int, speed_t> rates[] = {{2400, B2400}, {9600, B9600}, {115200, B115200}};
    for (const auto& [rate, speed] : rates) {
        comm.baudRate = rate;
        comm.open();
        ASSERT_TRUE(comm.isOpen());
        // The settings are read through the pair's own descriptor. termios settings belong to the
        // terminal, not to the descriptor that set them, so this shows what the host applied: 8N1,
        // XON/XOFF both ways on DC1/DC3, and no RTS/CTS.
        const termios t = pair->nearSettings();
        EXPECT_EQ(cfgetospeed(&t), speed) << rate;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(t.c_cflag & PARENB);
        EXPECT_FALSE(t.c_cflag & CSTOPB);
        EXPECT_TRUE(t.c_iflag & IXON);
        EXPECT_TRUE(t.c_iflag & IXOFF);
        EXPECT_FALSE(t.c_cflag & CRTSCTS);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        comm.close();
        EXPECT_FALSE(comm.isOpen());
    }
}

TEST_F(SerialPeerTest, WritesArriveUnchangedAndNothingWhenClosed)
{
    // A write before open is dropped, so it must not show up later in the received bytes.
    comm.write("early"); // closed: dropped
    comm.open();
    std::string bytes;
    // The byte count is 254 (256 minus DC1 and DC3). With IXON and IXOFF set, those two bytes
    // would be taken as flow control rather than delivered.
    for (int i = 0; i < 256; ++i)
        if (i != 0x11 && i != 0x13) bytes.push_back(static_cast<char>(i)); // XON/XOFF stay flow control
    comm.write(bytes);
    comm.write("");
    EXPECT_EQ(pair->receive(bytes.size()), bytes);
    // A close right after a write still sends the queued bytes.
    comm.write("last");
    comm.close();
    EXPECT_EQ(pair->receive(4), "last");
    // After close, nothing may reach the far end within 200 ms.
    comm.write("after");
    EXPECT_EQ(pair->receiveFor(200), "");
}

TEST_F(SerialPeerTest, ABlockClosesAfterTheReadIntervalTimeout)
{
    // The 40 ms pause below is shorter than the 150 ms interval, so "12." and "50kg\r\n" must join
    // into one block. The later 300 ms wait proves that no second block follows.
    comm.readIntervalTimeout = 150;
    comm.open();
    pair->send("12.");
    test::waitUntil([] { return false; }, 40);
    pair->send("50kg\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return !blocks.empty(); }));
    test::waitUntil([] { return false; }, 300);
    ASSERT_EQ(blocks, std::vector<std::string>{"12.50kg\r\n"});

    // Each send waits for the previous block to close, so "A" and "B\0C" come as separate blocks,
    // and the NUL stays inside its block.
    pair->send("A");
    ASSERT_TRUE(test::waitUntil([&] { return blocks.size() == 2; }));
    pair->send(std::string("B\0C", 3));
    ASSERT_TRUE(test::waitUntil([&] { return blocks.size() == 3; }));
    EXPECT_EQ(blocks[1], "A");
    EXPECT_EQ(blocks[2], std::string("B\0C", 3));
}

TEST_F(SerialPeerTest, AStreamWithoutPausesIsCutIntoBoundedBlocks)
{
    // The 10000 bytes come without any pause of 500 ms, so only the kMaxBlock bound can cut them.
    // Blocks are checked for size and joined in order against the data.
    comm.readIntervalTimeout = 500;
    comm.open();
    const std::string data(10000, 'w');
    pair->send(data);
    ASSERT_TRUE(test::waitUntil([&] {
        size_t n = 0;
        for (const auto& b : blocks) n += b.size();
        return n == data.size();
    }));
    std::string joined;
    for (const auto& b : blocks) {
        EXPECT_LE(b.size(), static_cast<size_t>(host::SerialComm::kMaxBlock));
        joined += b;
    }
    EXPECT_EQ(joined, data);
}

TEST_F(SerialPeerTest, OpeningFailures)
{
    // A missing device, an empty name, and a zero or negative baud rate must each throw
    // runtime_error and leave the port closed.
    const struct {
        std::string name;
        int baud;
    } cases[] = {
        {dir.file("missing"), 9600},
        {"", 9600},
        {pair->nearPath(), 0},
        {pair->nearPath(), -5},
    };
    for (const auto& c : cases) {
        comm.commName = c.name;
        comm.baudRate = c.baud;
        EXPECT_THROW(comm.open(), std::runtime_error) << c.name << " " << c.baud;
        EXPECT_FALSE(comm.isOpen());
    }
    // A port that another program holds.
    QSerialPort other(QString::fromStdString(pair->nearPath()));
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    comm.commName = pair->nearPath();
    comm.baudRate = 9600;
    EXPECT_THROW(comm.open(), std::runtime_error);
    other.close();
    EXPECT_NO_THROW(comm.open());
}

TEST_F(SerialPeerTest, TheReceiverMayCloseThePort)
{
    // The sent data is kMaxBlock + 100 bytes, which would give at least two blocks on an open
    // port. Closing inside the first callback must stop the second, and the port must stay closed.
    comm.readIntervalTimeout = 20;
    comm.onReceive = [this](const std::string& b) {
        blocks.push_back(b);
        comm.close();
    };
    comm.open();
    pair->send(std::string(host::SerialComm::kMaxBlock + 100, 'x'));
    ASSERT_TRUE(test::waitUntil([&] { return !blocks.empty(); }));
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(comm.isOpen());
}

namespace {

// The commands as the dialog channel calls them, on ports named in pos.ini.
class DevicesPeerTest : public ::testing::Test {
protected:
    // pos.ini maps COM5 and COM6 in section 串口 to the near ends of the two pairs, so the commands
    // reach the display and scale through port names.
    void SetUp() override
    {
        platform::setHostCodePage(936);
        display = std::make_unique<SerialPair>(dir.file("disp"), dir.file("disp-far"));
        scale = std::make_unique<SerialPair>(dir.file("scale"), dir.file("scale-far"));
        ini = std::make_unique<platform::IniFile>(dir.file("pos.ini"));
        ini->writeString(H("串口"), "COM5", display->nearPath());
        ini->writeString(H("串口"), "COM6", scale->nearPath());
        platform::setAppFolder(dir.path());
        devices = std::make_unique<host::DevicesCommands>(page, ini.get(), nullptr);
    }

    // The helper parses the JSON text into a JsonCommand. std::is_invocable_v chooses at compile
    // time whether the member takes that command or takes no argument.
    template <typename Fn>
    void run(Fn fn, const char* json)
    {
        const auto object = nlohmann::ordered_json::parse(json);
        const host::JsonCommand cmd(object);
        if constexpr (std::is_invocable_v<Fn, host::DevicesCommands*, const host::JsonCommand&>)
            (devices.get()->*fn)(cmd);
        else
            (devices.get()->*fn)();
    }

    // devices is declared last, so it is destroyed first, while the pairs, the page and the
    // recorded boxes still exist.
    TempDir dir;
    std::unique_ptr<SerialPair> display, scale;
    std::unique_ptr<platform::IniFile> ini;
    test::RecordingPage page;
    test::MessageBoxes boxes;
    std::unique_ptr<host::DevicesCommands> devices;
};

} // namespace

TEST_F(DevicesPeerTest, ConnectDefaultsAndSettings)
{
    using D = host::DevicesCommands;
    // With no settings given, the display opens at 2400 and the scale at 9600, and the display's
    // read interval is 100 ms.
    run(&D::connectPriceDisplay, R"({"串口":"COM5"})");
    run(&D::connectScale, R"({"串口":"COM6"})");
    ASSERT_TRUE(boxes.calls.empty());
    termios t = display->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    t = scale->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(devices->priceDisplayPort().readIntervalTimeout, 100);

    run(&D::connectPriceDisplay, R"({"串口":"COM5","波特率":"19200","读超时":"30"})");
    t = display->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(devices->priceDisplayPort().readIntervalTimeout, 30);
    // "fast" falls back to 9600. "$20" is read as hexadecimal: 0x20 = 32 ms.
    run(&D::connectScale, R"({"串口":"COM6","波特率":"fast","读超时":"$20"})");
    t = scale->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(devices->scalePort().readIntervalTimeout, 32);
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DevicesPeerTest, ConnectFailuresShowTheBoxAndLeaveThePortClosed)
{
    using D = host::DevicesCommands;
    // Each failure box shows "串口" plus the name as the page gave it, followed by this tail. The
    // caption names the device.
    const QString tail = QStringLiteral("连接失败，请确认该串口有效且未被其他程序占用！");
    run(&D::connectPriceDisplay, R"({"串口":"COM5"})");
    ASSERT_TRUE(devices->priceDisplayPort().isOpen());
    // A baud rate given as a number fails inside the guard; the port that was open is closed now.
    run(&D::connectPriceDisplay, R"({"串口":"COM5","波特率":9600})");
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("串口COM5") + tail);
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("连接价格显示器"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Information);
    EXPECT_EQ(boxes.calls[0].buttons, boxes::BoxButtons::Ok);
    EXPECT_FALSE(devices->priceDisplayPort().isOpen());

    // COM9 has no ini entry, so it maps to a device that does not open, and the scale caption is
    // used.
    run(&D::connectScale, R"({"串口":"COM9"})");
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[1].text, QStringLiteral("串口COM9") + tail);
    EXPECT_EQ(boxes.calls[1].caption, QStringLiteral("连接电子秤"));
    run(&D::connectScale, R"({"串口":"COM6"})");
    EXPECT_TRUE(devices->scalePort().isOpen());
    EXPECT_EQ(boxes.calls.size(), 2u);

    // A port name that is no string ends the command without a box.
    EXPECT_THROW(run(&D::connectScale, R"({"串口":6})"), host::JsonCommand::EndCommand);
    EXPECT_EQ(boxes.calls.size(), 2u);
    EXPECT_FALSE(devices->scalePort().isOpen());
}

TEST_F(DevicesPeerTest, PriceDisplayFramesOnTheWire)
{
    using D = host::DevicesCommands;
    run(&D::connectPriceDisplay, R"({"串口":"COM5"})");
    run(&D::writePriceDisplay, R"({"类型":"总计","金额":"8"})");
    // The 12 bytes are the clear byte 0x0C, then ESC s 2 for 总计, ESC Q A, "8.00" and CR.
    EXPECT_EQ(display->receive(12), "\x0c\x1bs2\x1bQA8.00\r");
    run(&D::writePriceDisplay, R"({"类型":"其他","金额":"8"})");
    // An unknown type builds an empty frame, so only the clear byte goes out.
    EXPECT_EQ(display->receiveFor(200), "\x0c");
    run(&D::disconnectPriceDisplay, "{}");
    run(&D::writePriceDisplay, R"({"类型":"总计","金额":"8"})");
    EXPECT_EQ(display->receiveFor(200), "");
    run(&D::disconnectPriceDisplay, "{}"); // not open: nothing
}

TEST_F(DevicesPeerTest, ScaleBlocksRunThePageScript)
{
    using D = host::DevicesCommands;
    run(&D::connectScale, R"({"串口":"COM6","读超时":"30"})");
    // Data from the scale before any readScale runs no script.
    scale->send("dropped");
    test::waitUntil([] { return false; }, 200);
    EXPECT_TRUE(page.scripts.empty());

    // The raw string needs the J delimiter because the JSON contains )" which would end a plain
    // R"( literal.
    run(&D::readScale, R"J({"读电子秤":"show(\"[val]\")"})J");
    scale->send("ST,+1.25kg\r\n");
    ASSERT_TRUE(test::waitUntil([&] { return page.scripts.size() == 1; }));
    // The CR LF from the scale reaches the script as the visible #13#10.
    EXPECT_EQ(page.scripts[0], "show(\"ST,+1.25kg#13#10\")");

    // An empty script keeps the previous one, so the next block still runs show("[val]").
    run(&D::readScale, R"({"读电子秤":""})"); // keeps the script
    run(&D::writeScale, R"({"写电子秤":"R\r\n"})");
    EXPECT_EQ(scale->receive(3), "R\r\n");
    scale->send("2");
    ASSERT_TRUE(test::waitUntil([&] { return page.scripts.size() == 2; }));
    EXPECT_EQ(page.scripts[1], "show(\"2\")");

    // After disconnect, scale data runs no script and writes send nothing.
    run(&D::disconnectScale, "{}");
    scale->send("3");
    run(&D::writeScale, R"({"写电子秤":"R"})");
    EXPECT_EQ(scale->receiveFor(200), "");
    EXPECT_EQ(page.scripts.size(), 2u);
}
