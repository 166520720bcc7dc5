// Texts in the person's language: the values of a translated pattern land
// where the translation puts them, and with a Chinese locale every failure
// kind reads in Chinese while its name stays the interface it is.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <string>

#include "resolve/share_words.h"
#include "share/resolution.h"
#include "translation/translation.h"

namespace morvane {
namespace {

TEST(FillIn, PutsValuesInOrderOrWhereTheirNumbersSay) {
  struct Case {
    const char* pattern;
    std::string expected;
  };
  const Case cases[] = {
      {"option {} needs a value", "option --proxy needs a value"},
      {"{2} 个文件中有 {1} 个", "B 个文件中有 --proxy 个"},
      {"{}{}", "--proxyB"},
      {"no values here", "no values here"},
      // More places than values, a number past them, a lone brace: kept.
      {"{} {} {}", "--proxy B {}"},
      {"{7} and {", "{7} and {"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillIn(c.pattern, {"--proxy", "B"}), c.expected) << c.pattern;
  }
}

bool HoldsChinese(std::string text) {
  // English names the code of a share by its own word.
  for (std::size_t at; (at = text.find("提取码")) != std::string::npos;) text.erase(at, 9);
  for (const char c : text) {
    // Lead bytes of U+4E00..U+9FFF.
    const auto lead = static_cast<unsigned char>(c);
    if (lead >= 0xE4 && lead <= 0xE9) return true;
  }
  return false;
}

class TranslationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The language list a desktop may set would outrank the locale.
    unsetenv("LANGUAGE");
    StartTranslation();
  }
  void TearDown() override { std::setlocale(LC_MESSAGES, "C"); }

  // Switches the messages' language as a locale in the environment would.
  static bool UseLocale(const char* locale) {
    return std::setlocale(LC_MESSAGES, locale) != nullptr;
  }
};

TEST_F(TranslationTest, EveryFailureKindReadsInTheLocalesLanguageAndKeepsItsName) {
  for (const char* chinese : {"zh_CN.UTF-8", "zh_TW.UTF-8"}) {
    for (int number = 0; number <= static_cast<int>(FailureKind::kFailed); ++number) {
      const auto kind = static_cast<FailureKind>(number);
      ASSERT_TRUE(UseLocale("C"));
      const Failure english = MakeFailure(kind, "share page", "The share is protected by a code");
      const std::string englishReason = ReasonInWords(english);
      ASSERT_TRUE(UseLocale(chinese)) << chinese << " is not installed (scripts/install-deps.sh)";
      const Failure translated =
          MakeFailure(kind, "share page", "The share is protected by a code");
      SCOPED_TRACE(std::string(chinese) + " " + std::string(FailureKindName(kind)));
      EXPECT_FALSE(HoldsChinese(english.message)) << english.message;
      EXPECT_TRUE(HoldsChinese(translated.message)) << translated.message;
      EXPECT_TRUE(translated.message.starts_with("这个分享需要提取码。")) << translated.message;
      EXPECT_TRUE(HoldsChinese(ReasonInWords(translated))) << ReasonInWords(translated);
      EXPECT_NE(ReasonInWords(translated), englishReason);
      EXPECT_EQ(translated.kind, kind);
      EXPECT_EQ(translated.step, "share page");
    }
  }
}

TEST_F(TranslationTest, PluralsAndPartsComeFromTheCatalog) {
  Resolution three;
  three.files.resize(3);
  for (SharedFile& file : three.files) file.link = "https://d.example/f";
  three.files[1].link.clear();
  three.files[1].failure = MakeFailure(FailureKind::kNetwork, "interface");

  ASSERT_TRUE(UseLocale("C"));
  EXPECT_EQ(OutcomeInWords(three),
            "1 of 3 files were not resolved: " + ReasonInWords(*three.files[1].failure));
  EXPECT_EQ(StepInWords("folder listing"), "folder listing");

  ASSERT_TRUE(UseLocale("zh_CN.UTF-8"));
  EXPECT_EQ(OutcomeInWords(three),
            "3 个文件中有 1 个没有解析出来：" + ReasonInWords(*three.files[1].failure));
  EXPECT_EQ(StepInWords("folder listing"), "文件夹列表");
  // A step this build does not name stays as it is.
  EXPECT_EQ(StepInWords("new step"), "new step");
}

}  // namespace
}  // namespace morvane
