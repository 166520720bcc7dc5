/*
 * Lists every file of a Baidu share by walking its folders breadth-first through the share's list
 * interface. ListBaiduShare keeps all folders in one vector, with the share's top at index 0, and
 * hands each level's folders to ForEachFile. There ListFolder pages through one folder on its own
 * WebSession over the shared cookie jar. An atomic row count shared by the concurrent folders
 * enforces the file bound, while the depth and folder-count bounds are checked serially as the
 * next level is built. A final depth-first pass flattens the tree into the file list.
 */
#include "services/baidu/baidu_listing.h"

#include <atomic>
#include <functional>

#include "http/web_session.h"
#include "services/baidu/baidu_answers.h"
#include "services/baidu/baidu_requests.h"
#include "share/bounded_work.h"
#include "translation/translation.h"

namespace morvane {
namespace {

// A node of the walk. children holds indices into ListBaiduShare's vector, so the vector may grow
// between levels. entries holds files and sub-folders alike, and failure stops only this folder's
// paging.
struct Folder {
  std::string dir;       // in the sharer's disk; empty for the share's top
  std::string relative;  // inside the share; empty for the share's top
  int depth = 0;
  std::vector<BaiduEntry> entries;
  std::optional<Failure> failure;
  std::vector<std::size_t> children;
};

std::string ListUrl(const BaiduShareAddress& address, const Folder& folder, int page, int rows) {
  std::string url =
      address.Origin() + "/share/list?app_id=" + std::string(kBaiduWebAppId) +
      "&channel=chunlei&clienttype=0&web=1&desc=1&showempty=0&num=" + std::to_string(rows) +
      "&page=" + std::to_string(page) + "&shorturl=" + address.surl;
  // The top folder is asked for with root=1 and no dir; any other folder is asked for by its disk
  // path, percent-encoded.
  if (folder.dir.empty()) return url + "&root=1";
  return url + "&root=0&dir=" + PercentEncode(folder.dir);
}

// sentence says which bound was reached.
Failure TooLarge(std::string_view sentence) {
  return ListingTooLarge(BaiduStepName(BaiduStep::kListing), sentence);
}

// Every page of one folder; a page with fewer rows than asked for is the last.
void ListFolder(const HttpSettings& settings, const std::shared_ptr<CookieJar>& jar,
                const BaiduShareAddress& address, const BaiduListingBounds& bounds,
                std::atomic<std::size_t>& rowCount, Folder& folder) {
  WebSession session(settings, jar);
  for (int page = 1;; ++page) {
    if (page > bounds.maxPagesPerFolder) {
      folder.failure = TooLarge(Translate(
          "The share holds more pages of files in one folder than this version lists, so its "
          "listing is not complete"));
      return;
    }
    BaiduListAnswer answer = ReadBaiduListAnswer(session.Get(
        ListUrl(address, folder, page, bounds.rowsPerPage), BaiduInterfaceHeaders(address, false)));
    if (answer.failure) {
      folder.failure = std::move(answer.failure);
      return;
    }
    const std::size_t rows = answer.entries.size();
    // fetch_add returns the count before this page, summed over all folders listed at once. For
    // example, with maxFiles 20000, 19950 rows already counted and a 100-row page, 20050 exceeds
    // the bound and this folder stops without keeping the page.
    if (rowCount.fetch_add(rows) + rows > bounds.maxFiles) {
      folder.failure =
          TooLarge(Translate("The share holds more files than this version lists, so its "
                             "listing is not complete"));
      return;
    }
    for (BaiduEntry& entry : answer.entries) folder.entries.push_back(std::move(entry));
    // With rowsPerPage 100, a page of 37 rows ends the folder. A page of exactly 100 rows asks for
    // one more, which may come back empty.
    if (rows < static_cast<std::size_t>(bounds.rowsPerPage)) return;
  }
}

}  // namespace

BaiduListing ListBaiduShare(const HttpSettings& settings, const std::shared_ptr<CookieJar>& jar,
                            const BaiduShareAddress& address, const BaiduListingBounds& bounds,
                            WorkerPool* workers) {
  BaiduListing listing;
  std::vector<Folder> folders(1);
  std::vector<std::size_t> level = {0};
  std::atomic<std::size_t> rowCount = 0;
  std::optional<Failure> boundFailure;
  // Level by level: the folders of one level are listed at once, and their
  // sub-folders make the next level. The vector grows only between levels.
  while (!level.empty() && !boundFailure) {
    // Each job touches only folders[level[i]], so the jobs of a level share nothing but rowCount
    // and the jar.
    ForEachFile(workers, level.size(), bounds.foldersAtOnce, [&](std::size_t i) {
      ListFolder(settings, jar, address, bounds, rowCount, folders[level[i]]);
    });
    std::vector<std::size_t> next;
    for (std::size_t index : level) {
      for (const BaiduEntry& entry : folders[index].entries) {
        if (!entry.isDir || boundFailure) continue;
        // The depth check comes before the count check. With maxDepth 16, a folder at depth 16
        // holding any sub-folder sets the failure. Later sub-folders are then skipped, and the
        // loop ends after this level.
        if (folders[index].depth >= bounds.maxDepth) {
          boundFailure = TooLarge(
              Translate("The share holds more levels of folders than this version lists, so its "
                        "listing is not complete"));
        } else if (folders.size() >= bounds.maxFolders) {
          boundFailure =
              TooLarge(Translate("The share holds more folders than this version lists, so its "
                                 "listing is not complete"));
        } else {
          Folder child;
          child.dir = entry.path;
          child.relative = folders[index].relative.empty()
                               ? entry.name
                               : folders[index].relative + "/" + entry.name;
          child.depth = folders[index].depth + 1;
          folders[index].children.push_back(folders.size());
          next.push_back(folders.size());
          folders.push_back(std::move(child));
        }
      }
    }
    level = std::move(next);
  }

  // Each folder's files, then its sub-folders' in their order.
  std::function<void(const Folder&)> collect = [&](const Folder& folder) {
    for (const BaiduEntry& entry : folder.entries) {
      if (entry.isDir) continue;
      BaiduListedFile listed;
      listed.file.name = entry.name;
      listed.file.path = folder.relative;
      listed.file.size = entry.size;
      listed.fsId = entry.fsId;
      listing.files.push_back(std::move(listed));
    }
    for (std::size_t child : folder.children) collect(folders[child]);
  };
  collect(folders[0]);
  // A folder's own failure wins over a bound failure; the first one in vector order (level by
  // level) is reported. Files listed before any failure stay in listing.files.
  for (Folder& folder : folders) {
    if (folder.failure) {
      listing.failure = std::move(folder.failure);
      break;
    }
  }
  if (!listing.failure) listing.failure = std::move(boundFailure);
  return listing;
}

}  // namespace morvane
