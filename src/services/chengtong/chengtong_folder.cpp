#include "services/chengtong/chengtong_folder.h"

#include <functional>
#include <set>
#include <utility>

namespace morvane::chengtong {
namespace {

// A folder's name as one segment of a file's path: a name that is empty, a
// dot name or one holding a separator would let the path point elsewhere.
std::string PathSegment(std::string_view name, std::string_view folderId) {
  std::string segment(name);
  for (char& c : segment) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (segment.empty() || segment == "." || segment == "..") {
    segment = "folder " + std::string(folderId);
  }
  return segment;
}

// The folder id a listing path names ("...&folder_id=<id>&..."), or empty.
// The share's own folder is asked for without its id, so only its listing
// tells which id a sub-folder's row would give it.
std::string_view ListedFolderId(std::string_view listPath) {
  constexpr std::string_view kName = "folder_id=";
  for (std::size_t at = listPath.find(kName); at != std::string_view::npos;
       at = listPath.find(kName, at + 1)) {
    if (at == 0 || (listPath[at - 1] != '?' && listPath[at - 1] != '&')) continue;
    std::string_view value = listPath.substr(at + kName.size());
    return value.substr(0, value.find('&'));
  }
  return {};
}

class FolderWalker {
 public:
  FolderWalker(WebApi& api, std::string_view code) : api_(api), code_(code) {}

  FolderWalk Walk() {
    walk_.failure = WalkFolder({}, {}, {}, 0);
    return std::move(walk_);
  }

 private:
  struct SubFolder {
    std::string id, key, path;
  };

  std::optional<Failure> WalkFolder(const std::string& folderId, const std::string& folderKey,
                                    const std::string& path, int depth) {
    ++foldersWalked_;
    FolderInfo folder;
    if (auto failure = api_.AskFolder(folderId, folderKey, code_, folder)) return failure;
    if (folderId.empty()) {
      if (std::string_view id = ListedFolderId(folder.listPath); !id.empty()) {
        visited_.emplace(id);
      }
    }
    std::vector<SubFolder> subFolders;
    if (auto failure = ListPages(folder.listPath, path, subFolders)) return failure;
    for (const SubFolder& sub : subFolders) {
      // A folder listed twice (a listing that links back up) is walked once.
      if (visited_.contains(sub.id)) continue;
      if (depth + 1 > kMaxFolderDepth || walk_.files.size() >= kMaxFolderFiles ||
          foldersWalked_ >= kMaxFolders) {
        walk_.truncated = true;
        continue;
      }
      visited_.insert(sub.id);
      if (auto failure = WalkFolder(sub.id, sub.key, sub.path, depth + 1)) return failure;
    }
    return std::nullopt;
  }

  std::optional<Failure> ListPages(const std::string& listPath, const std::string& path,
                                   std::vector<SubFolder>& subFolders) {
    std::size_t offset = 0;
    for (std::size_t pageNumber = 0;; ++pageNumber) {
      if (pageNumber == kMaxListingPages) {
        walk_.truncated = true;
        return std::nullopt;
      }
      ListingPage page;
      if (auto failure = api_.AskListingPage(listPath, offset, kListingPageLength, page)) {
        return failure;
      }
      if (page.rowCount > 0 && page.rows.empty()) {
        return MakeFailure(FailureKind::kPageChanged, "folder listing",
                           "Chengtong's folder listing holds rows of an unknown shape");
      }
      for (ListingRow& row : page.rows) {
        if (row.folder) {
          std::string subPath = path.empty() ? std::string() : path + "/";
          subPath += PathSegment(row.name, row.folderId);
          subFolders.push_back({std::move(row.folderId), std::move(row.folderKey), subPath});
        } else if (walk_.files.size() < kMaxFolderFiles) {
          walk_.files.push_back({path, std::move(row.name), std::move(row.sizeText),
                                 std::move(row.filePath), std::move(row.fileKey)});
        } else {
          walk_.truncated = true;
          return std::nullopt;
        }
      }
      // The service may give fewer rows than asked: the next page starts
      // after the rows that came.
      offset += page.rowCount;
      if (page.rowCount == 0 || (page.total && offset >= *page.total)) return std::nullopt;
    }
  }

  WebApi& api_;
  std::string code_;
  std::set<std::string, std::less<>> visited_;
  std::size_t foldersWalked_ = 0;
  FolderWalk walk_;
};

}  // namespace

FolderWalk WalkSharedFolder(WebApi& api, std::string_view code) {
  return FolderWalker(api, code).Walk();
}

}  // namespace morvane::chengtong
