#pragma once
// Baidu today: every file of a share, its sub-folders' too, as the share's
// listing interface pages them out.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http_settings.h"
#include "http/transport.h"
#include "services/baidu/baidu_share_page.h"
#include "share/resolution.h"

namespace morvane {

struct BaiduListedFile {
  SharedFile file;   // name, folder inside the share, exact size
  std::string fsId;  // what the link interface asks for
};

struct BaiduListing {
  std::vector<BaiduListedFile> files;  // folder by folder, each as Baidu orders it
  // The first failure; the files listed up to then are kept.
  std::optional<Failure> failure;
};

// Bounds on what one share may make us ask for.
struct BaiduListingBounds {
  int rowsPerPage = 100;
  int maxPagesPerFolder = 100;
  int maxDepth = 16;  // folders inside folders below the share's top
  std::size_t maxFolders = 500;
  std::size_t maxFiles = 20000;
  std::size_t foldersAtOnce = 4;
};

// Lists the share's files: its top, then each level of sub-folders, the
// folders of a level at once on the run's workers when given, else a few at
// once on threads of its own; with the cookies of jar.
BaiduListing ListBaiduShare(const HttpSettings& settings, const std::shared_ptr<CookieJar>& jar,
                            const BaiduShareAddress& address, const BaiduListingBounds& bounds = {},
                            WorkerPool* workers = nullptr);

}  // namespace morvane
