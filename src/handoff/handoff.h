#pragma once
// Handing resolved files on to a downloader: names that are safe to create,
// an aria2 input file and curl command lines that carry each file's name,
// folder and header lines, so that the download is named after the share's
// file and not after its redirect target, and gets the headers its link needs.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "share/resolution.h"

namespace morvane {

// name as one file name the file system takes: "/", "\" and control
// characters (C0, DEL, C1) become "_", bytes that are not UTF-8 become "_",
// leading dots become "_" (no "..", no hidden file), and a name longer than
// 255 bytes is shortened at a character boundary, keeping a short extension.
// Chinese and every other printable character stay as they are. An empty
// name becomes "download".
std::string SafeFileName(std::string_view name);

// A "/" separated folder path inside a share as a relative path whose every
// part is a SafeFileName; empty parts are dropped, so the result never
// starts with "/" and never climbs with "..".
std::string SafeFolderPath(std::string_view path);

// The folder a file goes to: directory (as the person gave it, may be empty)
// joined with the file's safe path inside the share; empty when both are.
std::string DownloadFolder(const SharedFile& file, std::string_view directory);

// The file's safe place inside the share, relative: its folders and its name
// ("素材/第一章.zip"), every part a SafeFileName.
std::string PathInShare(const SharedFile& file);

// The files of a resolution that can be handed on: those with an acceptable
// link and no failure of their own.
std::vector<const SharedFile*> DownloadableFiles(const Resolution& resolution);

// The file's link downloads only with header lines a browser opening it
// would not send: any but a browser's own User-Agent and Accept lines (a
// netdisk User-Agent, a Referer, a cookie).
bool NeedsHeaderLines(const SharedFile& file);

// A header line's value as one line: CR, LF and other control characters
// would end the line or smuggle in another option, so they become spaces.
std::string OneLine(std::string_view text);

// One entry of an aria2 input file: the link on its own line, then indented
// "out=" (the file's PathInShare), "dir=" (only when directory is given) and
// one "header=" per header line.
std::string Aria2InputEntry(const SharedFile& file, std::string_view directory);

// text quoted for a POSIX shell: inside single quotes, each "'" as '\''.
std::string ShellQuote(std::string_view text);

// One curl command line that downloads file under its name, in its folder
// (created when missing), with its header lines, following redirects over
// http and https only. curl takes the link and the name literally (no
// "{}", "[]" or "#1" expansion), fails on an HTTP error without saving the
// answer, and leaves a file that exists as it is.
std::string CurlCommand(const SharedFile& file, std::string_view directory);

// The places files are handed to in one run. A file whose place (its folder
// and name inside the share) was handed out already gets " (2)" before its
// extension, then " (3)" and on, as browsers name a second download, so
// that no file replaces another. Safe to use from several threads.
class TargetPaths {
 public:
  // file, renamed when its place is taken.
  SharedFile Unique(const SharedFile& file);

 private:
  std::mutex mutex_;
  std::set<std::string> used_;
};

}  // namespace morvane
