/*
 * Parses, checks and rewrites the text of the shared configuration file. ReadConfigText splits
 * each line into words with SplitWords and looks the first word up in kOptions through
 * FindConfigOption. It turns a mistake into a ConfigError with its line number and takes a hint
 * from OptionGluedToValue, IsRunOnly or NearestOption. UpdateConfigText parses each line on its
 * own to find the lines that a ConfigSetting owns, and it rewrites them with SettingLine and
 * ConfigWord, whose quoting SplitWords reads back. ReadConfigFile reads the file through
 * ReadLocalFile, capped at 1 MiB, and flags a secret that HoldsSecret finds in a file that group
 * or others can read.
 */
#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "config/local_file.h"
#include "translation/translation.h"

namespace morvane {
namespace {

// Maps a short form to the long name that kOptions lists, for FindConfigOption.
struct ShortName {
  std::string_view shortName;
  std::string_view longName;
};

// Options that make sense once for every run. Shares, codes, batch files,
// --list and the service of every share belong to one run, and --help,
// --version and the configuration options themselves to none.
constexpr std::array<KnownConfigOption, 24> kOptions = {{
    {"--lanzou-host", true, ConfigUse::kBoth},
    {"--baidu-host", true, ConfigUse::kBoth},
    {"--ctfile-api-host", true, ConfigUse::kBoth},
    {"--cacert", true, ConfigUse::kBoth},
    {"--insecure", false, ConfigUse::kBoth},
    {"--cookies", true, ConfigUse::kBoth},
    {"--cookies-from-browser", true, ConfigUse::kBoth},
    {"--proxy", true, ConfigUse::kBoth},
    {"--connect-to", true, ConfigUse::kBoth},
    {"--timeout", true, ConfigUse::kBoth},
    {"--add-host", true, ConfigUse::kBoth},
    {"--aria2", true, ConfigUse::kBoth},
    {"--aria2-secret", true, ConfigUse::kBoth},
    {"--dir", true, ConfigUse::kBoth},
    {"--jobs", true, ConfigUse::kCommandLine},
    {"--max-time", true, ConfigUse::kCommandLine},
    {"--format", true, ConfigUse::kCommandLine},
    {"--json", false, ConfigUse::kCommandLine},
    {"--verbose", false, ConfigUse::kCommandLine},
    {"--listen", true, ConfigUse::kBoth},
    {"--serve-token", true, ConfigUse::kBoth},
    {"--update-url", true, ConfigUse::kWindow},
    {"--download-url", true, ConfigUse::kWindow},
    {"--no-clipboard-offer", false, ConfigUse::kWindow},
}};

// Only these two short forms are mapped; any other short name reaches the kOptions search
// unchanged and is not found there.
constexpr std::array<ShortName, 2> kShortNames = {{{"-j", "--jobs"}, {"-v", "--verbose"}}};

// Newline is not a blank because ReadConfigText has already cut the text at '\n'; the '\r' of a
// CRLF line is dropped here as a blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of one line, split as a shell splits them; nullopt when a quote
// is left open.
std::optional<std::vector<std::string>> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    // A '#' starts a comment only where a word would start; inside a word, as in a#b, it is kept.
    if (at >= line.size() || line[at] == '#') break;
    std::string word;
    while (at < line.size() && !IsBlank(line[at])) {
      const char c = line[at];
      if (c == '\'') {
        // Everything up to the next single quote is taken as it is, backslashes included.
        const auto close = line.find('\'', at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(line.substr(at + 1, close - at - 1));
        at = close + 1;
      } else if (c == '"') {
        ++at;
        while (at < line.size() && line[at] != '"') {
          // Inside double quotes a backslash escapes only '"' and '\'; before any other character
          // it stays, so "a\b" gives a\b.
          if (line[at] == '\\' && at + 1 < line.size() &&
              (line[at + 1] == '"' || line[at + 1] == '\\')) {
            ++at;
          }
          word += line[at++];
        }
        // Reaching the end of the line without a closing double quote counts as an open quote.
        if (at >= line.size()) return std::nullopt;
        ++at;
      } else if (c == '\\' && at + 1 < line.size()) {
        word += line[at + 1];
        at += 2;
      } else {
        word += c;
        ++at;
      }
    }
    // A word made only of quotes, such as '', is pushed as an empty word.
    words.push_back(std::move(word));
  }
  return words;
}

// The option whose value a name runs on into ("--aria2-secretTOKEN",
// "--aria2-secret TOKEN" quoted as one word), the longest that fits; null
// when none does.
const KnownConfigOption* OptionGluedToValue(std::string_view name) {
  const KnownConfigOption* glued = nullptr;
  for (const KnownConfigOption& known : kOptions) {
    // Only options that take a value count, and the name must be strictly longer than the option,
    // so "--aria2-secretX" picks --aria2-secret over the shorter prefix --aria2.
    if (known.takesValue && name.size() > known.name.size() && name.starts_with(known.name) &&
        (glued == nullptr || known.name.size() > glued->name.size())) {
      glued = &known;
    }
  }
  return glued;
}

bool HasPassword(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::string_view rest = url.substr(hostStart, url.find('/', hostStart) - hostStart);
  const auto at = rest.rfind('@');
  return at != std::string_view::npos && rest.substr(0, at).find(':') != std::string_view::npos;
}

}  // namespace

// A short form is first replaced by its long name, so "-j" returns the --jobs entry; run-only
// names are not in kOptions and give null.
const KnownConfigOption* FindConfigOption(std::string_view name) {
  for (const ShortName& entry : kShortNames) {
    if (entry.shortName == name) name = entry.longName;
  }
  for (const KnownConfigOption& known : kOptions) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

namespace {

// Options that exist but belong to one run, never to the file.
constexpr std::string_view kRunOnlyOptions[] = {
    "--password", "-p",     "--batch-file", "-a",        "--service", "-s",
    "--list",     "--help", "-h",           "--version", "--config",  "--ignore-config"};

// Used only to word the error for a name that FindConfigOption rejects.
bool IsRunOnly(std::string_view name) {
  for (std::string_view runOnly : kRunOnlyOptions) {
    if (runOnly == name) return true;
  }
  return false;
}

// Edits (insertions, deletions, substitutions) from a to b, for names of a
// few dozen letters.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps a single row of the edit table. diagonal holds the previous row's value at j-1 before
  // that value is overwritten. "--proxi" to "--proxy" gives 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known option nearest to a mistyped name, when one is near enough.
std::optional<std::string_view> NearestOption(std::string_view name) {
  std::optional<std::string_view> nearest;
  // Starting at 3 means a match must be 0 to 2 edits away. Only a strictly smaller distance
  // replaces the current pick, so a tie keeps the option that comes first in kOptions.
  std::size_t best = 3;  // at most two edits away
  for (const KnownConfigOption& known : kOptions) {
    const std::size_t distance = EditDistance(name, known.name);
    if (distance < best) {
      best = distance;
      nearest = known.name;
    }
  }
  return nearest;
}

// These are the options whose value names a file or folder, the only ones where a leading "~/" is
// expanded.
bool NamesPlace(std::string_view name) {
  return name == "--cookies" || name == "--cacert" || name == "--dir";
}

}  // namespace

std::variant<std::vector<ConfigOption>, ConfigError> ReadConfigText(std::string_view text,
                                                                    std::string_view home) {
  std::vector<ConfigOption> options;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The line excludes its '\n'. When no '\n' is left, the rest of the text is the last line, so
    // text that ends in '\n' yields no empty line after it.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A byte order mark is stripped only from the first line.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a BOM

    auto error = [number](std::string message) { return ConfigError{number, std::move(message)}; };
    auto words = SplitWords(line);
    if (!words) return error(Translate("a quote is not closed"));
    // Blank lines and comment-only lines give no words and no option.
    if (words->empty()) continue;
    std::string name = std::move(words->front());
    std::optional<std::string> value;
    // A word where an option belongs may be a value that lost its option,
    // such as a secret on a line of its own: it is never repeated.
    if (name.size() < 2 || name[0] != '-') {
      const std::string bare = "--" + name.substr(0, name.find('='));
      if (FindConfigOption(bare) != nullptr) {
        return error(FillIn(Translate("an option starts with \"--\": write {}"), {bare}));
      }
      return error(
          Translate("the line does not start with an option; a line holds one option such as "
                    "--proxy URL"));
    }
    // A Chinese input method types a full-width colon (or equals sign) easily
    // where a blank belongs.
    for (std::string_view wide :
         {std::string_view("\xEF\xBC\x9A"), std::string_view("\xEF\xBC\x9D")}) {
      // The code point named in the message is chosen from the last byte of the sequence that was
      // found.
      if (const auto at = name.find(wide); at != std::string::npos) {
        const std::string option = name.substr(0, at);
        return error(
            FillIn(Translate("the line holds a full-width \"{}\" (U+{}): write \"{} VALUE\" "
                             "with a blank, or \"{}=VALUE\""),
                   {wide, wide.back() == '\x9A' ? "FF1A" : "FF1D", option, option}));
      }
    }
    // A long name takes its value after the first '='. A short name takes everything after its two
    // characters, so "-j8" gives -j with the value 8.
    if (name.starts_with("--")) {
      if (const auto equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
    } else if (name.size() > 2) {
      value = name.substr(2);
      name.resize(2);
    }
    const KnownConfigOption* known = FindConfigOption(name);
    if (known == nullptr) {
      // A name that matches only with more after it, such as "--jobs8", is taken as an option
      // glued to its value; this check runs before the run-only and near-miss checks.
      if (const KnownConfigOption* glued = OptionGluedToValue(name)) {
        return error(
            FillIn(Translate("write \"{} VALUE\" or \"{}=VALUE\""), {glued->name, glued->name}));
      }
      if (IsRunOnly(name)) {
        return error(FillIn(
            Translate("option {} belongs to one run and cannot be set in a configuration file"),
            {name}));
      }
      if (auto nearest = NearestOption(name)) {
        return error(FillIn(Translate("unknown option {}; did you mean {}?"), {name, *nearest}));
      }
      return error(FillIn(Translate("unknown option {}"), {name}));
    }
    // What is left over is part of a value (perhaps of a secret): it is
    // never repeated.
    if (words->size() > 2 || (value && words->size() > 1)) {
      return error(FillIn(Translate("one option per line: more follows the value of {} (quote a "
                                    "value that holds blanks)"),
                          {name}));
    }
    if (!value && words->size() == 2) value = std::move((*words)[1]);
    // "~/" is expanded only for the place options, only when home is given, and only at the start.
    // With home /h, "~/dl" becomes /h/dl, while "~user/dl" stays as it is.
    if (value && !home.empty() && NamesPlace(known->name) && value->starts_with("~/")) {
      *value = std::string(home) + value->substr(1);
    }
    // These checks run after the value is settled. "--insecure=" therefore holds an empty value
    // and is refused, while "--proxy=" is accepted with an empty value.
    if (known->takesValue && !value) {
      return error(FillIn(Translate("option {} needs a value"), {name}));
    }
    if (!known->takesValue && value) {
      return error(FillIn(Translate("option {} takes no value"), {name}));
    }
    options.push_back({number, known, std::move(value)});
  }
  return options;
}

// An empty --aria2-secret or --serve-token holds no secret, and an address option counts only when
// HasPassword finds a password in it.
bool HoldsSecret(const std::vector<ConfigOption>& options) {
  for (const ConfigOption& option : options) {
    const std::string_view name = option.known->name;
    if ((name == "--aria2-secret" || name == "--serve-token") && option.value &&
        !option.value->empty()) {
      return true;
    }
    if ((name == "--proxy" || name == "--aria2") && option.value && HasPassword(*option.value)) {
      return true;
    }
  }
  return false;
}

// A value stays bare only when it is non-empty, does not start with '~' (which could be expanded)
// and uses only kPlain characters, so '#' and blanks force quotes. Otherwise each ' becomes '\''
// inside single quotes: it's becomes 'it'\''s', and an empty value becomes ''.
std::string ConfigWord(std::string_view value) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:@%+=,~";
  const bool plain = !value.empty() && !value.starts_with('~') &&
                     value.find_first_not_of(kPlain) == std::string_view::npos;
  if (plain) return std::string(value);
  std::string word = "'";
  for (char c : value) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

namespace {

// An option without a value is set by its name alone.
std::string SettingLine(const ConfigSetting& setting) {
  // A name that FindConfigOption does not know is still written with a value; an option that takes
  // no value is written as its name alone.
  const KnownConfigOption* known = FindConfigOption(setting.name);
  std::string line(setting.name);
  if (known == nullptr || known->takesValue) line += " " + ConfigWord(setting.value.value_or(""));
  return line;
}

}  // namespace

std::string UpdateConfigText(std::string_view text, const std::vector<ConfigSetting>& settings) {
  std::vector<bool> written(settings.size(), false);
  std::string updated;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, next - at);
    at = next;
    std::optional<std::size_t> owner;
    // Each line is read on its own and without home, and a line that fails to parse or holds no
    // option is kept as it is. When several settings share a name, the last of them owns the line.
    auto read = ReadConfigText(line);
    if (const auto* options = std::get_if<std::vector<ConfigOption>>(&read);
        options != nullptr && options->size() == 1) {
      for (std::size_t i = 0; i < settings.size(); ++i) {
        if (settings[i].name == options->front().known->name) owner = i;
      }
    }
    if (!owner) {
      updated.append(line);
      continue;
    }
    // A second line for an already written setting is dropped, and so is every line of a setting
    // whose value is nullopt, line ending included.
    if (written[*owner] || !settings[*owner].value) continue;
    written[*owner] = true;
    updated += SettingLine(settings[*owner]);
    // The new line keeps the old line's CRLF or LF ending, and a last line that had no ending gets
    // "\n".
    updated += line.ends_with("\r\n") ? "\r\n" : "\n";
  }
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (written[i] || !settings[i].value) continue;
    // Settings that no line named are appended, after a '\n' if the text's last line had none.
    if (!updated.empty() && !updated.ends_with('\n')) updated += '\n';
    updated += SettingLine(settings[i]) + "\n";
  }
  return updated;
}

ConfigFileRead ReadConfigFile(const std::string& path, bool named, std::string_view home) {
  constexpr std::size_t kMaxConfigBytes = 1 << 20;
  ConfigFileRead result;
  const LocalFile file = ReadLocalFile(path, kMaxConfigBytes);
  switch (file.problem) {
    case LocalFileProblem::kNone:
      break;
    case LocalFileProblem::kMissing:
      // A missing file is an error only when the person named it; a default path that does not
      // exist gives no options and no error.
      if (named) {
        result.error = FillIn(Translate("cannot read the configuration file \"{}\""), {path});
      }
      return result;
    case LocalFileProblem::kNotRegular:
      result.error = FillIn(Translate("the configuration file \"{}\" is not a regular file (a "
                                      "folder, FIFO or device)"),
                            {path});
      return result;
    case LocalFileProblem::kUnreadable:
      result.error = FillIn(Translate("cannot read the configuration file \"{}\""), {path});
      return result;
    case LocalFileProblem::kTooLarge:
      result.error =
          FillIn(Translate("the configuration file \"{}\" is larger than 1 MiB"), {path});
      return result;
  }
  auto read = ReadConfigText(file.text, home);
  if (auto* error = std::get_if<ConfigError>(&read)) {
    // Gives a message such as "/h/.config/morvane/config:3: unknown option --proxi; did you mean
    // --proxy?".
    result.error = path + ":" + std::to_string(error->line) + ": " + error->message;
    return result;
  }
  result.options = std::move(std::get<std::vector<ConfigOption>>(read));
  // The flag is set only when a secret is present and a group or others read bit is set; the file
  // stays usable either way.
  result.secretOthersCanRead =
      HoldsSecret(result.options) && (file.permissions & kGroupOrOthersRead) != 0;
  return result;
}

}  // namespace morvane
