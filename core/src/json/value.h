#pragma once

// The generic JSON value that the reader builds before a record is taken out of it.
//
// Integers are kept exactly: a number without fraction or exponent is an unsigned 64-bit value
// when it is not negative and fits, a signed 64-bit value when it is negative and fits, and a
// floating-point value otherwise. Object members stay in input order, duplicates included, so
// that the record readers can refuse a member given twice.
//
// Every value remembers where it began and where it ended in the text, so that a reader that
// names the place of a fault can do so after the text has been read. Strings are wiped when the
// tree is released: the state file's tokens and private keys pass through it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vornik::json {

// A point in the text as the reader's messages name it: the line counted from 1, and the column
// as the number of bytes of that line before the point.
struct Place {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

struct Member;
class Value;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  using Data = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Value();
  explicit Value(Data data);
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

  bool is_null() const { return std::holds_alternative<Null>(data); }
  bool is_bool() const { return std::holds_alternative<bool>(data); }
  bool is_string() const { return std::holds_alternative<std::string>(data); }
  bool is_array() const { return std::holds_alternative<Array>(data); }
  bool is_object() const { return std::holds_alternative<Object>(data); }
  bool is_container() const { return is_array() || is_object(); }

  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data); }
  const double* as_double() const { return std::get_if<double>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }

  Data data;
  // Where the value began (at its first byte) and where it ended (just after its last byte).
  Place start;
  Place end;
};

struct Member {
  std::string key;
  // Where the key ended, blanks after it included: the place of a refusal of the member's name.
  Place key_end;
  Value value;

  Member() = default;
  Member(Member&&) noexcept;
  Member& operator=(Member&&) noexcept;
  ~Member();
};

// How the reader's messages describe a value that was found where another kind was expected:
// "null", "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "map",
// "sequence".
std::string describe(const Value& value);
std::string describe_string(std::string_view text);
std::string describe_float(double value);

// The shortest decimal text that reads back as the same double, in the form the reader's messages
// use: "1.5", "100.0", "1e21", "1.5e-7", "-0.0".
std::string float_text(double value);

}  // namespace vornik::json
