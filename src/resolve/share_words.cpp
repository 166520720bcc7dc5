/*
 * Turns the state and outcome of a resolve into translated sentences for the window. A failure's
 * kind picks its advice from the fixed English catalog below, which is translated only when shown.
 * Counts and names are filled into translated patterns, with the plural form chosen from the
 * count. OutcomeInWords counts the files with and without links and then chooses between a success
 * count, a partial count followed by a reason, and a reason alone.
 */
#include "resolve/share_words.h"

#include <array>
#include <cstddef>

#include "translation/translation.h"

namespace morvane {
namespace {

// Indexed by FailureKind. A person at the window has no options to type:
// each advice names something the window lets them do, by the text it
// shows in every language (设置). Where the command
// line's advice names no option either, the sentence is the same, so the
// catalog holds it once.
constexpr std::array<const char*, 11> kReasons = {{
    ForTranslation("This is not a share link of Baidu netdisk, Chengtong netdisk or Lanzou cloud: "
                   "check that the address is complete."),
    ForTranslation("The share needs its code (提取码): paste the whole share message into the "
                   "address box, or write 提取码：xxxx after the link."),
    ForTranslation("The code (提取码) is not right: check the code in the share message and try "
                   "again."),
    ForTranslation("The share is gone (cancelled, deleted, expired or blocked); ask its owner "
                   "for a new one."),
    ForTranslation("This service gives download links only to a signed-in account: sign in in "
                   "your browser first, then choose in 设置 to read its cookies from the "
                   "browser (or choose an exported cookies.txt)."),
    ForTranslation("The service refused this account's cookies: sign in again in your browser "
                   "(and pass any check it asks for), export fresh cookies and choose them in "
                   "设置."),
    ForTranslation("The service is refusing requests from this address for now: wait a few "
                   "minutes, or resolve fewer shares at once."),
    ForTranslation("The service's bot check was not passed: open the share in a browser, or try "
                   "again later."),
    ForTranslation("The service has changed its pages and this version cannot read them yet: "
                   "look for an update."),
    ForTranslation("The service cannot be reached: check the network connection (and the proxy "
                   "settings), then try again."),
    ForTranslation("The service gave no download address: try again later."),
}};

}  // namespace

std::string ReasonInWords(const Failure& failure) {
  // A kind past the catalog's eleven entries gets the last one: index 11 gives kReasons[10], the
  // advice about a missing download address.
  const auto index = static_cast<std::size_t>(failure.kind);
  return Translate(index < kReasons.size() ? kReasons[index] : kReasons.back());
}

std::string ProgressInWords(const ResolveProgress& progress) {
  // A total of zero means the file list is not known yet, so no counter can be shown.
  if (progress.total == 0) return Translate("Reading the file list…");
  // A lone file that is not finished shows no counter; total 1 with done 1 gives "Resolving 1/1".
  if (progress.total == 1 && progress.done == 0) return Translate("Resolving…");
  return FillIn(Translate("Resolving {}/{}"),
                {std::to_string(progress.done), std::to_string(progress.total)});
}

std::string OutcomeInWords(const Resolution& resolution) {
  std::size_t linked = 0;
  std::size_t failed = 0;
  // A file with a failure counts as failed even when it holds a link; a file with neither a link
  // nor a failure counts in neither tally.
  for (const SharedFile& file : resolution.files) {
    if (file.failure) {
      ++failed;
    } else if (!file.link.empty()) {
      ++linked;
    }
  }
  const Failure* failure = resolution.FirstFailure();
  if (failure == nullptr) {
    // Several files are read in the files window, one row each, not in the
    // box of bare links.
    const bool several = resolution.files.size() > 1;
    // With no links, the count falls back to all files, and the line says Listed instead of
    // Resolved: 3 files and 0 links give "Listed 3 files: press Files for names and sizes".
    const std::size_t count = linked > 0 ? linked : resolution.files.size();
    const char* outcome =
        linked > 0
            ? (several
                   ? TranslatePlural("Resolved {} file: press Files for names and sizes",
                                     "Resolved {} files: press Files for names and sizes", count)
                   : TranslatePlural("Resolved {} file", "Resolved {} files", count))
            : (several ? TranslatePlural("Listed {} file: press Files for names and sizes",
                                         "Listed {} files: press Files for names and sizes", count)
                       : TranslatePlural("Listed {} file", "Listed {} files", count));
    return FillIn(outcome, {std::to_string(count)});
  }
  // The plural form follows the total: 2 linked and 1 failed give "1 of 3 files were not
  // resolved:" followed by the first failure's reason.
  if (failed > 0 && linked > 0) {
    return FillIn(
        TranslatePlural("{} of {} file was not resolved: {}",
                        "{} of {} files were not resolved: {}", linked + failed),
        {std::to_string(failed), std::to_string(linked + failed), ReasonInWords(*failure)});
  }
  // This covers failures where no file got a link, and a failure of the whole resolution when no
  // file failed.
  return ReasonInWords(*failure);
}

std::string NoShareInWords() {
  return Translate(
      "The address box holds no share link: paste a share link of Baidu netdisk, Chengtong "
      "netdisk or Lanzou cloud, or a whole share message.");
}

std::string OtherServiceInWords(std::string_view domain) {
  // The domain is put in as it was given, in front of the sentence.
  return FillIn(Translate("{} is a share of another service, not of Baidu netdisk, Chengtong "
                          "netdisk or Lanzou cloud: this tool cannot resolve it; download it on "
                          "that service's own page."),
                {domain});
}

}  // namespace morvane
