// The pieces and string literals the page-script runner hands the page, on code-page text.
#include "host/escape_reference_fixture.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace poshost;
using test::escapeCharByChar;

TEST(HostValuePieces, PiecesAreThoseOfTheUtf16Value)
{
    // What the page receives is the value taken to UTF-16, cut every 10240 units, each piece taken back
    // to the code page, escaped there and brought to UTF-16 again. The pieces are cut from the code-page
    // text itself, given whole or in parts that end on character boundaries.
    const auto viaUtf16 = [](const std::string& value) {
        const QString wide = platform::fromHost(value);
        std::vector<QString> pieces;
        for (qsizetype at = 0; at < wide.size(); at += 10240)
            pieces.push_back(platform::fromHost(escapeCharByChar(platform::toHost(wide.mid(at, 10240)))));
        return pieces;
    };
    // Compares piece by piece and names the first difference (the pieces are too long to print whole).
    const auto same = [](const std::vector<QString>& got, const std::vector<QString>& want) {
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
            if (got[i] == want[i]) continue;
            qsizetype at = 0;
            while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at]) ++at;
            ADD_FAILURE() << "piece " << i << " differs at unit " << at << ": got \""
                          << got[i].mid(at - 8 < 0 ? 0 : at - 8, 16).toStdString() << "\" want \""
                          << want[i].mid(at - 8 < 0 ? 0 : at - 8, 16).toStdString() << "\"";
            return;
        }
        EXPECT_EQ(got.size(), want.size());
    };
    const auto cut = [](host::HostValuePieces& source) {
        std::vector<QString> pieces;
        QString piece;
        while (source.next(piece)) {
            pieces.push_back(piece);
            piece.clear();
        }
        return pieces;
    };
    // Parts of random length, each ending on a character boundary.
    const auto inParts = [](const std::string& value, unsigned seed) {
        std::vector<std::string> parts;
        std::mt19937 rng(seed);
        for (size_t at = 0; at < value.size();) {
            const size_t units = std::uniform_int_distribution<size_t>(1, 30000)(rng);
            const size_t len = platform::hostPrefixForUnits(std::string_view(value).substr(at), units);
            parts.push_back(value.substr(at, len));
            at += len;
        }
        return parts;
    };

    platform::setHostCodePage(936);
    const std::string corpus = test::randomHostCorpus(936, 3 << 20, 5);
    for (size_t units : {size_t(0), size_t(1), size_t(10239), size_t(10240), size_t(10241), corpus.size()}) {
        SCOPED_TRACE(units);
        const std::string value = corpus.substr(0, platform::hostPrefixForUnits(corpus, units));
        const std::vector<QString> expected = viaUtf16(value);
        host::HostValuePieces whole(value);
        same(cut(whole), expected);
        host::HostValuePieces parts(inParts(value, 9));
        same(cut(parts), expected);
    }

    // In UTF-8 a character of four bytes is two units; the pieces never split one, so the joined pieces
    // are the whole value's escaped UTF-16 and no piece holds more than 10240 units of the value.
    platform::setHostCodePage(65001);
    const std::string utf8 = test::randomHostCorpus(65001, 3 << 20, 6);
    const QString expected = platform::fromHost(escapeCharByChar(platform::toHost(platform::fromHost(utf8))));
    for (int form = 0; form < 2; ++form) {
        host::HostValuePieces source =
            form == 0 ? host::HostValuePieces(utf8) : host::HostValuePieces(inParts(utf8, 4));
        const std::vector<QString> pieces = cut(source);
        QString joined;
        for (const QString& piece : pieces) {
            qsizetype units = 0;
            for (qsizetype i = 0; i < piece.size(); ++i, ++units)
                if (piece[i] == QLatin1Char('\\')) ++i; // an escape: two units for one of the value
            EXPECT_LE(units, 10240);
            EXPECT_FALSE(piece.back().isHighSurrogate());
            joined += piece;
        }
        EXPECT_EQ(joined, expected);
    }
    platform::setHostCodePage(936);
}

TEST(JsStringLiteral, MatchesTheUnitWiseRoutineOnARandomCorpus)
{
    const auto unitWise = [](const QString& s) {
        QString out = QStringLiteral("\"");
        for (QChar c : s) {
            switch (c.unicode()) {
            case '\\': out += QLatin1String("\\\\"); break;
            case '"': out += QLatin1String("\\\""); break;
            case '\r': out += QLatin1String("\\r"); break;
            case '\n': out += QLatin1String("\\n"); break;
            case 0x2028: out += QLatin1String("\\u2028"); break;
            case 0x2029: out += QLatin1String("\\u2029"); break;
            default: out += c;
            }
        }
        return out + QLatin1Char('"');
    };
    // Random text with line and paragraph separators, and runs of letters one short of, as long as or
    // one past the eight and sixteen units of the scan.
    QString text = test::randomWideText(1 << 18, 21);
    std::mt19937 rng(22);
    const auto pick = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng); };
    for (int i = 0; i < 4000; ++i) {
        const qsizetype at = static_cast<qsizetype>(pick(0, static_cast<size_t>(text.size()) - 40));
        if (i % 2) {
            text[at] = QChar(pick(0, 1) ? 0x2028 : 0x2029);
            continue;
        }
        static const qsizetype lengths[] = {7, 8, 9, 15, 16, 17};
        for (qsizetype k = 0, len = lengths[pick(0, 5)]; k < len; ++k)
            text[at + k] = QChar(static_cast<char16_t>(pick('a', 'z')));
    }
    ASSERT_EQ(host::jsStringLiteral(text), unitWise(text));
    for (int i = 0; i < 20000; ++i) {
        const QString slice = text.mid(static_cast<qsizetype>(pick(0, static_cast<size_t>(text.size()) - 1)),
                                       static_cast<qsizetype>(pick(0, 40)));
        ASSERT_EQ(host::jsStringLiteral(slice), unitWise(slice)) << slice.toStdString();
    }
    // Separators only: each grows the literal by five units.
    const QString separators(5000, QChar(0x2028));
    EXPECT_EQ(host::jsStringLiteral(separators), unitWise(separators));
}
