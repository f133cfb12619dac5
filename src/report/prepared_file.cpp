/*
 * Serialises prepared reports to bytes and back. WritePreparedReport writes a magic text, the
 * format version and the page count, then for each page its uncompressed size and its
 * zlib-compressed body, which writePage builds field by field. ReadPreparedReport checks the
 * header, inflates each page with inflatePage against its stated size and decodes it with
 * readPage. readPage reads the same fields in the same order and refuses values out of range.
 * Every decoding problem ends in a ReportError raised through damaged.
 */
#include "report/prepared_file.h"

#include "platform/codepage.h"
#include "report/report.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace poshost::report {

namespace {

// Written without its terminating NUL; the reader compares the same number of bytes.
const char kMagic[] = "poshost-prepared\n";
// A file whose version differs is refused by ReadPreparedReport rather than decoded.
const quint32 kVersion = 1;
// Upper bound on a page's stated uncompressed size, 256 << 20 = 268435456 bytes, checked before
// any inflating.
const quint32 kMaxPageBytes = 256u << 20;

QByteArray toBytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

void writeColor(QDataStream& ds, const RgbaColor& c) { ds << c.r << c.g << c.b << c.a; }
void readColor(QDataStream& ds, RgbaColor& c) { ds >> c.r >> c.g >> c.b >> c.a; }

QByteArray writePage(const PreparedPage& page)
{
    QByteArray raw;
    QDataStream ds(&raw, QIODevice::WriteOnly);
    // Pinned on both writer and reader so the encoding of doubles, booleans and byte arrays does
    // not follow the Qt default.
    ds.setVersion(QDataStream::Qt_6_0);
    // readPage reads these same fields in this exact order; adding or moving a field here needs
    // the same change there and a new kVersion.
    ds << page.width << page.height << static_cast<quint8>(page.orientation) << static_cast<quint32>(page.items.size());
    for (const auto& it : page.items) {
        ds << static_cast<quint8>(it.kind) << it.x << it.y << it.w << it.h << it.frameLines << it.frameWidth;
        writeColor(ds, it.frameColor);
        writeColor(ds, it.fillColor);
        ds << static_cast<quint32>(it.lines.size());
        for (const auto& l : it.lines) ds << toBytes(l);
        ds << toBytes(it.font.Name) << it.font.Size << it.font.Bold << it.font.Italic << it.font.Underline;
        writeColor(ds, it.font.Color);
        ds << static_cast<quint8>(it.hAlign) << static_cast<quint8>(it.vAlign);
        // An item without a picture writes an empty byte array; readPage loads a picture only when
        // the bytes are non-empty.
        QByteArray png;
        if (!it.picture.isNull()) {
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            it.picture.save(&buf, "PNG");
        }
        ds << png << it.keepAspect << it.lineWidth;
        writeColor(ds, it.lineColor);
        // The module grid goes out as raw bytes; readPage refuses it unless its length equals
        // moduleCols times moduleRows.
        ds << static_cast<qint32>(it.moduleCols) << static_cast<qint32>(it.moduleRows)
           << QByteArray(reinterpret_cast<const char*>(it.modules.data()), static_cast<qsizetype>(it.modules.size()))
           << it.checked;
    }
    return raw;
}

[[noreturn]] void damaged(const std::string& what) { throw ReportError("prepared report file is damaged: " + what); }

// Inflates one page. The output grows as the decompressor fills it, never beyond the size the file
// claims, so a short file cannot make the reader allocate what it merely claims. Empty when the data
// does not inflate to exactly `claimed` bytes.
std::optional<QByteArray> inflatePage(const QByteArray& comp, quint32 claimed)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    // Frees the zlib state on every return path, including the early ones below.
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    // zlib's input pointer is not const, but inflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(comp.constData()));
    zs.avail_in = static_cast<uInt>(comp.size());

    constexpr qsizetype kFirstStep = 64 * 1024;
    QByteArray raw;
    for (;;) {
        const qsizetype have = raw.size();
        // The buffer grows by its current size, at least 64 KiB, never past the claim. For claimed
        // = 200000 it grows by 65536, then 65536 more, then the remaining 68928; the next pass has
        // no room and inflates into the one spare byte.
        const qsizetype room = std::min<qsizetype>(qsizetype(claimed) - have, std::max(kFirstStep, have));
        char spare = 0; // with the claim reached, a byte more shows whether the page goes on
        if (room > 0) raw.resize(have + room);
        zs.next_out = reinterpret_cast<Bytef*>(room > 0 ? raw.data() + have : &spare);
        zs.avail_out = room > 0 ? static_cast<uInt>(room) : 1u;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (room > 0) {
            // Trims to what inflate actually produced, so the next pass appends right after it.
            raw.resize(have + room - qsizetype(zs.avail_out));
        } else if (zs.avail_out == 0) {
            return std::nullopt; // more than claimed
        }
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) return std::nullopt; // damaged data, or the data ends before the page does
    }
    // The stream may end early; a page shorter than its claim is refused as well as a longer one.
    if (raw.size() != qsizetype(claimed)) return std::nullopt;
    return raw;
}

PreparedPage readPage(const QByteArray& raw)
{
    PreparedPage page;
    QDataStream ds(raw);
    ds.setVersion(QDataStream::Qt_6_0);
    quint8 orientation = 0;
    quint32 count = 0;
    ds >> page.width >> page.height >> orientation >> count;
    // The count is checked before any item is read; a stream that runs out inside the loop is
    // caught by the per-item status checks.
    if (ds.status() != QDataStream::Ok || count > 10000000) damaged("page header");
    // Any non-zero byte reads as landscape.
    page.orientation = orientation ? PageOrientation::Landscape : PageOrientation::Portrait;
    for (quint32 i = 0; i < count; ++i) {
        PreparedItem it;
        quint8 kind = 0, h = 0, v = 0;
        ds >> kind >> it.x >> it.y >> it.w >> it.h >> it.frameLines >> it.frameWidth;
        // Check is the last enumerator, so this accepts exactly the five kinds.
        if (kind > static_cast<quint8>(PreparedItem::Kind::Check)) damaged("item kind");
        it.kind = static_cast<PreparedItem::Kind>(kind);
        readColor(ds, it.frameColor);
        readColor(ds, it.fillColor);
        quint32 lines = 0;
        ds >> lines;
        // Also caps the line loop; a line that cannot be read leaves the stream status bad, which
        // the check after the item's last field catches.
        if (ds.status() != QDataStream::Ok || lines > 1000000) damaged("item text");
        for (quint32 k = 0; k < lines; ++k) {
            QByteArray l;
            ds >> l;
            it.lines.push_back(l.toStdString());
        }
        QByteArray fontName;
        ds >> fontName >> it.font.Size >> it.font.Bold >> it.font.Italic >> it.font.Underline;
        it.font.Name = fontName.toStdString();
        readColor(ds, it.font.Color);
        ds >> h >> v;
        // Only 0 to 2 are ever cast into the alignment enums.
        if (h > 2 || v > 2) damaged("alignment");
        it.hAlign = static_cast<HorizontalAlign>(h);
        it.vAlign = static_cast<VerticalAlign>(v);
        QByteArray png, modules;
        ds >> png >> it.keepAspect >> it.lineWidth;
        readColor(ds, it.lineColor);
        qint32 cols = 0, rows = 0;
        ds >> cols >> rows >> modules >> it.checked;
        if (ds.status() != QDataStream::Ok) damaged("truncated item");
        // The product is taken in 64 bits so large counts cannot overflow int; a 21 x 21 grid
        // needs exactly 441 bytes.
        if (cols < 0 || rows < 0 || static_cast<qint64>(cols) * rows != modules.size()) damaged("symbol size");
        it.moduleCols = cols;
        it.moduleRows = rows;
        it.modules.assign(modules.begin(), modules.end());
        // A picture that fails to decode marks the file damaged rather than leaving the item
        // blank.
        if (!png.isEmpty() && !it.picture.loadFromData(png, "PNG")) damaged("picture");
        page.items.push_back(std::move(it));
    }
    // Bytes left after the last item mean the page does not match its layout.
    if (ds.status() != QDataStream::Ok || !ds.atEnd()) damaged("page data");
    return page;
}

} // namespace

std::string WritePreparedReport(const PreparedReport& report)
{
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    // Written raw, so no length prefix comes before the magic.
    ds.writeRawData(kMagic, sizeof kMagic - 1);
    ds << kVersion << static_cast<quint32>(report.pages.size());
    for (const auto& page : report.pages) {
        QByteArray raw = writePage(page);
        // compressBound gives the largest size compress2 can need, so the call cannot run out of
        // room; the buffer is trimmed to the real size after it.
        uLongf destLen = compressBound(static_cast<uLong>(raw.size()));
        QByteArray comp(static_cast<qsizetype>(destLen), Qt::Uninitialized);
        if (compress2(reinterpret_cast<Bytef*>(comp.data()), &destLen, reinterpret_cast<const Bytef*>(raw.constData()),
                      static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
            throw ReportError(H("报表页压缩失败"));
        comp.resize(static_cast<qsizetype>(destLen));
        // The uncompressed size goes before the compressed page so the reader can check it against
        // kMaxPageBytes and inflate to exactly that size.
        ds << static_cast<quint32>(raw.size()) << comp;
    }
    return out.toStdString();
}

PreparedReport ReadPreparedReport(const std::string& bytes)
{
    QByteArray in = toBytes(bytes);
    QDataStream ds(in);
    const int magicLen = sizeof kMagic - 1;
    // The magic is compared on the byte array directly, so the stream still has to skip it before
    // reading the header.
    if (in.size() < magicLen || in.left(magicLen) != QByteArray(kMagic, magicLen)) damaged("not a prepared report");
    ds.skipRawData(magicLen);
    quint32 version = 0, pages = 0;
    ds >> version >> pages;
    if (ds.status() != QDataStream::Ok) damaged("header");
    // A version mismatch gets its own message instead of the damaged-file one.
    if (version != kVersion)
        throw ReportError("prepared report version " + std::to_string(version) + " is not supported");
    PreparedReport report;
    for (quint32 p = 0; p < pages; ++p) {
        quint32 rawSize = 0;
        QByteArray comp;
        ds >> rawSize >> comp;
        if (ds.status() != QDataStream::Ok) damaged("page " + std::to_string(p + 1) + " is missing");
        // Checked before inflating, so no page can make the reader allocate more than
        // kMaxPageBytes.
        if (rawSize > kMaxPageBytes) damaged("page size");
        const std::optional<QByteArray> raw = inflatePage(comp, rawSize);
        if (!raw) damaged("page " + std::to_string(p + 1) + " does not decompress");
        // readPage throws on its own for a page that inflated but does not decode.
        report.pages.push_back(readPage(*raw));
    }
    // Refuses trailing bytes after the stated number of pages.
    if (!ds.atEnd()) damaged("data after the last page");
    return report;
}

} // namespace poshost::report
