#include "handoff/handoff.h"

#include <cstdint>

#include "http/header_lines.h"
#include "text/utf8.h"

namespace morvane {
namespace {

// Most file systems take 255 bytes per name.
constexpr std::size_t kMaxNameBytes = 255;
// An extension longer than this is part of the name, not a type.
constexpr std::size_t kMaxKeptExtensionBytes = 16;

bool IsControl(std::uint32_t point) {
  return point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
}

// The longest prefix of text of at most limit bytes that ends on a character
// boundary (text is valid UTF-8 here).
std::string_view CutAtCharacter(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}

std::string Shorten(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  std::string extension;
  if (auto dot = name.rfind('.');
      dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    extension = name.substr(dot);
  }
  std::string shortened(CutAtCharacter(name, kMaxNameBytes - extension.size()));
  return shortened + extension;
}

void AppendPathPart(std::string& path, std::string_view part) {
  if (part.empty()) return;
  if (!path.empty() && path.back() != '/') path += '/';
  path += part;
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  bool leading = true;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Character sequence = ReadUtf8Character(name, at);
    if (sequence.length == 0) {
      safe += '_';
      ++at;
      leading = false;
      continue;
    }
    const std::uint32_t point = sequence.point;
    if (point == '/' || point == '\\' || IsControl(point) || (leading && point == '.')) {
      safe += '_';
    } else {
      safe.append(name.substr(at, sequence.length));
      leading = false;
    }
    at += sequence.length;
  }
  if (safe.empty()) return "download";
  return Shorten(std::move(safe));
}

std::string SafeFolderPath(std::string_view path) {
  std::string safe;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) AppendPathPart(safe, SafeFileName(part));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return safe;
}

std::string DownloadFolder(const SharedFile& file, std::string_view directory) {
  std::string folder(directory);
  AppendPathPart(folder, SafeFolderPath(file.path));
  return folder;
}

std::string PathInShare(const SharedFile& file) {
  std::string path = SafeFolderPath(file.path);
  AppendPathPart(path, SafeFileName(file.name));
  return path;
}

std::vector<const SharedFile*> DownloadableFiles(const Resolution& resolution) {
  std::vector<const SharedFile*> files;
  for (const SharedFile& file : resolution.files) {
    if (!file.failure && IsAcceptableLink(file.link)) files.push_back(&file);
  }
  return files;
}

bool NeedsHeaderLines(const SharedFile& file) {
  for (const auto& [name, value] : file.headers) {
    // A browser's own agent string is as good as the one a flow names.
    if (EqualsIgnoringCase(name, "User-Agent") && value.starts_with("Mozilla/")) continue;
    // Any client sends lines of these kinds that serve as well.
    if (EqualsIgnoringCase(name, "Accept") || EqualsIgnoringCase(name, "Accept-Language")) continue;
    return true;
  }
  return false;
}

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character sequence = ReadUtf8Character(text, at);
    if (sequence.length == 0) {
      line += '?';
      ++at;
      continue;
    }
    if (IsControl(sequence.point)) {
      line += ' ';
    } else {
      line.append(text.substr(at, sequence.length));
    }
    at += sequence.length;
  }
  return line;
}

std::string Aria2InputEntry(const SharedFile& file, std::string_view directory) {
  // The link is an acceptable link: no blank or control byte, so it stays
  // one line and one address (a tab would start a mirror).
  std::string entry = file.link + "\n";
  // aria2 takes a relative dir= against its working directory, not against
  // its --dir; the share's folders go into out=, which it always places
  // under its dir, so that they land where "aria2c -d" says.
  entry += "  out=" + PathInShare(file) + "\n";
  if (!directory.empty()) entry += "  dir=" + OneLine(directory) + "\n";
  for (const auto& [name, value] : file.headers) {
    entry += "  header=" + OneLine(name) + ": " + OneLine(value) + "\n";
  }
  return entry;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string CurlCommand(const SharedFile& file, std::string_view directory) {
  std::string target = SafeFileName(file.name);
  // The link and the name come from the service, so curl must take them
  // literally: without --globoff, "{...}" and "[1-9]" in the link expand
  // into many addresses and "#1" in the name into text of the link (an
  // absolute path, or one climbing out of --dir). Only http and https are
  // fetched, also after a redirect; an error page is never saved as the
  // file, and a file already there is never overwritten (curl picks
  // "NAME.1" and on instead).
  std::string command =
      "curl --globoff --proto =http,https --proto-redir =http,https --fail --no-clobber -L";
  if (const std::string folder = DownloadFolder(file, directory); !folder.empty()) {
    command += " --create-dirs";
    target = folder + "/" + target;
  }
  // curl writes "-" to standard output; any name is a file here.
  if (target.starts_with('-')) target = "./" + target;
  command += " -o " + ShellQuote(OneLine(target));
  for (const auto& [name, value] : file.headers) {
    command += " -H " + ShellQuote(OneLine(name) + ": " + OneLine(value));
  }
  command += " " + ShellQuote(file.link);
  return command;
}

SharedFile TargetPaths::Unique(const SharedFile& file) {
  SharedFile named = file;
  const std::string safe = SafeFileName(file.name);
  // The extension stays last: "setup.zip" becomes "setup (2).zip". A name
  // that is all extension (".bashrc" made safe is "_bashrc") has none.
  const std::size_t dot = safe.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? safe.substr(0, dot) : safe;
  const std::string extension = hasExtension ? safe.substr(dot) : std::string();
  std::lock_guard lock(mutex_);
  for (int number = 2; !used_.insert(PathInShare(named)).second; ++number) {
    named.name = stem + " (" + std::to_string(number) + ")" + extension;
  }
  return named;
}

}  // namespace morvane
