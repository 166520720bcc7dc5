#pragma once
// Reading what people paste: a bare link, or a whole share message such as
// "链接：https://pan.baidu.com/s/1AbC 提取码：x1y2 --来自百度网盘超级会员的分享".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/resolution.h"
#include "share/share_hosts.h"

namespace morvane {

struct ShareMessage {
  // The share's address. When the text was nothing but the address, exactly
  // the text as typed; otherwise the address cut from what surrounds it.
  std::string url;
  // The share's code, or empty. A code in the address (pwd=, p=, password=,
  // passcode=) wins over a labelled one (提取码：abcd), which wins over a lone
  // short token after the address.
  std::string code;
};

// Finds the share address and code in pasted UTF-8 text; nullopt when the
// text holds no address.
std::optional<ShareMessage> ReadShareMessage(std::string_view text);

// The code of a line that holds a code but no address ("提取码：abcd",
// "abcd"), as batch files give it under its share; nullopt otherwise.
std::optional<std::string> ReadCodeLine(std::string_view line);

// The code carried in an address's query (pwd=, p=, password=, passcode=).
std::string CodeInUrl(std::string_view url);

// A request from pasted text: the address and code read from it (code, when
// given, fills in for a share that carries none), routed by host unless
// service is given. A text without an address, or an address no service
// owns, gives a request whose failure says so.
struct ReadRequest {
  ShareRequest request;
  std::optional<Failure> failure;
};
ReadRequest MakeShareRequest(std::string_view input, std::string_view code = {},
                             std::optional<Service> service = std::nullopt,
                             const std::vector<ShareDomain>& extraDomains = {});

}  // namespace morvane
