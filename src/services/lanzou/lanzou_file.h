#pragma once
// One file of a Lanzou share, from its share page to the direct link: the
// frame and its interface (or the code form), then the download host.

#include <string>

#include "services/lanzou/lanzou_exchange.h"
#include "services/lanzou/lanzou_page.h"
#include "share/resolution.h"

namespace morvane::lanzou {

struct FileJob {
  std::string shareUrl;
  std::string code;  // the share's code, empty when none was given
  bool listOnly = false;
  // A frame page of the legacy shape ends the flow with legacyFrame set
  // instead of a failure.
  bool legacyAllowed = false;
  // Told as a folder's files are listed and resolved.
  ProgressCallback progress = {};
  // The run's workers, which resolve a folder's files when given.
  WorkerPool* workers = nullptr;
};

struct FileOutcome {
  SharedFile file;
  bool legacyFrame = false;
};

// Runs the flow from a share page already read as kFile or kPassword.
FileOutcome ResolveFilePage(Exchanges& exchanges, const FileJob& job, SharePage page);

// Fetches the file's share page (a file of a folder) and runs the flow.
SharedFile ResolveFileUrl(Exchanges& exchanges, const FileJob& job);

// The failure a share page of this kind stands for: gone, or page-changed
// for one of no known shape; nullopt for the other kinds.
std::optional<Failure> FailureOfSharePage(const SharePage& page);

}  // namespace morvane::lanzou
