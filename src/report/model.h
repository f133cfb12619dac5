#pragma once
// The template model: pages, bands and objects, as the designer edits them and the preparation reads
// them. Measures are millimetres; texts are host code page bytes. Nothing here draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace poshost::report {

struct RgbaColor {
    uint8_t r = 0, g = 0, b = 0, a = 255; // a == 0: transparent (no fill)
    static RgbaColor transparent() { return {0, 0, 0, 0}; }
    bool isTransparent() const { return a == 0; }
    bool operator==(const RgbaColor&) const = default;
};

struct TextFont {
    std::string Name = "Sans Serif";
    double Size = 9; // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    RgbaColor Color;
    bool operator==(const TextFont&) const = default;
};

// Frame lines of an object.
enum FrameLineFlags : uint8_t { rmftNone = 0, rmftLeft = 1, rmftTop = 2, rmftRight = 4, rmftBottom = 8, rmftAll = 15 };

enum class HorizontalAlign : uint8_t { Left, Center, Right };
enum class VerticalAlign : uint8_t { Top, Center, Bottom };

// Where a picture object takes its picture from; stored as one byte.
enum class PictureSourceKind : uint8_t { rmpsPicture = 0, rmpsFileName = 1, rmpsHttp = 2 };

enum class ObjectKind { Memo, Picture, Line, BarCode, QRCode, CheckBox };

class ReportObject {
public:
    explicit ReportObject(ObjectKind kind) : Kind(kind) {}
    virtual ~ReportObject() = default;
    virtual std::unique_ptr<ReportObject> Clone() const = 0;

    const ObjectKind Kind;
    std::string Name;
    double Left = 0, Top = 0, Width = 20, Height = 5; // relative to the band's top-left corner
    bool Visible = true;
    // Text lines; "[...]" parts are expressions expanded when the object is placed.
    std::vector<std::string> Memo;
    uint8_t FrameLines = rmftNone;
    double FrameWidth = 0.2; // mm
    RgbaColor FrameColor;
    RgbaColor FillColor = RgbaColor::transparent();
};

class MemoObject : public ReportObject {
public:
    MemoObject() : ReportObject(ObjectKind::Memo) {}
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<MemoObject>(*this); }
    TextFont Font;
    HorizontalAlign HAlign = HorizontalAlign::Left;
    VerticalAlign VAlign = VerticalAlign::Top;
    bool WordWrap = true;
    // Grows (and grows its band) to hold all of its text.
    bool Stretched = false;
};

class PictureObject : public ReportObject {
public:
    PictureObject() : ReportObject(ObjectKind::Picture) {}
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<PictureObject>(*this); }
    PictureSourceKind PictureSource = PictureSourceKind::rmpsPicture;
    // The stored picture: the bytes of a JPEG, BMP or PNG file (empty: no picture).
    std::string Picture;
    // Scale keeping the aspect ratio (centred) rather than filling the frame.
    bool KeepAspect = true;
};

// A line from the top-left to the bottom-right corner of its rectangle (width or height 0 for
// horizontal or vertical lines).
class LineObject : public ReportObject {
public:
    LineObject() : ReportObject(ObjectKind::Line) { Height = 0; }
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<LineObject>(*this); }
    double LineWidth = 0.2; // mm
    RgbaColor LineColor;
};

// A one-dimensional barcode of the first memo line's expanded text.
class BarCodeObject : public ReportObject {
public:
    BarCodeObject() : ReportObject(ObjectKind::BarCode) {}
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<BarCodeObject>(*this); }
    // "Code128", "Code39", "EAN13", "EAN8", "UPCA", "ITF14", "Code93", "Codabar".
    std::string BarType = "Code128";
    bool ShowText = true;
};

// A QR code of the expanded memo text (lines joined by CR LF).
class QRCodeObject : public ReportObject {
public:
    QRCodeObject() : ReportObject(ObjectKind::QRCode)
    {
        Width = 20;
        Height = 20;
    }
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<QRCodeObject>(*this); }
    char ErrorLevel = 'M'; // L, M, Q or H
};

// A box that shows a mark when the first memo line's expression is true.
class CheckBoxObject : public ReportObject {
public:
    CheckBoxObject() : ReportObject(ObjectKind::CheckBox)
    {
        Width = 4;
        Height = 4;
        FrameLines = rmftAll;
    }
    std::unique_ptr<ReportObject> Clone() const override { return std::make_unique<CheckBoxObject>(*this); }
};

enum class BandType {
    ReportTitle,
    PageHeader,
    MasterHeader,
    GroupHeader,
    MasterData,
    DetailHeader,
    DetailData,
    DetailFooter,
    GroupFooter,
    MasterFooter,
    ReportSummary,
    PageFooter,
};

class Band {
public:
    Band() = default;
    Band(const Band& other);
    Band& operator=(const Band& other);
    Band(Band&&) = default;
    Band& operator=(Band&&) = default;

    BandType Type = BandType::MasterData;
    std::string Name;
    double Top = 0; // position in the designer's page view; preparation uses the band order
    double Height = 10;
    // Data bands: alias of the dataset walked. Group headers: the group condition expression.
    std::string DataSet;
    std::string GroupCondition;
    // Start a new page after this band.
    bool NewPageAfter = false;
    std::vector<std::unique_ptr<ReportObject>> Objects;
};

enum class PageOrientation { Portrait, Landscape };

class Page {
public:
    std::string Name;
    double PaperWidth = 210;  // mm, as given (portrait)
    double PaperHeight = 297; // 0: continuous paper, one page as tall as its content
    PageOrientation Orientation = PageOrientation::Portrait;
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    // Bands in their order on the page.
    std::vector<Band> Bands;

    // Page size after orientation (height 0 stays 0).
    double Width() const;
    double Height() const;
    bool IsContinuous() const { return PaperHeight <= 0; }
};

// A template: the pages, and the file-level settings.
struct ReportTemplate {
    std::vector<Page> Pages;
    // Free text saved with the template (shown by the designer).
    std::string Title;
};

} // namespace poshost::report
