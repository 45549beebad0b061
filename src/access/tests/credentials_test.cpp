// Password hashes, tokens, ids and digests.

#include "qv/access/credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "qv/common/text.hpp"

namespace qv::access {
namespace {

// Parameter part of a stored hash, 31 characters long. With 22 characters of salt, a dollar sign
// and 43 of output, a full hash comes to 31 + 22 + 1 + 43 = 97, the size checked below.
constexpr std::string_view kPrefix = "$argon2id$v=19$m=19456,t=2,p=1$";

TEST(PasswordHashes, TwoHashesOfOnePasswordDifferAndBothVerify) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  // The salt is random for each call, so equal passwords must not give equal strings; verifying
  // has to take the salt back out of the stored string.
  EXPECT_NE(*a, *b);
  for (const auto& h : {*a, *b}) {
    EXPECT_EQ(h.size(), 97u) << h;
    EXPECT_TRUE(h.starts_with(kPrefix)) << h;
    // 22 characters of salt, a dollar sign, 43 of output.
    EXPECT_EQ(h.find('$', kPrefix.size()), kPrefix.size() + 22) << h;
    EXPECT_TRUE(verify_password("correct horse", h));
    EXPECT_FALSE(verify_password("correct horse ", h));
    EXPECT_FALSE(verify_password("Correct horse", h));
  }
}

TEST(PasswordHashes, UnusableStringsAreNoMatch) {
  auto good = hash_password("p\xc3\xa4ssw\xc3\xb6rd");
  ASSERT_TRUE(good);
  EXPECT_TRUE(verify_password("p\xc3\xa4ssw\xc3\xb6rd", *good));
  std::string altered = *good;
  // Swaps between A and B so the character is sure to change. It sits five from the end because
  // the last of the 43 characters carries two unused bits, while this one carries six bits of real
  // output.
  altered[altered.size() - 5] = altered[altered.size() - 5] == 'A' ? 'B' : 'A';
  std::string cut = good->substr(0, good->size() - 4);
  std::string other_algorithm = *good;
  other_algorithm.replace(0, 9, "$argon2i");  // "$argon2id" -> "$argon2i" : a different hash
  for (const std::string& stored :
       {std::string(), std::string("garbage"), std::string("$argon2id$"), altered, cut,
        other_algorithm, std::string("$scrypt$v=1$x$y"),
        std::string("$argon2id$v=19$m=19456,t=2,p=1$$")}) {
    EXPECT_FALSE(verify_password("p\xc3\xa4ssw\xc3\xb6rd", stored)) << stored;
  }
}

TEST(PasswordHashes, DummyHashIsMadeOnceForEveryThread) {
  std::vector<const std::string*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &dummy_hash(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->size(), 97u);
  EXPECT_FALSE(verify_password("", *seen[0]));
}

TEST(Tokens, HaveTheirPrefixLengthAndUrlSafeAlphabet) {
  // Lengths follow from unpadded base64, four characters for three bytes. The id row has no
  // prefix, so its 8 characters are 6 bytes.
  struct Case {
    std::string_view prefix;
    std::size_t bytes;
    std::size_t length;
  } cases[] = {
      {key_prefix, key_token_bytes, 36},
      {guest_prefix, guest_token_bytes, 28},
      {session_prefix, session_token_bytes, 47},
      {"", id_bytes, 8},
  };
  for (const auto& c : cases) {
    std::set<std::string> made;
    for (int i = 0; i < 50; ++i) {
      const std::string t = random_token(c.prefix, c.bytes);
      EXPECT_EQ(t.size(), c.length) << t;
      EXPECT_TRUE(t.starts_with(c.prefix)) << t;
      EXPECT_EQ(t.substr(c.prefix.size())
                    .find_first_not_of(
                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos)
          << t;
      made.insert(t);
    }
    EXPECT_EQ(made.size(), 50u) << "tokens repeat for prefix " << c.prefix;
  }
}

TEST(Tokens, Base64UrlMatchesTheStandardVectorsWithoutPadding) {
  auto enc = [](std::string_view s) {
    return base64url({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg");
  EXPECT_EQ(enc("fo"), "Zm8");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // The bits regroup as 62, 63, 62, 63, the two values for which the URL-safe alphabet differs
  // from the standard one.
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};  // "+/+/" in the standard alphabet
  EXPECT_EQ(base64url(high), "-_-_");
}

TEST(Digests, AreLowerCaseHexOfSha256) {
  EXPECT_EQ(token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(token_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string t = random_token(key_prefix, key_token_bytes);
  const std::string d = token_digest(t);
  EXPECT_EQ(d.size(), 64u);
  EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos) << d;
  // Needs at least one lower case letter in the token, which the prefix supplies. Digests are
  // compared exactly, so a token in another case must count as another token.
  std::string upper = t;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  EXPECT_NE(token_digest(upper), d);
  EXPECT_NE(token_digest(" " + t), d);  // no trimming here
  // Bytes below 0x10 must keep their leading zero, or the digest would lose its fixed length.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(common::to_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace qv::access
