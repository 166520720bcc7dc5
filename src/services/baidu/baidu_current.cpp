#include "services/baidu/baidu_current.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "http/parsed_url.h"
#include "http/web_session.h"
#include "services/baidu/baidu_answers.h"
#include "services/baidu/baidu_listing.h"
#include "services/baidu/baidu_requests.h"
#include "services/baidu/baidu_share_page.h"
#include "share/bounded_work.h"
#include "share/share_hosts.h"
#include "translation/translation.h"

namespace morvane {
namespace {

// The signed-in account's cookie, as the browser holds it for .baidu.com.
constexpr std::string_view kAccountCookie = "BDUSS";
// The cookie a passed code check leaves: the share's key to its files.
constexpr std::string_view kCodeCookie = "BDCLND";
// Hosts a link interface's dlink may send us to.
constexpr std::array<std::string_view, 2> kDownloadDomains = {"baidu.com", "baidupcs.com"};

std::string_view StepName(BaiduStep step) { return BaiduStepName(step); }

std::string MillisecondsNow() {
  using namespace std::chrono;
  return std::to_string(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The code check: one POST per share. A passed check leaves BDCLND in the
// jar and its value in randsk.
std::optional<Failure> CheckCode(WebSession& session, const BaiduShareAddress& address,
                                 std::string_view code, std::string* randsk) {
  const std::string url =
      address.Origin() + "/share/verify?surl=" + address.surl + "&t=" + MillisecondsNow() +
      "&channel=chunlei&web=1&app_id=" + std::string(kBaiduWebAppId) + "&clienttype=0";
  const std::string body = "pwd=" + PercentEncode(code) + "&vcode=&vcode_str=";
  BaiduVerifyAnswer answer =
      ReadBaiduVerifyAnswer(session.Post(url, body, BaiduInterfaceHeaders(address, true)));
  if (answer.failure) return answer.failure;
  *randsk = std::move(answer.randsk);
  return std::nullopt;
}

struct PageOutcome {
  std::optional<Failure> failure;
  BaiduSharePage page;
};

// The share page, and what it says about the share.
// True when a redirect's target is the share's code page, share/init, on
// whatever host, absolute or relative.
bool LeadsToCodePage(std::string_view location) {
  const std::string path = location.starts_with('/')
                               ? std::string(location.substr(0, location.find_first_of("?#")))
                               : ParsedUrl(location).Path();
  return path == "/share/init";
}

// The share page wants its code: the person's to give, unless Baidu has just
// accepted it.
Failure CodeWanted(bool codeChecked) {
  const std::string_view step = StepName(BaiduStep::kSharePage);
  return codeChecked ? MakeFailure(FailureKind::kPageChanged, step,
                                   "The share page still asks for the code after Baidu accepted it")
                     : MakeFailure(FailureKind::kPasswordRequired, step,
                                   "The share is protected by a code");
}

PageOutcome FetchSharePage(WebSession& session, const BaiduShareAddress& address,
                           bool codeChecked) {
  PageOutcome outcome;
  const std::string_view step = StepName(BaiduStep::kSharePage);
  // A protected share asked without its code cookie redirects to its code
  // page, whose own page data is not the share's: that target means the code
  // is wanted, and is not followed. Any other redirect is.
  WebResponse response = session.Get(address.ShareUrl(), BaiduPageHeaders(), false);
  if (response.Answered() && response.status / 100 == 3) {
    if (LeadsToCodePage(response.Header("Location"))) {
      outcome.failure = CodeWanted(codeChecked);
      return outcome;
    }
    response = session.Get(address.ShareUrl(), BaiduPageHeaders(), true);
  }
  if ((outcome.failure = BaiduExchangeFailure(BaiduStep::kSharePage, response))) return outcome;
  outcome.page = ReadBaiduSharePage(response.body);
  const BaiduSharePage& page = outcome.page;
  if (page.errorType) {
    std::string_view meaning = BaiduErrorTypeMeaning(*page.errorType);
    outcome.failure =
        meaning.empty()
            ? MakeFailure(
                  FailureKind::kPageChanged, step,
                  FillIn(
                      Translate(
                          "The share page reports error type {}, which this version does not know"),
                      {std::to_string(*page.errorType)}))
            : MakeFailure(FailureKind::kGone, step, meaning);
  } else if (!page.hasData && page.wantsCode) {
    outcome.failure = CodeWanted(codeChecked);
  } else if (!page.hasData) {
    outcome.failure = MakeFailure(
        FailureKind::kPageChanged, step,
        FillIn(Translate("The share page (HTTP {}) holds no page data this version reads"),
               {std::to_string(response.status)}));
  } else if (page.shareId.empty() || page.shareUk.empty()) {
    outcome.failure = MakeFailure(FailureKind::kPageChanged, step,
                                  "The share page's data lacks the share's id or its sharer");
  }
  return outcome;
}

// Links need the person's signed-in account: the BDUSS cookie of the cookie
// file or of the browser's store, which the first exchange put in the jar.
std::optional<Failure> CheckAccount(WebSession& session, const BaiduShareAddress& address,
                                    const Settings& settings) {
  if (!session.jar().ValueFor(address.Origin() + "/", kAccountCookie).empty()) {
    return std::nullopt;
  }
  const std::string_view step = "account";
  if (settings.http.cookieFile == nullptr && settings.http.browserCookies == nullptr) {
    return MakeFailure(
        FailureKind::kLoginRequired, step,
        "Baidu listed the share's files; its download links need the cookies of your "
        "signed-in account, BDUSS and STOKEN of baidu.com: read them from your browser with "
        "--cookies-from-browser firefox (or chromium, chrome, edge, brave), or export them "
        "with a browser extension as cookies.txt and give it with --cookies FILE");
  }
  return MakeFailure(FailureKind::kLoginRequired, step,
                     "The cookies given hold no BDUSS cookie for baidu.com (or could not be "
                     "read); Baidu sets BDUSS and STOKEN when you sign in at pan.baidu.com, "
                     "so sign in there in the browser the cookies come from and try again");
}

BaiduSign FetchSign(WebSession& session, const BaiduShareAddress& address) {
  const std::string url =
      address.Origin() + "/share/tplconfig?surl=1" + address.surl +
      "&fields=sign,timestamp&channel=chunlei&web=1&app_id=" + std::string(kBaiduWebAppId) +
      "&clienttype=0";
  return ReadBaiduTplconfigAnswer(session.Get(url, BaiduInterfaceHeaders(address, false)));
}

// One ask of the link interface for a few files.
BaiduDlinks AskDlinks(WebSession& session, const BaiduShareAddress& address,
                      const BaiduSharePage& page, const std::string& sekey, const BaiduSign& sign,
                      const std::vector<std::string>& fsIds) {
  const std::string url = address.Origin() +
                          "/api/sharedownload?app_id=" + std::string(kBaiduWebAppId) +
                          "&channel=chunlei&clienttype=12&sign=" + PercentEncode(sign.sign) +
                          "&timestamp=" + sign.timestamp + "&web=1";
  const std::string extra = nlohmann::json{{"sekey", sekey}}.dump();
  std::string fidList = "[";
  for (const std::string& fsId : fsIds) fidList += (fidList.size() > 1 ? "," : "") + fsId;
  fidList += "]";
  const std::string body = "encrypt=0&extra=" + PercentEncode(extra) +
                           "&fid_list=" + PercentEncode(fidList) + "&primaryid=" + page.shareId +
                           "&uk=" + page.shareUk + "&product=share&type=nolimit";
  return ReadBaiduShareDownloadAnswer(
      session.Post(url, body, BaiduInterfaceHeaders(address, true)));
}

bool IsDownloadHost(std::string_view url) {
  const std::string host = ShareUrlHost(url);
  for (std::string_view domain : kDownloadDomains) {
    if (IsDomainOrSubdomain(host, domain)) return true;
  }
  return false;
}

// The dlink answers the netdisk client (with the account's cookie, which
// libcurl adds for Baidu's hosts) with a redirect to the file.
BaiduDownloadHostAnswer AskDownloadHost(WebSession& session, const std::string& dlink) {
  return ReadBaiduDownloadHostAnswer(
      session.Get(dlink, {"User-Agent: " + std::string(kBaiduNetdiskAgent)}, false));
}

// Fills in each file's link: the link interface a few files at a time,
// paced, then each file's dlink. A failure that concerns the account or the
// share ends the work and is handed back; one file's missing link is that
// file's failure.
std::optional<Failure> AddLinks(WebSession& session, const BaiduShareAddress& address,
                                const BaiduSharePage& page, const std::string& sekey,
                                const BaiduPacing& pacing, const std::vector<std::string>& fsIds,
                                std::vector<SharedFile>& files, FileProgress& progress,
                                WorkerPool* workers) {
  BaiduSign sign = FetchSign(session, address);
  if (sign.failure) return sign.failure;
  const std::size_t groupSize = std::max<std::size_t>(1, pacing.filesPerLinkRequest);
  std::vector<std::string> dlinks(files.size());
  const HttpSettings& http = session.settings();
  // A share's asks keep their gap from one to the next, each counted from
  // the start of the one before. Other shares of the run ask beside it,
  // bounded by the requests in flight to the host only: one gap for the
  // whole run would queue every share of a batch behind the others'. The
  // gap is the share's pacing, not its work, so its time limit does not run
  // meanwhile.
  auto nextAsk = std::chrono::steady_clock::now();
  for (std::size_t first = 0; first < files.size(); first += groupSize) {
    if (const auto now = std::chrono::steady_clock::now(); nextAsk > now) {
      std::this_thread::sleep_until(nextAsk);
      if (http.waited) http.waited->Add(nextAsk - now);
    }
    nextAsk = std::chrono::steady_clock::now() + pacing.betweenLinkRequests;
    const std::size_t end = std::min(files.size(), first + groupSize);
    const std::vector<std::string> group(fsIds.begin() + first, fsIds.begin() + end);
    BaiduDlinks answer = AskDlinks(session, address, page, sekey, sign, group);
    if (answer.signExpired) {
      // A sign lives a few minutes: a long share outlives the first one.
      sign = FetchSign(session, address);
      if (sign.failure) return sign.failure;
      answer = AskDlinks(session, address, page, sekey, sign, group);
    }
    if (answer.failure) return answer.failure;
    for (std::size_t i = first; i < end; ++i) {
      auto found = answer.dlinkByFsId.find(fsIds[i]);
      if (found != answer.dlinkByFsId.end()) dlinks[i] = found->second;
    }
    progress.StepDone(end - first);
  }

  // Each file's download host, on the run's workers when it has them. The
  // first failure that concerns more than its file ends the work.
  const std::string_view step = StepName(BaiduStep::kDownloadHost);
  std::mutex failureMutex;
  std::optional<Failure> failure;
  std::atomic<bool> failed{false};
  ForEachFile(workers, files.size(), 1, [&](std::size_t i) {
    progress.StepDone();
    if (failed) return;
    if (dlinks[i].empty()) {
      files[i].failure = MakeFailure(FailureKind::kFailed, StepName(BaiduStep::kInterface),
                                     "Baidu's answer held no link for this file");
      return;
    }
    if (!IsAcceptableLink(dlinks[i]) || !IsDownloadHost(dlinks[i])) {
      files[i].failure = MakeFailure(FailureKind::kFailed, step,
                                     "The link Baidu gave for this file is not on Baidu's "
                                     "download hosts");
      return;
    }
    BaiduDownloadHostAnswer answer = AskDownloadHost(session, dlinks[i]);
    if (answer.failure) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::move(answer.failure);
      failed = true;
      return;
    }
    files[i].link = std::move(answer.link);
    files[i].expires = BaiduLinkExpiry(files[i].link);
    files[i].headers = {{"User-Agent", std::string(kBaiduNetdiskAgent)}};
  });
  return failure;
}

}  // namespace

Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options) {
  return ResolveBaiduToday(request, settings, options, BaiduPacing{});
}

Resolution ResolveBaiduToday(const ShareRequest& request, const Settings& settings,
                             const ResolveOptions& options, const BaiduPacing& pacing,
                             std::shared_ptr<CookieJar> jar) {
  Resolution resolution;
  const std::optional<BaiduShareAddress> address = ReadBaiduShareAddress(request.url);
  if (!address) {
    resolution.failure =
        MakeFailure(FailureKind::kUnsupported, "link",
                    "This Baidu address names no share (https://pan.baidu.com/s/1… or "
                    "https://pan.baidu.com/share/init?surl=…)");
    return resolution;
  }
  // This flow's own session and jar (whose cookies no other flow sets);
  // libcurl adds the matching cookies of the person's cookie file to each
  // request.
  WebSession session(settings.http, jar ? std::move(jar) : std::make_shared<CookieJar>());

  std::string randsk;
  const bool codeGiven = !request.code.empty();
  if (codeGiven) {
    if ((resolution.failure = CheckCode(session, *address, request.code, &randsk))) {
      return resolution;
    }
  }
  PageOutcome page = FetchSharePage(session, *address, codeGiven);
  if ((resolution.failure = std::move(page.failure))) return resolution;
  FileProgress progress(options);

  BaiduListing listing =
      ListBaiduShare(settings.http, session.sharedJar(), *address, {}, options.workers);
  std::vector<std::string> fsIds;
  for (BaiduListedFile& listed : listing.files) {
    resolution.files.push_back(std::move(listed.file));
    fsIds.push_back(std::move(listed.fsId));
  }
  if ((resolution.failure = std::move(listing.failure))) return resolution;
  if (resolution.files.empty()) {
    resolution.failure = MakeFailure(FailureKind::kFailed, StepName(BaiduStep::kListing),
                                     "The share holds no files");
    return resolution;
  }
  if (options.listOnly) return resolution;
  if ((resolution.failure = CheckAccount(session, *address, settings))) return resolution;
  // Each file waits for its link in a paced group, then for its download host.
  progress.Listed(resolution.files.size(), 2);

  // The code check's key, or the one a cookie of the person's file carries.
  const std::string sekey = PercentDecode(
      randsk.empty() ? session.jar().ValueFor(address->Origin() + "/", kCodeCookie) : randsk);
  resolution.failure = AddLinks(session, *address, page.page, sekey, pacing, fsIds,
                                resolution.files, progress, options.workers);
  return resolution;
}

}  // namespace morvane
