#include "platform/json_text.h"

#include <string>
#include <utility>
#include <vector>

namespace poshost::platform {

namespace {

using json = nlohmann::ordered_json;

// Builds the value as the reader's own tree builder does, but takes each string and key over from the
// reader instead of copying it: the reader hands its token buffer, which it empties before the next
// token. A long string value is then held once, not twice, when the parse ends.
class TakingTreeBuilder {
public:
    explicit TakingTreeBuilder(json& root) : root_(root) {}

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
        put(std::move(v));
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
        member_ = &(*open_.back())[std::move(k)];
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
    std::vector<json*> open_;
    json* member_ = nullptr;
};

} // namespace

nlohmann::ordered_json parseJsonText(std::string_view utf8)
{
    json result;
    TakingTreeBuilder builder(result);
    json::sax_parse(utf8.begin(), utf8.end(), &builder);
    return result;
}

} // namespace poshost::platform
