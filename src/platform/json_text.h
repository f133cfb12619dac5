#pragma once
// JSON texts that come from the page or the network.
#include <nlohmann/json.hpp>

#include <string_view>

namespace poshost::platform {

// The deepest nesting of arrays and objects a JSON text of the page or the network may have.
inline constexpr int kJsonMaxDepth = 512;

// Parses a UTF-8 JSON text, keeping the order of object members. A text nested deeper than
// kJsonMaxDepth fails while it is read, with the same nlohmann::json::parse_error as any other
// malformed text, so nothing deeper is ever built (copying and walking a value recurse per level).
// Each string and key goes into the tree as the reader read it, without a copy, so a long value is
// held once when the parse ends.
nlohmann::ordered_json parseJsonText(std::string_view utf8);

} // namespace poshost::platform
