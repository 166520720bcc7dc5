// The window's words for a resolve: every kind of failure has a reason of
// its own that a person at the window can act on. These are the English
// texts (no catalog is loaded here); tests/translation checks them in Chinese.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "resolve/share_words.h"

namespace morvane {
namespace {

TEST(ShareWords, EveryFailureKindHasItsOwnReasonWithoutCommandLineOptions) {
  std::set<std::string> reasons;
  for (int kind = 0; kind <= static_cast<int>(FailureKind::kFailed); ++kind) {
    const std::string reason =
        ReasonInWords({static_cast<FailureKind>(kind), "English detail --cookies", "step"});
    SCOPED_TRACE(FailureKindName(static_cast<FailureKind>(kind)));
    // Says what happened, then what to do.
    EXPECT_NE(reason.find_first_of(":;"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("--"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("-p"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("English"), std::string::npos) << reason;
    reasons.insert(reason);
  }
  EXPECT_EQ(reasons.size(), static_cast<std::size_t>(FailureKind::kFailed) + 1);
}

TEST(ShareWords, ProgressAndOutcome) {
  EXPECT_EQ(ProgressInWords({}), "Reading the file list…");
  EXPECT_EQ(ProgressInWords({.done = 12, .total = 103}), "Resolving 12/103");
  EXPECT_EQ(ProgressInWords({.done = 0, .total = 1}), "Resolving…");

  Resolution folder;
  folder.files.resize(3);
  for (SharedFile& file : folder.files) file.link = "https://d.example/f";
  EXPECT_EQ(OutcomeInWords(folder), "Resolved 3 files: press Files for names and sizes");
  folder.files[1].link.clear();
  folder.files[1].failure = MakeFailure(FailureKind::kRateLimited, "interface");
  EXPECT_EQ(OutcomeInWords(folder),
            "1 of 3 files were not resolved: " + ReasonInWords(*folder.files[1].failure));

  Resolution listed;
  listed.files.resize(2);
  EXPECT_EQ(OutcomeInWords(listed), "Listed 2 files: press Files for names and sizes");
  listed.files.resize(1);
  EXPECT_EQ(OutcomeInWords(listed), "Listed 1 file");
}

}  // namespace
}  // namespace morvane
