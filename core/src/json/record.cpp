/*
 * Holds the readers and writers that record tables call for each plain member kind. Each reader
 * checks a parsed Value's kind strictly, then fills the output or returns a refusal built by
 * refuse. Only document mode adds the place to a refusal. Each writer puts its kind onto a Writer
 * in the shape its reader accepts. The list and map readers clear their output first, so a refusal
 * partway through leaves it partly filled.
 */
#include "json/record.h"

#include <limits>

#include "text.h"

namespace vornik::json::detail {

// Document mode appends the place through with_place; held mode returns the text as it is.
std::unexpected<std::string> refuse(Mode mode, std::string text, Place place) {
  if (mode == Mode::document) return std::unexpected(with_place(text, place));
  return std::unexpected(std::move(text));
}

// A map or sequence is refused at its opening, any other value just after it.
Place type_place(const Value& value) { return value.is_container() ? value.start : value.end; }

std::unexpected<std::string> wrong_type(Mode mode, const Value& value, std::string_view expected) {
  return refuse(mode, invalid_type(describe(value), expected), type_place(value));
}

Result read_value(std::string& out, const Value& value, Mode mode) {
  const std::string* text = value.as_string();
  if (text == nullptr) return wrong_type(mode, value, "a string");
  out = *text;
  return {};
}

Result read_value(Secret& out, const Value& value, Mode mode) {
  const std::string* text = value.as_string();
  if (text == nullptr) return wrong_type(mode, value, "a string");
  // Copied straight into the secret's own buffer: no intermediate copy is left unwiped.
  out = Secret(std::string_view(*text));
  return {};
}

// Refuses only on count_chars' count, so a text longer in bytes than `most` still passes if its
// characters fit.
Result check_text_length(const Value& value, std::size_t most, Mode mode) {
  const auto check = [&](const Value& item) -> Result {
    const std::string* text = item.as_string();
    if (text == nullptr || text->size() <= most) return {};  // no more bytes than allowed characters
    // Reached only when the byte size exceeds `most`; with most 3, a 2-byte text never gets here.
    const std::size_t characters = count_chars(*text);
    if (characters <= most) return {};
    // The place is after the offending text, even when it sits inside a list.
    return refuse(mode, invalid_length(characters, "at most " + std::to_string(most) + " characters"), item.end);
  };
  // A list is checked item by item; an item that is not a text passes here and is refused later by
  // its reader.
  if (const Array* items = value.as_array()) {
    for (const Value& item : *items) {
      if (auto r = check(item); !r) return r;
    }
    return {};
  }
  return check(value);
}

Result read_value(bool& out, const Value& value, Mode mode) {
  const bool* b = value.as_bool();
  if (b == nullptr) return wrong_type(mode, value, "a boolean");
  out = *b;
  return {};
}

namespace {

// An unsigned integer member of at most `maximum`, named `name` ("u16") in refusals.
Result read_unsigned(std::uint64_t& out, std::uint64_t maximum, std::string_view name, const Value& value, Mode mode) {
  // A u64 above `maximum` and a value held as i64 both get "invalid value" rather than "invalid
  // type". For example, 70000 with maximum 65535 gives "invalid value: integer `70000`, expected
  // u16".
  if (const std::uint64_t* n = value.as_u64()) {
    if (*n > maximum) return refuse(mode, invalid_value(describe(value), name), value.end);
    out = *n;
    return {};
  }
  if (value.as_i64() != nullptr) return refuse(mode, invalid_value(describe(value), name), value.end);
  return wrong_type(mode, value, name);
}

// The cast below cannot cut bits, because read_unsigned has already capped the value at T's
// maximum.
template <class T>
Result read_narrow(T& out, std::string_view name, const Value& value, Mode mode) {
  std::uint64_t wide = 0;
  if (auto r = read_unsigned(wide, std::numeric_limits<T>::max(), name, value, mode); !r) return r;
  out = static_cast<T>(wide);
  return {};
}

}  // namespace

Result read_value(std::uint16_t& out, const Value& value, Mode mode) { return read_narrow(out, "u16", value, mode); }
Result read_value(std::uint32_t& out, const Value& value, Mode mode) { return read_narrow(out, "u32", value, mode); }
Result read_value(std::uint64_t& out, const Value& value, Mode mode) { return read_narrow(out, "u64", value, mode); }

// Accepts either integer form; a u64 above 9223372036854775807 is refused as an invalid value.
Result read_value(std::int64_t& out, const Value& value, Mode mode) {
  if (const std::int64_t* n = value.as_i64()) {
    out = *n;
    return {};
  }
  if (const std::uint64_t* n = value.as_u64()) {
    if (*n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse(mode, invalid_value(describe(value), "i64"), value.end);
    out = static_cast<std::int64_t>(*n);
    return {};
  }
  return wrong_type(mode, value, "i64");
}

Result read_value(std::vector<std::string>& out, const Value& value, Mode mode) {
  const Array* items = value.as_array();
  if (items == nullptr) return wrong_type(mode, value, "a sequence");
  out.clear();
  out.reserve(items->size());
  for (const Value& item : *items) {
    const std::string* text = item.as_string();
    if (text == nullptr) return wrong_type(mode, item, "a string");
    out.push_back(*text);
  }
  return {};
}

Result read_value(TextMap& out, const Value& value, Mode mode) {
  const Object* members = value.as_object();
  if (members == nullptr) return wrong_type(mode, value, "a map");
  out.clear();
  for (const Member& member : *members) {
    const std::string* text = member.value.as_string();
    if (text == nullptr) return wrong_type(mode, member.value, "a string");
    out.insert_or_assign(member.key, *text);  // a key given twice keeps the value given last
  }
  return {};
}

// `null` empties the optional; anything else must be a string, and a refusal leaves `out` as it
// was.
Result read_value(std::optional<std::string>& out, const Value& value, Mode mode) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto r = read_value(text, value, mode); !r) return r;
  out = std::move(text);
  return {};
}

// Matches the whole string exactly against each word in order; the match's position becomes the
// index. An unknown string is refused at its end, and `index` is left untouched.
Result read_word(std::size_t& index, std::span<const std::string_view> words, const Value& value, Mode mode) {
  const std::string* text = value.as_string();
  if (text == nullptr) return wrong_type(mode, value, "variant identifier");
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k] == *text) {
      index = k;
      return {};
    }
  }
  return refuse(mode, unknown_variant(*text, words), value.end);
}

void write_value(Writer& out, const std::string& value) { out.string(value); }
void write_value(Writer& out, const Secret& value) { out.string(value.view()); }
void write_value(Writer& out, bool value) { out.boolean(value); }
// The narrow integers are widened, since the writer takes only 64-bit numbers.
void write_value(Writer& out, std::uint16_t value) { out.number(std::uint64_t{value}); }
void write_value(Writer& out, std::uint32_t value) { out.number(std::uint64_t{value}); }
void write_value(Writer& out, std::uint64_t value) { out.number(value); }
void write_value(Writer& out, std::int64_t value) { out.number(value); }

// An empty optional is written as `null`, which the optional reader reads back as empty.
void write_value(Writer& out, const std::optional<std::string>& value) {
  if (value)
    out.string(*value);
  else
    out.null();
}

void write_value(Writer& out, const std::vector<std::string>& value) {
  out.begin_array();
  for (const std::string& text : value) out.string(text);
  out.end_array();
}

// std::map iteration gives the keys in ascending byte order, so equal maps always produce the same
// text.
void write_value(Writer& out, const TextMap& value) {
  out.begin_object();
  for (const auto& [key, text] : value) {
    out.key(key);
    out.string(text);
  }
  out.end_object();
}

}  // namespace vornik::json::detail
