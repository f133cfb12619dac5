/*
 * Runs the device commands over two SerialComm ports, one for the price display and one for the
 * scale, plus the cash drawer. The constructor makes both ports, and connectPort reopens one from
 * each connect command. An amount goes to the customer-display program over the X server when
 * vrdk.exe is present. Otherwise it goes to the price display port as a frame built by
 * formatDisplayAmount and priceDisplayFrame. Scale data reaches the page through the last script
 * given by readScale, filled in by scaleDataScript; data arriving before any script is dropped.
 */
#include "host/commands/devices.h"

#include "boxes/message_box.h"
#include "host/commands/customer_display.h"
#include "host/commands/drawer.h"
#include "host/json_command.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/log.h"

#include <cctype>
#include <climits>
#include <exception>
#include <filesystem>

namespace poshost::host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal number in the form [+-]digits[.digits][e[+-]digits] (blanks around it allowed), split into
// its sign, its digits and the position of the decimal point within them. False for anything else.
bool splitDecimal(const std::string& text, bool& negative, std::string& digits, long long& pointPos)
{
    // Leading and trailing blanks are cut by moving i and n, so the checks below see only the
    // number.
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    while (n > i && isBlank(text[n - 1])) --n;
    negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    digits.clear();
    size_t intDigits = 0, fracDigits = 0;
    while (i < n && isDigit(text[i])) digits.push_back(text[i++]), ++intDigits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) digits.push_back(text[i++]), ++fracDigits;
    }
    // Either part may be empty alone, so "5." and ".5" pass, while a lone sign or dot fails.
    if (intDigits + fracDigits == 0) return false;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) {
            // Digits past this cap are consumed but no longer grow the exponent, so a huge
            // exponent cannot overflow; formatDisplayAmount treats such sizes as out of range.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (expNegative) exponent = -exponent;
    }
    // Any other trailing character, such as a currency sign or a second dot, rejects the whole
    // text.
    if (i != n) return false;
    // Example: "1.25e2" gives digits "125" and pointPos 1 + 2 = 3, i.e. 125; "5e-3" gives digits
    // "5" and pointPos -2.
    pointPos = static_cast<long long>(intDigits) + exponent;
    return true;
}

// The whole number of a key's text; `def` when empty, no whole number or out of range.
int wholeNumber(const std::string& text, int def)
{
    long long v = 0;
    // Whatever parseIniInteger rejects, and any value outside int, falls back to def.
    if (!platform::parseIniInteger(text, v) || v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

} // namespace

std::string formatDisplayAmount(const std::string& hostAmount)
{
    bool negative = false;
    std::string digits;
    long long pointPos = 0;
    if (!splitDecimal(hostAmount, negative, digits, pointPos)) return "0.00";
    // Far outside what a display shows: larger values are no number to it, smaller ones are 0.
    if (pointPos > 4000) return "0.00";
    if (pointPos < -4000) pointPos = -4000;

    std::string whole, frac;
    // At or below 0 every digit goes into the fraction behind -pointPos zeros: "5e-3" gives frac
    // "005".
    if (pointPos <= 0) {
        frac = std::string(static_cast<size_t>(-pointPos), '0') + digits;
    } else if (pointPos >= static_cast<long long>(digits.size())) {
        whole = digits + std::string(static_cast<size_t>(pointPos) - digits.size(), '0');
    } else {
        whole = digits.substr(0, static_cast<size_t>(pointPos));
        frac = digits.substr(static_cast<size_t>(pointPos));
    }
    // Padding to three fraction digits provides the rounding digit; later digits are ignored, so
    // rounding is half-up on the third digit only.
    if (frac.size() < 3) frac.resize(3, '0');
    const bool roundUp = frac[2] >= '5';
    std::string number = (whole.empty() ? std::string("0") : whole) + frac.substr(0, 2);
    // The carry runs from the right, and a carry out of the first digit inserts a 1. Example:
    // "9.995" gives "999", then "1000", printed 10.00; "12.345" gives "1235", printed 12.35.
    if (roundUp) {
        size_t k = number.size();
        while (k > 0) {
            --k;
            if (number[k] == '9') {
                number[k] = '0';
            } else {
                ++number[k];
                break;
            }
            if (k == 0) number.insert(number.begin(), '1');
        }
    }
    const size_t firstNonZero = number.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return "0.00"; // no "-0.00"
    std::string intPart = number.substr(0, number.size() - 2);
    const size_t lead = intPart.find_first_not_of('0');
    // Leading zeros of the whole part, as in "007.5", are stripped down to a single 0.
    intPart = lead == std::string::npos ? "0" : intPart.substr(lead);
    return (negative ? "-" : "") + intPart + "." + number.substr(number.size() - 2);
}

std::string priceDisplayFrame(const std::string& hostType, const std::string& formattedAmount)
{
    char digit = 0;
    // Each known type picks the digit placed in the frame; any other type gives an empty frame,
    // which showAmount still writes.
    if (hostType == H("总计"))
        digit = '2';
    else if (hostType == H("单价"))
        digit = '1';
    else if (hostType == H("收款"))
        digit = '3';
    else if (hostType == H("找零"))
        digit = '4';
    if (!digit) return {};
    // The frame is a two-byte prefix, the type digit, a three-byte prefix, the amount and a CR: 总计
    // with 12.35 gives "\x1bs2\x1bQA12.35\r".
    return std::string("\x1bs") + digit + "\x1bQA" + formattedAmount + "\r";
}

std::string scaleDataScript(const std::string& hostScript, const std::string& data)
{
    std::string escaped;
    escaped.reserve(data.size());
    for (size_t i = 0; i < data.size();) {
        // A multi-byte host character is copied whole and its later bytes are not checked; a
        // length of 0 is taken as 1 so the loop always moves on.
        size_t len = platform::hostCharLength(data, i);
        if (len == 0) len = 1;
        if (len == 1) {
            const char c = data[i];
            // Escapes the characters that end or interpolate a JavaScript string in any quote
            // style: data a"b gives a\"b.
            if (c == '\\' || c == '"' || c == '\'' || c == '`' || c == '$') escaped.push_back('\\');
        }
        escaped.append(data, i, len);
        i += len;
    }
    std::string script = platform::hostReplaceAll(hostScript, "[val]", escaped);
    // Applied to the whole script after [val] is filled, so line breaks in the template itself
    // also become #13 and #10.
    script = platform::hostReplaceAll(script, "\r", "#13");
    return platform::hostReplaceAll(script, "\n", "#10");
}

DevicesCommands::DevicesCommands(PageScripts& page, const platform::IniFile* posIni, QWidget* boxParent,
                                 QObject* parent)
    : QObject(parent), page_(page), posIni_(posIni), boxParent_(boxParent), priceDisplayPort_(new SerialComm(this)),
      scalePort_(new SerialComm(this))
{
    // Both start at 9600; connectPort sets the rate again from each command, with 2400 as the
    // price display's default.
    priceDisplayPort_->baudRate = 9600;
    scalePort_->baudRate = 9600;
    // Any exception from building or running the script stops here and only logs a line.
    scalePort_->onReceive = [this](const std::string& data) {
        try {
            scaleDataReceived(data);
        } catch (const std::exception& e) {
            platform::logLine("scale data", e.what());
        } catch (...) {
            platform::logLine("scale data", "unknown failure");
        }
    };
}

void DevicesCommands::connectPort(SerialComm& port, const JsonCommand& cmd, int defaultBaud, const char* captionUtf8)
{
    // An open port is closed first, so each connect command reopens it with the new settings.
    port.close();
    try {
        // Settings are read anew each time: a missing 读超时 means 100, a missing 波特率 the device's
        // default.
        port.commName = serialDevicePath(cmd.str("串口"), posIni_);
        port.baudRate = wholeNumber(cmd.str("波特率"), defaultBaud);
        port.readIntervalTimeout = wholeNumber(cmd.str("读超时"), 100);
        port.open();
        return;
    } catch (...) {
        // Any failure of the settings or the opening leads to the box below; the port stays closed.
    }
    // Closed again so a port whose settings or opening failed is closed before the box appears.
    port.close();
    const std::string name = cmd.str("串口"); // a non-string name ends the command here, without a box
    boxes::showMessageBox(platform::fromHost(H("串口") + name + H("连接失败，请确认该串口有效且未被其他程序占用！")),
                          QString::fromUtf8(captionUtf8), boxes::BoxIcon::Information, boxes::BoxButtons::Ok,
                          boxParent_);
}

void DevicesCommands::connectPriceDisplay(const JsonCommand& cmd)
{
    connectPort(*priceDisplayPort_, cmd, 2400, "连接价格显示器");
}

void DevicesCommands::connectScale(const JsonCommand& cmd) { connectPort(*scalePort_, cmd, 9600, "连接电子秤"); }

void DevicesCommands::writePriceDisplay(const JsonCommand& cmd)
{
    const std::string amount = cmd.str("金额");
    const std::string type = cmd.str("类型");
    showAmount(*priceDisplayPort_, type, amount);
}

void DevicesCommands::disconnectPriceDisplay() { priceDisplayPort_->close(); }

void DevicesCommands::disconnectScale() { scalePort_->close(); }

void DevicesCommands::openCashDrawer() { OpenCashDrawer(); }

void DevicesCommands::writeScale(const JsonCommand& cmd)
{
    const std::string bytes = cmd.str("写电子秤");
    // An empty value writes nothing.
    if (!bytes.empty()) scalePort_->write(bytes);
}

void DevicesCommands::readScale(const JsonCommand& cmd)
{
    const std::string script = cmd.str("读电子秤");
    // An empty value keeps the earlier script, so this command cannot turn scale reports off.
    if (!script.empty()) scaleScript_ = script;
}

void DevicesCommands::showAmount(SerialComm& port, const std::string& hostType, const std::string& hostAmount)
{
    std::error_code ec;
    // When the file that platform::appFile names for vrdk.exe exists, the raw amount goes to the
    // customer-display program, the port is not touched and the hand-over's result is ignored.
    if (std::filesystem::is_regular_file(platform::appFile("vrdk.exe"), ec)) {
        SendToCustomerDisplay(customerDisplayMessage(hostType, hostAmount));
        return;
    }
    try {
        const std::string amount = formatDisplayAmount(hostAmount);
        // This byte is written before every frame, even when the type is unknown and the frame is
        // empty.
        port.write("\x0c");
        port.write(priceDisplayFrame(hostType, amount));
    } catch (...) {
        // The display simply shows nothing new.
    }
}

void DevicesCommands::scaleDataReceived(const std::string& data)
{
    if (scaleScript_.empty()) return;
    page_.execJs(scaleDataScript(scaleScript_, data));
}

} // namespace poshost::host
