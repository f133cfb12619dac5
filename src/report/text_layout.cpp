/*
 * Measures and wraps report text in millimetres, using Qt font metrics taken on a fixed 720 dpi
 * image so that results do not depend on the screen. metrics caches one QFontMetricsF for each
 * distinct name, size and style. LineHeightMm, TextWidthMm and BreakLines all measure through it
 * and convert pixels back with pxToMm. BreakLines splits text into paragraphs and, when wrapping,
 * cuts each into the longest pieces that fit, preferring a break after a space.
 */
#include "report/text_layout.h"

#include "platform/codepage.h"

#include <QFontMetricsF>
#include <QImage>

#include <map>
#include <memory>

namespace poshost::report {

namespace {

// At 720 dpi, one millimetre is 720 / 25.4, about 28.35 pixels.
constexpr double kRefDpi = 720.0;

// A device with a fixed resolution for measuring, independent of the screen.
QPaintDevice* refDevice()
{
    static QImage image = [] {
        QImage img(1, 1, QImage::Format_RGB32);
        // Qt stores resolution per metre: 720 / 0.0254 = 28346.46, which + 0.5 rounds to 28346.
        img.setDotsPerMeterX(static_cast<int>(kRefDpi / 0.0254 + 0.5));
        img.setDotsPerMeterY(static_cast<int>(kRefDpi / 0.0254 + 0.5));
        return img;
    }();
    return &image;
}

QFontMetricsF& metrics(const TextFont& font)
{
    // Entries are never removed. The returned reference stays valid, because map nodes and the
    // objects the unique_ptrs own do not move.
    static std::map<std::tuple<std::string, double, bool, bool, bool>, std::unique_ptr<QFontMetricsF>> cache;
    auto key = std::make_tuple(font.Name, font.Size, font.Bold, font.Italic, font.Underline);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QPaintDevice* dev = refDevice();
        // The reference device's own dpi is passed as both values, so the scale factor is about 1
        // and the point size stays font.Size.
        QFont f = MakeQFont(font, kRefDpi, dev->logicalDpiY());
        it = cache.emplace(key, std::make_unique<QFontMetricsF>(f, dev)).first;
    }
    return *it->second;
}

double pxToMm(double px) { return px / kRefDpi * 25.4; }

} // namespace

QFont MakeQFont(const TextFont& font, double dpi, double deviceDpi)
{
    QFont f(QString::fromStdString(platform::hostToUtf8(font.Name)));
    // Scales by dpi / deviceDpi, so 10 pt with a dpi of 300 on a 96 dpi device becomes 31.25 pt. A
    // non-positive deviceDpi falls back to 96.
    f.setPointSizeF(font.Size * dpi / (deviceDpi > 0 ? deviceDpi : 96.0));
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

double LineHeightMm(const TextFont& font) { return pxToMm(metrics(font).height()); }

double TextWidthMm(const TextFont& font, const std::string& hostText)
{
    return pxToMm(metrics(font).horizontalAdvance(platform::fromHost(hostText)));
}

std::vector<std::string> BreakLines(const std::string& hostText, const TextFont& font, double widthMm, bool wrap)
{
    std::vector<std::string> out;
    QString all = platform::fromHost(hostText);
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList paragraphs = all.split(QLatin1Char('\n'));
    // The width minus kTextInsetMm on each side, in reference pixels. For example, 25.4 mm left
    // after the insets gives 720 pixels.
    double avail = (widthMm - 2 * kTextInsetMm) / 25.4 * kRefDpi;
    QFontMetricsF& fm = metrics(font);
    for (const QString& para : paragraphs) {
        // Without wrap, or when the paragraph fits, it becomes one output line unchanged.
        if (!wrap || fm.horizontalAdvance(para) <= avail) {
            out.push_back(platform::toHost(para));
            continue;
        }
        QString rest = para;
        while (!rest.isEmpty()) {
            // Longest prefix that fits (at least one character).
            int lo = 1, hi = static_cast<int>(rest.size());
            while (lo < hi) {
                int mid = (lo + hi + 1) / 2;
                if (fm.horizontalAdvance(rest.left(mid)) <= avail)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            int cut = lo;
            // A cut just after a high surrogate takes its low surrogate too, so a surrogate pair
            // is never split.
            if (cut < rest.size() && rest.at(cut - 1).isHighSurrogate()) ++cut;
            // When the cut falls inside a word, it moves back to just after the last space in the
            // prefix. A space only at index 0, or no space at all, keeps the hard cut, which
            // splits a long word.
            if (cut < rest.size() && !rest.at(cut).isSpace()) {
                int blank = static_cast<int>(rest.left(cut).lastIndexOf(QLatin1Char(' ')));
                if (blank > 0) cut = blank + 1;
            }
            // Trailing spaces are dropped, but a line that is a single space is kept. Leading
            // spaces of the next piece are removed, so no line starts with blanks left from the
            // break.
            QString line = rest.left(cut);
            while (line.endsWith(QLatin1Char(' ')) && line.size() > 1) line.chop(1);
            out.push_back(platform::toHost(line));
            rest = rest.mid(cut);
            while (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
        }
    }
    return out;
}

} // namespace poshost::report
