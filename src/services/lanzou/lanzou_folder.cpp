#include "services/lanzou/lanzou_folder.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/request_pacing.h"
#include "share/bounded_work.h"
#include "translation/translation.h"

namespace morvane::lanzou {
namespace {

// The service answers a listing that comes faster as busy (zt 4).
constexpr auto kPagePace = std::chrono::seconds(1);
constexpr int kMaxBusyAnswers = 3;  // in a row, for one page
// Bounds against a folder that never ends: 50 files a page.
constexpr int kMaxPages = 200;
constexpr int kMaxDepth = 4;
constexpr int kMaxFolders = 64;
constexpr std::size_t kMaxFiles = 5000;
constexpr std::size_t kConcurrentFiles = 4;

struct ListedFile {
  SharedFile file;
  std::string url;  // the file's share address; empty for a folder that failed
};

std::string TooLargeText() {
  return "The shared folder holds more than this version lists (" + std::to_string(kMaxFiles) +
         " files, " + std::to_string(kMaxFolders) + " folders, " + std::to_string(kMaxDepth) +
         " folder levels, " + std::to_string(kMaxPages) + " pages a folder)";
}

// What tells one folder from another by its address: the path, without
// origin, query or fragment, so a link back to the share's folder is known
// whichever sister domain the share was given on.
std::string FolderIdentity(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  const std::size_t pathAt = url.find('/', schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3);
  if (pathAt == std::string_view::npos) return "/";
  std::string_view path = url.substr(pathAt);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

// A folder name as one segment of a path: no separators, never "." or "..".
std::string PathSegment(std::string name) {
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

class Lister {
 public:
  Lister(Exchanges& exchanges, std::string code, const HttpSettings& http)
      : exchanges_(exchanges), code_(std::move(code)), http_(http) {}

  // Lists the folder at url, whose page is already read, under path.
  std::optional<Failure> List(const std::string& url, std::string_view page,
                              const std::string& path, int depth) {
    ++folders_;
    visitedFolders_.insert(FolderIdentity(url));
    const FolderPage folder = ReadFolderPage(page);
    if (folder.form.endpoint.empty() || !folder.form.Has("pg")) {
      return PageChanged("folder page",
                         Translate("The {} has no listing script this version reads"));
    }
    // The endpoint and the fid field name the folder's number: a folder
    // reached again under another address is not listed twice.
    if (!listedFolders_.insert(folder.form.endpoint + '\n' + folder.form.Value("fid")).second) {
      return std::nullopt;
    }
    if (auto failure = ListPages(url, folder.form, path)) return failure;
    for (const SubfolderLink& subfolder : folder.subfolders) {
      const std::string subUrl = OriginOf(url) + subfolder.path;
      // A page that lists a folder above it (or itself) would be walked
      // round and round.
      if (visitedFolders_.contains(FolderIdentity(subUrl))) continue;
      if (depth + 1 > kMaxDepth || folders_ >= kMaxFolders || files.size() >= kMaxFiles) {
        truncated = true;
        break;
      }
      const std::string subPath = (path.empty() ? "" : path + "/") + PathSegment(subfolder.name);
      std::optional<Failure> failure;
      Answer answer = exchanges_.Send("folder page", NavigationRequest(subUrl, url));
      if (answer.failure) {
        failure = std::move(answer.failure);
      } else if (SharePage sub = ReadSharePage(answer.page); sub.kind != SharePageKind::kFolder) {
        failure = FailureOfSharePage(sub).value_or(
            PageChanged("folder page",
                        Translate("The {} of a folder inside the share is not a folder's page")));
      } else {
        failure = List(subUrl, answer.page, subPath, depth + 1);
      }
      // A folder that cannot be listed stays in the listing with its reason.
      if (failure) {
        SharedFile placeholder;
        placeholder.name = subfolder.name;
        placeholder.path = path;
        placeholder.failure = std::move(failure);
        files.push_back({std::move(placeholder), {}});
      }
    }
    return std::nullopt;
  }

  std::vector<ListedFile> files;
  // The share holds more than the bounds let this listing take in.
  bool truncated = false;

 private:
  std::optional<Failure> ListPages(const std::string& url, const ScriptForm& form,
                                   const std::string& path) {
    const std::string origin = OriginOf(url);
    int busyAnswers = 0;
    for (int pageNumber = 1; pageNumber <= kMaxPages;) {
      std::vector<std::pair<std::string, std::string>> fields;
      for (const FormField& field : form.fields) {
        std::string value = field.key == "pg"    ? std::to_string(pageNumber)
                            : field.key == "pwd" ? code_
                                                 : field.value.value_or("");
        fields.emplace_back(field.key, std::move(value));
      }
      KeepPace();
      const Answer answer = exchanges_.Send(
          "folder listing", AjaxRequest(origin + "/" + form.endpoint, FormBody(fields), url));
      if (answer.failure) return answer.failure;
      auto json = JsonObjectOf(answer.response.body);
      if (!json) {
        return PageChanged("folder listing",
                           Translate("The {} answered with something other than its JSON object"));
      }
      std::string message = JsonText(*json, "info");
      if (message.empty()) message = JsonText(*json, "inf");
      switch (JsonInteger(*json, "zt").value_or(0)) {
        case 1: {
          auto text = json->find("text");
          if (text == json->end() || !text->is_array()) {
            return PageChanged(
                "folder listing",
                Translate("The {} lists its files in a form this version cannot read"));
          }
          if (text->empty()) return std::nullopt;
          std::size_t newFiles = 0;
          for (const nlohmann::json& item : *text) {
            if (!item.is_object()) continue;
            const std::string id = JsonText(item, "id");
            // A file listed before (on an earlier page, or in another
            // folder) is the same file: it is listed and resolved once.
            if (id.empty() || !seenFiles_.insert(id).second) continue;
            ++newFiles;
            SharedFile file;
            file.name = JsonText(item, "name_all");
            file.path = path;
            file.sizeText = JsonText(item, "size");
            files.push_back({std::move(file), origin + "/" + id});
          }
          if (files.size() >= kMaxFiles) {
            truncated = true;
            return std::nullopt;
          }
          // A page of files all listed before ends the folder: a service
          // that answers every page number with the same page would
          // otherwise be paged to the page bound.
          if (newFiles == 0) return std::nullopt;
          ++pageNumber;
          busyAnswers = 0;
          break;
        }
        case 2:
          return std::nullopt;
        case 3:
          return MakeFailure(FailureKind::kWrongPassword, "folder listing",
                             FillIn(Translate("The service said: {}"), {message}));
        case 4:
          if (++busyAnswers > kMaxBusyAnswers) {
            return MakeFailure(FailureKind::kRateLimited, "folder listing",
                               "The service kept answering that it is busy");
          }
          break;
        default:
          return MakeFailure(FailureKind::kFailed, "folder listing",
                             message.empty()
                                 ? std::string(Translate(
                                       "The service answered the folder listing with no message"))
                                 : FillIn(Translate("The service answered the folder listing "
                                                    "with: {}"),
                                          {message}));
      }
    }
    truncated = true;
    return std::nullopt;
  }

  // Listing requests go out a second apart, the pace of a person paging:
  // those of the whole run when it keeps one pace, else this listing's.
  void KeepPace() {
    if (http_.pacing) {
      http_.pacing->Space("lanzou folder listing", kPagePace, http_.waited.get());
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (lastListing_ && now < *lastListing_ + kPagePace) {
      std::this_thread::sleep_until(*lastListing_ + kPagePace);
    }
    lastListing_ = std::chrono::steady_clock::now();
  }

  Exchanges& exchanges_;
  std::string code_;
  const HttpSettings& http_;
  int folders_ = 0;
  std::unordered_set<std::string> visitedFolders_, listedFolders_, seenFiles_;
  std::optional<std::chrono::steady_clock::time_point> lastListing_;
};

}  // namespace

Resolution ResolveFolder(Exchanges& exchanges, const HttpSettings& http, const FileJob& job,
                         std::string_view page, bool asksForCode) {
  Resolution resolution;
  if (asksForCode && job.code.empty()) {
    resolution.failure = MakeFailure(FailureKind::kPasswordRequired, "share page",
                                     "The folder is protected by a code");
    return resolution;
  }
  const ResolveOptions told{.progress = job.progress};
  FileProgress progress(told);
  Lister lister(exchanges, job.code, http);
  resolution.failure = lister.List(job.shareUrl, page, "", 0);
  if (!resolution.failure && lister.truncated) {
    resolution.failure = ListingTooLarge("folder listing", TooLargeText());
  }
  for (ListedFile& listed : lister.files) resolution.files.push_back(std::move(listed.file));
  if (job.listOnly || resolution.files.empty()) return resolution;
  progress.Listed(lister.files.size());

  ForEachFile(job.workers, lister.files.size(), kConcurrentFiles, [&](std::size_t index) {
    const std::string& url = lister.files[index].url;
    SharedFile& file = resolution.files[index];
    struct Done {
      FileProgress& progress;
      ~Done() { progress.StepDone(); }
    } done{progress};
    if (url.empty()) return;
    try {
      Exchanges own(http, exchanges.jar());
      FileJob fileJob;
      fileJob.shareUrl = url;
      fileJob.code = job.code;
      SharedFile resolved = ResolveFileUrl(own, fileJob);
      file.link = std::move(resolved.link);
      file.headers = std::move(resolved.headers);
      file.expires = resolved.expires;
      file.failure = std::move(resolved.failure);
    } catch (...) {
      file.failure = MakeFailure(FailureKind::kFailed, "share page",
                                 "The file could not be resolved (out of memory or threads)");
    }
  });
  return resolution;
}

}  // namespace morvane::lanzou
