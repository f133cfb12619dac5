#include "platform/json_text.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace poshost::platform {

namespace {

using json = nlohmann::ordered_json;

// Strings of at least this many bytes are decoded before the parse (see LongStrings).
constexpr size_t kLongString = 64 * 1024;

int unitAt(std::string_view s, size_t pos) // the four hex digits at pos, or -1
{
    if (pos + 4 > s.size()) return -1;
    int unit = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const int d = hexDigitValue(s[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The text of a JSON string's contents (between its quotes), decoded as the reader decodes it; false
// for anything the reader would refuse, or that is left to it.
bool decodeJsonString(std::string_view raw, std::string& out)
{
    out.clear();
    out.reserve(raw.size());
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t escape = std::min(raw.find('\\', pos), raw.size());
        const std::string_view run = raw.substr(pos, escape - pos);
        for (unsigned char c : run)
            if (c < 0x20) return false;
        if (!isValidUtf8(run)) return false;
        out.append(run);
        pos = escape;
        if (pos == raw.size()) break;
        if (pos + 1 >= raw.size()) return false;
        const char e = raw[pos + 1];
        pos += 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            const int unit = unitAt(raw, pos);
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
            pos += 4;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (pos + 2 > raw.size() || raw[pos] != '\\' || raw[pos + 1] != 'u') return false;
                const int low = unitAt(raw, pos + 2);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                pos += 6;
                appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            } else {
                appendUtf8(out, char32_t(unit));
            }
            break;
        }
        default: return false;
        }
    }
    return true;
}

// The long strings of a JSON text, decoded before the parse: the reader then reads each as an empty
// string, and the tree takes the decoded text in its place. The reader would hold a long string three
// times while it reads it (its raw token, its token buffer as it grows, and the text itself); decoded
// here, it is held once besides the text. Only strings the reader would accept just so are taken; any
// other is left to the reader.
struct LongStrings {
    struct Entry {
        size_t ordinal;   // among all strings and keys of the text, in order
        size_t from, to;  // contents skipped by the reader (between the quotes)
        std::string text; // decoded
    };
    std::vector<Entry> entries;

    explicit LongStrings(std::string_view text)
    {
        size_t ordinal = 0;
        size_t pos = 0;
        std::string decoded;
        while (true) {
            const void* q = std::memchr(text.data() + pos, '"', text.size() - pos);
            if (!q) return;
            const size_t open = size_t(static_cast<const char*>(q) - text.data());
            // The closing quote: the first one not escaped by a backslash. Each byte is looked at about once:
            // the next quote is searched for again only when an escape took it.
            size_t at = open + 1;
            size_t quote = text.find('"', at);
            while (quote != std::string_view::npos) {
                const size_t backslash = text.substr(0, quote).find('\\', at);
                if (backslash == std::string_view::npos) break;
                at = backslash + 2;
                if (at > quote) quote = text.find('"', at);
            }
            if (quote == std::string_view::npos) return;
            const size_t close = quote;
            if (close - open - 1 >= kLongString && decodeJsonString(text.substr(open + 1, close - open - 1), decoded))
                entries.push_back({ordinal, open + 1, close, std::move(decoded)});
            ++ordinal;
            pos = close + 1;
        }
    }
};

// The text as the reader sees it: the contents of the long strings left out.
class SkippingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    SkippingIterator() = default;
    SkippingIterator(const char* base, size_t pos, const std::vector<LongStrings::Entry>* skips)
        : base_(base), pos_(pos), skips_(skips)
    {}
    reference operator*() const { return base_[pos_]; }
    SkippingIterator& operator++()
    {
        ++pos_;
        if (skips_ && next_ < skips_->size() && pos_ == (*skips_)[next_].from) pos_ = (*skips_)[next_++].to;
        return *this;
    }
    SkippingIterator operator++(int)
    {
        SkippingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const SkippingIterator& o) const { return pos_ == o.pos_; }
    bool operator!=(const SkippingIterator& o) const { return pos_ != o.pos_; }

private:
    const char* base_ = nullptr;
    size_t pos_ = 0;
    const std::vector<LongStrings::Entry>* skips_ = nullptr;
    size_t next_ = 0;
};

// Builds the value as the reader's own tree builder does, but takes each string and key over from the
// reader instead of copying it: the reader hands its token buffer, which it empties before the next
// token. A long string value is then held once, not twice, when the parse ends.
class TakingTreeBuilder {
public:
    TakingTreeBuilder(json& root, std::vector<LongStrings::Entry>& longStrings) : root_(root), longStrings_(longStrings)
    {}

    bool null()
    {
        put(nullptr);
        return true;
    }
    bool boolean(bool v)
    {
        put(v);
        return true;
    }
    bool number_integer(json::number_integer_t v)
    {
        put(v);
        return true;
    }
    bool number_unsigned(json::number_unsigned_t v)
    {
        put(v);
        return true;
    }
    bool number_float(json::number_float_t v, const json::string_t&)
    {
        put(v);
        return true;
    }
    bool string(json::string_t& v)
    {
        put(std::move(taken(v)));
        return true;
    }
    bool binary(json::binary_t& v)
    {
        put(json::binary(std::move(v)));
        return true;
    }
    bool start_object(std::size_t)
    {
        bound();
        open_.push_back(put(json::value_t::object));
        return true;
    }
    bool key(json::string_t& k)
    {
        member_ = &(*open_.back())[std::move(taken(k))];
        return true;
    }
    bool end_object()
    {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        bound();
        open_.push_back(put(json::value_t::array));
        return true;
    }
    bool end_array()
    {
        open_.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex)
    {
        throw ex;
    }

private:
    // The string the reader read, or the long string decoded in its place.
    json::string_t& taken(json::string_t& read)
    {
        const size_t ordinal = strings_++;
        if (nextLong_ < longStrings_.size() && longStrings_[nextLong_].ordinal == ordinal)
            return longStrings_[nextLong_++].text;
        return read;
    }

    // A text nested deeper than kJsonMaxDepth fails as it is read; `open_` holds the containers around
    // the one that starts.
    void bound() const
    {
        if (open_.size() >= static_cast<size_t>(kJsonMaxDepth))
            throw json::parse_error::create(113, 0, "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels",
                                            nullptr);
    }
    json* put(json&& v)
    {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *open_.back();
        if (top.is_array()) {
            top.get_ref<json::array_t&>().push_back(std::move(v));
            return &top.get_ref<json::array_t&>().back();
        }
        *member_ = std::move(v);
        return member_;
    }

    json& root_;
    std::vector<LongStrings::Entry>& longStrings_;
    size_t nextLong_ = 0;
    size_t strings_ = 0;
    std::vector<json*> open_;
    json* member_ = nullptr;
};

} // namespace

nlohmann::ordered_json parseJsonText(std::string_view utf8)
{
    json result;
    LongStrings longStrings(utf8);
    TakingTreeBuilder builder(result, longStrings.entries);
    if (longStrings.entries.empty()) {
        json::sax_parse(utf8.begin(), utf8.end(), &builder);
    } else {
        const SkippingIterator begin(utf8.data(), 0, &longStrings.entries);
        const SkippingIterator end(utf8.data(), utf8.size(), nullptr);
        json::sax_parse(begin, end, &builder);
    }
    return result;
}

} // namespace poshost::platform
