#include "said.h"

namespace vornik {

namespace {

// The row sentence of `server_just_name` must end with the shared example, so the
// sign-in form's placeholder and the sentence can never drift apart.
constexpr bool just_name_ends_with_example() {
  return english_of("server_just_name").ends_with(example_server_name);
}
static_assert(just_name_ends_with_example());

// Every sentence is a key: two equal sentences would make the later code unreachable.
constexpr bool sentences_unique() {
  for (std::size_t i = 0; i < said_table.size(); ++i) {
    for (std::size_t j = i + 1; j < said_table.size(); ++j) {
      if (said_table[i].english == said_table[j].english) return false;
      if (said_table[i].code == said_table[j].code) return false;
    }
  }
  return true;
}
static_assert(sentences_unique());

// Replaces every occurrence of `pattern` in `text` by `value`, left to right and
// without overlap; the inserted value is not searched again by this pass.
void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + pattern.size();
  }
  if (from == 0) return;  // no occurrence: the text stays as it is
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string_view code_of_english(std::string_view text) {
  for (const SaidRow& row : said_table) {
    if (row.english.size() == text.size() && row.english == text) return row.code;
  }
  return {};
}

Said said_from_english(std::string text) {
  std::string code{code_of_english(text)};
  return Said{std::move(text), std::move(code), {}};
}

Said said_from_str(std::string_view text) { return said_from_english(std::string{text}); }

Said said_with(std::string_view template_text, std::span<const SaidPair> pairs) {
  Said said;
  said.params.reserve(pairs.size());
  for (const auto& [key, value] : pairs) said.params.emplace_back(key, value);
  said.text = std::string{template_text};
  for (const auto& [key, value] : said.params) {
    std::string pattern;
    pattern.reserve(key.size() + 2);
    pattern += '{';
    pattern += key;
    pattern += '}';
    replace_all(said.text, pattern, value);
  }
  said.code = std::string{code_of_english(template_text)};
  return said;
}

Said said_with(std::string_view template_text, std::initializer_list<SaidPair> pairs) {
  return said_with(template_text, std::span<const SaidPair>{pairs.begin(), pairs.size()});
}

}  // namespace vornik
