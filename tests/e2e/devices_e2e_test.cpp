// The device commands through the real browser: the page sends alert texts, the price display and the
// scale are socat terminals named in pos.ini, and scale data comes back as page calls.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"
#include "support/serial_pair.h"

#include <QStringList>

#include <cstdlib>
#include <memory>

using namespace poshost;
using poshost::test::HostFixture;
using poshost::test::SerialPair;
using poshost::test::TempDir;

namespace {

class DevicesE2eTest : public HostFixture {
protected:
    void SetUp() override
    {
        ports = std::make_unique<TempDir>();
        display = std::make_unique<SerialPair>(ports->file("disp"), ports->file("disp-far"));
        scale = std::make_unique<SerialPair>(ports->file("scale"), ports->file("scale-far"));
        // No print system and no X server: the drawer and the display program are not there.
        ::setenv("CUPS_SERVER", ports->file("no-cups.sock").c_str(), 1);
        ::unsetenv("DISPLAY");
        HostFixture::SetUp();
    }
    void TearDown() override
    {
        HostFixture::TearDown();
        display.reset();
        scale.reset();
        ports.reset();
    }
    std::vector<std::array<std::string, 3>> posIniEntries() override
    {
        return {{"串口", "COM5", ports->file("disp")},
                {"串口", "COM6", ports->file("scale")},
                {"串口", "COM9", ports->file("missing")}};
    }

    void command(const std::string& json) { alert("cmd_body=" + json); }
    QStringList calls() { return eval("calls.map(String)").toStringList(); }

    std::unique_ptr<TempDir> ports;
    std::unique_ptr<SerialPair> display, scale;
};

} // namespace

TEST_F(DevicesE2eTest, PriceDisplayShowsAmountsByType)
{
    command(R"({"cmd":"连接价格显示器","串口":"COM5"})");
    ASSERT_TRUE(boxes.calls.empty());
    const termios t = display->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));

    const struct {
        const char* type;
        const char* amount;
        std::string bytes;
    } cases[] = {
        {"总计", "8", "\x0c\x1bs2\x1bQA8.00\r"},
        {"单价", "12.5", "\x0c\x1bs1\x1bQA12.50\r"},
        {"收款", "abc", "\x0c\x1bs3\x1bQA0.00\r"},
        {"找零", "-3.5", "\x0c\x1bs4\x1bQA-3.50\r"},
        {"其他", "5", "\x0c"},
    };
    std::string expected;
    for (const auto& c : cases) {
        command(std::string(R"({"cmd":"写价格显示器","类型":")") + c.type + R"(","金额":")" + c.amount + R"("})");
        expected += c.bytes;
    }
    EXPECT_EQ(display->receive(expected.size()), expected);
    EXPECT_EQ(display->receiveFor(150), "");

    command(R"({"cmd":"断开价格显示器"})");
    command(R"({"cmd":"写价格显示器","类型":"总计","金额":"1"})");
    EXPECT_EQ(display->receiveFor(200), "");
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DevicesE2eTest, ConnectFailuresShowTheBox)
{
    const QString tail = QStringLiteral("连接失败，请确认该串口有效且未被其他程序占用！");
    command(R"({"cmd":"连接价格显示器","串口":"COM5","波特率":9600})");
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("串口COM5") + tail);
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("连接价格显示器"));

    command(R"({"cmd":"连接电子秤","串口":"COM9"})");
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[1].text, QStringLiteral("串口COM9") + tail);
    EXPECT_EQ(boxes.calls[1].caption, QStringLiteral("连接电子秤"));

    command(R"({"cmd":"连接电子秤","串口":6})"); // no string: no box
    EXPECT_EQ(boxes.calls.size(), 2u);

    // A good port afterwards works; no baud rate means 9600 for the scale.
    command(R"({"cmd":"连接电子秤","串口":"COM6"})");
    EXPECT_EQ(boxes.calls.size(), 2u);
    const termios t = scale->nearSettings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    command(R"({"写电子秤":"P"})");
    EXPECT_EQ(scale->receive(1), "P");
}

TEST_F(DevicesE2eTest, ScaleDataRunsThePageScript)
{
    command(R"({"cmd":"连接电子秤","串口":"COM6","读超时":"40"})");
    scale->send("before the script");
    waitJs("false", 300);

    // Registered on an object without a command; the input row runs before it as for any such object.
    command(R"J({"读电子秤":"show(\"[val]\")"})J");
    scale->send("ST,+001.25kg\r\n");
    ASSERT_TRUE(waitJs("calls.length == 1"));
    EXPECT_EQ(calls(), QStringList{"ST,+001.25kg#13#10"});

    // Data with quotes and backslashes stays one string.
    scale->send("a\"b'c\\d");
    ASSERT_TRUE(waitJs("calls.length == 2"));
    EXPECT_EQ(calls().value(1), QStringLiteral("a\"b'c\\d"));

    // An empty value keeps the script; a new one with a line break of its own gets "#10" there too.
    command(R"({"cmd":"复位","读电子秤":""})");
    scale->send("1");
    ASSERT_TRUE(waitJs("calls.length == 3"));
    command(R"J({"读电子秤":"show('x\n' + \"[val]\")"})J");
    scale->send("2");
    ASSERT_TRUE(waitJs("calls.length == 4"));
    EXPECT_EQ(calls().mid(2), (QStringList{"1", "x#102"}));

    // Writing to the scale goes with any command object that passes the device rows.
    command(R"({"cmd":"最大化窗口","写电子秤":"W\r\n"})");
    EXPECT_EQ(scale->receive(3), "W\r\n");
    command(R"({"cmd":"开钱箱","写电子秤":"X"})"); // ended at its own row: no write
    EXPECT_EQ(scale->receiveFor(150), "");

    command(R"({"cmd":"断开电子秤"})");
    scale->send("3");
    command(R"({"写电子秤":"Y"})");
    EXPECT_EQ(scale->receiveFor(200), "");
    EXPECT_EQ(eval("calls.length").toInt(), 4);
}

TEST_F(DevicesE2eTest, InstalledDisplayProgramTakesThePriceEvenWhenNotRunning)
{
    test::writeFile(appFile("vrdk.exe"), "");
    command(R"({"cmd":"连接价格显示器","串口":"COM5"})");
    command(R"({"cmd":"写价格显示器","类型":"找零","金额":"3.5"})");
    EXPECT_EQ(display->receiveFor(200), "");
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DevicesE2eTest, CashDrawerWithoutPrintersDoesNothing)
{
    command(R"({"cmd":"开钱箱"})");
    settle();
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_EQ(eval("calls.length").toInt(), 0);
}
