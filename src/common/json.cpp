/*
 * Parses JSON text into the ordered Json tree through a SAX handler that builds the tree itself,
 * so that a repeated key can be refused, kept last or replaced by a marker, and nesting is capped.
 * parse_json first screens the raw text for a byte-order mark and NUL bytes, then runs the strict
 * parser with the builder and turns the builder's recorded text into the failure. The other
 * functions write, escape, key-sort and classify finished trees.
 */
#include "common/json.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/text.h"

namespace velmora {
namespace {

// Builds the tree itself so that it can see every key as it arrives and refuse a repeated one.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  // Each key first clears the mark left by the key before it. A repeat erases the earlier entry,
  // so the new value lands at the object's end. With Mark, the flag makes put or open store the
  // marker instead, and a third repeat is marked again because the marker itself counts as
  // present.
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    top.mark_next = false;
    if (top.node->contains(k)) {
      if (duplicates_ == DuplicateKeys::Refuse) return fail_with(fill("duplicate field `{}`", k));
      top.node->erase(k);
      top.mark_next = duplicates_ == DuplicateKeys::Mark;
    }
    top.key = std::move(k);
    return true;
  }

  // A text already recorded is kept; position is the parser's byte count.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = fill("{} (at byte {})", describe(ex), position);
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // node points into the parent frame's container. It stays valid because only the top frame's
  // container is ever changed, and a parent grows only after this frame is popped.
  struct Frame {
    Json* node;
    std::string key;
    bool mark_next = false;  // the value for `key` repeats a key: it becomes the marker
    bool mark_on_close = false;
  };

  // Binary values never come from JSON text, so no reader takes the marker for a value.
  static Json marker() { return Json::binary({}); }

  static std::string describe(const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the tail.
    auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
  }

  bool fail_with(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Puts a value at the root, appends it to an array, or stores it under the pending key of an
  // object, and returns where it now lives so that open can push it as a frame.
  Json* place(Json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(value));
      return &top.node->back();
    }
    auto& slot = (*top.node)[top.key];
    slot = std::move(value);
    return &slot;
  }

  bool put(Json&& value) {
    bool mark = !stack_.empty() && stack_.back().mark_next;
    place(mark ? marker() : std::move(value));
    return true;
  }
  bool open(Json&& container) {
    // Checked before the container joins the tree, so no tree deeper than the limit ever exists:
    // copying a tree (which an ordered object does when it grows) and writing one both recurse.
    if (stack_.size() >= kMaxJsonDepth) {
      return fail_with(fill("nesting deeper than {} levels", kMaxJsonDepth));
    }
    // A marked container is still placed as itself so that its children have somewhere to go;
    // close swaps in the marker once the container is complete.
    bool mark = !stack_.empty() && stack_.back().mark_next;
    stack_.push_back(Frame{place(std::move(container)), {}});
    stack_.back().mark_on_close = mark;
    return true;
  }
  bool close() {
    if (stack_.back().mark_on_close) *stack_.back().node = marker();
    stack_.pop_back();
    return true;
  }

  DuplicateKeys duplicates_;
  Json root_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, DuplicateKeys duplicates) {
  // The parser would skip a byte-order mark silently; JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(std::string("byte-order mark before the value"));
  // The parser takes a NUL byte for the end of the input; JSON text never holds one raw.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    // Byte numbers count from one: in a text whose third byte is NUL, nul is 2 and the message
    // says byte 3.
    return fail(fill("NUL byte in the text (at byte {})", nul + 1));
  }
  StrictBuilder builder(duplicates);
  // strict makes anything but white space after the value an error; with comments not ignored, a
  // comment is an error too.
  bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

std::string to_compact(const Json& value) {
  // The replace handler writes invalid UTF-8 as the replacement character instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// Inserting the keys after sorting them gives the ordered object that order; arrays keep their
// item order but have their objects sorted too.
Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = sorted_keys(value.at(k));
  return out;
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Binary values, which the Mark option leaves as markers, land here.
    default: return "value";
  }
}

// The parser stores non-negative integers as unsigned, so they take the first branch; 2^63 and
// above give nothing.
std::optional<int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace velmora
