#include "config/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace morvane {
namespace {

// An open descriptor of path when it is a regular file, else -1 with the
// problem set. O_NONBLOCK makes open() of a FIFO return at once; it has no
// effect on a regular file, so the reads that follow behave as usual.
int OpenRegular(const std::string& path, LocalFileProblem& problem,
                unsigned* permissions = nullptr) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    problem = errno == ENOENT || errno == ENOTDIR ? LocalFileProblem::kMissing
                                                  : LocalFileProblem::kUnreadable;
    return -1;
  }
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    problem = LocalFileProblem::kNotRegular;
    return -1;
  }
  problem = LocalFileProblem::kNone;
  if (permissions != nullptr) *permissions = status.st_mode & 07777u;
  return file;
}

}  // namespace

LocalFileProblem CheckLocalFile(const std::string& path) {
  LocalFileProblem problem = LocalFileProblem::kNone;
  const int file = OpenRegular(path, problem);
  if (file >= 0) ::close(file);
  return problem;
}

LocalFile ReadLocalFile(const std::string& path, std::size_t maxBytes) {
  LocalFile result;
  const int file = OpenRegular(path, result.problem, &result.permissions);
  if (file < 0) return result;
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.problem = LocalFileProblem::kUnreadable;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > maxBytes) {
      result.problem = LocalFileProblem::kTooLarge;
      break;
    }
  }
  ::close(file);
  if (result.problem == LocalFileProblem::kNone) result.text = std::move(text);
  return result;
}

}  // namespace morvane
