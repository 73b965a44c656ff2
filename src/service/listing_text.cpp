#include "service/listing_text.hpp"

#include <algorithm>
#include <vector>

#include "service/remote_files.hpp"
#include "util/json_pass.hpp"

namespace cv::service {
namespace {

// Where a value sits: the listing, the arrays of its entries, one entry, anywhere else.
enum class Place { Listing, EntryList, Entry, Other };

constexpr std::string_view kRel = "rel";

using Out = JsonPassOut;
using Text = JsonPassText;

class ListingPass : JsonPassReader {
 public:
  ListingPass(std::string_view in, JsonPassSource* source, size_t in_size, std::string_view root,
              std::string_view listing_rel, size_t max_sorted_members)
      : JsonPassReader(in, source),
        in_size_(in_size),
        root_(root),
        listing_rel_(listing_rel),
        max_sorted_(max_sorted_members) {}

  std::optional<std::string> run() {
    // The entries' "rel" make the answer about a third longer than the reply.
    Out out(in_size_ + in_size_ / 3 + 64);
    skip_space();
    if (peek() != '{' || !object(out, Place::Listing, 1)) return std::nullopt;
    skip_space();
    if (!at_end()) return std::nullopt;
    return std::move(out).take();
  }

 private:
  bool value(Out& out, Place place, int depth, Text* text = nullptr) {
    skip_space();
    switch (peek()) {
      case '{':
        return object(out, place == Place::Entry ? Place::Entry : Place::Other, depth + 1);
      case '[':
        return array(out, place == Place::EntryList ? Place::EntryList : Place::Other, depth + 1);
      case '"': {
        Text local;
        Text& t = text ? *text : local;
        if (!string(t)) return false;
        t.write(out);
        return true;
      }
      case 't':
        return literal(out, "true");
      case 'f':
        return literal(out, "false");
      case 'n':
        return literal(out, "null");
      default:
        return number(out);
    }
  }

  bool array(Out& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    advance();
    out.put('[');
    skip_space();
    if (peek() == ']') {
      advance();
      out.put(']');
      return true;
    }
    const Place inner = place == Place::EntryList ? Place::Entry : Place::Other;
    for (bool first = true;; first = false) {
      if (!first) out.put(',');
      if (!value(out, inner, depth)) return false;
      skip_space();
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() != ']') return false;
      advance();
      out.put(']');
      return true;
    }
  }

  // The place of a member's value.
  static Place member_place(Place object_place, std::string_view key) {
    if (object_place == Place::Listing && (key == "folders" || key == "files"))
      return Place::EntryList;
    return Place::Other;
  }

  // `,"key":` (without the comma for the first member); a raw key is written as it came.
  static void write_key(Out& out, bool& first, std::string_view key, bool raw) {
    if (!first) out.put(',');
    first = false;
    if (raw)
      out.plain_string(key);
    else
      out.string(key);
    out.put(':');
  }

  // Writes the "rel" member this object gets, if any: the listing's always, an entry's from
  // its text "path".
  bool write_rel(Out& out, bool& first, Place place, const Text* path) {
    if (place == Place::Listing) {
      write_key(out, first, kRel, true);
      out.string(listing_rel_);
      return true;
    }
    if (place != Place::Entry || !path || !path->present) return false;
    const auto [prefix, rest] = relative_to_root_parts(root_, path->bytes());
    write_key(out, first, kRel, true);
    out.put('"');
    out.append(prefix);  // "/" or nothing
    if (path->escaped)
      out.escaped(rest);
    else
      out.append(rest);  // a part of a text that needed no escape
    out.put('"');
    return true;
  }

  // An object whose keys come in ascending order is written as it is read, "rel" put in its
  // place; any other is read again and sorted.
  bool object(Out& out, Place place, int depth) {
    if (depth > kListingPassDepth) return false;
    const size_t in_start = position(), out_start = out.size();
    advance();
    out.put('{');
    const bool takes_rel = place == Place::Listing || place == Place::Entry;
    std::string_view previous;     // the last key, decoded
    std::string previous_decoded;  // its bytes when it held escapes
    bool first = true, any_key = false, rel_written = false;
    Text path;  // an entry's "path"
    skip_space();
    if (peek() == '}') {
      advance();
      if (takes_rel) write_rel(out, first, place, nullptr);
      out.put('}');
      return true;
    }
    for (;;) {
      skip_space();
      if (peek() != '"') return false;
      Text key;
      if (!string(key)) return false;
      std::string_view k = key.bytes();
      if (any_key && !(previous < k)) {  // out of order, or a key given twice
        out.resize(out_start);
        rewind(in_start);
        return sorted_object(out, place, depth);
      }
      any_key = true;
      if (key.escaped) {
        previous_decoded = std::move(key.decoded);
        k = previous = previous_decoded;
      } else {
        previous = k;
      }
      skip_space();
      if (peek() != ':') return false;
      advance();
      bool skip_value = false;
      if (takes_rel && !rel_written && k >= kRel) {
        rel_written = write_rel(out, first, place, &path);
        skip_value = rel_written && k == kRel;  // the own "rel" takes the place of one sent
      }
      if (skip_value) {
        Out dropped(0);
        if (!value(dropped, Place::Other, depth)) return false;
      } else {
        write_key(out, first, key.escaped ? k : key.raw, !key.escaped);
        const bool is_path = place == Place::Entry && k == "path";
        if (!value(out, member_place(place, k), depth, is_path ? &path : nullptr)) return false;
      }
      skip_space();
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() != '}') return false;
      advance();
      if (takes_rel && !rel_written) write_rel(out, first, place, &path);
      out.put('}');
      return true;
    }
  }

  struct Member {
    std::string key;
    std::string value;  // as written
    Text text;          // the value, when it is a text
  };

  // Counts the members an object holds to sort them, for as long as it holds them.
  class HeldMembers {
   public:
    explicit HeldMembers(size_t& held) : held_(held) {}
    HeldMembers(const HeldMembers&) = delete;
    HeldMembers& operator=(const HeldMembers&) = delete;
    ~HeldMembers() { held_ -= mine_; }
    void add() { ++held_, ++mine_; }

   private:
    size_t& held_;
    size_t mine_ = 0;
  };

  bool sorted_object(Out& out, Place place, int depth) {
    advance();
    std::vector<Member> members;
    HeldMembers held(held_);
    skip_space();
    if (peek() != '}') {
      for (;;) {
        skip_space();
        if (peek() != '"') return false;
        Text key;
        if (!string(key)) return false;
        held.add();
        if (held_ > max_sorted_) return false;  // the tree decides, within its own bound
        Member& m = members.emplace_back();
        m.key = key.bytes();
        skip_space();
        if (peek() != ':') return false;
        advance();
        Out value_text(16);
        if (!value(value_text, member_place(place, m.key), depth, &m.text)) return false;
        m.value = std::move(value_text).take();
        skip_space();
        if (peek() == ',') {
          advance();
          continue;
        }
        if (peek() != '}') return false;
        break;
      }
    }
    advance();
    sort_members(members);
    const Text* path = nullptr;
    for (const Member& m : members)
      if (m.key == "path") path = &m.text;
    Out rel_text(16);
    bool first = true;
    if (write_rel(rel_text, first, place, path)) {
      Member rel{std::string(kRel), std::move(rel_text).take(), {}};
      rel.value.erase(0, kRel.size() + 3);  // the member's name: the value alone is kept
      auto at = std::lower_bound(members.begin(), members.end(), kRel,
                                 [](const Member& m, std::string_view k) { return m.key < k; });
      if (at != members.end() && at->key == kRel)
        *at = std::move(rel);
      else
        members.insert(at, std::move(rel));
    }
    out.put('{');
    first = true;
    for (const Member& m : members) {
      write_key(out, first, m.key, false);
      out.append(m.value);
    }
    out.put('}');
    return true;
  }

  size_t in_size_;
  std::string_view root_;
  std::string_view listing_rel_;
  size_t max_sorted_;
  size_t held_ = 0;  // members held by the sorted objects open
};

}  // namespace

std::optional<std::string> listing_with_rel(std::string_view reply, std::string_view root,
                                            std::string_view listing_rel,
                                            size_t max_sorted_members) {
  return ListingPass(reply, nullptr, reply.size(), root, listing_rel, max_sorted_members).run();
}

std::optional<std::string> listing_with_rel(JsonPassSource& reply, size_t most_bytes,
                                            std::string_view root, std::string_view listing_rel,
                                            size_t max_sorted_members) {
  return ListingPass(reply.more(0), &reply, most_bytes, root, listing_rel, max_sorted_members)
      .run();
}

}  // namespace cv::service
