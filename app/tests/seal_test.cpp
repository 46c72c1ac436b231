/*
 * Checks os::seal and os::unseal, which turn text into bytes that open again only with the same
 * folder's key file "seal.key" and the same label. Sealing makes that 32-byte, owner-only key on
 * first use and keeps it afterwards, while unsealing only reads it and never creates it. A key
 * file of the wrong size makes sealing fail and is left as it was. A sealed text is 40 bytes
 * longer than its plain text, and a changed byte is refused with one fixed sentence.
 */
#include "os/seal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vornik {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr std::string_view label = "vornik-vpn state v1";
constexpr std::string_view plain = R"({"version":2,"token":"secret-token"})";

// Records a non-fatal failure with the error text and returns no bytes, so the test goes on to its
// own checks.
std::vector<std::uint8_t> seal_ok(const std::filesystem::path& folder, std::string_view text,
                                  std::string_view with_label) {
  auto sealed = os::seal(folder, text, with_label);
  EXPECT_TRUE(sealed.has_value()) << sealed.error();
  return sealed.value_or(std::vector<std::uint8_t>{});
}

TEST(Seal, OpensOnlyWithTheSameKeyAndLabel) {
  TempDir dir;
  const auto sealed = seal_ok(dir.path(), plain, label);
  // 24 plus 16 bytes around the text: the 36-character plain text seals to 76 bytes.
  EXPECT_EQ(sealed.size(), 24 + plain.size() + 16);
  const std::string as_text(sealed.begin(), sealed.end());
  EXPECT_EQ(as_text.find("secret-token"), std::string::npos);

  auto opened = os::unseal(dir.path(), sealed, label);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->view(), plain);

  // Another label, one character changed or shortened.
  for (std::string_view other : {"vornik-vpn state v2", "vornik-vpn state v", ""}) {
    auto refused = os::unseal(dir.path(), sealed, other);
    EXPECT_FALSE(refused.has_value()) << other;
  }

  // Another machine's key: the same bytes in a folder with a key of its own.
  TempDir other_machine;
  (void)seal_ok(other_machine.path(), "anything", label);
  EXPECT_FALSE(os::unseal(other_machine.path(), sealed, label).has_value());
}

TEST(Seal, AnyChangedByteIsRefused) {
  TempDir dir;
  const auto sealed = seal_ok(dir.path(), plain, label);
  // Bytes 0 and 23 are the ends of the first 24, byte 24 is the first after them, and the last
  // byte ends the output.
  for (std::size_t at : {std::size_t{0}, std::size_t{23}, std::size_t{24}, sealed.size() - 1}) {
    auto changed = sealed;
    changed[at] ^= 0x01;
    auto refused = os::unseal(dir.path(), changed, label);
    ASSERT_FALSE(refused.has_value()) << at;
    EXPECT_EQ(refused.error(),
              "the file was not sealed with this machine's key and label, or was changed");
  }
  auto truncated = sealed;
  // 30 bytes are fewer than the 40 that sealing adds, so neither this nor an empty input can open.
  truncated.resize(30);
  EXPECT_FALSE(os::unseal(dir.path(), truncated, label).has_value());
  EXPECT_FALSE(os::unseal(dir.path(), std::vector<std::uint8_t>{}, label).has_value());
}

TEST(Seal, EachSealHasItsOwnNonce) {
  TempDir dir;
  // Sealing the same text twice under one key gives different bytes each time.
  EXPECT_NE(seal_ok(dir.path(), plain, label), seal_ok(dir.path(), plain, label));
}

TEST(Seal, KeyIsMadeOnFirstUsePrivateAndNeverReplaced) {
  TempDir dir;
  const auto key_path = dir / "seal.key";
  EXPECT_FALSE(std::filesystem::exists(key_path));
  const auto first = seal_ok(dir.path(), plain, label);
  ASSERT_TRUE(std::filesystem::exists(key_path));
  struct stat info {};
  ASSERT_EQ(::stat(key_path.c_str(), &info), 0);
  // Only the owner may read or write the key, and it holds exactly 32 bytes.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  const std::string key = read_text(key_path);

  (void)seal_ok(dir.path(), "again", label);
  EXPECT_EQ(read_text(key_path), key);
  EXPECT_TRUE(os::unseal(dir.path(), first, label).has_value());
  // Nothing but the key is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Seal, UnsealingNeverMakesAKey) {
  TempDir dir;
  TempDir elsewhere;
  const auto sealed = seal_ok(elsewhere.path(), plain, label);
  auto refused = os::unseal(dir.path(), sealed, label);
  ASSERT_FALSE(refused.has_value());
  // The error names the missing key's path with the system's text and errno.
  EXPECT_EQ(refused.error(),
            (dir / "seal.key").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "seal.key"));
}

TEST(Seal, AKeyFileOfTheWrongSizeIsRefusedAndKept) {
  TempDir dir;
  // A 5-byte key file.
  write_text(dir / "seal.key", "short");
  auto refused = os::seal(dir.path(), plain, label);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (dir / "seal.key").string() + ": the file does not hold a 32-byte key");
  EXPECT_EQ(read_text(dir / "seal.key"), "short");
}

}  // namespace
}  // namespace vornik
