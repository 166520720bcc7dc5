/*
 * Resolves Chengtong shares through the service's current web interface. ResolveChengtongToday
 * checks the address and the pause state, then sends file shares to ResolveFileShare and folder
 * shares to ResolveFolderShare. Both use ResolveFile, which asks for a file's information and
 * then, unless only listing, for its download link. A folder share is first walked into a flat
 * file list. The names, sizes and paths from that list fill the result before the per-file
 * resolves run at a bounded concurrency.
 */
#include "services/chengtong/chengtong_current.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "services/chengtong/chengtong_folder.h"
#include "services/chengtong/chengtong_pause.h"
#include "services/chengtong/chengtong_webapi.h"
#include "share/bounded_work.h"
#include "translation/translation.h"

namespace morvane {
namespace {

using chengtong::FolderWalk;
using chengtong::ShareAddress;
using chengtong::WebApi;

// Files of one folder share asked for at once, at most: the interface
// answers a burst with 429 and then refuses this address for minutes.
constexpr std::size_t kMaxFolderFileJobs = 8;

std::string TooLargeText() {
  return FillIn(Translate("The shared folder holds more than this version lists ({} files, {} "
                          "folders, {} folder levels)"),
                {std::to_string(chengtong::kMaxFolderFiles), std::to_string(chengtong::kMaxFolders),
                 std::to_string(chengtong::kMaxFolderDepth)});
}

// One file through getfile.php and, unless listing, get_down_url.php.
SharedFile ResolveFile(WebApi& api, const ShareAddress& share, std::string_view path,
                       std::string_view key, std::string_view code, bool listOnly) {
  SharedFile file;
  chengtong::FileInfo info;
  if (auto failure = api.AskFile(path, key, code, info)) {
    file.failure = std::move(failure);
    return file;
  }
  file.name = info.name;
  file.sizeText = info.sizeText;
  if (listOnly) return file;
  chengtong::DownloadInfo download;
  if (auto failure = api.AskDownload(info, download)) {
    file.failure = std::move(failure);
    return file;
  }
  // A non-empty name from the download answer overrides getfile.php's. The exact size comes only
  // from this answer, so a list-only file keeps just sizeText.
  if (!download.name.empty()) file.name = std::move(download.name);
  file.size = download.size;
  file.link = std::move(download.link);
  // The file host checks that the download comes from the share's page.
  file.headers = {{"Referer", share.url}, {"User-Agent", std::string(chengtong::kBrowserAgent)}};
  return file;
}

Resolution ResolveFileShare(const ShareAddress& share, const ShareRequest& request,
                            const Settings& settings, const ResolveOptions& options) {
  Resolution resolution;
  WebApi api(settings, share);
  SharedFile file = ResolveFile(api, share, share.kind, share.key, request.code, options.listOnly);
  if (file.failure) {
    resolution.failure = std::move(file.failure);
  } else {
    resolution.files.push_back(std::move(file));
  }
  return resolution;
}

Resolution ResolveFolderShare(const ShareAddress& share, const ShareRequest& request,
                              const Settings& settings, const ResolveOptions& options) {
  Resolution resolution;
  FileProgress progress(options);
  // One cookie jar serves the walk and every per-file request, so cookies set while listing go
  // along with the download requests.
  auto jar = std::make_shared<CookieJar>();
  FolderWalk walk;
  {
    WebApi api(settings, share, jar);
    // The walk's WebApi lives only in this block; each file job below builds its own WebApi over
    // the same jar.
    walk = chengtong::WalkSharedFolder(api, request.code);
  }
  if (walk.failure) {
    resolution.failure = std::move(walk.failure);
    return resolution;
  }
  if (walk.files.empty()) {
    resolution.failure =
        walk.truncated
            ? ListingTooLarge("folder listing",
                              FillIn(Translate("{}; no file was listed"), {TooLargeText()}))
            : MakeFailure(FailureKind::kFailed, "folder listing",
                          "The shared folder holds no files");
    return resolution;
  }
  // Filled before any resolve, so a list-only result and a failed file still carry the name, size
  // text and path.
  resolution.files.resize(walk.files.size());
  for (std::size_t i = 0; i < walk.files.size(); ++i) {
    SharedFile& file = resolution.files[i];
    file.name = walk.files[i].name;
    file.sizeText = walk.files[i].sizeText;
    file.path = walk.files[i].path;
  }
  if (!options.listOnly) {
    // For example, fileJobs 0 gives 1 job and fileJobs 20 gives 8.
    const std::size_t jobs = std::clamp<std::size_t>(options.fileJobs, 1, kMaxFolderFileJobs);
    progress.Listed(walk.files.size());
    // The vector was sized above and each job writes only resolution.files[i], so the jobs need no
    // lock for the results.
    ForEachFile(options.workers, walk.files.size(), jobs, [&](std::size_t i) {
      const chengtong::FolderFile& entry = walk.files[i];
      SharedFile& file = resolution.files[i];
      try {
        WebApi api(settings, share, jar);
        SharedFile resolved =
            ResolveFile(api, share, entry.filePath, entry.fileKey, request.code, false);
        // Fields the download steps left empty fall back to the listing's values, and the path
        // always comes from the walk.
        if (resolved.name.empty()) resolved.name = file.name;
        if (resolved.sizeText.empty()) resolved.sizeText = file.sizeText;
        resolved.path = file.path;
        file = std::move(resolved);
      } catch (const std::exception&) {
        file.failure = MakeFailure(FailureKind::kFailed, "file information",
                                   "The file could not be resolved for lack of memory or threads");
      }
      // Reached after a success, a returned failure and a caught exception alike, so every listed
      // file advances the progress once.
      progress.StepDone();
    });
  }
  // A truncated walk keeps its files and adds the too-large failure to the result.
  if (walk.truncated) {
    resolution.failure = ListingTooLarge("folder listing", TooLargeText());
  }
  return resolution;
}

}  // namespace

Resolution ResolveChengtongToday(const ShareRequest& request, const Settings& settings,
                                 const ResolveOptions& options) {
  Resolution resolution;
  const std::optional<ShareAddress> share = chengtong::ReadShareAddress(request.url);
  if (!share) {
    resolution.failure =
        MakeFailure(FailureKind::kUnsupported, "share address",
                    "This Chengtong address names no shared file (/f/<key>) or folder (/d/<key>)");
    return resolution;
  }
  // The address is checked first, so a malformed address is reported even while the service
  // refuses requests.
  if (auto paused = ChengtongPauseFailure("interface")) {
    resolution.failure = std::move(paused);
    return resolution;
  }
  return share->IsFolder() ? ResolveFolderShare(*share, request, settings, options)
                           : ResolveFileShare(*share, request, settings, options);
}

}  // namespace morvane
