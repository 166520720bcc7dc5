#pragma once
// What the window tells a person about a resolve, in their language: the reason of
// each kind of failure with what to do about it, the progress of a long
// resolve, and the outcome in one line. Texts are UTF-8.

#include <string>
#include <string_view>

#include "share/resolution.h"

namespace morvane {

// What happened and what to do, for a person at the window.
std::string ReasonInWords(const Failure& failure);
// "正在读取文件列表…", "正在解析 12/103".
std::string ProgressInWords(const ResolveProgress& progress);
// One line for the tab's status: how many files have links, else the first
// failure's reason.
std::string OutcomeInWords(const Resolution& resolution);

// The address box holds no share link at all.
std::string NoShareInWords();
// The link is of domain, a service other than the three this program knows.
std::string OtherServiceInWords(std::string_view domain);

}  // namespace morvane
