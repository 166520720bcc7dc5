#pragma once
// The texts a person reads, in the person's language. Sources hold English;
// the catalog (po/zh_CN.po, compiled at build time) holds the other
// languages, and the environment's locale (LC_ALL, LC_MESSAGES, LANG and
// LANGUAGE) picks one, as every other desktop program does. Built without
// translation, every text stays English.
//
// The catalog's texts are found by xgettext through the names below, so a
// text to translate is written as a literal right inside one of them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace morvane {

// Reads the locale from the environment and finds the catalog: beside the
// build tree's programs when run from the build tree, else where the
// package installs it. Programs call it once, first thing in main.
void StartTranslation();

// The text in the person's language (english itself when the catalog has no
// translation). The result lives as long as the program.
const char* Translate(const char* english);

// The form that fits count: "1 file" against "3 files" in English.
const char* TranslatePlural(const char* singular, const char* plural, std::uint64_t count);

// Marks a text for the catalog where it is defined (a table), to be passed
// through Translate where it is shown.
constexpr const char* ForTranslation(const char* english) { return english; }

// The pattern with each "{}" replaced by the next value, and "{1}" to "{9}"
// by the value of that number, so that a translation may put the values
// where its language wants them.
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace morvane
