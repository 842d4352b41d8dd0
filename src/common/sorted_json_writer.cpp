/*
 * Re-writes JSON text with object members sorted by key. append streams the text through
 * Collector, which stores each value as a Node in nodes_, its decoded key and string bytes in
 * text_, and each container's children as a first/next chain. write then walks the nodes from node
 * 0, sorting each object's members in a slice of order_. Any text the Collector refuses is read
 * again by parse_json and written from that tree instead.
 */
#include "common/sorted_json_writer.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/json.h"

namespace velmora {

// Takes the reader's events into the writer's flat arrays; false stops the reading and sends
// the text the slow way.
class SortedJsonWriter::Collector : public nlohmann::json_sax<Json> {
 public:
  explicit Collector(SortedJsonWriter& w) : w_(w) {}

  // Every event adds a node under the innermost open container; answering false makes sax_parse
  // stop and fail, which sends append to the slow path.
  bool null() override { return add(Kind::Null) != kNone; }
  bool boolean(bool v) override { return add(v ? Kind::True : Kind::False) != kNone; }
  bool number_integer(number_integer_t v) override {
    uint32_t n = add(Kind::Integer);
    if (n != kNone) w_.nodes_[n].integer = v;
    return n != kNone;
  }
  bool number_unsigned(number_unsigned_t v) override {
    uint32_t n = add(Kind::Unsigned);
    if (n != kNone) w_.nodes_[n].unsigned_integer = v;
    return n != kNone;
  }
  // The number's own spelling is dropped: write prints the double through to_compact, as the tree
  // path does, so both paths give the same digits.
  bool number_float(number_float_t v, const string_t&) override {
    uint32_t n = add(Kind::Float);
    if (n != kNone) w_.nodes_[n].floating = v;
    return n != kNone;
  }
  bool string(string_t& v) override {
    uint32_t at = 0;
    if (!keep(v, at)) return false;
    uint32_t n = add(Kind::String);
    if (n == kNone) return false;
    w_.nodes_[n].text_at = at;
    w_.nodes_[n].text_size = static_cast<uint32_t>(v.size());
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Only remembered here: add copies key_at_ and key_size_ into the node of the value that
  // follows.
  bool key(string_t& k) override {
    key_size_ = static_cast<uint32_t>(k.size());
    return keep(k, key_at_);
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Offsets are 32-bit: a text that would not fit goes the slow way.
  bool keep(const std::string& bytes, uint32_t& at) {
    // Capping at half the 32-bit range keeps every offset well below kNone. With 2,147,483,000
    // bytes already kept, a 700-byte string passes 2,147,483,647 and stops the reading.
    if (w_.text_.size() + bytes.size() > std::numeric_limits<uint32_t>::max() / 2) return false;
    at = static_cast<uint32_t>(w_.text_.size());
    w_.text_ += bytes;
    return true;
  }

  uint32_t add(Kind kind) {
    // The same cap keeps every node index below kNone, which marks an empty link.
    if (w_.nodes_.size() >= std::numeric_limits<uint32_t>::max() / 2) return kNone;
    auto n = static_cast<uint32_t>(w_.nodes_.size());
    Node& node = w_.nodes_.emplace_back();
    node.kind = kind;
    // Appends the node as its parent's last child in one step, so members stay in text order,
    // which write needs to keep the last value of a repeated key.
    if (!w_.open_.empty()) {
      Node& parent = w_.nodes_[w_.open_.back()];
      if (parent.kind == Kind::Object) {
        node.key_at = key_at_;
        node.key_size = key_size_;
      }
      if (parent.last == kNone) {
        parent.first = n;
      } else {
        w_.nodes_[parent.last].next = n;
      }
      parent.last = n;
      ++parent.count;
    }
    return n;
  }

  bool open(Kind kind) {
    // The reader's own limit: deeper text fails there with its text.
    if (w_.open_.size() >= kMaxJsonDepth) return false;
    uint32_t n = add(kind);
    if (n == kNone) return false;
    w_.open_.push_back(n);
    return true;
  }
  bool close() {
    w_.open_.pop_back();
    return true;
  }

  SortedJsonWriter& w_;
  uint32_t key_at_ = 0, key_size_ = 0;
};

std::string_view SortedJsonWriter::key_of(uint32_t node) const {
  const Node& n = nodes_[node];
  return std::string_view(text_).substr(n.key_at, n.key_size);
}

// Clearing keeps the arrays' capacity, so later calls reuse it instead of allocating.
Result<void> SortedJsonWriter::append(std::string_view text, std::string& out) {
  nodes_.clear();
  text_.clear();
  open_.clear();
  order_.clear();
  // The reader's own checks before its parser: a byte-order mark and a NUL byte are refused.
  bool fast = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  if (fast) {
    Collector collector(*this);
    // false covers any stop: a refused event, a parse error or a limit. nodes_ may be half-filled,
    // but out is not touched until write.
    fast = Json::sax_parse(text.begin(), text.end(), &collector,
                           nlohmann::detail::input_format_t::json, /*strict=*/true,
                           /*ignore_comments=*/false);
  }
  if (!fast) {
    // The text is read again from its start; its error returns before out changes.
    auto value = VV_TRY(parse_json(text, DuplicateKeys::KeepLast));
    out += to_compact(sorted_keys(value));
    return {};
  }
  write(0, out);
  return {};
}

void SortedJsonWriter::write(uint32_t index, std::string& out) {
  const Node& node = nodes_[index];
  char digits[24];
  switch (node.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::False: out += "false"; return;
    case Kind::True: out += "true"; return;
    case Kind::Integer: {
      auto end = std::to_chars(digits, digits + sizeof digits, node.integer).ptr;
      out.append(digits, end);
      return;
    }
    case Kind::Unsigned: {
      auto end = std::to_chars(digits, digits + sizeof digits, node.unsigned_integer).ptr;
      out.append(digits, end);
      return;
    }
    case Kind::Float: out += to_compact(Json(node.floating)); return;
    case Kind::String:
      append_json_string(out, std::string_view(text_).substr(node.text_at, node.text_size));
      return;
    case Kind::Array: {
      out += '[';
      for (uint32_t child = node.first; child != kNone; child = nodes_[child].next) {
        if (child != node.first) out += ',';
        write(child, out);
      }
      out += ']';
      return;
    }
    case Kind::Object: break;
  }
  // Members sorted by key in a slice of order_ that deeper objects extend past and give back;
  // a repeated key keeps its last value, as the reader does.
  std::size_t from = order_.size();
  for (uint32_t child = node.first; child != kNone; child = nodes_[child].next) {
    order_.push_back(child);
  }
  // Equal keys fall back to node index, which is text order, so a repeated key's last value ends
  // its run.
  std::sort(order_.begin() + static_cast<std::ptrdiff_t>(from), order_.end(),
            [this](uint32_t a, uint32_t b) {
              int c = key_of(a).compare(key_of(b));
              return c != 0 ? c < 0 : a < b;
            });
  std::size_t to = order_.size();
  out += '{';
  bool first = true;
  // order_ is read by index because the nested write may grow order_ past to and reallocate it
  // before shrinking it back.
  for (std::size_t i = from; i < to; ++i) {
    uint32_t member = order_[i];
    // Members "b":1, "a":2, "b":3 sort to a, b(1), b(3); b(1) is skipped because the next member
    // has the same key, giving {"a":2,"b":3}.
    if (i + 1 < to && key_of(order_[i + 1]) == key_of(member)) continue;
    if (!first) out += ',';
    first = false;
    append_json_string(out, key_of(member));
    out += ':';
    write(member, out);
  }
  out += '}';
  order_.resize(from);
}

}  // namespace velmora
