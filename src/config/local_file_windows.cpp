#include <windows.h>

#include <utility>

#include "config/local_file.h"
#include "text/wide_text.h"

namespace morvane {
namespace {

// An open handle of path when it is a file on a disk, else null with the
// problem set. A named pipe or a device (CON, NUL, COM1) opens as a handle
// of another type and is refused before anything is read from it.
HANDLE OpenRegular(const std::string& path, LocalFileProblem& problem) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = LocalFileProblem::kNotRegular;
    return nullptr;
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                  ? LocalFileProblem::kMissing
                  : LocalFileProblem::kUnreadable;
    return nullptr;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    problem = LocalFileProblem::kNotRegular;
    return nullptr;
  }
  problem = LocalFileProblem::kNone;
  return file;
}

}  // namespace

LocalFileProblem CheckLocalFile(const std::string& path) {
  LocalFileProblem problem = LocalFileProblem::kNone;
  if (HANDLE file = OpenRegular(path, problem)) CloseHandle(file);
  return problem;
}

LocalFile ReadLocalFile(const std::string& path, std::size_t maxBytes) {
  LocalFile result;
  HANDLE file = OpenRegular(path, result.problem);
  if (file == nullptr) return result;
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      result.problem = LocalFileProblem::kUnreadable;
      break;
    }
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > maxBytes) {
      result.problem = LocalFileProblem::kTooLarge;
      break;
    }
  }
  CloseHandle(file);
  if (result.problem == LocalFileProblem::kNone) result.text = std::move(text);
  return result;
}

}  // namespace morvane
