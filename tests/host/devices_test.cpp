// The device texts: amounts and frames for the price display, the script built from scale data, the
// customer-display message and the mapping of port names.
#include "host/commands/customer_display.h"
#include "host/commands/devices.h"
#include "host/commands/serial_comm.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using host::formatDisplayAmount;
using host::priceDisplayFrame;
using host::scaleDataScript;

TEST(DevicesTest, AmountsAreShownWithTwoDecimals)
{
    const std::pair<const char*, const char*> cases[] = {
        {"8", "8.00"},
        {"12.5", "12.50"},
        {"-3.5", "-3.50"},
        {"0", "0.00"},
        {"", "0.00"},
        {"abc", "0.00"},
        {"12,5", "0.00"}, // no thousands or comma separators
        {"1 000", "0.00"},
        {"0x10", "0.00"},
        {"inf", "0.00"},
        {"nan", "0.00"},
        {"1e", "0.00"},
        {".", "0.00"},
        {"-", "0.00"},
        {" 7.1 ", "7.10"}, // blanks around the number are allowed
        {"+4", "4.00"},
        {".5", "0.50"},
        {"5.", "5.00"},
        {"2.675", "2.68"}, // decimal rounding, halves away from zero
        {"-2.675", "-2.68"},
        {"2.674999", "2.67"},
        {"9.995", "10.00"},
        {"99.999", "100.00"},
        {"-0.001", "0.00"}, // no negative zero
        {"-0.005", "-0.01"},
        {"1.5e2", "150.00"},
        {"125E-2", "1.25"},
        {"00012.30", "12.30"},
        {"123456789012.345", "123456789012.35"},
        {"1e-9000", "0.00"},
        {"1e9000", "0.00"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formatDisplayAmount(in), out) << in;
}

TEST(DevicesTest, FramesCarryTheTypeDigit)
{
    const std::pair<const char*, std::string> cases[] = {
        {"单价", "\x1bs1\x1bQA8.00\r"},
        {"总计", "\x1bs2\x1bQA8.00\r"},
        {"收款", "\x1bs3\x1bQA8.00\r"},
        {"找零", "\x1bs4\x1bQA8.00\r"},
        {"其他", ""},
        {"", ""},
        {"总计 ", ""},
    };
    for (const auto& [type, frame] : cases) EXPECT_EQ(priceDisplayFrame(H(type), "8.00"), frame) << type;
}

TEST(DevicesTest, ScaleScriptsGetTheDataAndVisibleLineBreaks)
{
    struct Case {
        std::string script, data, expected;
    };
    const Case cases[] = {
        {"show(\"[val]\")", "ST,+1.25kg\r\n", "show(\"ST,+1.25kg#13#10\")"},
        {"show('[val]');show('[val]')", "7", "show('7');show('7')"},
        {"a\r\nb([val])", "1", "a#13#10b(1)"},       // the page's own breaks as well
        {"show(\"[VAL]\")", "1", "show(\"[VAL]\")"}, // case-sensitive placeholder
        {"show(\"x\")", "1", "show(\"x\")"},
        {"show(\"[val]\")", "", "show(\"\")"},
        {"show(\"[val]\")", "a\"b'c\\d`e$f", "show(\"a\\\"b\\'c\\\\d\\`e\\$f\")"},
        {"show(\"[val]\")", std::string("a\0b", 3), std::string("show(\"a\0b\")", 11)},
        {"show(\"[val]\")", "[val]", "show(\"[val]\")"}, // inserted data is not searched again
    };
    for (const auto& c : cases) EXPECT_EQ(scaleDataScript(c.script, c.data), c.expected) << c.script;
}

TEST(DevicesTest, EscapingLeavesDoubleByteCharactersWhole)
{
    platform::setHostCodePage(936);
    // 0x5C and 0x60 are valid trail bytes of GBK characters; they must not be escaped inside one.
    const std::string gbk = "\x81\x5c\x81\x60";
    EXPECT_EQ(scaleDataScript("[val]", gbk), gbk);
    EXPECT_EQ(scaleDataScript("[val]", H("重") + "\\"), H("重") + "\\\\");
}

TEST(DevicesTest, CustomerDisplayMessageKeepsThePageTexts)
{
    platform::setHostCodePage(936);
    const std::string msg = host::customerDisplayMessage(H("找零"), "3.5");
    EXPECT_EQ(msg, H("cmd=数据\r\nleixing=找零\r\nMoney_String=3.5\r\n"));
    EXPECT_EQ(host::customerDisplayMessage("", " 1,5 "), H("cmd=数据\r\nleixing=\r\nMoney_String= 1,5 \r\n"));
}

TEST(DevicesTest, PortNamesMapToDevices)
{
    test::TempDir dir;
    platform::IniFile ini(dir.file("pos.ini"));
    ini.writeString(H("串口"), "COM3", "/dev/ttyUSB0");
    ini.writeString(H("串口"), H("秤"), "/dev/ttyACM1");
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},
        {"COM3", "/dev/ttyUSB0"}, // the ini entry wins
        {"com3", "/dev/ttyUSB0"}, // ini keys are compared without case
        {"秤", "/dev/ttyACM1"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM1a", "COM1a"},
        {"ttyUSB1", "ttyUSB1"},
        {"/dev/ttyUSB2", "/dev/ttyUSB2"},
        {"", ""},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(host::serialDevicePath(H(name), &ini), path) << name;
    EXPECT_EQ(host::serialDevicePath("COM3", nullptr), "/dev/ttyS2");
}
