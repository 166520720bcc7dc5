#include "translation/translation.h"

#ifdef MORVANE_TRANSLATION
#include <libintl.h>

#include <clocale>
#include <filesystem>
#include <system_error>
#endif

namespace morvane {

#ifdef MORVANE_TRANSLATION
namespace {

constexpr const char* kDomain = "morvane";

// The catalog folder of the build tree when this program runs from it, so a
// build tests its own catalog; else the installed one, beside the program's
// own folder as the package lays them out (whatever prefix it went to).
std::string CatalogFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return MORVANE_INSTALLED_LOCALE_DIR;
  const std::string buildTree = MORVANE_BUILD_TREE;
  if (program.string().starts_with(buildTree + "/")) return MORVANE_BUILD_LOCALE_DIR;
  return (program.parent_path() / MORVANE_LOCALE_DIR_FROM_PROGRAM).lexically_normal().string();
}

}  // namespace

void StartTranslation() {
  // Only the messages' category: numbers keep the C locale's decimal point,
  // which the JSON reader and the number formats rely on.
  std::setlocale(LC_MESSAGES, "");
  bindtextdomain(kDomain, CatalogFolder().c_str());
  // The programs write UTF-8 whatever the locale's character set.
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Translate(const char* english) { return dgettext(kDomain, english); }

const char* TranslatePlural(const char* singular, const char* plural, std::uint64_t count) {
  return dngettext(kDomain, singular, plural, static_cast<unsigned long>(count));
}

#else

void StartTranslation() {}

const char* Translate(const char* english) { return english; }

const char* TranslatePlural(const char* singular, const char* plural, std::uint64_t count) {
  return count == 1 ? singular : plural;
}

#endif

std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size());
  auto next = values.begin();
  std::size_t from = 0;
  for (std::size_t at = pattern.find('{'); at != std::string_view::npos;
       at = pattern.find('{', from)) {
    text.append(pattern, from, at - from);
    const std::string_view rest = pattern.substr(at);
    if (rest.starts_with("{}")) {
      text.append(next != values.end() ? *next++ : rest.substr(0, 2));
      from = at + 2;
    } else if (rest.size() >= 3 && rest[1] >= '1' && rest[1] <= '9' && rest[2] == '}' &&
               static_cast<std::size_t>(rest[1] - '0') <= values.size()) {
      text.append(values.begin()[rest[1] - '1']);
      from = at + 3;
    } else {
      text += '{';
      from = at + 1;
    }
  }
  text.append(pattern, from);
  return text;
}

}  // namespace morvane
