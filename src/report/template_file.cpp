/*
 * Converts a ReportTemplate to and from a line-oriented UTF-8 text. The text starts with a header
 * line holding the magic word and version, followed by title and page blocks; pages hold band
 * blocks, bands hold object blocks, and each block closes with an end line. Writing walks the
 * model top-down, converting host code page text to UTF-8 and escaping it in quotes. Reading
 * strips a byte order mark, requires NUL-free UTF-8, tokenizes each non-blank line, and lets
 * Reader descend the same nesting with one shared cursor. Any malformed line throws ReportError
 * through fail, carrying its line number.
 */
#include "report/template_file.h"

#include "platform/codepage.h"
#include "platform/host_text.h"
#include "report/expression.h"
#include "report/report.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace poshost::report {

namespace {

// This must be the first token of the header, and the header must have exactly two tokens.
const char* kMagic = "poshost-report";
// Written into every header. Reading accepts versions from 1 up to this value.
const int kVersion = 1;

// Writing looks up a band's keyword with at(), which throws std::out_of_range for a type absent
// from this map. readBand scans the values to find the type.
const std::map<BandType, const char*> kBandNames = {
    {BandType::ReportTitle, "ReportTitle"},     {BandType::PageHeader, "PageHeader"},
    {BandType::MasterHeader, "MasterHeader"},   {BandType::GroupHeader, "GroupHeader"},
    {BandType::MasterData, "MasterData"},       {BandType::DetailHeader, "DetailHeader"},
    {BandType::DetailData, "DetailData"},       {BandType::DetailFooter, "DetailFooter"},
    {BandType::GroupFooter, "GroupFooter"},     {BandType::MasterFooter, "MasterFooter"},
    {BandType::ReportSummary, "ReportSummary"}, {BandType::PageFooter, "PageFooter"},
};

// Keywords of object blocks. readBand also uses this map to decide whether a keyword inside a band
// opens an object.
const std::map<ObjectKind, const char*> kViewNames = {
    {ObjectKind::Memo, "memo"},       {ObjectKind::Picture, "picture"}, {ObjectKind::Line, "line"},
    {ObjectKind::BarCode, "barcode"}, {ObjectKind::QRCode, "qrcode"},   {ObjectKind::CheckBox, "checkbox"},
};

// ---- writing ----

std::string quote(const std::string& hostText)
{
    // Converting to UTF-8 first lets escaping work byte by byte. Bytes of multibyte sequences are
    // at or above 0x80 and pass through unchanged.
    std::string u = platform::hostToUtf8(hostText);
    std::string out = "\"";
    for (char c : u) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control bytes become \x with two uppercase hex digits, so byte 7 is written as
            // \x07, which tokenize decodes back.
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// %.6g keeps six significant digits, so 12.3456789 is written as 12.3457. Large values switch to
// exponent form, such as 1e+06, which strtod reads back.
std::string num(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", d);
    return buf;
}

// Only RGB is written, as #RRGGBB, and toColor reads any such colour back with alpha 255. A colour
// for which isTransparent holds is written as none.
std::string color(const RgbaColor& c)
{
    if (c.isTransparent()) return "none";
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    return buf;
}

const char* hname(HorizontalAlign a)
{
    // Any value other than Left or Center is written as right.
    return a == HorizontalAlign::Left ? "left" : a == HorizontalAlign::Center ? "center" : "right";
}
const char* vname(VerticalAlign a)
{
    return a == VerticalAlign::Top ? "top" : a == VerticalAlign::Center ? "center" : "bottom";
}

// Writes one object block: its keyword at four spaces, properties at six spaces, and a closing end
// line. The indent is only for reading by eye, since tokenize skips leading blanks. The visible,
// fill and stretch lines appear only when the object is hidden, filled or stretched, so a reload
// leaves the model's own values in place otherwise.
void writeView(std::string& out, const ReportObject& v)
{
    const std::string in = "      ";
    out += "    " + std::string(kViewNames.at(v.Kind)) + " " + quote(v.Name) + "\n";
    out += in + "rect " + num(v.Left) + " " + num(v.Top) + " " + num(v.Width) + " " + num(v.Height) + "\n";
    if (!v.Visible) out += in + "visible 0\n";
    out += in + "frame " + std::to_string(v.FrameLines) + " " + num(v.FrameWidth) + " " + color(v.FrameColor) + "\n";
    if (!v.FillColor.isTransparent()) out += in + "fill " + color(v.FillColor) + "\n";
    switch (v.Kind) {
    case ObjectKind::Memo: {
        // Kind decides the static_cast, so Kind must match the object's actual type.
        const auto& m = static_cast<const MemoObject&>(v);
        out += in + "font " + quote(m.Font.Name) + " " + num(m.Font.Size) + " " + color(m.Font.Color);
        if (m.Font.Bold) out += " bold";
        if (m.Font.Italic) out += " italic";
        if (m.Font.Underline) out += " underline";
        out += "\n";
        out += in + "align " + hname(m.HAlign) + " " + vname(m.VAlign) + "\n";
        out += in + "wrap " + (m.WordWrap ? "1" : "0") + "\n";
        if (m.Stretched) out += in + "stretch 1\n";
        break;
    }
    case ObjectKind::Picture: {
        const auto& p = static_cast<const PictureObject&>(v);
        // The source kind is written as its integer value, and readView accepts only 0, 1 or 2.
        out += in + "source " + std::to_string(static_cast<int>(p.PictureSource)) + "\n";
        out += in + "keepaspect " + (p.KeepAspect ? "1" : "0") + "\n";
        if (!p.Picture.empty()) {
            // fromRawData wraps the bytes without copying them. toBase64 makes the encoded copy,
            // which is split into data lines of 76 characters that readView joins in order.
            QByteArray b64 =
                QByteArray::fromRawData(p.Picture.data(), static_cast<qsizetype>(p.Picture.size())).toBase64();
            for (qsizetype i = 0; i < b64.size(); i += 76) out += in + "data " + b64.mid(i, 76).toStdString() + "\n";
        }
        break;
    }
    case ObjectKind::Line: {
        const auto& l = static_cast<const LineObject&>(v);
        out += in + "pen " + num(l.LineWidth) + " " + color(l.LineColor) + "\n";
        break;
    }
    case ObjectKind::BarCode: {
        const auto& b = static_cast<const BarCodeObject&>(v);
        out += in + "bartype " + quote(b.BarType) + "\n";
        out += in + "showtext " + (b.ShowText ? "1" : "0") + "\n";
        break;
    }
    case ObjectKind::QRCode: {
        const auto& q = static_cast<const QRCodeObject&>(v);
        // Written as one bare character. readView requires it to be L, M, Q or H.
        out += in + "level " + std::string(1, q.ErrorLevel) + "\n";
        break;
    }
    case ObjectKind::CheckBox: break;
    }
    // Text lines come last, in order. Each becomes one quoted text line that readView appends to
    // Memo.
    for (const auto& line : v.Memo) out += in + "text " + quote(line) + "\n";
    out += "    end\n";
}

// ---- reading ----

// Load errors reach the page inside its script texts: written in Chinese, names in 「」 and no quote,
// backslash or line break in them (a name from the file may hold any of these).
[[noreturn]] void fail(int line, const std::string& what)
{
    // The whole message, line number included, passes through quoteSafeText before it is thrown.
    throw ReportError(platform::quoteSafeText(H("模板文件已损坏（第") + std::to_string(line) + H("行）：") + what));
}

// A token of the file (UTF-8) named in a load error.
std::string named(const std::string& utf8Token) { return H("「") + platform::utf8ToHost(utf8Token) + H("」"); }

// The kinds of report objects as load errors name them.
std::string kindName(const std::string& keyword)
{
    static const std::map<std::string, const char*> names = {{"memo", "文本"},     {"picture", "图片"},
                                                             {"line", "线条"},     {"barcode", "条形码"},
                                                             {"qrcode", "二维码"}, {"checkbox", "复选框"}};
    const auto it = names.find(keyword);
    return it == names.end() ? named(keyword) : H(it->second);
}

// One non-blank line of the file, keeping its 1-based number for error messages. quoted runs
// parallel to tokens and tells text() whether each token was written in quotes.
struct Line {
    int number = 0;
    std::vector<std::string> tokens; // quoted tokens already unescaped (still UTF-8)
    std::vector<bool> quoted;
};

// Splits a line on spaces, tabs and carriage returns, and a double-quoted run forms a single token
// that may contain them. For example, font "Body Text" 9 #000000 bold gives five tokens, with only
// the second marked quoted. A quoted token ends at its first unescaped quote, so in "a"b the b
// starts a new bare token.
Line tokenize(const std::string& text, int number)
{
    Line l;
    l.number = number;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"') {
            std::string tok;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    tok += d;
                    continue;
                }
                // A backslash at the very end of the line has nothing left to escape.
                if (i >= text.size()) fail(number, H("转义字符不完整"));
                char e = text[i++];
                switch (e) {
                case 'n': tok += '\n'; break;
                case 'r': tok += '\r'; break;
                case 't': tok += '\t'; break;
                case '"': tok += '"'; break;
                case '\\': tok += '\\'; break;
                case 'x': {
                    // \x needs two hex digits, and strtol must consume both, so \x4 followed by a
                    // quote fails.
                    if (i + 2 > text.size()) fail(number, H("转义字符不完整"));
                    char* end = nullptr;
                    std::string hex = text.substr(i, 2);
                    long v = std::strtol(hex.c_str(), &end, 16);
                    if (end != hex.c_str() + 2) fail(number, H("转义字符不完整"));
                    // The value is appended as one raw byte, so \x1B adds byte 27.
                    tok += static_cast<char>(v);
                    i += 2;
                    break;
                }
                default: fail(number, H("未知的转义字符") + named(std::string(1, e)));
                }
            }
            // A quote left open fails, because tokenize only ever sees a single line.
            if (!closed) fail(number, H("文本缺少结束引号"));
            l.tokens.push_back(tok);
            l.quoted.push_back(true);
        } else {
            // A bare token runs to the next blank. Any quote inside it is kept as an ordinary
            // character.
            size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
            l.tokens.push_back(text.substr(start, i - start));
            l.quoted.push_back(false);
        }
    }
    return l;
}

// Holds every non-blank line and a cursor, idx_, shared by the nested read functions. Each block
// reader pulls lines through nextLine until its own end, so a nested block consumes its lines
// before the outer loop resumes.
class Reader {
public:
    explicit Reader(const std::string& text)
    {
        size_t pos = 0;
        int number = 0;
        // The <= also tokenizes the text after the last newline, even when it is empty. Blank and
        // whitespace-only lines are dropped but still counted, so line numbers match the file.
        while (pos <= text.size()) {
            size_t e = text.find('\n', pos);
            if (e == std::string::npos) e = text.size();
            ++number;
            Line l = tokenize(text.substr(pos, e - pos), number);
            if (!l.tokens.empty()) lines_.push_back(std::move(l));
            pos = e + 1;
        }
    }

    ReportTemplate read()
    {
        ReportTemplate tpl;
        if (lines_.empty()) fail(1, H("文件为空"));
        const Line& head = lines_[0];
        // The header must be exactly the magic word and a version. A version of 1.0 passes toInt,
        // while 1.5 fails as not an integer.
        if (head.tokens.size() != 2 || head.tokens[0] != kMagic) fail(head.number, H("不是报表模板文件"));
        int version = toInt(head, 1);
        if (version < 1 || version > kVersion) fail(head.number, H("不支持的格式版本") + std::to_string(version));
        // Reading starts after the header. Every top-level line must be title or page, and a page
        // line hands the cursor to readPage.
        idx_ = 1;
        while (idx_ < lines_.size()) {
            const Line& l = lines_[idx_++];
            // tokens[0] always exists, because the constructor dropped lines without tokens.
            const std::string& k = l.tokens[0];
            if (k == "title") {
                // A later title line replaces an earlier one.
                tpl.Title = text(l, 1);
            } else if (k == "page") {
                tpl.Pages.push_back(readPage(l));
            } else {
                fail(l.number, H("未知的关键字") + named(k));
            }
        }
        return tpl;
    }

private:
    // Requires exactly n values after the keyword, so missing and extra tokens both fail. need(l,
    // 0) is how end lines reject anything after the keyword.
    void need(const Line& l, size_t n)
    {
        if (l.tokens.size() != n + 1) fail(l.number, named(l.tokens[0]) + H("应有") + std::to_string(n) + H("个值"));
    }

    std::string text(const Line& l, size_t i)
    {
        // Only a token written in quotes is accepted, so a bare word fails even if it spells the
        // same text. The UTF-8 is converted to the host code page for the model.
        if (i >= l.tokens.size() || !l.quoted[i]) fail(l.number, H("此处应为带引号的文本"));
        return platform::utf8ToHost(l.tokens[i]);
    }

    double toNum(const Line& l, size_t i)
    {
        if (i >= l.tokens.size()) fail(l.number, H("缺少数字"));
        const std::string& t = l.tokens[i];
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // strtod must consume the whole token, and the value must be finite and within ±1e6, so
        // 1e7, inf, nan and 12mm all fail.
        if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(d) || std::fabs(d) > 1e6)
            fail(l.number, named(t) + H("不是有效的数字"));
        return d;
    }

    int toInt(const Line& l, size_t i)
    {
        // Goes through toNum, so the same ±1e6 range applies and the cast to int stays in range.
        // Both 3 and 3.0 give 3.
        double d = toNum(l, i);
        if (d != std::floor(d)) fail(l.number, named(l.tokens[i]) + H("不是整数"));
        return static_cast<int>(d);
    }

    bool toBool(const Line& l, size_t i)
    {
        int v = toInt(l, i);
        if (v != 0 && v != 1) fail(l.number, H("此处应为0或1"));
        return v == 1;
    }

    RgbaColor toColor(const Line& l, size_t i)
    {
        if (i >= l.tokens.size()) fail(l.number, H("缺少颜色"));
        const std::string& t = l.tokens[i];
        // Accepts none, or # followed by exactly six hex digits. For example, #1A2B3C gives r
        // 0x1A, g 0x2B, b 0x3C and alpha 255, because each uint8_t cast keeps the low byte of its
        // shift.
        if (t == "none") return RgbaColor::transparent();
        if (t.size() != 7 || t[0] != '#' || t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
            fail(l.number, named(t) + H("不是颜色"));
        unsigned long v = std::strtoul(t.c_str() + 1, nullptr, 16);
        return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
    }

    double toSize(const Line& l, size_t i)
    {
        // The same check as toNum, and the value must also not be negative. Zero is allowed.
        double d = toNum(l, i);
        if (d < 0) fail(l.number, H("尺寸不能为负数"));
        return d;
    }

    const Line& nextLine(const Line& opener)
    {
        // Running out of lines inside a block fails at the opening line, naming its keyword, since
        // the block was never closed.
        if (idx_ >= lines_.size()) fail(opener.number, named(opener.tokens[0]) + H("缺少「end」"));
        return lines_[idx_++];
    }

    Page readPage(const Line& opener)
    {
        // Keys may come in any order, and a repeated key overwrites its earlier value.
        Page p;
        need(opener, 1);
        p.Name = text(opener, 1);
        for (;;) {
            const Line& l = nextLine(opener);
            const std::string& k = l.tokens[0];
            if (k == "end") {
                need(l, 0);
                return p;
            }
            if (k == "paper") {
                need(l, 2);
                p.PaperWidth = toSize(l, 1);
                p.PaperHeight = toSize(l, 2);
                // Width must be at least 10. A height of 0 is allowed, and any other height must
                // be at least 10.
                if (p.PaperWidth < 10) fail(l.number, H("纸张宽度小于10毫米"));
                if (p.PaperHeight != 0 && p.PaperHeight < 10) fail(l.number, H("纸张高度小于10毫米"));
            } else if (k == "orientation") {
                need(l, 1);
                if (l.tokens[1] == "portrait")
                    p.Orientation = PageOrientation::Portrait;
                else if (l.tokens[1] == "landscape")
                    p.Orientation = PageOrientation::Landscape;
                else
                    fail(l.number, H("未知的纸张方向"));
            } else if (k == "margins") {
                need(l, 4);
                p.MarginLeft = toSize(l, 1);
                p.MarginTop = toSize(l, 2);
                p.MarginRight = toSize(l, 3);
                p.MarginBottom = toSize(l, 4);
            } else if (k == "band") {
                p.Bands.push_back(readBand(l));
            } else {
                fail(l.number, H("页面中有未知的关键字") + named(k));
            }
        }
    }

    Band readBand(const Line& opener)
    {
        Band b;
        need(opener, 2);
        bool known = false;
        // The band type is the second token, matched by value against kBandNames. The loop does
        // not stop at a match, but the names are distinct, so at most one sets the type.
        for (const auto& [type, name] : kBandNames)
            if (opener.tokens[1] == name) {
                b.Type = type;
                known = true;
            }
        if (!known) fail(opener.number, H("未知的栏类型") + named(opener.tokens[1]));
        b.Name = text(opener, 2);
        for (;;) {
            const Line& l = nextLine(opener);
            const std::string& k = l.tokens[0];
            if (k == "end") {
                need(l, 0);
                return b;
            }
            if (k == "top") {
                need(l, 1);
                b.Top = toSize(l, 1);
            } else if (k == "height") {
                need(l, 1);
                b.Height = toSize(l, 1);
            } else if (k == "dataset") {
                need(l, 1);
                b.DataSet = text(l, 1);
            } else if (k == "group") {
                need(l, 1);
                b.GroupCondition = text(l, 1);
                // The group condition is checked against the expression limits at load time, and
                // an error names the band.
                checkBounds(l, b.GroupCondition, H("栏「") + b.Name + H("」的分组条件"));
            } else if (k == "newpage") {
                need(l, 1);
                b.NewPageAfter = toBool(l, 1);
            } else {
                // Any keyword from kViewNames opens a nested object block. Any other keyword
                // inside a band is rejected.
                bool isView = false;
                for (const auto& [kind, name] : kViewNames)
                    if (k == name) isView = true;
                if (!isView) fail(l.number, H("栏中有未知的关键字") + named(k));
                b.Objects.push_back(readView(l));
            }
        }
    }

    // An expression too long or nested too deeply for the engine fails the load, naming where it is.
    static void checkBounds(const Line& l, const std::string& expression, const std::string& where)
    {
        // The engine's ReportError is caught and rethrown through fail, so its message gains the
        // line number and the location.
        try {
            CheckExpressionBounds(expression);
        } catch (const ReportError& e) {
            fail(l.number, where + H("：") + e.what());
        }
    }

    std::unique_ptr<ReportObject> readView(const Line& opener)
    {
        need(opener, 1);
        std::unique_ptr<ReportObject> v;
        const std::string& k = opener.tokens[0];
        // readBand has already matched the keyword against kViewNames, so the final else is
        // reached only for checkbox.
        if (k == "memo")
            v = std::make_unique<MemoObject>();
        else if (k == "picture")
            v = std::make_unique<PictureObject>();
        else if (k == "line")
            v = std::make_unique<LineObject>();
        else if (k == "barcode")
            v = std::make_unique<BarCodeObject>();
        else if (k == "qrcode")
            v = std::make_unique<QRCodeObject>();
        else
            v = std::make_unique<CheckBoxObject>();
        v->Name = text(opener, 1);
        // Picture data arrives over several data lines, so it is collected here and decoded once,
        // after end.
        std::string pictureB64;
        for (;;) {
            const Line& l = nextLine(opener);
            const std::string& key = l.tokens[0];
            if (key == "end") {
                need(l, 0);
                break;
            }
            // The shared keys are tested first, so every kind accepts rect, visible, frame, fill
            // and text. Left and Top may be negative, but Width and Height may not.
            if (key == "rect") {
                need(l, 4);
                v->Left = toNum(l, 1);
                v->Top = toNum(l, 2);
                v->Width = toSize(l, 3);
                v->Height = toSize(l, 4);
            } else if (key == "visible") {
                need(l, 1);
                v->Visible = toBool(l, 1);
            } else if (key == "frame") {
                need(l, 3);
                int lines = toInt(l, 1);
                // The count must lie within 0 to 15 before the narrowing cast to uint8_t.
                if (lines < 0 || lines > 15) fail(l.number, H("边框线应为0到15"));
                v->FrameLines = static_cast<uint8_t>(lines);
                v->FrameWidth = toSize(l, 2);
                v->FrameColor = toColor(l, 3);
            } else if (key == "fill") {
                need(l, 1);
                v->FillColor = toColor(l, 1);
            } else if (key == "text") {
                need(l, 1);
                // Each text line adds one Memo entry, in file order.
                v->Memo.push_back(text(l, 1));
            } else if (v->Kind == ObjectKind::Memo && readMemoKey(static_cast<MemoObject&>(*v), l)) {
            } else if (v->Kind == ObjectKind::Picture && key == "source") {
                need(l, 1);
                int s = toInt(l, 1);
                // Only 0, 1 and 2 pass, so the cast to PictureSourceKind stays within those three
                // values.
                if (s < 0 || s > 2) fail(l.number, H("图片来源应为0、1或2"));
                static_cast<PictureObject&>(*v).PictureSource = static_cast<PictureSourceKind>(s);
            } else if (v->Kind == ObjectKind::Picture && key == "keepaspect") {
                need(l, 1);
                static_cast<PictureObject&>(*v).KeepAspect = toBool(l, 1);
            } else if (v->Kind == ObjectKind::Picture && key == "data") {
                need(l, 1);
                // Each line may hold only the Base64 alphabet and padding. The pieces are joined
                // before decoding, so a line break may fall anywhere in the encoding.
                if (l.tokens[1].find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
                    fail(l.number, H("图片数据不是Base64编码"));
                pictureB64 += l.tokens[1];
            } else if (v->Kind == ObjectKind::Line && key == "pen") {
                need(l, 2);
                auto& line = static_cast<LineObject&>(*v);
                line.LineWidth = toSize(l, 1);
                line.LineColor = toColor(l, 2);
            } else if (v->Kind == ObjectKind::BarCode && key == "bartype") {
                need(l, 1);
                static_cast<BarCodeObject&>(*v).BarType = text(l, 1);
            } else if (v->Kind == ObjectKind::BarCode && key == "showtext") {
                need(l, 1);
                static_cast<BarCodeObject&>(*v).ShowText = toBool(l, 1);
            } else if (v->Kind == ObjectKind::QRCode && key == "level") {
                need(l, 1);
                const std::string& lv = l.tokens[1];
                // The token must be exactly one of L, M, Q or H, so a longer token such as LM
                // fails. MakeQRCode maps these four letters to libqrencode levels.
                if (lv != "L" && lv != "M" && lv != "Q" && lv != "H") fail(l.number, H("二维码纠错级别应为L、M、Q或H"));
                static_cast<QRCodeObject&>(*v).ErrorLevel = lv[0];
            } else {
                // kindName takes the opener keyword k, so the message names the object kind, while
                // key names the rejected property.
                fail(l.number, kindName(k) + H("中有未知的关键字") + named(key));
            }
        }
        // pictureB64 is filled only for picture objects, so this cast matches the object's type.
        if (!pictureB64.empty()) {
            QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(pictureB64));
            static_cast<PictureObject&>(*v).Picture = raw.toStdString();
        }
        // Each part that SplitExpressions marks as an expression, in every text line, is checked
        // against the engine limits and named by kind and object name. Plain text parts are
        // skipped.
        for (const auto& line : v->Memo)
            for (const auto& part : SplitExpressions(line))
                if (part.isExpression) checkBounds(opener, part.text, kindName(k) + H("「") + v->Name + H("」"));
        // A check box's first line is one expression as a whole, written without brackets.
        if (v->Kind == ObjectKind::CheckBox && !v->Memo.empty() && !v->Memo[0].empty())
            checkBounds(opener, v->Memo[0], kindName(k) + H("「") + v->Name + H("」"));
        return v;
    }

    // Returns true when it consumed a memo-only key. Returning false lets readView try its
    // remaining branches, which for a memo end in the unknown-key failure.
    bool readMemoKey(MemoObject& m, const Line& l)
    {
        const std::string& key = l.tokens[0];
        if (key == "font") {
            // font needs at least a name, a size and a colour, followed by any number of style
            // words. The styles are reset first, so a later font line does not inherit bold from
            // an earlier one.
            if (l.tokens.size() < 4) fail(l.number, H("「font」应有字体名、字号和颜色"));
            m.Font.Name = text(l, 1);
            m.Font.Size = toSize(l, 2);
            // The size must lie between 1 and 500 inclusive.
            if (m.Font.Size < 1 || m.Font.Size > 500) fail(l.number, H("字号超出范围"));
            m.Font.Color = toColor(l, 3);
            m.Font.Bold = m.Font.Italic = m.Font.Underline = false;
            for (size_t i = 4; i < l.tokens.size(); ++i) {
                if (l.tokens[i] == "bold")
                    m.Font.Bold = true;
                else if (l.tokens[i] == "italic")
                    m.Font.Italic = true;
                else if (l.tokens[i] == "underline")
                    m.Font.Underline = true;
                else
                    fail(l.number, H("未知的字体样式") + named(l.tokens[i]));
            }
            return true;
        }
        if (key == "align") {
            // Both alignments go on one line, horizontal first, as in align center bottom.
            need(l, 2);
            const std::string& h = l.tokens[1];
            const std::string& v = l.tokens[2];
            if (h == "left")
                m.HAlign = HorizontalAlign::Left;
            else if (h == "center")
                m.HAlign = HorizontalAlign::Center;
            else if (h == "right")
                m.HAlign = HorizontalAlign::Right;
            else
                fail(l.number, H("未知的对齐方式") + named(h));
            if (v == "top")
                m.VAlign = VerticalAlign::Top;
            else if (v == "center")
                m.VAlign = VerticalAlign::Center;
            else if (v == "bottom")
                m.VAlign = VerticalAlign::Bottom;
            else
                fail(l.number, H("未知的对齐方式") + named(v));
            return true;
        }
        if (key == "wrap") {
            need(l, 1);
            m.WordWrap = toBool(l, 1);
            return true;
        }
        if (key == "stretch") {
            need(l, 1);
            m.Stretched = toBool(l, 1);
            return true;
        }
        return false;
    }

    // All non-blank lines in file order, each keeping its original line number.
    std::vector<Line> lines_;
    // Index of the next line to read, advanced through nextLine by every block reader.
    size_t idx_ = 0;
};

} // namespace

std::string WriteTemplateText(const ReportTemplate& tpl)
{
    // Pages, bands and objects are written in model order, each block followed by end. The title
    // line is omitted when the title is empty, while paper, orientation and margins are always
    // written.
    std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    if (!tpl.Title.empty()) out += "title " + quote(tpl.Title) + "\n";
    for (const auto& p : tpl.Pages) {
        out += "page " + quote(p.Name) + "\n";
        out += "  paper " + num(p.PaperWidth) + " " + num(p.PaperHeight) + "\n";
        out += std::string("  orientation ") + (p.Orientation == PageOrientation::Portrait ? "portrait" : "landscape") +
               "\n";
        out += "  margins " + num(p.MarginLeft) + " " + num(p.MarginTop) + " " + num(p.MarginRight) + " " +
               num(p.MarginBottom) + "\n";
        for (const auto& b : p.Bands) {
            // top and height are always written. dataset, group and newpage are written only when
            // set.
            out += "  band " + std::string(kBandNames.at(b.Type)) + " " + quote(b.Name) + "\n";
            out += "    top " + num(b.Top) + "\n";
            out += "    height " + num(b.Height) + "\n";
            if (!b.DataSet.empty()) out += "    dataset " + quote(b.DataSet) + "\n";
            if (!b.GroupCondition.empty()) out += "    group " + quote(b.GroupCondition) + "\n";
            if (b.NewPageAfter) out += "    newpage 1\n";
            for (const auto& v : b.Objects) writeView(out, *v);
            out += "  end\n";
        }
        out += "end\n";
    }
    return out;
}

ReportTemplate ReadTemplateText(const std::string& utf8)
{
    std::string text = utf8;
    // Drops a leading UTF-8 byte order mark, so the first token is the magic word.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (text.find('\0') != std::string::npos) fail(1, H("文本文件中有二进制数据"));
    if (!platform::isValidUtf8(text)) fail(1, H("文件不是UTF-8文本"));
    Reader r(text);
    return r.read();
}

} // namespace poshost::report
