/*
 * Checks that the environment-key table and the bundled compose files agree in both directions:
 * every variable a bundled file references must be a key the table marks for compose use, and
 * every such key must be referenced by some file. The second test checks that each key appears
 * once, that isEnvKey and isComposeKey match the table, and that a key has a nonzero length
 * exactly when its value is hex or base64. It also checks that a list of outside names matches
 * neither predicate.
 */
#include "config/env_keys.hpp"

#include "config/bundle_files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace {

// The variables that a compose file takes by reference ("${NAME}", "${NAME:-x}", "$NAME"); "$$"
// is a literal "$".
std::set<std::string> referencedVariables(std::string_view text)
{
  const auto isNameChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::set<std::string> names;
  // The loop stops one short of the end because it reads text[i + 1], so a trailing "$" is
  // ignored.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$') {
      continue;
    }
    // "$$" skips both characters, so "$${X}" yields no name.
    if (text[i + 1] == '$') {
      ++i;
      continue;
    }
    // For "${DB_PASS:-x}" at i = 0, start is 2 and the scan stops at ':' with end 9, giving
    // "DB_PASS"; the default is never read as a name.
    const std::size_t start = text[i + 1] == '{' ? i + 2 : i + 1;
    std::size_t end = start;
    while (end < text.size() && isNameChar(text[end])) {
      ++end;
    }
    // A "$" that no name follows (in a comment, say) refers to nothing.
    if (end > start) {
      names.emplace(text.substr(start, end - start));
    }
    // The loop's ++i then resumes at end; since end is at least start, i never moves backwards.
    i = end - 1;
  }
  return names;
}

TEST(EnvKeysTest, ComposeFilesReferenceExactlyTheComposeKeysOfTheTable)
{
  std::set<std::string> composeKeys;
  for (const auto& key : config::kEnvKeys) {
    if (key.compose == config::ComposeUse::yes) {
      composeKeys.emplace(key.name);
    }
  }
  std::set<std::string> used;
  for (const auto& file : config::bundleFiles()) {
    for (const auto& name : referencedVariables(file.data)) {
      EXPECT_TRUE(composeKeys.contains(name))
          << file.path << " takes ${" << name << "}, which is not a compose key of the table";
      used.insert(name);
    }
  }
  // Set equality catches a compose key that no file references, which the check inside the loop
  // cannot see.
  EXPECT_EQ(used, composeKeys) << "a compose key of the table that no compose file takes";
}

TEST(EnvKeysTest, EveryKeyOnceAndItsPredicates)
{
  std::set<std::string_view> names;
  for (const auto& key : config::kEnvKeys) {
    // insert().second is false for a name already seen, which flags a duplicate row.
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    EXPECT_TRUE(config::isEnvKey(key.name));
    EXPECT_EQ(config::isComposeKey(key.name), key.compose == config::ComposeUse::yes);
    const bool generated =
        key.value == config::EnvValue::hex || key.value == config::EnvValue::base64;
    EXPECT_EQ(key.length > 0, generated) << key.name;
  }
  for (const std::string_view other :
       {"LD_PRELOAD", "DOCKER_HOST", "PATH", "S3_PUBLIC_URL_X", "server_ip", ""}) {
    EXPECT_FALSE(config::isEnvKey(other)) << other;
    EXPECT_FALSE(config::isComposeKey(other)) << other;
  }
}

} // namespace
