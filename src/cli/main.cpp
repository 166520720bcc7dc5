#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "translation/translation.h"

namespace {

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  morvane::StartTranslation();
  std::vector<std::string> args(argv, argv + argc);
  return morvane::cli::RunCli(args, std::cin, std::cout, std::cerr, StandardErrorIsTerminal());
}
