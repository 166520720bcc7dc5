#include "share/resolution.h"

#include <algorithm>
#include <array>

#include "http/transport.h"
#include "translation/translation.h"

namespace morvane {
namespace {

struct KindText {
  std::string_view name;  // stays English: scripts read it
  const char* advice;     // English; shown in the person's language
};

// Indexed by FailureKind.
constexpr std::array<KindText, 11> kKindTexts = {{
    {"unsupported",
     ForTranslation(
         "This is not a share link of Baidu netdisk, Chengtong netdisk or Lanzou cloud.")},
    {"password-required", ForTranslation("The share needs its code (提取码): paste the whole share "
                                         "message or give the code with -p.")},
    {"wrong-password",
     ForTranslation("The code (提取码) is not right for this share: check it and try again.")},
    {"gone",
     ForTranslation(
         "The share is gone (cancelled, deleted, expired or blocked); ask its owner for a new "
         "one.")},
    {"login-required",
     ForTranslation(
         "The service gives download links only to a signed-in account: sign in to it in your "
         "browser, then give its cookies with --cookies-from-browser BROWSER or --cookies FILE.")},
    {"account-refused",
     ForTranslation(
         "The service refused the account: sign in again in a browser (and pass any check it asks "
         "for), then export fresh cookies.")},
    {"rate-limited",
     ForTranslation(
         "The service is refusing requests from this address for now: wait a few minutes, or "
         "resolve fewer shares at once.")},
    {"challenge-failed",
     ForTranslation("The service's bot check was not passed: open the share in a browser, "
                    "or try again later.")},
    {"page-changed",
     ForTranslation(
         "The service has changed its pages and this version cannot read them yet: look for an "
         "update.")},
    {"network", ForTranslation("Check the network connection (and any proxy), then try again.")},
    {"failed", ForTranslation("The service gave no download address: try again later.")},
}};

const KindText& TextsOf(FailureKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// What to do after a failure of kind whose detail is the text given. An
// exchange's reason reaches a failure only as its text; the transport's own
// words for the ends that are not the network's fault tell them apart, so
// that nobody is sent to check a connection that worked.
std::string_view AdviceFor(FailureKind kind, std::string_view detail) {
  if (kind == FailureKind::kNetwork) {
    if (detail.find(kResolveTimeRanOut) != std::string_view::npos) {
      return Translate(
          "Allow more time with --max-time SECONDS (600 by default), or try again later.");
    }
    if (detail.find(kKeptRedirecting) != std::string_view::npos) {
      return Translate(
          "That is the service's doing, not the network's: try again later, or open the "
          "share in a browser.");
    }
  }
  return Translate(TextsOf(kind).advice);
}

bool EndsASentence(std::string_view text) {
  for (std::string_view end : {".", "!", "?", "。", "！", "？"}) {
    if (text.ends_with(end)) return true;
  }
  return false;
}

// The detail (English as the flows write it, or already in the person's
// language) and the advice, as one message in the person's language.
Failure WithAdvice(FailureKind kind, std::string_view step, std::string_view detail,
                   std::string_view advice) {
  if (detail.empty()) return {kind, std::string(advice), std::string(step)};
  const std::string translated = Translate(std::string(detail).c_str());
  // TRANSLATORS: a failure's detail ("{}" first) and the advice after it;
  // the first form is for a detail that does not end a sentence itself.
  const char* join = EndsASentence(translated) ? Translate("{} {}") : Translate("{}. {}");
  return {kind, FillIn(join, {translated, advice}), std::string(step)};
}

}  // namespace

std::string_view ServiceName(Service service) {
  switch (service) {
    case Service::kBaidu:
      return "baidu";
    case Service::kChengtong:
      return "chengtong";
    case Service::kLanzou:
      return "lanzou";
  }
  return {};
}

std::optional<Service> ParseServiceName(std::string_view name) {
  for (Service service : {Service::kBaidu, Service::kChengtong, Service::kLanzou}) {
    if (name == ServiceName(service)) return service;
  }
  return std::nullopt;
}

std::string_view FailureKindName(FailureKind kind) { return TextsOf(kind).name; }

Failure MakeFailure(FailureKind kind, std::string_view step, std::string_view detail) {
  return WithAdvice(kind, step, detail, AdviceFor(kind, detail));
}

Failure ListingTooLarge(std::string_view step, std::string_view detail) {
  return WithAdvice(FailureKind::kFailed, step, detail,
                    Translate("The share is larger than this version lists whole: the files "
                              "shown are only part of it."));
}

std::string StepInWords(std::string_view step) {
  // The names the flows give their steps, for the catalog.
  static constexpr std::array<const char*, 15> kStepNames = {
      ForTranslation("share page"),
      ForTranslation("frame page"),
      ForTranslation("folder page"),
      ForTranslation("folder listing"),
      ForTranslation("folder information"),
      ForTranslation("file information"),
      ForTranslation("download address"),
      ForTranslation("download host"),
      ForTranslation("verify step"),
      ForTranslation("interface"),
      ForTranslation("code check"),
      ForTranslation("listing"),
      ForTranslation("signature"),
      ForTranslation("page data"),
      ForTranslation("account"),
  };
  for (const char* name : kStepNames) {
    if (step == name) return Translate(name);
  }
  return std::string(step);
}

const Failure* Resolution::FirstFailure() const {
  if (failure) return &*failure;
  for (const SharedFile& file : files) {
    if (file.failure) return &*file.failure;
  }
  return nullptr;
}

FileProgress::FileProgress(const ResolveOptions& options) : progress_(options.progress) {
  if (progress_) progress_({});
}

void FileProgress::Listed(std::size_t total, std::size_t stepsPerFile) {
  total_ = total;
  stepsPerFile_ = std::max<std::size_t>(1, stepsPerFile);
  if (progress_ && total > 0) progress_({.done = 0, .total = total});
}

void FileProgress::StepDone(std::size_t steps) {
  const std::size_t done = (steps_.fetch_add(steps) + steps) / stepsPerFile_;
  if (progress_ && total_ > 0) progress_({.done = std::min(done, total_), .total = total_});
}

Resolution StartedResolve::Finish() && {
  if (rest) return rest();
  return std::move(finished);
}

bool Resolution::Succeeded(bool listOnly) const {
  if (failure) return false;
  if (files.empty()) return false;
  for (const SharedFile& file : files) {
    if (file.failure) return false;
    if (!listOnly && file.link.empty()) return false;
  }
  return true;
}

std::optional<Failure> InterfaceStepFailure(std::string_view exchangeError, std::string_view link,
                                            std::string_view noLinkDetail) {
  if (!exchangeError.empty()) {
    return MakeFailure(
        FailureKind::kNetwork, "interface",
        FillIn(Translate("The service's interface could not be reached: {}"), {exchangeError}));
  }
  if (!IsAcceptableLink(link)) return MakeFailure(FailureKind::kFailed, "interface", noLinkDetail);
  return std::nullopt;
}

bool IsAcceptableLink(std::string_view link) {
  // Far beyond any real signed link, short of what would flood a terminal.
  constexpr std::size_t kMaxLinkBytes = 16 * 1024;
  if (link.empty() || link.size() > kMaxLinkBytes) return false;
  for (char c : link) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  // Characters that reorder or hide what a person reads (U+202A to U+202E,
  // U+2066 to U+2069) or control it (C1) make a link that is not what it
  // shows; such a link is refused, never passed on altered.
  for (std::size_t at = 0; at + 1 < link.size(); ++at) {
    auto first = static_cast<unsigned char>(link[at]);
    auto second = static_cast<unsigned char>(link[at + 1]);
    if (first == 0xC2 && second < 0xA0) return false;
    if (first == 0xE2 && at + 2 < link.size() && second == 0x80) {
      auto third = static_cast<unsigned char>(link[at + 2]);
      if (third >= 0xAA && third <= 0xAE) return false;
    }
    if (first == 0xE2 && at + 2 < link.size() && second == 0x81) {
      auto third = static_cast<unsigned char>(link[at + 2]);
      if (third >= 0xA6 && third <= 0xA9) return false;
    }
  }
  return IsHttpUrl(link);
}

std::string SizeLabel(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Whole numbers only: no floating point rounding shows "1024.0 KiB" where
  // "1.0 MiB" is meant.
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  while (unit + 1 < std::size(kUnits) && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  std::uint64_t whole = bytes / scale;
  // scale is at most 2^60, so ten times the remainder still fits.
  std::uint64_t tenth = ((bytes % scale) * 10 + scale / 2) / scale;
  if (tenth == 10) {
    ++whole;
    tenth = 0;
  }
  if (whole == 1024 && unit + 1 < std::size(kUnits)) {
    return "1.0 " + std::string(kUnits[unit + 1]);  // 1023.96 MiB is shown as 1.0 GiB
  }
  return std::to_string(whole) + "." + std::to_string(tenth) + " " + kUnits[unit];
}

std::string SizeLabel(const SharedFile& file) {
  if (file.size) return SizeLabel(*file.size);
  return file.sizeText;
}

}  // namespace morvane
