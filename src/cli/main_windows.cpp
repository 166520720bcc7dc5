// morvane-cli.exe: arguments arrive as UTF-16 and become UTF-8; a console
// shows the program's UTF-8 through WriteConsoleW and types into it through
// ReadConsoleW, whatever its code page; a pipe or a file gets and gives the
// bytes as they are, with line ends as on Linux.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "text/wide_text.h"
#include "translation/translation.h"

namespace {

// The length of the start of text that ends on a whole UTF-8 character: a
// character cut by the buffer's end waits for the next write.
std::size_t WholeCharacters(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

// UTF-8 written to a console window.
class ConsoleOutput : public std::streambuf {
 public:
  explicit ConsoleOutput(HANDLE console) : console_(console) {}
  ~ConsoleOutput() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += traits_type::to_char_type(c);
    if (c == '\n' || pending_.size() >= 4096) Flush(false);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    pending_.append(data, static_cast<std::size_t>(count));
    if (pending_.find('\n') != std::string::npos || pending_.size() >= 4096) Flush(false);
    return count;
  }
  int sync() override {
    Flush(true);
    return 0;
  }

 private:
  void Flush(bool all) {
    const std::size_t ready = all ? pending_.size() : WholeCharacters(pending_);
    const std::wstring wide = morvane::WideFromUtf8(std::string_view(pending_).substr(0, ready));
    DWORD written = 0;
    if (!wide.empty()) {
      WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }
    pending_.erase(0, ready);
  }

  HANDLE console_;
  std::string pending_;
};

// What is typed into a console window, as UTF-8.
class ConsoleInput : public std::streambuf {
 public:
  explicit ConsoleInput(HANDLE console) : console_(console) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::array<wchar_t, 1024> wide;
    DWORD read = 0;
    if (!ReadConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &read, nullptr) ||
        read == 0) {
      return traits_type::eof();
    }
    buffer_ = morvane::Utf8FromWide(std::wstring_view(wide.data(), read));
    // The console ends a typed line with CR LF, and Ctrl+Z alone ends input.
    std::string text;
    for (char c : buffer_) {
      if (c == '\r') continue;
      if (c == '\x1A') break;
      text += c;
    }
    buffer_ = std::move(text);
    if (buffer_.empty()) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  HANDLE console_;
  std::string buffer_;
};

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

int main() {
  morvane::StartTranslation();
  int count = 0;
  wchar_t** wideArgs = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(morvane::Utf8FromWide(wideArgs[i]));
  LocalFree(wideArgs);

  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const bool errorIsConsole = IsConsole(error);
  ConsoleOutput consoleOut(output), consoleErr(error);
  ConsoleInput consoleIn(input);
  // Pipes and files get "\n" as written, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (IsConsole(output)) std::cout.rdbuf(&consoleOut);
  if (errorIsConsole) std::cerr.rdbuf(&consoleErr);
  if (IsConsole(input)) std::cin.rdbuf(&consoleIn);
  const int status = morvane::cli::RunCli(args, std::cin, std::cout, std::cerr, errorIsConsole);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
