#pragma once
// The template model: pages, bands and objects, as the designer edits them and the preparation reads
// them. Measures are millimetres; texts are host code page bytes. Nothing here draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace poshost::report {

struct TRMColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;  // a == 0: transparent (no fill)
    static TRMColor transparent() { return {0, 0, 0, 0}; }
    bool isTransparent() const { return a == 0; }
    bool operator==(const TRMColor&) const = default;
};

struct TRMFont {
    std::string Name = "Sans Serif";
    double Size = 9;  // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    TRMColor Color;
    bool operator==(const TRMFont&) const = default;
};

// Frame lines of an object.
enum TRMFrameLines : uint8_t { rmftNone = 0, rmftLeft = 1, rmftTop = 2, rmftRight = 4, rmftBottom = 8, rmftAll = 15 };

enum class TRMHAlign : uint8_t { Left, Center, Right };
enum class TRMVAlign : uint8_t { Top, Center, Bottom };

// Where a picture object takes its picture from; stored as one byte.
enum class TRMPictureSource : uint8_t { rmpsPicture = 0, rmpsFileName = 1, rmpsHttp = 2 };

enum class TRMViewKind { Memo, Picture, Line, BarCode, QRCode, CheckBox };

class TRMView {
public:
    explicit TRMView(TRMViewKind kind) : Kind(kind) {}
    virtual ~TRMView() = default;
    virtual std::unique_ptr<TRMView> Clone() const = 0;

    const TRMViewKind Kind;
    std::string Name;
    double Left = 0, Top = 0, Width = 20, Height = 5;  // relative to the band's top-left corner
    bool Visible = true;
    // Text lines; "[...]" parts are expressions expanded when the object is placed.
    std::vector<std::string> Memo;
    uint8_t FrameLines = rmftNone;
    double FrameWidth = 0.2;  // mm
    TRMColor FrameColor;
    TRMColor FillColor = TRMColor::transparent();
};

class TRMMemoView : public TRMView {
public:
    TRMMemoView() : TRMView(TRMViewKind::Memo) {}
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMMemoView>(*this); }
    TRMFont Font;
    TRMHAlign HAlign = TRMHAlign::Left;
    TRMVAlign VAlign = TRMVAlign::Top;
    bool WordWrap = true;
    // Grows (and grows its band) to hold all of its text.
    bool Stretched = false;
};

class TRMPictureView : public TRMView {
public:
    TRMPictureView() : TRMView(TRMViewKind::Picture) {}
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMPictureView>(*this); }
    TRMPictureSource PictureSource = TRMPictureSource::rmpsPicture;
    // The stored picture: the bytes of a JPEG, BMP or PNG file (empty: no picture).
    std::string Picture;
    // Scale keeping the aspect ratio (centred) rather than filling the frame.
    bool KeepAspect = true;
};

// A line from the top-left to the bottom-right corner of its rectangle (width or height 0 for
// horizontal or vertical lines).
class TRMLineView : public TRMView {
public:
    TRMLineView() : TRMView(TRMViewKind::Line) { Height = 0; }
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMLineView>(*this); }
    double LineWidth = 0.2;  // mm
    TRMColor LineColor;
};

// A one-dimensional barcode of the first memo line's expanded text.
class TRMBarCodeView : public TRMView {
public:
    TRMBarCodeView() : TRMView(TRMViewKind::BarCode) {}
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMBarCodeView>(*this); }
    // "Code128", "Code39", "EAN13", "EAN8", "UPCA", "ITF14", "Code93", "Codabar".
    std::string BarType = "Code128";
    bool ShowText = true;
};

// A QR code of the expanded memo text (lines joined by CR LF).
class TRMQRCodeView : public TRMView {
public:
    TRMQRCodeView() : TRMView(TRMViewKind::QRCode) { Width = 20; Height = 20; }
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMQRCodeView>(*this); }
    char ErrorLevel = 'M';  // L, M, Q or H
};

// A box that shows a mark when the first memo line's expression is true.
class TRMCheckBoxView : public TRMView {
public:
    TRMCheckBoxView() : TRMView(TRMViewKind::CheckBox) { Width = 4; Height = 4; FrameLines = rmftAll; }
    std::unique_ptr<TRMView> Clone() const override { return std::make_unique<TRMCheckBoxView>(*this); }
};

enum class TRMBandType {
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

class TRMBand {
public:
    TRMBand() = default;
    TRMBand(const TRMBand& other);
    TRMBand& operator=(const TRMBand& other);
    TRMBand(TRMBand&&) = default;
    TRMBand& operator=(TRMBand&&) = default;

    TRMBandType Type = TRMBandType::MasterData;
    std::string Name;
    double Top = 0;     // position in the designer's page view; preparation uses the band order
    double Height = 10;
    // Data bands: alias of the dataset walked. Group headers: the group condition expression.
    std::string DataSet;
    std::string GroupCondition;
    // Start a new page after this band.
    bool NewPageAfter = false;
    std::vector<std::unique_ptr<TRMView>> Objects;
};

enum class TRMOrientation { Portrait, Landscape };

class TRMPage {
public:
    std::string Name;
    double PaperWidth = 210;   // mm, as given (portrait)
    double PaperHeight = 297;  // 0: continuous paper, one page as tall as its content
    TRMOrientation Orientation = TRMOrientation::Portrait;
    double MarginLeft = 10, MarginTop = 10, MarginRight = 10, MarginBottom = 10;
    // Bands in their order on the page.
    std::vector<TRMBand> Bands;

    // Page size after orientation (height 0 stays 0).
    double Width() const;
    double Height() const;
    bool IsContinuous() const { return PaperHeight <= 0; }
};

// A template: the pages, and the file-level settings.
struct TRMTemplate {
    std::vector<TRMPage> Pages;
    // Free text saved with the template (shown by the designer).
    std::string Title;
};

} // namespace poshost::report
