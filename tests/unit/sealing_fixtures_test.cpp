// Space files and sealed texts made with a separate tool, from the file format alone: files
// users already hold must keep opening.
// They were sealed with the real key-derivation cost, so these tests use it too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/space_commands.hpp"
#include "commands/veskel_commands.hpp"
#include "sealing/failure_texts.hpp"
#include "sealing/kdf_seam.hpp"
#include "sealing_test_support.hpp"

namespace tolvasse {
namespace {

using testing_support::read_file;

const std::string kFixtures = TOLVASSE_FIXTURES_DIR;

class SealingFixtures : public ::testing::Test {
 protected:
  ScopedKdfMemoryForTesting real{kKdfMemoryKib};
};

TEST_F(SealingFixtures, SpaceFilesOpenAsMade) {
  auto v1 = load_vault(kFixtures + "/space-v1.vspace",
                       SecretString(std::string_view("correct horse battery")));
  ASSERT_TRUE(v1.ok()) << v1.error();
  EXPECT_EQ(v1.value().view(), read_file(kFixtures + "/space-v1.json"));

  auto legacy =
      load_vault(kFixtures + "/space-legacy.vspace", SecretString(std::string_view("legacy")));
  ASSERT_TRUE(legacy.ok()) << legacy.error();
  EXPECT_EQ(legacy.value().view(), "[]");

  auto v2 = load_vault(kFixtures + "/space-v2.vspace", SecretString(std::string_view("x")));
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error(), texts::kNewerVersion);
}

TEST_F(SealingFixtures, SealedTextsOpenAsMade) {
  const auto doc = nlohmann::json::parse(read_file(kFixtures + "/sealed-texts.json"));
  ASSERT_FALSE(doc.at("cases").empty());
  for (const auto& c : doc.at("cases")) {
    const std::string ciphertext = c.at("ciphertext");
    auto opened = decrypt_secret(ciphertext, SecretString(c.at("key").get<std::string>()));
    ASSERT_TRUE(opened.ok()) << ciphertext << ": " << opened.error();
    EXPECT_EQ(opened.value().view(), c.at("plaintext").get<std::string>());
  }
}

}  // namespace
}  // namespace tolvasse
