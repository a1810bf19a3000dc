// Which language of the string package a lookup uses for the platform's language.
#include "boot_manager/core/boot_devices/language_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char *platform;  // first candidate; "en-US" always follows
  const char *supported;
  const char *chosen;  // "" when none
};

TEST(LanguageChoice, FollowsThePlatformLanguageThenEnglishThenTheFirstSupported) {
  const Case cases[] = {
      {"en-US", "en-US", "en-US"},
      {"fr-FR", "en-US;fr-FR", "fr-FR"},
      // A region the package lacks selects the same language in another region.
      {"fr-CA", "en-US;fr-FR", "fr-FR"},
      {"fr", "en-US;fr-FR", "fr-FR"},  // a prefix of the supported language
      // Agreement has to reach the candidate's "-": "fra" is not "fr-".
      {"fr-FR", "fra;en-GB", "en-GB"},
      {"de-DE", "fr-FR;en-GB", "en-GB"},  // the fallback candidate "en-US" picks "en-GB"
      {"de-DE", "fr-FR;es-ES", "fr-FR"},  // nothing matches: the first supported language
      {"", "ja-JP", "ja-JP"},
      {"en-US", "", ""},
      // The first candidate with a match decides, the first matching entry within it.
      {"en", "en-GB;en-US", "en-GB"},
  };
  for (const Case &c : cases) {
    const CHAR8 *candidates[] = {c.platform, "en-US"};
    CHAR8 chosen[kLanguageCodeSize];
    const BOOLEAN found = ChooseLanguage(candidates, 2, c.supported, chosen);
    EXPECT_EQ(found != 0, c.chosen[0] != '\0') << c.platform << " / " << c.supported;
    EXPECT_STREQ(chosen, c.chosen) << c.platform << " / " << c.supported;
  }
}

TEST(LanguageChoice, EntriesByIndexAndOverlongCodes) {
  CHAR8 language[kLanguageCodeSize];
  ASSERT_TRUE(SupportedLanguageAt("en-US;fr-FR;de-DE", 2, language));
  EXPECT_STREQ(language, "de-DE");
  EXPECT_FALSE(SupportedLanguageAt("en-US;fr-FR", 2, language));
  const std::string overlong(kLanguageCodeSize, 'x');
  EXPECT_FALSE(SupportedLanguageAt(overlong.c_str(), 0, language));
  const CHAR8 *candidates[] = {"en-US"};
  const std::string list = overlong + ";en-US";
  ASSERT_TRUE(ChooseLanguage(candidates, 1, list.c_str(), language));
  EXPECT_STREQ(language, "en-US");
}

}  // namespace
