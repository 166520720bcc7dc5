#pragma once
// Chengtong netdisk's older flow: share page -> get_file_url.php -> the
// direct download address.

#include <string>
#include <string_view>

#include "share/settings.h"
#include "share/window_operations.h"
#include "text/text.h"

namespace morvane {

class RequestObject;

// The share page, as GBK text; on connections, when given, the exchange goes
// out on a connection they hold open and leaves its own open for today's
// flow.
Text FetchChengtongSharePage(std::string_view shareUrl, const Settings& settings,
                             std::string* error, RequestObject* connections = nullptr);
// True when the older flow's pattern finds its values in the share page (GBK
// text): the abuse link's uid and the free_down call, in any letter case.
bool IsLegacyChengtongPage(std::string_view page);
// The interface step: the values of the share page (empty when it lacks
// them) go in as the page holds them, and the answer's "downurl" comes back.
//
// wholeLink, when given, receives "downurl" read from the answer's own bytes
// (UTF-8), whole: the value the older reading hands back passes through GBK
// and ends at a zero character, which may alter it.
Text AskChengtongForLink(std::string_view shareUrl, const Text& page, const Settings& settings,
                         std::string* error, std::string* wholeLink = nullptr);

// The download address, or the empty text when none was found.
Text ResolveChengtongLink(std::string_view shareUrl, const Settings& settings);

// Click handler of the Chengtong "解析" button: read the box, resolve, write the box.
void OnResolveChengtong(WindowOperations& window, const Settings& settings);

}  // namespace morvane
