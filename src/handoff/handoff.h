#pragma once
// Handing resolved files on to a downloader: names that are safe to create,
// an aria2 input file and curl command lines that carry each file's name,
// folder and header lines, so that the download is named after the share's
// file and not after its redirect target, and gets the headers its link needs.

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

// The files of a resolution that can be handed on: those with an acceptable
// link and no failure of their own.
std::vector<const SharedFile*> DownloadableFiles(const Resolution& resolution);

// The file's link downloads only with header lines a browser opening it
// would not send: any but a browser's own User-Agent.
bool NeedsHeaderLines(const SharedFile& file);

// A header line's value as one line: CR, LF and other control characters
// would end the line or smuggle in another option, so they become spaces.
std::string OneLine(std::string_view text);

// One entry of an aria2 input file: the link on its own line, then indented
// "out=", "dir=" (when there is a folder) and one "header=" per header line.
std::string Aria2InputEntry(const SharedFile& file, std::string_view directory);

// text quoted for a POSIX shell: inside single quotes, each "'" as '\''.
std::string ShellQuote(std::string_view text);

// One curl command line that downloads file under its name, in its folder
// (created when missing), with its header lines, following redirects.
std::string CurlCommand(const SharedFile& file, std::string_view directory);

}  // namespace morvane
