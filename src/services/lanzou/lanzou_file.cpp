/*
 * Resolves one file of a Lanzou share to a direct download link. ResolveFilePage starts from a
 * share page already read: a protected file goes through its code form, any other through the
 * frame page and the interface that frame's script posts to. Either path yields a DownloadToken
 * naming the download host (dom and url). A refusal the service calls expired earns one fresh
 * fetch of the share page and one more try. FromDownloadHost then turns the token into the link,
 * either by reading a redirect or by posting the verify page's form, and ExpiryOf reads the link's
 * e= parameter. ResolveFileUrl fetches the share page itself, so a frame of the legacy shape is a
 * failure there.
 */
#include "services/lanzou/lanzou_file.h"

#include "translation/translation.h"

#include <array>
#include <chrono>
#include <thread>
#include <utility>

namespace morvane::lanzou {
namespace {

// The download host refuses a verify POST that follows its page sooner.
constexpr auto kVerifyWait = std::chrono::seconds(2);
// The interface's word for a sign that expired: the pages are fetched again.
constexpr std::string_view kExpiredText = "已超时";
// Only consulted for the code form's answers, where any refusal containing it counts as a wrong
// password.
constexpr std::string_view kWrongCodeText = "密码";
// Texts of refusals that mean the share is gone.
constexpr std::array<std::string_view, 3> kGoneRefusals = {"取消分享", "文件不存在", "来晚一步"};

// What the interface (or the code form) gave: where the download host is,
// or why not.
struct DownloadToken {
  // dom and url together make the download host address dom/file/url that FromDownloadHost
  // fetches.
  std::string dom;
  std::string url;
  std::string name;  // the code form's answer names the file
  std::optional<Failure> failure;
  std::string refusal;   // the service's own words when it refused
  bool expired = false;  // the service's sign expired (已超时)
  // Set only when the frame page posts to no known interface and the job allows the legacy shape;
  // ResolveFilePage then ends with outcome.legacyFrame instead of the failure.
  bool legacyFrame = false;
};

// The direct link, with the expiry read from its e= query parameter when it has one.
struct Link {
  std::string link;
  std::optional<std::int64_t> expires;
  std::optional<Failure> failure;
};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The checks run in a fixed order: a wrong code (code form only), then the gone texts, then an
// empty message, and otherwise the service's message is quoted.
Failure Refusal(std::string_view step, const std::string& message, bool codeForm) {
  if (codeForm && Contains(message, kWrongCodeText)) {
    return MakeFailure(FailureKind::kWrongPassword, step,
                       FillIn(Translate("The service said: {}"), {message}));
  }
  for (std::string_view text : kGoneRefusals) {
    if (Contains(message, text)) {
      return MakeFailure(FailureKind::kGone, step,
                         FillIn(Translate("The service said: {}"), {message}));
    }
  }
  if (message.empty()) {
    return MakeFailure(
        FailureKind::kFailed, step,
        FillIn(Translate("The service answered the {} with no message"), {StepInWords(step)}));
  }
  return MakeFailure(
      FailureKind::kFailed, step,
      FillIn(Translate("The service answered the {} with: {}"), {StepInWords(step), message}));
}

// zt 1 carries dom and url; anything else is a refusal in the service's
// words (inf).
DownloadToken ReadInterfaceAnswer(std::string_view step, const Answer& answer, bool codeForm) {
  DownloadToken token;
  if (answer.failure) {
    token.failure = answer.failure;
    return token;
  }
  auto json = JsonObjectOf(answer.response.body);
  if (!json) {
    token.failure =
        PageChanged(step, Translate("The {} answered with something other than its JSON object"));
    return token;
  }
  const std::string message = JsonText(*json, "inf");
  // A missing or non-integer zt is nullopt, which is not 1, so it is read as a refusal as well.
  if (JsonInteger(*json, "zt") != 1) {
    token.failure = Refusal(step, message, codeForm);
    token.refusal = message;
    // ResolveFilePage looks at this flag to decide whether the whole flow is worth one more round.
    token.expired = Contains(message, kExpiredText);
    return token;
  }
  token.dom = JsonText(*json, "dom");
  token.url = JsonText(*json, "url");
  // On success the code form's inf holds the file's name, not a message.
  if (codeForm) token.name = message;
  // The host must pass IsAcceptableLink and the path must be non-empty; otherwise the token
  // carries a failure while still holding both values.
  if (!IsAcceptableLink(token.dom) || token.url.empty()) {
    token.failure = PageChanged(
        step, Translate("The {} answer holds no download host this version can follow"));
  }
  return token;
}

// A share of one file tells that it is under way as soon as today's flow is
// sure the share is its own: at once, or once its frame page has not shown
// the older shape.
void TellUnderWay(const FileJob& job) {
  // The total is 1 because a single file is resolved; list-only jobs are never told.
  if (job.progress && !job.listOnly) job.progress(ResolveProgress{.done = 0, .total = 1});
}

// Steps 2 and 3: the frame page on the share's own origin, then the
// interface its script posts to.
DownloadToken FromFrame(Exchanges& exchanges, const FileJob& job, const SharePage& page) {
  DownloadToken token;
  // framePath is joined to the share URL's own origin, so the frame comes from whichever sister
  // domain the share was given on.
  const std::string frameUrl = OriginOf(job.shareUrl) + page.framePath;
  Answer frameAnswer = exchanges.Send("frame page", NavigationRequest(frameUrl, job.shareUrl));
  if (frameAnswer.failure) {
    token.failure = std::move(frameAnswer.failure);
    return token;
  }
  const FramePage frame = ReadFramePage(frameAnswer.page);
  if (frame.endpoint.empty()) {
    // The failure is still set, and expired stays false, so ResolveFilePage's retry loop stops and
    // its legacyFrame check wins.
    token.legacyFrame = job.legacyAllowed;
    token.failure =
        PageChanged("frame page", Translate("The {} posts to no interface this version knows"));
    return token;
  }
  // When the legacy shape is allowed, ResolveFilePage held back the progress report until this
  // point, where the frame is known to be of today's shape.
  if (job.legacyAllowed) TellUnderWay(job);
  if (!frame.wpSign || !frame.ajaxdata) {
    token.failure =
        PageChanged("frame page", Translate("The {} lacks the signs its interface needs"));
    return token;
  }
  // ajaxdata goes out twice, as both signs and websignkey.
  const std::string form = FormBody({{"action", "downprocess"},
                                     {"signs", *frame.ajaxdata},
                                     {"sign", *frame.wpSign},
                                     {"websign", frame.websign},
                                     {"websignkey", *frame.ajaxdata},
                                     {"ves", "1"},
                                     {"kd", "1"}});
  const Answer answer = exchanges.Send(
      "interface", AjaxRequest(OriginOf(job.shareUrl) + "/" + frame.endpoint, form, frameUrl));
  return ReadInterfaceAnswer("interface", answer, false);
}

// Step 4: the code form of a protected file, posted with the code as p.
DownloadToken FromCodeForm(Exchanges& exchanges, const FileJob& job, const SharePage& page) {
  DownloadToken token;
  // Without a code there is no point in posting, so nothing is sent.
  if (job.code.empty()) {
    token.failure = MakeFailure(FailureKind::kPasswordRequired, "share page",
                                "The file is protected by a code");
    return token;
  }
  const ScriptForm& form = page.passwordForm;
  // The form must have an endpoint, a p field and a non-empty sign to be postable.
  if (form.endpoint.empty() || !form.Has("p") || form.Value("sign").empty()) {
    token.failure =
        PageChanged("share page", Translate("The {} has a code form this version cannot read"));
    return token;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  // Every field of the form is posted in its own order; p carries the code, and a field with no
  // value goes out empty.
  for (const FormField& field : form.fields) {
    fields.emplace_back(field.key, field.key == "p" ? job.code : field.value.value_or(""));
  }
  const Answer answer = exchanges.Send(
      "code check",
      AjaxRequest(OriginOf(job.shareUrl) + "/" + form.endpoint, FormBody(fields), job.shareUrl));
  return ReadInterfaceAnswer("code check", answer, true);
}

// Scans the query's parameters, starting at the '?' and then at each '&', for e= followed by
// digits. For example, "?a=1&e=42" gives 42. An e= with no digits makes the scan go on. A number
// of more than 18 digits gives nullopt, so the value always fits in int64.
std::optional<std::int64_t> ExpiryOf(std::string_view link) {
  const std::size_t query = link.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  for (std::size_t at = query; at != std::string_view::npos; at = link.find('&', at + 1)) {
    if (link.compare(at + 1, 2, "e=") != 0) continue;
    std::int64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t next = at + 3; next < link.size() && link[next] >= '0' && link[next] <= '9';
         ++next, ++digits) {
      if (digits >= 18) return std::nullopt;
      value = value * 10 + (link[next] - '0');
    }
    if (digits > 0) return value;
  }
  return std::nullopt;
}

// Step 5: the download host answers a redirect to the link, or its verify
// page, whose POST must wait two seconds; SignError (posted too early) earns
// one more try with a fresh page.
Link FromDownloadHost(Exchanges& exchanges, std::string dom, const std::string& url) {
  while (dom.ends_with('/')) dom.pop_back();
  // Trailing slashes were stripped from dom first, so the address has exactly one slash before
  // file.
  const std::string fileUrl = dom + "/file/" + url;
  const std::vector<std::string> cookie = {"Cookie: down_ip=1"};
  // The redirect's target is the link itself: it is read, never fetched.
  Request pageRequest = NavigationRequest(fileUrl, {}, cookie);
  // Without following redirects, a 3xx answer is seen here and its Location can be read.
  pageRequest.followRedirects = false;
  Link link;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer page = exchanges.Send("download host", pageRequest);
    // The time is taken at arrival, so the two-second wait counts from when the page came, not
    // from when it was parsed.
    const auto arrived = std::chrono::steady_clock::now();
    if (page.failure) {
      link.failure = std::move(page.failure);
      return link;
    }
    const long status = page.response.status;
    if (status >= 300 && status < 400) {
      link.link = page.response.Header("Location");
      // A root-relative Location is resolved against the download host's origin; a
      // protocol-relative "//" one is kept as it came.
      if (link.link.starts_with('/') && !link.link.starts_with("//")) {
        link.link = OriginOf(dom) + link.link;
      }
      link.expires = ExpiryOf(link.link);
      return link;
    }
    const VerifyPage verify = ReadVerifyPage(page.page);
    if (!verify.recognised || verify.file.empty() || verify.sign.empty()) {
      link.failure = PageChanged("download host",
                                 Translate("The {} answered with a page this version cannot read"));
      return link;
    }
    // If the POST goes out sooner than this, the host answers SignError.
    std::this_thread::sleep_until(arrived + kVerifyWait);
    const Answer answer = exchanges.Send(
        "verify step",
        AjaxRequest(dom + "/file/ajax.php",
                    FormBody({{"file", verify.file}, {"el", "2"}, {"sign", verify.sign}}), fileUrl,
                    cookie));
    if (answer.failure) {
      link.failure = answer.failure;
      return link;
    }
    auto json = JsonObjectOf(answer.response.body);
    if (!json) {
      link.failure = PageChanged(
          "verify step", Translate("The {} answered with something other than its JSON object"));
      return link;
    }
    const std::string address = JsonText(*json, "url");
    // Skips straight to the next attempt, which fetches a fresh verify page; a second SignError
    // ends the loop with the failure below.
    if (Contains(address, "SignError")) continue;
    if (JsonInteger(*json, "zt") != 1 || address.empty()) {
      link.failure = Refusal("verify step", JsonText(*json, "inf"), false);
      return link;
    }
    link.link = address;
    link.expires = ExpiryOf(address);
    return link;
  }
  link.failure = MakeFailure(FailureKind::kFailed, "verify step",
                             "The download host refused the verify step twice (SignError)");
  return link;
}

}  // namespace

std::optional<Failure> FailureOfSharePage(const SharePage& page) {
  // Only gone and unknown pages are failures here; callers check for a folder page themselves.
  switch (page.kind) {
    case SharePageKind::kGone:
      return MakeFailure(FailureKind::kGone, "share page",
                         FillIn(Translate("The service said: {}"), {page.goneMessage}));
    case SharePageKind::kUnknown:
      return PageChanged("share page",
                         Translate("The {} has none of the shapes this version reads"));
    default:
      return std::nullopt;
  }
}

FileOutcome ResolveFilePage(Exchanges& exchanges, const FileJob& job, SharePage page) {
  FileOutcome outcome;
  SharedFile& file = outcome.file;
  file.name = page.name;
  file.sizeText = page.sizeText;
  // A list-only file page needs no request at all: its name and size come from the share page
  // itself.
  if (job.listOnly && page.kind == SharePageKind::kFile) {
    if (file.name.empty()) {
      outcome.legacyFrame = job.legacyAllowed;
      file.failure = PageChanged("share page", Translate("The {} names no file"));
    }
    return outcome;
  }
  // When the legacy shape is allowed on a frame path, the report is left to FromFrame.
  if (!job.legacyAllowed || page.kind == SharePageKind::kPassword) TellUnderWay(job);
  DownloadToken token;
  // A sign the interface calls expired earns one more round from the share
  // page on; a second refusal stands.
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      Answer again = exchanges.Send("share page", NavigationRequest(job.shareUrl));
      if (again.failure) {
        file.failure = std::move(again.failure);
        return outcome;
      }
      page = ReadSharePage(again.page);
      if (auto failure = FailureOfSharePage(page)) {
        file.failure = std::move(failure);
        return outcome;
      }
      if (page.kind == SharePageKind::kFolder) {
        file.failure = PageChanged("share page", Translate("The {} turned into a folder's page"));
        return outcome;
      }
    }
    token = page.kind == SharePageKind::kPassword ? FromCodeForm(exchanges, job, page)
                                                  : FromFrame(exchanges, job, page);
    // Only a refusal marked expired runs a second round; success and every other failure stop the
    // loop.
    if (!token.failure || !token.expired) break;
  }
  // This is checked before the failure that FromFrame also set, so a legacy frame is never
  // reported as a failure.
  if (token.legacyFrame) {
    outcome.legacyFrame = true;
    return outcome;
  }
  if (token.failure && token.expired) {
    file.failure = MakeFailure(
        FailureKind::kFailed, token.failure->step,
        FillIn(Translate("The service answered the {} with {} twice, also after its pages "
                         "were fetched again"),
               {StepInWords(token.failure->step), token.refusal}));
    return outcome;
  }
  if (token.failure) {
    file.failure = std::move(token.failure);
    return outcome;
  }
  // The code form's name replaces the share page's name. Only password pages get here when
  // listOnly is set, because list-only file pages returned earlier.
  if (!token.name.empty()) file.name = token.name;
  if (job.listOnly) return outcome;

  Link link = FromDownloadHost(exchanges, token.dom, token.url);
  if (link.failure) {
    file.failure = std::move(link.failure);
    return outcome;
  }
  // The redirect or the verify answer may hold any text, so the link is checked again before it is
  // handed out.
  if (!IsAcceptableLink(link.link)) {
    file.failure = MakeFailure(FailureKind::kFailed, "download host",
                               "The service's answer held no usable download address");
    return outcome;
  }
  file.link = std::move(link.link);
  file.expires = link.expires;
  // The link is to be fetched with the same desktop browser identity the flow used.
  file.headers = {{"User-Agent", std::string(kUserAgent)}};
  return outcome;
}

SharedFile ResolveFileUrl(Exchanges& exchanges, const FileJob& job) {
  SharedFile file;
  Answer share = exchanges.Send("share page", NavigationRequest(job.shareUrl));
  if (share.failure) {
    file.failure = std::move(share.failure);
    return file;
  }
  SharePage page = ReadSharePage(share.page);
  if (auto failure = FailureOfSharePage(page)) {
    file.failure = std::move(failure);
    return file;
  }
  if (page.kind == SharePageKind::kFolder) {
    file.failure =
        PageChanged("share page", Translate("The {} of a file in the folder is a folder's page"));
    return file;
  }
  FileJob fileJob = job;
  // A file inside a folder has no legacy path, so a legacy frame becomes a failure, and progress
  // is told at once.
  fileJob.legacyAllowed = false;
  return ResolveFilePage(exchanges, fileJob, std::move(page)).file;
}

}  // namespace morvane::lanzou
