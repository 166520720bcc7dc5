#include "cli/serve_command.h"

#include <charconv>
#include <mutex>
#include <ostream>
#include <string>

#include "cli/stop_request.h"
#include "cli/terminal_text.h"
#include "serve/link_service.h"
#include "translation/translation.h"

namespace morvane::cli {
namespace {

// "HOST:PORT", "[IPv6]:PORT" or ":PORT"; false when it is none of these.
bool ReadListen(const std::string& text, serve::ServeOptions& options) {
  if (text.empty()) return true;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  int port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(begin, end, port);
  if (error != std::errc() || stop != end || port < 1 || port > 65535) return false;
  std::string host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (!host.empty()) options.listenHost = host;
  options.port = port;
  return true;
}

}  // namespace

int RunServe(const Options& options, std::ostream& err) {
  serve::ServeOptions serveOptions;
  if (!ReadListen(options.listen, serveOptions)) {
    err << "morvane-cli: "
        << FillIn(Translate("--listen needs HOST:PORT, such as 127.0.0.1:{}"),
                  {std::to_string(serve::kDefaultPort)})
        << '\n';
    return 2;
  }
  serveOptions.token = options.serveToken;
  if (auto unsafe = serve::UnsafeOptions(serveOptions)) {
    err << "morvane-cli: " << TerminalSafe(*unsafe) << '\n';
    return 2;
  }
  serveOptions.extraDomains = options.extraDomains;
  auto logMutex = std::make_shared<std::mutex>();
  serveOptions.log = [&err, logMutex](const std::string& line) {
    std::lock_guard lock(*logMutex);
    err << "morvane-cli serve: " << TerminalSafe(line) << std::endl;
  };

  // Before the service starts its threads, which must not take the signals.
  StopRequest stopRequest;
  serve::LinkService service(options.settings, serveOptions);
  std::string error;
  if (!service.Bind(&error)) {
    err << "morvane-cli: " << TerminalSafe(error) << '\n';
    return 1;
  }
  {
    std::lock_guard lock(*logMutex);
    const std::string host = serveOptions.listenHost.find(':') != std::string::npos
                                 ? "[" + serveOptions.listenHost + "]"
                                 : serveOptions.listenHost;
    err << "morvane-cli serve: "
        << FillIn(Translate("listening on {} (Ctrl+C stops)"),
                  {"http://" + host + ":" + std::to_string(service.Port()) + "/"})
        << std::endl;
  }
  stopRequest.OnStop([&service] { service.Stop(); });
  service.Run();
  stopRequest.StopWaiting();
  std::lock_guard lock(*logMutex);
  err << "morvane-cli serve: " << Translate("stopped") << std::endl;
  return 0;
}

}  // namespace morvane::cli
