/*
 * Shared helpers for tests: a temporary folder removed with its object, waiting that keeps the Qt
 * event loop running, whole-file reading and writing, picking and probing loopback ports, and a
 * check of a page message's text. It also holds seeded generators of byte text and UTF-16 text,
 * which mix valid, edge-length and malformed pieces. The same seed and arguments always give the
 * same output.
 */
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace poshost::test {

TempDir::TempDir()
{
    QTemporaryDir dir(QDir::tempPath() + "/poshost-test-XXXXXX");
    // The folder must outlive this local QTemporaryDir; the TempDir destructor removes it instead.
    dir.setAutoRemove(false);
    if (!dir.isValid()) throw std::runtime_error("cannot make a temporary folder");
    path_ = dir.path().toStdString();
}

TempDir::~TempDir() { QDir(QString::fromStdString(path_)).removeRecursively(); }

void linkMarketProgram(const std::string& appFolder)
{
    const QString target = QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost_market");
    // QFile::link fails when a file of that name is already in the folder.
    if (!QFile::link(target, QString::fromStdString(appFolder + "/poshost_market")))
        throw std::runtime_error("cannot link the market program into " + appFolder);
}

// Each round processes events for up to 20 ms, then sleeps 1 ms. Once the deadline passes, one
// last call of pred decides, so with a timeout of 0 pred is called at most twice.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Binary with truncation, so the file holds exactly `bytes` afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string fixturePath(const std::string& name) { return std::string(POSHOST_SOURCE_DIR) + "/tests/fixtures/" + name; }

int freePort()
{
    // Binding port 0 lets the kernel choose the port. It is read back with getsockname and
    // released on close, so the caller binds it later.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool waitForListener(int port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // Makes one connect attempt every 5 ms until one succeeds or the deadline passes; at least
        // one attempt is made even with a timeout of 0.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (listens) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(5);
    }
}

std::string randomHostCorpus(int codePage, size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    const auto byte = [](unsigned v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    static const char specials[] = {'\\', '"', '\r', '\n', '\t', '\'', '/', '<'};
    std::string out;
    out.reserve(bytes + 16);
    // 65001 selects UTF-8; any other code page gets double-byte pairs with lead bytes 0x81 to
    // 0xFE.
    const bool utf8 = codePage == 65001;
    // The loop stops once `bytes` is reached, so the last piece can make the result longer than
    // asked.
    while (out.size() < bytes) {
        // Eleven equally likely choices: cases 0 and 1 give an ASCII run, 4 to 6 give valid
        // characters, and 9 falls to the default.
        switch (pick(0, 10)) {
        case 0:
        case 1: // an ASCII run
            for (unsigned n = pick(1, 40); n > 0; --n) out += byte(pick(0x20, 0x7E));
            break;
        case 10: { // a run of letters one short of, as long as or one past 8, 16 or 32 bytes
            static const unsigned lengths[] = {7, 8, 9, 15, 16, 17, 31, 32, 33};
            for (unsigned n = lengths[pick(0, 8)]; n > 0; --n) out += byte(pick('a', 'z'));
            break;
        }
        case 2: out += specials[pick(0, sizeof specials - 1)]; break;
        case 3: // a random byte, any value
            out += byte(pick(0, 255));
            break;
        case 4:
        case 5:
        case 6: // well-formed characters
            for (unsigned n = pick(1, 12); n > 0; --n) {
                if (!utf8) {
                    out += byte(pick(0x81, 0xFE));
                    unsigned trail = pick(0x40, 0xFE);
                    // A trail byte of 0x7F becomes 0x5C, so every trail lies in 0x40 to 0xFE
                    // without 0x7F.
                    out += byte(trail == 0x7F ? 0x5C : trail);
                    continue;
                }
                unsigned cp;
                switch (pick(0, 3)) {
                case 0: cp = pick(0x80, 0x7FF); break;
                case 1: cp = pick(0x4E00, 0x9FFF); break;
                case 2: cp = pick(0xE000, 0xFFFF); break;
                default: cp = pick(0x10000, 0x10FFFF); break;
                }
                // Encodes the code point in two, three or four bytes. For example, 0x7FF gives
                // 0xC0|0x1F = DF, then 0x80|0x3F = BF.
                if (cp < 0x800) {
                    out += byte(0xC0 | (cp >> 6));
                } else if (cp < 0x10000) {
                    out += byte(0xE0 | (cp >> 12));
                    out += byte(0x80 | ((cp >> 6) & 0x3F));
                } else {
                    out += byte(0xF0 | (cp >> 18));
                    out += byte(0x80 | ((cp >> 12) & 0x3F));
                    out += byte(0x80 | ((cp >> 6) & 0x3F));
                }
                out += byte(0x80 | (cp & 0x3F));
            }
            break;
        case 7: // a lead byte before a byte that cannot follow it
            // The byte after the lead is one of the first four specials: backslash, double quote,
            // CR or LF.
            out += byte(utf8 ? pick(0xC2, 0xF4) : pick(0x81, 0xFE));
            out += specials[pick(0, 3)];
            break;
        case 8: // malformed forms
            if (utf8) {
                static const char* const bad[] = {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                                  "\xE4\xB8", "\xF0\x9F\x98", "\x80",         "\xBF\xBF",
                                                  "\xFF",     "\xF8"};
                out += bad[pick(0, 9)];
            } else {
                static const char* const bad[] = {"\x80",     "\xFF",     "\x81\x7F", "\xA1\x20",
                                                  "\xFE\x3F", "\xAA\xA1", "\xA2\x41", "\xD7\xFA"};
                out += bad[pick(0, 7)];
            }
            break;
        // Reached for choice 9.
        default: // a trail that looks like a backslash or quote
            if (!utf8) {
                out += byte(pick(0x81, 0xFE));
                out += '\\';
            } else {
                out += "\xE4\xB8\xAD\\\"";
            }
            break;
        }
    }
    return out;
}

QString randomWideText(qsizetype units, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    QString out;
    out.reserve(units + 2);
    // out.size() counts UTF-16 units, so a surrogate pair adds 2, and the final piece may pass
    // `units`.
    while (out.size() < units) {
        // Nine equally likely choices: 0 and 1 give ASCII, 3 and 4 give CJK, and 7 falls to the
        // lone-surrogate default.
        switch (pick(0, 8)) {
        case 0:
        case 1: out += QChar(pick(0x20, 0x7E)); break;
        case 8: { // a run of letters one short of, as long as or one past 8 or 16 units
            static const unsigned lengths[] = {7, 8, 9, 15, 16, 17};
            for (unsigned n = lengths[pick(0, 5)]; n > 0; --n) out += QChar(pick('a', 'z'));
            break;
        }
        case 2: out += QLatin1Char("\\\"\r\n"[pick(0, 3)]); break;
        case 3:
        case 4: out += QChar(pick(0x4E00, 0x9FA5)); break;
        case 5: out += QChar(pick(0x0E01, 0x0E3A)); break; // Thai: not in GBK
        case 6: {
            // A code point above 0xFFFF is written as a high and a low surrogate, two units.
            const char32_t cp = pick(0x10000, 0x10FFFF);
            out += QChar::highSurrogate(cp);
            out += QChar::lowSurrogate(cp);
            break;
        }
        default: out += QChar(pick(0xD800, 0xDFFF)); break; // lone surrogate
        }
    }
    return out;
}

// Returns an empty string when the text passes, otherwise the first fault found in this order: a
// forbidden character, no Chinese lead byte, or three lowercase ASCII letters in a row outside the
// corner brackets.
std::string pageMessageFault(const std::string& utf8)
{
    if (utf8.find_first_of("'\"\\\r\n") != std::string::npos) return "a quote, backslash or line break in: " + utf8;
    // CJK ideographs begin with the bytes E4 to E9 in UTF-8.
    if (std::none_of(utf8.begin(), utf8.end(),
                     [](char c) { return (unsigned char)c >= 0xE4 && (unsigned char)c <= 0xE9; }))
        return "no Chinese in: " + utf8;
    int lowerRun = 0;
    bool inName = false;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // The corner brackets are 3 bytes each in UTF-8, so they are compared 3 bytes at a time,
        // and letters between them are allowed.
        if (utf8.compare(i, 3, "「") == 0) inName = true;
        if (utf8.compare(i, 3, "」") == 0) inName = false;
        // Any other byte resets the run: "ab1c" passes, while "xyz" fails at its third letter.
        lowerRun = !inName && utf8[i] >= 'a' && utf8[i] <= 'z' ? lowerRun + 1 : 0;
        if (lowerRun == 3) return "English words in: " + utf8;
    }
    return {};
}

} // namespace poshost::test
