#pragma once
// The data and the small helpers behind today's Baidu (baidu_today.h): the
// emulated shares, and reading requests as the client wrote them.

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator_text.h"

namespace morvane::emulator::baidu_today {

inline constexpr std::string_view kAppId = "250528";

// One entry of a sharer's disk that a share exposes.
struct Node {
  std::string path;  // in the sharer's disk
  bool isDir = false;
  std::uint64_t size = 0;
  std::string fsId;
};

struct Share {
  std::string surl;
  std::string code;  // empty: open
  std::string shareId;
  std::string base;  // the sharer's folder the share's top lists
  std::string title;
  std::vector<Node> nodes;  // in the order the service lists them
};

// Every share of the emulator.
const std::vector<Share>& Shares();
const Share* FindShare(std::string_view surl);
const Share* FindShareById(std::string_view shareId);
std::string ParentOf(std::string_view path);
std::string NameOf(std::string_view path);
// The entries directly inside dir, in the service's order.
std::vector<const Node*> ChildrenOf(const Share& share, std::string_view dir);

// A salted hash, and a hex text of any length made of such hashes: values
// that look random and stay the same from run to run.
std::uint64_t Hash(std::string_view salt, std::string_view text);
std::string Hex(std::string_view salt, std::string_view text, std::size_t digits);

std::string DecodePercent(std::string_view text);
std::string EncodePercent(std::string_view text);

using FieldList = FormFields;
std::optional<std::string> Field(const FieldList& fields, std::string_view name);
std::string QueryOf(const httplib::Request& request);
// The value of one cookie of the request being answered, as the client wrote
// it, or nullopt.
std::optional<std::string> CookieOf(std::string_view name);

// The service writes "/" as "\/" in its JSON answers, and non-ASCII text as
// \u escapes.
std::string ServiceJson(const nlohmann::json& value);
void AnswerJson(httplib::Response& response, const nlohmann::json& value);
void AnswerErrno(httplib::Response& response, int code);

std::string ReadFile(const std::string& path);

}  // namespace morvane::emulator::baidu_today
