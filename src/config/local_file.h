#pragma once
// Files a person names for the programs to read: the configuration file, a
// cookies.txt, a CA file. Only a regular file is taken: a FIFO or a device
// named by mistake (or on purpose) would hold open() or read() until someone
// writes to it, and the program would hang before it starts.

#include <cstddef>
#include <string>

namespace morvane {

enum class LocalFileProblem {
  kNone,
  kMissing,     // nothing at that path
  kNotRegular,  // a folder, FIFO, socket or device
  kUnreadable,  // no permission, or the system refused to open it
  kTooLarge,    // larger than the reader takes
};

// The read bits of group and others (S_IRGRP | S_IROTH) in
// LocalFile::permissions.
inline constexpr unsigned kGroupOrOthersRead = 044;

struct LocalFile {
  LocalFileProblem problem = LocalFileProblem::kNone;
  std::string text;  // the whole file, when read without a problem
  // Its permission bits (as in st_mode), to warn about a secret others can
  // read; 0 on Windows, whose files have none (their folder's rights decide).
  unsigned permissions = 0;
};

// What stands in the way of reading path, without reading it and without
// ever blocking: the file is opened non-blocking and looked at through its
// open descriptor, so what is checked is what would be read.
LocalFileProblem CheckLocalFile(const std::string& path);

// The text of the regular file at path, at most maxBytes of it, read without
// ever blocking on something that is not a regular file.
LocalFile ReadLocalFile(const std::string& path, std::size_t maxBytes);

}  // namespace morvane
