#include "print/user_functions.h"

#include "platform/codepage.h"
#include "platform/host_text.h"
#include "platform/folders.h"

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QString>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace poshost::print {

namespace {

// The characters of a UTF-8 literal, each converted to the host code page.
std::vector<std::string> hostChars(std::string_view utf8)
{
    std::vector<std::string> out;
    const QString wide = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    for (QChar c : wide) out.push_back(platform::toHost(QString(c)));
    return out;
}

// The characters of `utf8` in the host code page, made again when the code page changes.
const std::vector<std::string>& cachedHostChars(std::string_view utf8, int& codePage, std::vector<std::string>& cache)
{
    if (cache.empty() || codePage != platform::hostCodePage()) {
        codePage = platform::hostCodePage();
        cache = hostChars(utf8);
    }
    return cache;
}

const std::vector<std::string>& moneyDigits()
{
    static int codePage = 0;
    static std::vector<std::string> digits;
    return cachedHostChars("零壹贰叁肆伍陆柒捌玖", codePage, digits);
}

const std::vector<std::string>& moneyUnits()
{
    static int codePage = 0;
    static std::vector<std::string> units;
    return cachedHostChars("分角元拾佰仟万拾佰仟亿拾佰仟万", codePage, units);
}

} // namespace

std::string StrReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    return platform::hostReplaceAll(text, pattern, replacement);
}

std::string MoneyCn(double amount)
{
    if (!std::isfinite(amount)) throw std::invalid_argument("MoneyCn：金额不是数字");

    long double x = amount;
    bool negative = !(x >= 0);
    x = std::fabs(x); // also makes -0.0 plain zero
    // Fen, halves away from zero, computed in extended precision.
    const long double fen = std::roundl(x * 100.0L);
    // A negative amount that rounds to no fen at all is zero, not "负整".
    if (fen == 0) negative = false;

    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0Lf", fen);
    const std::string digits(buf);
    const size_t n = digits.size();

    const auto& capital = moneyDigits();
    const auto& units = moneyUnits();
    std::string s = negative ? H("负") : std::string();
    for (size_t i = 0; i < n; ++i) {
        s += capital[size_t(digits[i] - '0')];
        const size_t unit = n - 1 - i;
        if (unit < units.size()) s += units[unit];
    }

    static const std::pair<const char*, const char*> steps[] = {
        {"零仟", "零"}, {"零佰", "零"}, {"零拾", "零"}, {"零角", "零"}, {"零分", "整"},
        {"零零", "零"}, {"零零", "零"}, {"零亿", "亿"}, {"零万", "万"}, {"零元", "元"},
    };
    for (const auto& [pattern, replacement] : steps) s = StrReplaceAll(s, H(pattern), H(replacement));

    if (s == H("整")) return H("零元整");
    s = StrReplaceAll(s, H("亿万"), H("亿零"));
    return StrReplaceAll(s, H("零整"), H("整"));
}

std::string copy_left(std::string_view text, long long count)
{
    if (count <= 0) return {};
    return std::string(text.substr(0, size_t(std::min<long long>(count, (long long)text.size()))));
}

std::string copy_right(std::string_view text, long long count)
{
    if (count <= 0) return {};
    if (count >= (long long)text.size()) return std::string(text);
    return std::string(text.substr(text.size() - size_t(count)));
}

std::string intTOcn(std::string_view text, long long pos)
{
    if (pos < 1 || pos > (long long)text.size()) return {};
    const char c = text[size_t(pos - 1)];
    if (c < '0' || c > '9') return {};
    return moneyDigits()[size_t(c - '0')];
}

std::string INI(std::string_view text, std::string_view start, std::string_view end)
{
    if (start.empty() || end.empty()) return {};
    const size_t p = text.find(start);
    if (p == std::string_view::npos) return {};
    const std::string_view tail = text.substr(p);
    const size_t e = tail.find(end);
    if (e == std::string_view::npos) return {};
    // Byte count between the end of the start marker and the end marker (negative when the end
    // marker begins inside the start marker).
    const long long count = (long long)e - (long long)start.size();
    if (count <= 0) return {};
    return std::string(tail.substr(start.size(), size_t(count)));
}

std::string replacing(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    QString t = platform::fromHost(text);
    const QString y = platform::fromHost(pattern);
    const QString m = platform::fromHost(replacement);
    if (y.isEmpty()) return platform::toHost(t);

    // Rewriting as a scan: `done` holds text known to be free of the pattern, `todo` the rest, reversed
    // (its last character comes next). Occurrences have one length, so the first one to end while the
    // scan moves right is the first in the text; its replacement goes back in front of the rest, where
    // it can form new occurrences with what follows and with the end of `done`.
    const std::u16string_view y16(reinterpret_cast<const char16_t*>(y.utf16()), size_t(y.size()));
    const std::u16string_view m16(reinterpret_cast<const char16_t*>(m.utf16()), size_t(m.size()));
    std::u16string todo(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
    std::reverse(todo.begin(), todo.end());
    std::u16string done;
    done.reserve(todo.size());
    const bool shrinks = m16.size() < y16.size();
    bool bounded = m.contains(y); // every round would put the pattern back: it can never end
    for (long long round = 0; !bounded && !todo.empty();) {
        done.push_back(todo.back());
        todo.pop_back();
        if (done.size() < y16.size() || std::u16string_view(done).substr(done.size() - y16.size()) != y16) continue;
        if (!shrinks && (++round > kReplacingMaxRounds ||
                         (long long)(done.size() + todo.size() - y16.size() + m16.size()) > kReplacingMaxLength)) {
            bounded = true;
            break;
        }
        done.resize(done.size() - y16.size());
        todo.append(m16.rbegin(), m16.rend());
    }
    if (bounded) {
        t.replace(y, m, Qt::CaseSensitive);
        return platform::toHost(t);
    }
    return platform::toHost(QString(reinterpret_cast<const QChar*>(done.data()), qsizetype(done.size())));
}

std::string DelIntOrZiMu(std::string_view text)
{
    QString t = platform::fromHost(text);
    t.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    });
    return platform::toHost(t);
}

std::string Create_ID(std::string_view prefix)
{
    const quint32 r = QRandomGenerator::global()->bounded(quint32(99999999));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.8u", unsigned(r));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss"));
    return std::string(prefix) + stamp.toStdString() + digits;
}

bool OutQRCode(std::string_view text, int margin, int level, int moduleSize, const std::string& path)
{
    if (text.empty() || margin < 0 || margin > 100 || level < 0 || level > 3 || moduleSize < 1 || moduleSize > 100)
        return false;
    const std::string utf8 = platform::hostToUtf8(text);
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(utf8.c_str(), 0, QRecLevel(QR_ECLEVEL_L + level)), QRcode_free);
    if (!code) return false;

    const int modules = code->width + 2 * margin;
    const int side = modules * moduleSize;
    QImage image(side, side, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1)) continue;
            const int px = (x + margin) * moduleSize, py = (y + margin) * moduleSize;
            for (int dy = 0; dy < moduleSize; ++dy)
                for (int dx = 0; dx < moduleSize; ++dx) image.setPixel(px + dx, py + dy, 1);
        }
    }

    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "BMP")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::string CreateQRCode(std::string_view text, const std::string& jobId)
{
    const std::string folder = platform::appFolder() + "/tmp_code/" + jobId + "/";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string path = folder + Create_ID("") + ".bmp";
    if (!OutQRCode(text, 4, 1, 10, path)) return {};
    return platform::utf8ToHost(path);
}

} // namespace poshost::print
