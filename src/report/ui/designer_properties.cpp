/*
 * Builds the object inspector's rows for the selected object, band or page, and writes edited
 * texts back into them. Each kind of target has a table of Def entries. Each entry pairs a name
 * and caption with a getter that formats a field as text and a setter that parses text into it.
 * listDesignerProperties turns a table into DesignerProperty rows. setDesignerProperty finds the
 * matching entry and tries the setter on a copy, checking name uniqueness for "Name". It then runs
 * the setter again on the live item inside doc.Change, so a rejected value records no undo step.
 * Lengths are stored in millimetres and converted to and from the designer's units at the edges.
 */
#include "report/ui/designer_properties.h"

#include "platform/codepage.h"
#include "report/report.h"
#include "report/text_util.h"

#include <QColor>

#include <cmath>
#include <functional>

namespace poshost::report {

// Pixels assume 96 per inch, so 25.4 mm gives 96 and inches divide by 25.4. Any other units value
// returns mm unchanged.
double mmToUnits(double mm, int units)
{
    switch (units) {
    case rmuPixels: return mm * 96.0 / 25.4;
    case rmuInches: return mm / 25.4;
    default: return mm;
    }
}

// Inverse of mmToUnits with the same 96-per-inch rule: 96 pixels give 25.4 mm and 2 inches give
// 50.8 mm. Any other units value passes through unchanged.
double unitsToMm(double value, int units)
{
    switch (units) {
    case rmuPixels: return value * 25.4 / 96.0;
    case rmuInches: return value * 25.4;
    default: return value;
    }
}

namespace {

template <typename T>
struct Def {
    const char* name;
    const char* caption; // UTF-8
    std::function<QString(const T&)> get;
    std::function<bool(T&, const QString&)> set; // null: read-only
    // When not empty, the inspector offers these texts as a drop-down list.
    QStringList choices = {};
};

// Rounds to three decimals, then prints up to 10 significant digits. So 12.34567 shows as "12.346"
// and 10.0 as "10", and converted lengths do not show floating-point noise.
QString num(double d) { return QString::number(std::round(d * 1000) / 1000, 'g', 10); }

// Surrounding whitespace is allowed. Non-numbers, infinities, NaN, values below min and values
// above 1e6 are rejected, and out is left untouched in each of those cases. With min 0, "-1" fails
// and " 3.5 " yields 3.5.
bool parseNum(const QString& s, double& out, double min = -1e9)
{
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || d < min || d > 1e6) return false;
    out = d;
    return true;
}

// The values of a list property: shown in Chinese, read in Chinese or by their English names (the names
// other designers and older settings use).
struct Choices {
    // Captions shown in the inspector. The index of a caption is the enum value the callers store,
    // so the order must match that enum.
    QStringList shown;
    // Alternative names at the same indexes as shown; both lists must have the same length and
    // order.
    QStringList names;
    // An index outside the list yields an empty string through QStringList::value rather than
    // failing.
    QString operator[](int i) const { return shown.value(i); }
    // A shown caption is matched first, then a name. An unknown text gives -1, which each caller
    // in this file turns into a rejected edit.
    int indexOf(const QString& s) const
    {
        const int i = int(shown.indexOf(s));
        return i >= 0 ? i : int(names.indexOf(s));
    }
};

// Index 0 is the true caption and index 1 the false one. The list also serves as the drop-down
// choices of the boolean rows.
const QStringList kBool = {QStringLiteral("是"), QStringLiteral("否")};
QString boolText(bool b) { return b ? kBool[0] : kBool[1]; }
// Accepts the two captions exactly, True/False in any letter case, and 1/0. Anything else,
// including text with surrounding spaces, returns false and leaves out unchanged.
bool parseBool(const QString& s, bool& out)
{
    if (s == kBool[0] || s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1"))
        out = true;
    else if (s == kBool[1] || s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0"))
        out = false;
    else
        return false;
    return true;
}

// A transparent colour.
const QString kNoColor = QStringLiteral("无");

// A transparent colour shows as kNoColor. Any other colour shows as upper-case #RRGGBB, and its
// alpha is not shown.
QString colorText(const RgbaColor& c)
{
    if (c.isTransparent()) return kNoColor;
    return QColor(c.r, c.g, c.b).name().toUpper();
}
// Only when allowNone is set are the kNoColor caption and "none" (any letter case) accepted as
// transparent. Other text goes to QColor::fromString, so "red" and "#ff0000" both parse. The
// stored colour always has alpha 255.
bool parseColor(const QString& s, RgbaColor& out, bool allowNone)
{
    if (allowNone &&
        (s.trimmed() == kNoColor || s.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)) {
        out = RgbaColor::transparent();
        return true;
    }
    QColor c = QColor::fromString(s.trimmed());
    if (!c.isValid()) return false;
    out = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 255};
    return true;
}

// Searches every page, band and object of the template case-insensitively with SameTextAscii,
// skipping the item whose address equals self. That way an item keeping its own name is not a
// clash. self must point into the live template, because a copy's address never matches.
bool nameInUse(DesignerDocument& doc, const std::string& name, const void* self)
{
    for (const auto& p : doc.Template().Pages) {
        if (&p != self && SameTextAscii(p.Name, name)) return true;
        for (const auto& b : p.Bands) {
            if (&b != self && SameTextAscii(b.Name, name)) return true;
            for (const auto& v : b.Objects)
                if (v.get() != self && SameTextAscii(v->Name, name)) return true;
        }
    }
    return false;
}

// For a field stored in millimetres and shown in the designer's units. With pixel units, entering
// 96 stores 25.4 mm, and negative input is rejected.
template <typename T>
Def<T> unitDef(const char* name, const char* caption, double T::*field, int units)
{
    return {name, caption, [field, units](const T& t) { return num(mmToUnits(t.*field, units)); },
            [field, units](T& t, const QString& s) {
                double d;
                if (!parseNum(s, d, 0)) return false;
                t.*field = unitsToMm(d, units);
                return true;
            }};
}

// For a field shown and stored in millimetres without conversion. Negative input is rejected.
template <typename T>
Def<T> mmDef(const char* name, const char* caption, double T::*field)
{
    return {name, caption, [field](const T& t) { return num(t.*field); },
            [field](T& t, const QString& s) {
                double d;
                if (!parseNum(s, d, 0)) return false;
                t.*field = d;
                return true;
            }};
}

// Offers kBool as the choices. On unrecognised text, parseBool leaves the field unchanged and the
// setter returns false.
template <typename T>
Def<T> boolDef(const char* name, const char* caption, bool T::*field)
{
    return {name, caption, [field](const T& t) { return boolText(t.*field); },
            [field](T& t, const QString& s) { return parseBool(s, t.*field); }, kBool};
}

// Converts between the host string encoding and QString with the platform helpers. The setter
// accepts any text, even empty; an empty Name is only refused later, in apply and
// setDesignerProperty.
template <typename T>
Def<T> textDef(const char* name, const char* caption, std::string T::*field)
{
    return {name, caption, [field](const T& t) { return platform::fromHost(t.*field); },
            [field](T& t, const QString& s) {
                t.*field = platform::toHost(s);
                return true;
            }};
}

// Rows common to all objects come first, then the rows for v.Kind. The table depends on v only
// through Kind, so building it for a clone of v gives the same rows.
std::vector<Def<ReportObject>> viewDefs(const ReportObject& v, int units)
{
    std::vector<Def<ReportObject>> d = {
        textDef<ReportObject>("Name", "名称", &ReportObject::Name),
        unitDef<ReportObject>("Left", "左", &ReportObject::Left, units),
        unitDef<ReportObject>("Top", "顶", &ReportObject::Top, units),
        unitDef<ReportObject>("Width", "宽度", &ReportObject::Width, units),
        unitDef<ReportObject>("Height", "高度", &ReportObject::Height, units),
        boolDef<ReportObject>("Visible", "可见", &ReportObject::Visible),
        {"Memo", "内容",
         [](const ReportObject& t) {
             // The setter of this row is nullptr, so it is read-only. The lines are joined with "
             // / " for display only.
             QStringList lines;
             for (const auto& l : t.Memo) lines << platform::fromHost(l);
             return lines.join(QStringLiteral(" / "));
         },
         nullptr},
        {"FrameLines", "边框", [](const ReportObject& t) { return QString::number(t.FrameLines); },
         [](ReportObject& t, const QString& s) {
             // Only whole numbers 0 to 15 are accepted; "16", "-1" and "x" are rejected.
             bool ok = false;
             const int n = s.trimmed().toInt(&ok);
             if (!ok || n < 0 || n > 15) return false;
             t.FrameLines = uint8_t(n);
             return true;
         }},
        mmDef<ReportObject>("FrameWidth", "边框宽度", &ReportObject::FrameWidth),
        {"FrameColor", "边框颜色", [](const ReportObject& t) { return colorText(t.FrameColor); },
         [](ReportObject& t, const QString& s) { return parseColor(s, t.FrameColor, false); }},
        {"FillColor", "填充颜色", [](const ReportObject& t) { return colorText(t.FillColor); },
         [](ReportObject& t, const QString& s) { return parseColor(s, t.FillColor, true); }},
    };
    // Adapts a setter written for a derived type V to the ReportObject& signature by static_cast.
    // The null sample only supplies V. The cast is sound only because these rows are added for
    // objects of the matching Kind, so a row must never be applied to an object of another kind.
    auto as = [](auto* sample, auto f) {
        using V = std::remove_pointer_t<decltype(sample)>;
        return [f](ReportObject& t, const QString& s) { return f(static_cast<V&>(t), s); };
    };
    // The same adaptation for getters, casting to const V&.
    auto get = [](auto* sample, auto f) {
        using V = std::remove_pointer_t<decltype(sample)>;
        return [f](const ReportObject& t) { return f(static_cast<const V&>(t)); };
    };
    // Adds the rows of the object's own kind. A CheckBox gets only the common rows.
    switch (v.Kind) {
    case ObjectKind::Memo: {
        MemoObject* m = nullptr;
        // The getter indexes this table by int(t.HAlign) and the setter casts the index back, so
        // the order must follow HorizontalAlign's values.
        const Choices hal = {{QStringLiteral("左对齐"), QStringLiteral("居中"), QStringLiteral("右对齐")},
                             {QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")}};
        const Choices val = {{QStringLiteral("顶端"), QStringLiteral("居中"), QStringLiteral("底端")},
                             {QStringLiteral("Top"), QStringLiteral("Center"), QStringLiteral("Bottom")}};
        d.push_back({"FontName", "字体", get(m, [](const MemoObject& t) { return platform::fromHost(t.Font.Name); }),
                     as(m, [](MemoObject& t, const QString& s) {
                         // A blank font name is rejected. Otherwise the name is stored trimmed.
                         if (s.trimmed().isEmpty()) return false;
                         t.Font.Name = platform::toHost(s.trimmed());
                         return true;
                     })});
        d.push_back({"FontSize", "字号", get(m, [](const MemoObject& t) { return num(t.Font.Size); }),
                     as(m, [](MemoObject& t, const QString& s) {
                         double x;
                         // Font sizes from 1 to 500 are accepted; "0.5" and "600" are rejected.
                         if (!parseNum(s, x, 1) || x > 500) return false;
                         t.Font.Size = x;
                         return true;
                     })});
        d.push_back({"FontBold", "粗体", get(m, [](const MemoObject& t) { return boolText(t.Font.Bold); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseBool(s, t.Font.Bold); }), kBool});
        d.push_back({"FontItalic", "斜体", get(m, [](const MemoObject& t) { return boolText(t.Font.Italic); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseBool(s, t.Font.Italic); }), kBool});
        d.push_back({"FontUnderline", "下划线", get(m, [](const MemoObject& t) { return boolText(t.Font.Underline); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseBool(s, t.Font.Underline); }), kBool});
        d.push_back({"FontColor", "字体颜色", get(m, [](const MemoObject& t) { return colorText(t.Font.Color); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseColor(s, t.Font.Color, false); })});
        d.push_back({"HAlign", "水平对齐", get(m, [hal](const MemoObject& t) { return hal[int(t.HAlign)]; }),
                     as(m,
                        [hal](MemoObject& t, const QString& s) {
                            const int i = int(hal.indexOf(s));
                            if (i < 0) return false;
                            t.HAlign = HorizontalAlign(i);
                            return true;
                        }),
                     hal.shown});
        d.push_back({"VAlign", "垂直对齐", get(m, [val](const MemoObject& t) { return val[int(t.VAlign)]; }),
                     as(m,
                        [val](MemoObject& t, const QString& s) {
                            const int i = int(val.indexOf(s));
                            if (i < 0) return false;
                            t.VAlign = VerticalAlign(i);
                            return true;
                        }),
                     val.shown});
        d.push_back({"WordWrap", "自动换行", get(m, [](const MemoObject& t) { return boolText(t.WordWrap); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseBool(s, t.WordWrap); }), kBool});
        d.push_back({"Stretched", "自动伸展", get(m, [](const MemoObject& t) { return boolText(t.Stretched); }),
                     as(m, [](MemoObject& t, const QString& s) { return parseBool(s, t.Stretched); }), kBool});
        break;
    }
    case ObjectKind::Picture: {
        PictureObject* p = nullptr;
        // Ordered by PictureSourceKind value, so "图片文件" or the name rmpsFileName both store index
        // 1.
        const Choices src = {
            {QStringLiteral("内嵌图片"), QStringLiteral("图片文件"), QStringLiteral("网络图片")},
            {QStringLiteral("rmpsPicture"), QStringLiteral("rmpsFileName"), QStringLiteral("rmpsHttp")}};
        d.push_back({"PictureSource", "图片来源",
                     get(p, [src](const PictureObject& t) { return src[int(t.PictureSource)]; }),
                     as(p,
                        [src](PictureObject& t, const QString& s) {
                            const int i = int(src.indexOf(s));
                            if (i < 0) return false;
                            t.PictureSource = PictureSourceKind(i);
                            return true;
                        }),
                     src.shown});
        d.push_back({"KeepAspect", "保持比例", get(p, [](const PictureObject& t) { return boolText(t.KeepAspect); }),
                     as(p, [](PictureObject& t, const QString& s) { return parseBool(s, t.KeepAspect); }), kBool});
        break;
    }
    case ObjectKind::Line: {
        LineObject* l = nullptr;
        d.push_back({"LineWidth", "线宽", get(l, [](const LineObject& t) { return num(t.LineWidth); }),
                     as(l, [](LineObject& t, const QString& s) {
                         double x;
                         if (!parseNum(s, x, 0)) return false;
                         t.LineWidth = x;
                         return true;
                     })});
        d.push_back({"LineColor", "线条颜色", get(l, [](const LineObject& t) { return colorText(t.LineColor); }),
                     as(l, [](LineObject& t, const QString& s) { return parseColor(s, t.LineColor, false); })});
        break;
    }
    case ObjectKind::BarCode: {
        BarCodeObject* b = nullptr;
        // The setter accepts only these exact, case-sensitive spellings. The getter shows whatever
        // BarType already holds, even a value not in this list.
        const QStringList types = {QStringLiteral("Code128"), QStringLiteral("Code39"), QStringLiteral("EAN13"),
                                   QStringLiteral("EAN8"),    QStringLiteral("UPCA"),   QStringLiteral("ITF14"),
                                   QStringLiteral("Code93"),  QStringLiteral("Codabar")};
        d.push_back({"BarType", "条码类型",
                     get(b, [](const BarCodeObject& t) { return QString::fromStdString(t.BarType); }),
                     as(b,
                        [types](BarCodeObject& t, const QString& s) {
                            if (!types.contains(s)) return false;
                            t.BarType = s.toStdString();
                            return true;
                        }),
                     types});
        d.push_back({"ShowText", "显示文字", get(b, [](const BarCodeObject& t) { return boolText(t.ShowText); }),
                     as(b, [](BarCodeObject& t, const QString& s) { return parseBool(s, t.ShowText); }), kBool});
        break;
    }
    case ObjectKind::QRCode: {
        QRCodeObject* q = nullptr;
        // The setter stores the first character of the chosen level as Latin-1. The getter
        // rebuilds a one-character string from it.
        const QStringList levels = {QStringLiteral("L"), QStringLiteral("M"), QStringLiteral("Q"), QStringLiteral("H")};
        d.push_back({"ErrorLevel", "纠错级别",
                     get(q, [](const QRCodeObject& t) { return QString(QLatin1Char(t.ErrorLevel)); }),
                     as(q,
                        [levels](QRCodeObject& t, const QString& s) {
                            if (!levels.contains(s)) return false;
                            t.ErrorLevel = s.at(0).toLatin1();
                            return true;
                        }),
                     levels});
        break;
    }
    case ObjectKind::CheckBox: break;
    }
    return d;
}

// When ShowDropDownField is on, the DataSet row offers an empty entry and then the alias of each
// visible dataset. Otherwise it has no choices. Its setter accepts any text either way, and the
// Type row is read-only.
std::vector<Def<Band>> bandDefs(DesignerDocument& doc, int units)
{
    QStringList datasets;
    if (doc.Options().ShowDropDownField) {
        datasets << QString();
        for (auto* ds : doc.report().Datasets())
            if (ds->Visible) datasets << platform::fromHost(ds->AliasName);
    }
    return {
        textDef<Band>("Name", "名称", &Band::Name),
        {"Type", "类型", [](const Band& b) { return bandTypeCaption(b.Type); }, nullptr},
        unitDef<Band>("Height", "高度", &Band::Height, units),
        Def<Band>{"DataSet", "数据集", [](const Band& b) { return platform::fromHost(b.DataSet); },
                  [](Band& b, const QString& s) {
                      b.DataSet = platform::toHost(s);
                      return true;
                  },
                  datasets},
        textDef<Band>("GroupCondition", "分组条件", &Band::GroupCondition),
        boolDef<Band>("NewPageAfter", "打印后换页", &Band::NewPageAfter),
    };
}

// Paper size and margins stay in millimetres whatever the designer's units, as their captions
// state; no units argument is taken.
std::vector<Def<Page>> pageDefs()
{
    const Choices orient = {{QStringLiteral("纵向"), QStringLiteral("横向")},
                            {QStringLiteral("Portrait"), QStringLiteral("Landscape")}};
    return {
        textDef<Page>("Name", "名称", &Page::Name),
        mmDef<Page>("PaperWidth", "纸张宽度(mm)", &Page::PaperWidth),
        mmDef<Page>("PaperHeight", "纸张高度(mm)", &Page::PaperHeight),
        {"Orientation", "方向", [orient](const Page& p) { return orient[int(p.Orientation)]; },
         [orient](Page& p, const QString& s) {
             const int i = int(orient.indexOf(s));
             if (i < 0) return false;
             p.Orientation = PageOrientation(i);
             return true;
         },
         orient.shown},
        mmDef<Page>("MarginLeft", "左页边距(mm)", &Page::MarginLeft),
        mmDef<Page>("MarginTop", "上页边距(mm)", &Page::MarginTop),
        mmDef<Page>("MarginRight", "右页边距(mm)", &Page::MarginRight),
        mmDef<Page>("MarginBottom", "下页边距(mm)", &Page::MarginBottom),
    };
}

// ReadOnly is set exactly when a row has no setter. Captions are decoded from their UTF-8
// literals.
template <typename T>
std::vector<DesignerProperty> list(const std::vector<Def<T>>& defs, const T& target)
{
    std::vector<DesignerProperty> out;
    for (const auto& d : defs) out.push_back({d.name, QString::fromUtf8(d.caption), d.get(target), d.choices, !d.set});
    return out;
}

// Tries the change on a copy first, so a value that does not fit leaves no undo step behind.
template <typename T, typename Locate>
bool apply(DesignerDocument& doc, const std::vector<Def<T>>& defs, const T& current, Locate locate,
           const std::string& name, const QString& value)
{
    // Rows are matched by exact, case-sensitive name. An unknown name falls through to the final
    // false.
    for (const auto& d : defs) {
        if (name != d.name) continue;
        if (!d.set) return false;
        // probe is a copy of current, so a failed parse or a rejected name leaves the document
        // untouched.
        T probe(current);
        if (!d.set(probe, value)) return false;
        // A name must also be non-empty and free among all pages, bands and objects. current is
        // the live item, so its own name is skipped.
        if (name == "Name") {
            const std::string host = platform::toHost(value);
            if (host.empty() || nameInUse(doc, host, &current)) return false;
        }
        // If the formatted text does not change, this counts as success without an undo step. For
        // example, typing 10.0004 into a millimetre field that shows "10" formats back to "10".
        if (d.get(probe) == d.get(current)) return true;
        // The setter runs a second time, on the item returned by locate, inside doc.Change, which
        // records the single undo step.
        doc.Change([&](ReportTemplate&) { d.set(locate(), value); });
        return true;
    }
    return false;
}

} // namespace

// Tries the selected object first, then the selected band, then the current page. With none of
// them there are no rows.
std::vector<DesignerProperty> listDesignerProperties(DesignerDocument& doc)
{
    const int units = doc.Options().Units;
    if (ReportObject* v = doc.SelectedObject()) return list(viewDefs(*v, units), *v);
    if (Band* b = doc.BandAt(doc.SelectedBand())) return list(bandDefs(doc, units), *b);
    if (Page* p = doc.CurrentPage()) return list(pageDefs(), *p);
    return {};
}

// Chooses its target in the same order as listDesignerProperties.
bool setDesignerProperty(DesignerDocument& doc, const std::string& name, const QString& value)
{
    const int units = doc.Options().Units;
    if (ReportObject* v = doc.SelectedObject()) {
        // Remembers the first selection entry that is not a band, so the object can be found again
        // through ObjectAt inside the change.
        SelectionItem item;
        for (const auto& it : doc.Selection())
            if (!it.IsBand()) {
                item = it;
                break;
            }
        // Views are polymorphic: probe on a clone.
        const auto defs = viewDefs(*v, units);
        for (const auto& d : defs) {
            if (name != d.name) continue;
            if (!d.set) return false;
            // The clone has the same kind as v, so the kind-specific casts in the rows also hold
            // for the probe.
            auto probe = v->Clone();
            if (!d.set(*probe, value)) return false;
            if (name == "Name") {
                const std::string host = platform::toHost(value);
                // v is the live object, so its current name does not count as in use.
                if (host.empty() || nameInUse(doc, host, v)) return false;
            }
            if (d.get(*probe) == d.get(*v)) return true;
            // Replays the setter on the object looked up from item within the undoable change.
            doc.Change([&](ReportTemplate&) { d.set(*doc.ObjectAt(item), value); });
            return true;
        }
        return false;
    }
    // The band index is captured so the locate lambda can look the band up again inside the
    // change.
    const int band = doc.SelectedBand();
    if (Band* b = doc.BandAt(band)) {
        return apply(
            doc, bandDefs(doc, units), *b, [&]() -> Band& { return *doc.BandAt(band); }, name, value);
    }
    if (Page* p = doc.CurrentPage())
        return apply(
            doc, pageDefs(), *p, [&]() -> Page& { return *doc.CurrentPage(); }, name, value);
    return false;
}

} // namespace poshost::report
