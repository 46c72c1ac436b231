#pragma once

// Records read and written through small declarative tables, so that every record of the system
// follows the same rules:
//
// - Written as one object with every member, in declaration order; maps of text to text with
//   their keys in ascending byte order; an absent optional record as `null`.
// - Read from an object (members in any order; unknown members skipped whatever their value; a
//   member twice refused "duplicate field `x`"; a missing required member "missing field `x`"; a
//   missing defaulted member keeps its empty value) or from an array of the members' values in
//   declaration order (too short before a required member: "invalid length {i}, expected struct
//   X with N elements"; too long: see Mode).
// - Types are strict: a text takes only a string (never `null`), a true/false only `true` or
//   `false`, an integer only an integer in its range ("invalid value: integer `70000`, expected
//   u16"; a number with a fraction or an exponent is refused as an invalid type), a list only an
//   array, a map only an object of strings (a key given twice keeps its last value), an optional
//   record `null` or the record, a word one of its enum's words.
//
// Declaring a record: a plain struct, and next to it a function found by argument-dependent
// lookup that gives its table (declared where the readers and writers are instantiated, usually in
// the record's header, defined in its .cpp):
//
//   struct Server {
//     std::string public_key;
//     std::vector<std::string> allowed_ips;
//     std::uint16_t persistent_keepalive = 0;
//   };
//   const json::Record<Server>& json_table(json::tag<Server>);
//
//   const json::Record<Server>& json_table(json::tag<Server>) {
//     static const json::Record<Server> table{
//         .description = "struct Server",
//         .fields = {json::field<&Server::public_key>("public_key"),
//                    json::field<&Server::allowed_ips>("allowed_ips"),
//                    json::field<&Server::persistent_keepalive>("persistent_keepalive", json::defaulted)}};
//     return table;
//   }
//
// The kind of each member follows from its C++ type: std::string (text), Secret (text wiped on
// release), bool, std::uint16_t / std::uint32_t / std::uint64_t / std::int64_t, std::vector of
// std::string, TextMap, std::optional<std::string> (null when written empty; declared with
// json::omittable_field it is left out instead), another record with a table, std::vector of such
// records, std::optional of such a record, and an enum with words (declare `std::span<const std::string_view>
// json_words(json::tag<E>)` giving the words in the order of the enum's values 0, 1, 2, ...).
//
// Then json::read<Server>(text) reads a whole document, json::read_held<Server>(value) reads a
// value that a tagged message held, and json::write_text(server) / json::write(writer, server)
// write it.

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/errors.h"
#include "json/parse.h"
#include "json/value.h"
#include "json/write.h"
#include "secret.h"

namespace vornik::json {

// A map of text to text, iterated in ascending byte order of its keys.
using TextMap = std::map<std::string, std::string>;

template <class T>
struct tag {
  using type = T;
};

// Whether a member must be given when the record is read.
enum class Need { required, defaulted };
inline constexpr Need required = Need::required;
inline constexpr Need defaulted = Need::defaulted;

// How a record is being read.
// - document: straight from a text of its own (the state file, a server's answer). Refusals carry
//   the place " at line {} column {}", and an array form with too many elements is refused with
//   "trailing characters".
// - held: out of the members that the first stage of a tagged message held (a request, a
//   response, the status inside it). Refusals carry no place, and an array form with too many
//   elements is refused with "invalid length {given}, expected {count} elements in sequence".
enum class Mode { document, held };

using Result = std::expected<void, std::string>;

template <class R>
struct Field {
  std::string_view name;
  Need need;
  Result (*read)(R& record, const Value& value, Mode mode);
  void (*write)(const R& record, Writer& out);
  // When given and true for a record, the member is left out of what is written.
  bool (*absent)(const R& record) = nullptr;
};

template <class R>
struct Record {
  std::string_view description;  // "struct Status": names the record in refusals
  std::vector<Field<R>> fields;  // in declaration order (at most 64)
  bool array_form = true;        // also read from an array of the members' values
};

namespace detail {

template <class>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
  using owner = R;
  using type = T;
};

template <class T>
concept has_table = requires { json_table(tag<T>{}); };

template <class T>
concept has_words = std::is_enum_v<T> && requires { json_words(tag<T>{}); };

template <class T>
const Record<T>& table_of() {
  return json_table(tag<T>{});
}

// The refusal text, with the place when a document is read.
std::unexpected<std::string> refuse(Mode mode, std::string text, Place place);
// The place of a refusal of a value of the wrong kind: before a map or a sequence, after any other.
Place type_place(const Value& value);
std::unexpected<std::string> wrong_type(Mode mode, const Value& value, std::string_view expected);

Result read_value(std::string& out, const Value& value, Mode mode);
Result read_value(Secret& out, const Value& value, Mode mode);
Result read_value(bool& out, const Value& value, Mode mode);
Result read_value(std::uint16_t& out, const Value& value, Mode mode);
Result read_value(std::uint32_t& out, const Value& value, Mode mode);
Result read_value(std::uint64_t& out, const Value& value, Mode mode);
Result read_value(std::int64_t& out, const Value& value, Mode mode);
Result read_value(std::vector<std::string>& out, const Value& value, Mode mode);
Result read_value(TextMap& out, const Value& value, Mode mode);
Result read_value(std::optional<std::string>& out, const Value& value, Mode mode);
Result read_word(std::size_t& index, std::span<const std::string_view> words, const Value& value, Mode mode);

void write_value(Writer& out, const std::string& value);
void write_value(Writer& out, const Secret& value);
void write_value(Writer& out, bool value);
void write_value(Writer& out, std::uint16_t value);
void write_value(Writer& out, std::uint32_t value);
void write_value(Writer& out, std::uint64_t value);
void write_value(Writer& out, std::int64_t value);
void write_value(Writer& out, const std::vector<std::string>& value);
void write_value(Writer& out, const TextMap& value);
void write_value(Writer& out, const std::optional<std::string>& value);

template <class R>
  requires has_table<R>
Result read_record(R& out, const Value& value, const Record<R>& table, Mode mode);

template <class T>
  requires has_table<T>
Result read_value(T& out, const Value& value, Mode mode) {
  return read_record(out, value, table_of<T>(), mode);
}

template <class E>
  requires has_words<E>
Result read_value(E& out, const Value& value, Mode mode) {
  std::size_t index = 0;
  if (auto r = read_word(index, json_words(tag<E>{}), value, mode); !r) return r;
  out = static_cast<E>(index);
  return {};
}

template <class T>
  requires has_table<T>
Result read_value(std::vector<T>& out, const Value& value, Mode mode) {
  const Array* items = value.as_array();
  if (items == nullptr) return wrong_type(mode, value, "a sequence");
  out.clear();
  out.reserve(items->size());
  for (const Value& item : *items) {
    T element{};
    if (auto r = read_value(element, item, mode); !r) return r;
    out.push_back(std::move(element));
  }
  return {};
}

template <class T>
  requires has_table<T>
Result read_value(std::optional<T>& out, const Value& value, Mode mode) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto r = read_value(inner, value, mode); !r) return r;
  out = std::move(inner);
  return {};
}

template <class R>
  requires has_table<R>
void write_record(Writer& out, const R& record, const Record<R>& table);

template <class T>
  requires has_table<T>
void write_value(Writer& out, const T& value) {
  write_record(out, value, table_of<T>());
}

template <class E>
  requires has_words<E>
void write_value(Writer& out, E value) {
  out.string(json_words(tag<E>{})[static_cast<std::size_t>(value)]);
}

template <class T>
  requires has_table<T>
void write_value(Writer& out, const std::vector<T>& value) {
  out.begin_array();
  for (const T& element : value) write_value(out, element);
  out.end_array();
}

template <class T>
  requires has_table<T>
void write_value(Writer& out, const std::optional<T>& value) {
  if (value)
    write_value(out, *value);
  else
    out.null();
}

template <auto Member>
Result read_member(typename member_traits<decltype(Member)>::owner& record, const Value& value, Mode mode) {
  return read_value(record.*Member, value, mode);
}

// Refuses a text, or a text of a list of texts, with more than `most` characters: "invalid length
// {characters}, expected at most {most} characters". A value of another kind passes, for its
// reader to refuse.
Result check_text_length(const Value& value, std::size_t most, Mode mode);

template <auto Member, std::size_t Most>
Result read_bounded_member(typename member_traits<decltype(Member)>::owner& record, const Value& value, Mode mode) {
  // Looked at before it is read, so an outsized text is never copied into the record.
  if (auto r = check_text_length(value, Most, mode); !r) return r;
  return read_value(record.*Member, value, mode);
}

template <auto Member>
void write_member(const typename member_traits<decltype(Member)>::owner& record, Writer& out) {
  write_value(out, record.*Member);
}

template <class R>
void write_fields(Writer& out, const R& record, const Record<R>& table) {
  for (const Field<R>& f : table.fields) {
    if (f.absent != nullptr && f.absent(record)) continue;
    out.key(f.name);
    f.write(record, out);
  }
}

template <class R>
  requires has_table<R>
void write_record(Writer& out, const R& record, const Record<R>& table) {
  out.begin_object();
  write_fields(out, record, table);
  out.end_object();
}

template <class R>
  requires has_table<R>
Result read_record(R& out, const Value& value, const Record<R>& table, Mode mode) {
  const auto& fields = table.fields;
  if (const Object* members = value.as_object()) {
    std::bitset<64> seen;
    for (const Member& member : *members) {
      std::size_t k = 0;
      while (k < fields.size() && fields[k].name != member.key) ++k;
      if (k == fields.size()) continue;  // a member this record does not have
      if (seen[k]) return refuse(mode, duplicate_field(member.key), member.key_end);
      seen[k] = true;
      if (auto r = fields[k].read(out, member.value, mode); !r) return r;
    }
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (!seen[k] && fields[k].need == Need::required) return refuse(mode, missing_field(fields[k].name), value.end);
    return {};
  }
  if (const Array* items = value.as_array(); items != nullptr && table.array_form) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k < items->size()) {
        if (auto r = fields[k].read(out, (*items)[k], mode); !r) return r;
      } else if (fields[k].need == Need::required) {
        return refuse(mode, invalid_length(k, with_elements(table.description, fields.size())), value.end);
      }
    }
    if (items->size() > fields.size()) {
      if (mode == Mode::document) {
        const Place next = (*items)[fields.size()].start;
        return refuse(mode, std::string(trailing_characters), {next.line, next.column + 1});
      }
      return refuse(mode, invalid_length(items->size(), elements_in_sequence(fields.size())), value.end);
    }
    return {};
  }
  return wrong_type(mode, value, table.description);
}

template <class V, std::size_t I>
std::expected<V, std::string> read_alternative(const Value& rest) {
  using A = std::variant_alternative_t<I, V>;
  A alternative{};
  if (auto r = read_record(alternative, rest, table_of<A>(), Mode::held); !r) return std::unexpected(std::move(r.error()));
  return V(std::in_place_index<I>, std::move(alternative));
}

template <class V, std::size_t... I>
std::expected<V, std::string> read_alternative(std::size_t index, const Value& rest, std::index_sequence<I...>) {
  using Reader = std::expected<V, std::string> (*)(const Value&);
  static constexpr Reader readers[] = {&read_alternative<V, I>...};
  return readers[index](rest);
}

}  // namespace detail

// One member of a record's table. The member's kind follows from its type.
template <auto Member>
Field<typename detail::member_traits<decltype(Member)>::owner> field(std::string_view name, Need need = Need::required) {
  return {name, need, &detail::read_member<Member>, &detail::write_member<Member>};
}

// A member of texts from outside (a text, a secret text, or a list of texts) whose every text has
// at most `Most` characters, counted as `count_chars` counts them; a longer one refuses the whole
// record, as any other fault of the answer does. Written as `field` writes it.
template <auto Member, std::size_t Most>
Field<typename detail::member_traits<decltype(Member)>::owner> bounded_field(std::string_view name,
                                                                             Need need = Need::required) {
  return {name, need, &detail::read_bounded_member<Member, Most>, &detail::write_member<Member>};
}

// An optional member that may be missing when read (it is then empty) and is left out when written
// while it is empty.
template <auto Member>
Field<typename detail::member_traits<decltype(Member)>::owner> omittable_field(std::string_view name) {
  using R = typename detail::member_traits<decltype(Member)>::owner;
  return {name, Need::defaulted, &detail::read_member<Member>, &detail::write_member<Member>,
          [](const R& record) { return !(record.*Member).has_value(); }};
}

// Reads a whole document holding one record (or list, map, text ...): the text is parsed first,
// then the record taken out of it; every refusal carries its place.
template <class T>
std::expected<T, std::string> read(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  T out{};
  if (auto r = detail::read_value(out, *value, Mode::document); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Reads a value that was held by the first stage of a tagged message; refusals carry no place.
template <class T>
std::expected<T, std::string> read_held(const Value& value) {
  T out{};
  if (auto r = detail::read_value(out, value, Mode::held); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Writes a record (or list, map, text ...) as the next value of a writer.
template <class T>
void write(Writer& out, const T& value) {
  detail::write_value(out, value);
}

// The compact JSON text of a record.
template <class T>
std::string write_text(const T& value) {
  std::string text;
  Writer out(text);
  write(out, value);
  return text;
}

// A message tagged by one of its members: a std::variant whose alternatives are records (an
// alternative without members has a table with no fields). The tag member comes first when
// written, and may stand anywhere when read.
template <class V>
struct Tagging {
  std::string_view tag;                                     // "op"
  std::string_view expecting;                               // "internally tagged enum Request"
  std::array<std::string_view, std::variant_size_v<V>> words;  // the alternatives' words in order
};

template <class V>
std::expected<V, std::string> read_tagged(std::string_view text, const Tagging<V>& tagging) {
  const TagSpec spec{tagging.tag, tagging.words, tagging.expecting};
  auto tagged = parse_tagged(text, spec);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  return detail::read_alternative<V>(tagged->variant, tagged->rest, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
void write_tagged(Writer& out, const V& value, const Tagging<V>& tagging) {
  out.begin_object();
  out.key(tagging.tag);
  out.string(tagging.words[value.index()]);
  std::visit(
      [&](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        detail::write_fields(out, alternative, detail::table_of<A>());
      },
      value);
  out.end_object();
}

}  // namespace vornik::json
