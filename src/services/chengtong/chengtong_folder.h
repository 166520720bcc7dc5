#pragma once
// Chengtong: walking a shared folder, its listing pages and sub-folders,
// into the list of its files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/chengtong/chengtong_webapi.h"
#include "share/resolution.h"

namespace morvane::chengtong {

// Bounds of a walk: a service that pages or nests without end must not keep
// the program asking.
inline constexpr std::size_t kListingPageLength = 100;
inline constexpr std::size_t kMaxListingPages = 50;  // of one folder
inline constexpr int kMaxFolderDepth = 8;            // sub-folder levels below the share
inline constexpr std::size_t kMaxFolders = 500;      // the share's own folder among them
inline constexpr std::size_t kMaxFolderFiles = 5000;

struct FolderFile {
  std::string path;  // the folders inside the share, "/" separated; empty at the top
  std::string name, sizeText;
  std::string filePath, fileKey;  // what getfile.php takes as path= and f=
};

struct FolderWalk {
  std::vector<FolderFile> files;  // in listing order, a folder's files before its sub-folders'
  // The walk stopped at a failure; files then holds what came before it.
  std::optional<Failure> failure;
  // The share holds more than the bounds let this walk list.
  bool truncated = false;
};

// Lists the share's folder with its code (empty when none).
FolderWalk WalkSharedFolder(WebApi& api, std::string_view code);

}  // namespace morvane::chengtong
