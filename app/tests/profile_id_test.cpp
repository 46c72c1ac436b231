/*
 * Checks fresh_profile_id, which takes the first four bytes of a drawn and clamped private key as
 * an eight-digit lower-case hex id, draws again while a stored profile already has that id, gives
 * up after sixteen draws, and passes a failure of the random source on as its error. The stub
 * sources fill the buffer with fixed or counting bytes and record their calls in the shared draws
 * counter, so each test that reads the counter resets it first. The last test uses the default
 * system source.
 */
#include "service/profile_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vornik {
namespace {

// Call count shared by the stubs; counting_bytes also derives its output from it, so a test must
// zero it before the draw.
int draws = 0;

// Every draw gives the same bytes: ff 12 34 56 ..., which a private key clamps to f8 12 34 56.
int same_bytes(std::span<std::uint8_t> buffer) {
  ++draws;
  std::memset(buffer.data(), 0, buffer.size());
  const std::uint8_t head[] = {0xff, 0x12, 0x34, 0x56};
  std::memcpy(buffer.data(), head, sizeof head);
  return 0;
}

// Counts up through the first byte: 00, 08, 10, ... once clamped.
int counting_bytes(std::span<std::uint8_t> buffer) {
  std::memset(buffer.data(), 0, buffer.size());
  // Multiples of 8 keep the low three bits clear, so clamping leaves the byte as it is: draws 0,
  // 1, 2, 3 give 00, 08, 10, 18.
  buffer[0] = static_cast<std::uint8_t>(8 * draws++);
  return 0;
}

// A nonzero return is taken as the source's error; EIO stands in for a failing system call.
int no_randomness(std::span<std::uint8_t>) { return EIO; }

// Only the id is set, since the id check reads nothing else from the stored profiles.
std::vector<ProfileState> profiles_with_ids(std::initializer_list<const char*> ids) {
  std::vector<ProfileState> profiles;
  for (const char* id : ids) {
    ProfileState profile;
    profile.id = id;
    profiles.push_back(profile);
  }
  return profiles;
}

TEST(FreshProfileId, EightLowerCaseHexDigitsFromTheKeysFirstBytes) {
  draws = 0;
  auto id = fresh_profile_id({}, same_bytes);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, "f8123456");
  EXPECT_EQ(draws, 1);
}

TEST(FreshProfileId, DrawsAgainWhileTheIdIsTaken) {
  draws = 0;
  // The first three draws hit taken ids, so the fourth draw gives 18000000 and the counter reads
  // 4.
  auto id = fresh_profile_id(profiles_with_ids({"00000000", "08000000", "10000000"}), counting_bytes);
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, "18000000");
  EXPECT_EQ(draws, 4);
}

TEST(FreshProfileId, GivesUpAfterSixteenTakenDraws) {
  draws = 0;
  // Every draw gives f8123456, which is taken, so this counts the limit: exactly sixteen draws
  // before the error.
  auto id = fresh_profile_id(profiles_with_ids({"f8123456"}), same_bytes);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), "no fresh profile id");
  EXPECT_EQ(draws, 16);
}

TEST(FreshProfileId, ARandomSourceFailureIsTheFailure) {
  auto id = fresh_profile_id({}, no_randomness);
  ASSERT_FALSE(id.has_value());
  EXPECT_THAT(id.error(), ::testing::StartsWith("no randomness: "));
}

TEST(FreshProfileId, TheSystemSourceGivesDistinctIds) {
  auto first = fresh_profile_id({});
  ASSERT_TRUE(first.has_value());
  // The clamp clears the low three bits of the first byte, so its value is a multiple of 8.
  EXPECT_EQ(std::stoul(first->substr(0, 2), nullptr, 16) % 8, 0u);
  auto second = fresh_profile_id(profiles_with_ids({first->c_str()}));
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vornik
