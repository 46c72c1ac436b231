// The page's word table (app/ui/i18n.js) against its own rules and the service's said table: both
// languages hold the same keys in the same order, every key the page's elements name is there, and
// every said code is there with the service's English, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "said.h"
#include "system_name.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A file that cannot be opened gives an empty string. read_table then finds no blocks, which the
// non-empty check on the English block reports.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Undoes the only escapes the table uses: \" and \\.
std::string unescape(const std::string& quoted) {
  // Each backslash is dropped and the character after it kept, so `say \"hi\"` gives `say "hi"`
  // and `a\\b` gives `a\b`. A lone backslash at the very end is kept.
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out += quoted[i];
  }
  return out;
}

struct Table {
  Entries en;
  Entries id;
  std::vector<std::string> stray;  // lines inside a language block that are not one entry
};

// Reads the two language blocks: each entry on its own line, key and text in double quotes, a
// colon between and a comma after.
Table read_table() {
  std::istringstream in(read_file(VORNIK_UI_DIR "/i18n.js"));
  // Keys may hold only lower-case letters, digits, '_' and '.'. The line must end right after the
  // comma, so an entry without one, or with trailing blanks, counts as stray.
  static const std::regex entry(R"re(^\s*"([a-z0-9_.]+)": "((?:[^"\\]|\\.)*)",$)re");
  Table table;
  Entries* block = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    // Blocks are found by these exact lines, two-space indent included. Lines outside a block are
    // ignored, and any other line inside one (blank or comment) goes to stray.
    if (line == "  en: {") {
      block = &table.en;
    } else if (line == "  id: {") {
      block = &table.id;
    } else if (line == "  },") {
      block = nullptr;
    } else if (block != nullptr) {
      std::smatch m;
      if (std::regex_match(line, m, entry)) block->emplace_back(m[1], unescape(m[2]));
      else table.stray.push_back(line);
    }
  }
  return table;
}

// Gives the first entry's text, or an empty string when the key is absent, so a key missing from
// the Indonesian block fails as empty text below.
std::string text_of(const Entries& entries, const std::string& key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}

bool has(const Entries& entries, const std::string& key) {
  for (const auto& e : entries) {
    if (e.first == key) return true;
  }
  return false;
}

std::vector<std::string> keys_of(const Entries& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.first);
  return keys;
}

// A set, so "{n} of {n}" counts {n} once, and order and repetition between the languages do not
// matter.
std::set<std::string> placeholders(const std::string& text) {
  static const std::regex brace(R"(\{[a-z_]+\})");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), brace); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

TEST(PageWords, EveryLineOfBothBlocksIsOneEntry) {
  Table table = read_table();
  EXPECT_FALSE(table.en.empty());
  EXPECT_EQ(table.stray, std::vector<std::string>{});
}

TEST(PageWords, BothLanguagesHoldTheSameKeysInTheSameOrderEachOnce) {
  Table table = read_table();
  EXPECT_EQ(keys_of(table.en), keys_of(table.id));
  std::set<std::string> unique;
  // insert's second is false when the key was already there.
  for (const auto& key : keys_of(table.en)) EXPECT_TRUE(unique.insert(key).second) << "twice: " << key;
}

TEST(PageWords, NoTextIsEmptyAndBothLanguagesFillTheSamePlaceholders) {
  Table table = read_table();
  for (const auto& [key, english] : table.en) {
    std::string indonesian = text_of(table.id, key);
    EXPECT_FALSE(english.empty()) << key;
    EXPECT_FALSE(indonesian.empty()) << key;
    EXPECT_EQ(placeholders(english), placeholders(indonesian)) << key;
  }
}

TEST(PageWords, EverySaidCodeIsThereWithTheServicesEnglishInTableOrder) {
  Table table = read_table();
  std::vector<std::string> codes_in_page;
  for (const auto& key : keys_of(table.en)) {
    // substr(5) drops the five characters of "code.", so "code.not_yours" gives "not_yours", in
    // table order.
    if (key.starts_with("code.")) codes_in_page.push_back(key.substr(5));
  }
  std::vector<std::string> codes_in_table;
  for (const vornik::SaidRow& row : vornik::said_table) {
    codes_in_table.emplace_back(row.code);
    std::string key = "code." + std::string(row.code);
    // Stops at the first missing key, since text_of would only report it again as empty.
    ASSERT_TRUE(has(table.en, key)) << key;
    EXPECT_EQ(text_of(table.en, key), row.english) << key;
  }
  // Order matters too, and a "code." key the service does not have fails here.
  EXPECT_EQ(codes_in_page, codes_in_table);
}

TEST(PageWords, EveryKeyThePageElementsNameIsThere) {
  Table table = read_table();
  std::string html = read_file(VORNIK_UI_DIR "/index.html");
  // Matches only double-quoted attribute values.
  static const std::regex attribute(R"re(data-i18n="([^"]*)")re");
  int named = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
    ++named;
    std::string key = (*it)[1];
    EXPECT_TRUE(has(table.en, key)) << key;
  }
  // No match at all would mean the page was not read or the pattern no longer fits it.
  EXPECT_GT(named, 0);
}

TEST(PageWords, TheOperatingSystemIsNamedAsThisBuildRunsOn) {
  Table table = read_table();
  // Each of these texts must name system_name in both languages and must not contain "Windows".
  for (const char* key : {"auto.with_profile", "code.not_yours", "code.caller_unknown", "code.other_account"}) {
    EXPECT_NE(text_of(table.en, key).find(vornik::system_name), std::string::npos) << key;
    EXPECT_NE(text_of(table.id, key).find(vornik::system_name), std::string::npos) << key;
    EXPECT_EQ(text_of(table.en, key).find("Windows"), std::string::npos) << key;
    EXPECT_EQ(text_of(table.id, key).find("Windows"), std::string::npos) << key;
  }
}

}  // namespace
