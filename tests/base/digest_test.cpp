#include "base/digest.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Stored identities are these digests: any change to them splits every
// reply counted before it from its copies read after.
TEST(Digest, Sha1HexGivesTheStandardDigests) {
  EXPECT_EQ(base::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(base::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(base::sha1Hex(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

TEST(Digest, JoinedPartsHashAsTheJoinedText) {
  EXPECT_EQ(base::sha1HexJoined({"claude", "msg_1", "req_1"}, '|'), base::sha1Hex("claude|msg_1|req_1"));
  EXPECT_EQ(base::sha1HexJoined({"a", "", "b"}, '|'), base::sha1Hex("a||b"));
  EXPECT_EQ(base::sha1HexJoined({"only"}, '|'), base::sha1Hex("only"));
  EXPECT_EQ(base::sha1HexJoined({}, '|'), base::sha1Hex(""));
}

// Readers hash on several threads at once.
TEST(Digest, ThreadsHashIndependently) {
  std::string fromThread;
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) fromThread = base::sha1HexJoined({"codex", std::to_string(i)}, '|');
  });
  std::string here;
  for (int i = 0; i < 1000; ++i) here = base::sha1HexJoined({"claude", std::to_string(i)}, '|');
  other.join();
  EXPECT_EQ(fromThread, base::sha1Hex("codex|999"));
  EXPECT_EQ(here, base::sha1Hex("claude|999"));
}

// The page names its script by this digest in its content security policy.
TEST(Digest, Sha256Base64GivesTheStandardDigests) {
  EXPECT_EQ(base::sha256Base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(base::sha256Base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
