/*
 * Turns the parsed options into serve::ServeOptions, rejects an unparsable --listen or options the
 * service calls unsafe, then binds, runs the link service and waits for a stop request. The
 * service's log callback and this function both write to err under one mutex, so their lines do
 * not interleave.
 */
#include "cli/serve_command.h"

#include <mutex>
#include <ostream>
#include <string>

#include "cli/stop_request.h"
#include "cli/terminal_text.h"
#include "handoff/link_service_address.h"
#include "serve/link_service.h"
#include "translation/translation.h"

namespace morvane::cli {
namespace {

// "HOST:PORT", "[IPv6]:PORT" or ":PORT"; false when it is none of these.
bool ReadListen(const std::string& text, serve::ServeOptions& options) {
  // An empty --listen leaves the ServeOptions defaults for host and port.
  if (text.empty()) return true;
  const std::optional<ListenAddress> address = ParseListen(text);
  if (!address) return false;
  // ":PORT" gives an empty host, so only the port changes.
  if (!address->host.empty()) options.listenHost = address->host;
  options.port = address->port;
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
  // Held by shared_ptr so every copy of the log callback locks the same mutex as the writes below.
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
  // The stop callback is registered only after Bind succeeded.
  stopRequest.OnStop([&service] { service.Stop(); });
  service.Run();
  // Run has returned, but the callback still refers to service; this waits until it can no longer
  // run before service is destroyed.
  stopRequest.StopWaiting();
  std::lock_guard lock(*logMutex);
  err << "morvane-cli serve: " << Translate("stopped") << std::endl;
  return 0;
}

}  // namespace morvane::cli
