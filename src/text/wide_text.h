#pragma once
// UTF-8 and the UTF-16 of the Windows API, for the platform files that talk
// to it: names of files, arguments, the environment, the console. Windows
// only.

#include <string>
#include <string_view>

namespace morvane {

// Invalid UTF-8 and unpaired surrogates become U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The value of an environment variable in UTF-8, empty when it is unset.
std::string EnvironmentUtf8(const wchar_t* name);

}  // namespace morvane
