// Both programs speak the language of the locale they are started in, as a
// desktop sets it: Chinese for zh_CN (and zh_TW until a catalog of its own
// exists), English for C and en_US. What scripts read stays the same in
// every language: the failure kinds of --json and the options.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace morvane::cli {
namespace {

struct ProgramRun {
  std::string output;  // standard output and standard error together
  int status = -1;
};

// The program as a person's shell starts it, with only the locale's
// variables telling the language.
ProgramRun RunIn(const std::string& locale, const std::string& program,
                 const std::string& arguments) {
  const std::string command = "env -u LANGUAGE -u LC_MESSAGES -u LANG LC_ALL=" + locale +
                              " QT_QPA_PLATFORM=offscreen HOME=/nonexistent "
                              "XDG_CONFIG_HOME=/nonexistent '" +
                              program + "' " + arguments + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool HoldsChinese(std::string text) {
  // The English help names the shares' own word for their code and the
  // window's buttons by their texts, which stay as they are.
  for (const std::string word : {"提取码", "下载", "复制", "设置"}) {
    for (std::size_t at; (at = text.find(word)) != std::string::npos;) text.erase(at, word.size());
  }
  for (const char c : text) {
    // Lead bytes of U+4E00..U+9FFF.
    const auto lead = static_cast<unsigned char>(c);
    if (lead >= 0xE4 && lead <= 0xE9) return true;
  }
  return false;
}

const std::vector<std::string> kChinese = {"zh_CN.UTF-8", "zh_TW.UTF-8"};
const std::vector<std::string> kEnglish = {"C", "en_US.UTF-8"};

struct Case {
  const char* what;
  std::string program;
  const char* arguments;
  int status;
  const char* english;  // a part of the English output
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"cli --help", MORVANE_CLI_PROGRAM, "--help", 0, "Exit status:"},
      {"cli usage error", MORVANE_CLI_PROGRAM, "--frobnicate", 2, "unknown option --frobnicate"},
      {"cli missing value", MORVANE_CLI_PROGRAM, "--jobs", 2, "option --jobs needs a value"},
      {"cli bad value", MORVANE_CLI_PROGRAM, "--format xml x", 2, "unknown format"},
      {"cli unsupported", MORVANE_CLI_PROGRAM, "https://example.com/s/1", 1, "not a share link"},
      {"cli network", MORVANE_CLI_PROGRAM,
       "--connect-to ::127.0.0.1:1 --timeout 5 https://www.lanzoux.com/iabc123", 8,
       "Check the network connection"},
      {"serve open to other machines", MORVANE_CLI_PROGRAM, "serve --listen 0.0.0.0:7420", 2,
       "lets other machines use the service"},
  };
#ifdef MORVANE_APP_PROGRAM
  cases.push_back({"window --help", MORVANE_APP_PROGRAM, "--help", 0, "Show this help"});
  cases.push_back({"window usage error", MORVANE_APP_PROGRAM, "--frobnicate", 2, "Try 'morvane"});
#endif
  return cases;
}

TEST(Language, MessagesHelpAndUsageErrorsFollowTheLocale) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    for (const std::string& locale : kEnglish) {
      const ProgramRun run = RunIn(locale, c.program, c.arguments);
      EXPECT_EQ(run.status, c.status) << locale << "\n" << run.output;
      EXPECT_NE(run.output.find(c.english), std::string::npos) << locale << "\n" << run.output;
      EXPECT_FALSE(HoldsChinese(run.output)) << locale << "\n" << run.output;
    }
    for (const std::string& locale : kChinese) {
      const ProgramRun run = RunIn(locale, c.program, c.arguments);
      EXPECT_EQ(run.status, c.status) << locale << "\n" << run.output;
      EXPECT_EQ(run.output.find(c.english), std::string::npos) << locale << "\n" << run.output;
      EXPECT_TRUE(HoldsChinese(run.output)) << locale << "\n" << run.output;
    }
  }
}

TEST(Language, VersionAndOptionsAreTheSameInEveryLanguage) {
  std::vector<std::string> programs = {MORVANE_CLI_PROGRAM};
#ifdef MORVANE_APP_PROGRAM
  programs.push_back(MORVANE_APP_PROGRAM);
#endif
  for (const std::string& program : programs) {
    const ProgramRun english = RunIn("C", program, "--version");
    EXPECT_EQ(english.status, 0);
    EXPECT_EQ(RunIn("zh_CN.UTF-8", program, "--version").output, english.output);
    // The Chinese help names the same options.
    const ProgramRun help = RunIn("zh_CN.UTF-8", program, "--help");
    for (const char* option : {"--help", "--version", "--proxy", "--cookies-from-browser"}) {
      EXPECT_NE(help.output.find(option), std::string::npos) << program << " " << option;
    }
  }
}

TEST(Language, JsonKindsStayAndMessagesFollowTheLocale) {
  const std::string arguments =
      "--json --connect-to ::127.0.0.1:1 --timeout 5 https://example.com/s/1 "
      "https://www.lanzoux.com/iabc123";
  std::vector<std::vector<std::string>> kinds;
  for (const std::string locale : {"C", "zh_CN.UTF-8"}) {
    const ProgramRun run = RunIn(locale, MORVANE_CLI_PROGRAM, arguments);
    std::vector<std::string> seen;
    std::size_t from = 0;
    for (std::size_t end; (end = run.output.find('\n', from)) != std::string::npos;
         from = end + 1) {
      const auto line = nlohmann::json::parse(run.output.substr(from, end - from), nullptr, false);
      ASSERT_TRUE(line.is_object()) << run.output;
      seen.push_back(line["error"]["kind"].get<std::string>());
      const std::string message = line["error"]["message"].get<std::string>();
      EXPECT_EQ(HoldsChinese(message), locale != "C") << locale << ": " << message;
    }
    kinds.push_back(seen);
  }
  EXPECT_EQ(kinds[0], (std::vector<std::string>{"unsupported", "network"}));
  EXPECT_EQ(kinds[1], kinds[0]);
}

}  // namespace
}  // namespace morvane::cli
