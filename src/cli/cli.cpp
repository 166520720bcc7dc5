#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "cli/terminal_text.h"
#include "resolvers/settings.h"
#include "resolvers/share_hosts.h"
#include "resolvers/share_message.h"
#include "resolvers/share_resolver.h"
#include "text/charset.h"
#include "version.h"

namespace morvane::cli {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: morvane-cli [OPTIONS] [SHARE]...
Turns shares of Baidu netdisk, Chengtong netdisk and Lanzou cloud into direct
download links, one per line on standard output. A SHARE is a link or a whole
pasted share message (with its 提取码); "-" reads shares from standard input
as "-a -" does.

  -p, --password CODE      code for shares that carry none
  -a, --batch-file FILE    shares from FILE, one per line ("-" = stdin; "#" starts a comment;
                           a line holding a code but no URL, such as "提取码：abcd" or "abcd",
                           belongs to the share above it)
  -j, --jobs N             shares resolved at once (default 4); output stays in input order
      --list               list each share's files (name, size) without asking for links
      --cookies FILE       Netscape cookies.txt; each request carries the cookies matching it
      --connect-to H1:P1:H2:P2  as curl's option, repeatable; an empty H1 or P1 matches any
      --proxy URL          http://, https:// or socks5h:// proxy; without it the usual proxy
                           environment variables apply as in curl; --proxy "" is direct
      --timeout SECONDS    connect and idle time-out of every exchange
      --json               one object per SHARE and line:
                           {"input","url","service","password","files":[{"name","path","size",
                           "link","headers","expires"}],"link","error":{"kind","message"}}
  -s, --service baidu|chengtong|lanzou   service of every share (default: told from the host)
      --lanzou-host HOST[:PORT]          Lanzou web host of the older pages (frame and /ajaxm.php)
      --baidu-host HOST[:PORT]           Baidu web host of the older pages (/api/sharedownload)
      --ctfile-api-host HOST[:PORT]      Chengtong web interface host (default webapi.ctfile.com)
      --cacert FILE        also trust the CA certificates in FILE
      --insecure           do not verify certificates
  -v, --verbose            describe each HTTP exchange on stderr (method, URL, status, sizes)
  -h, --help               show this help and exit
      --version            show the version and exit

Failures are printed as "morvane-cli: SHARE: what happened and what to do" on
standard error. Failure kinds (in --json): unsupported, password-required,
wrong-password, gone, login-required, account-refused, rate-limited,
challenge-failed, page-changed, network, failed.

Exit status: 0 when every share gave every link (or --list listed it); 2 for a
usage error; otherwise, when every failure is of one kind: 3 password-required
or wrong-password, 4 gone, 5 login-required or account-refused, 6 rate-limited
or challenge-failed, 7 page-changed, 8 network; else 1.
)";

// A batch is read whole before any resolve starts; these bound what a
// hostile or mistaken input can make the program hold.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
constexpr int kMaxJobs = 64;

struct Options {
  std::optional<Service> service;
  Settings settings;
  std::string password;
  bool json = false;
  bool verbose = false;
  bool listOnly = false;
  int jobs = 4;
  std::vector<ShareInput> shares;
};

struct UsageError {
  std::string message;
};

// What parsing decided: run with options, or exit at once with a status
// after printing (help, version).
struct ExitNow {
  int status;
};

using ParseResult = std::variant<Options, UsageError, ExitNow>;

bool IsReadableFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file.good();
}

std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 24 * 3600) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

std::optional<int> ParseJobs(const std::string& text) {
  int jobs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1) return std::nullopt;
  return std::min(jobs, kMaxJobs);
}

ParseResult ParseArguments(const std::vector<std::string>& args, std::istream& in,
                           std::ostream& out) {
  Options options;
  // Until --proxy says otherwise, the environment's proxy variables apply.
  options.settings.http.proxy.reset();
  // Shares and batch files in the order given; "-" is standard input.
  struct Source {
    bool batchFile = false;
    std::string text;
  };
  std::vector<Source> sources;
  bool onlyShares = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string argument = args[i];
    if (onlyShares || argument == "-" || argument.empty() || argument[0] != '-') {
      sources.push_back({argument == "-" && !onlyShares, argument});
      continue;
    }
    if (argument == "--") {
      onlyShares = true;
      continue;
    }
    // "--name=value" carries its value inline.
    std::optional<std::string> inlineValue;
    if (argument.starts_with("--")) {
      if (auto equals = argument.find('='); equals != std::string::npos) {
        inlineValue = argument.substr(equals + 1);
        argument.resize(equals);
      }
    } else if (argument.size() > 2) {
      // "-sbaidu" is "-s baidu".
      inlineValue = argument.substr(2);
      argument.resize(2);
    }
    auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return std::exchange(inlineValue, std::nullopt);
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    auto needsValue = [&](const std::string& name) {
      return UsageError{"option " + name + " needs a value"};
    };

    if (argument == "-h" || argument == "--help") {
      out << kUsage;
      return ExitNow{0};
    }
    if (argument == "--version") {
      out << "morvane-cli " << kVersion << '\n';
      return ExitNow{0};
    }
    if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--list") {
      options.listOnly = true;
    } else if (argument == "--insecure") {
      options.settings.http.insecure = true;
    } else if (argument == "-s" || argument == "--service") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      options.service = ParseServiceName(*value);
      if (!options.service) {
        return UsageError{"unknown service \"" + *value + "\" (use baidu, chengtong or lanzou)"};
      }
    } else if (argument == "-p" || argument == "--password") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      options.password = *value;
    } else if (argument == "-j" || argument == "--jobs") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto jobs = ParseJobs(*value);
      if (!jobs) return UsageError{"option " + argument + " needs a whole number of 1 or more"};
      options.jobs = *jobs;
    } else if (argument == "--timeout") {
      auto value = takeValue();
      if (!value) return needsValue(argument);
      auto timeout = ParseSeconds(*value);
      if (!timeout) return UsageError{"option --timeout needs a number of seconds above 0"};
      options.settings.http.timeout = timeout;
    } else if (argument == "--proxy") {
      // An empty value is meaningful here: a direct connection.
      auto value = takeValue();
      if (!value) return needsValue(argument);
      options.settings.http.proxy = *value;
    } else if (argument == "--connect-to") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      if (std::count(value->begin(), value->end(), ':') < 3) {
        return UsageError{"option --connect-to needs HOST1:PORT1:HOST2:PORT2"};
      }
      options.settings.http.connectTo.push_back(*value);
    } else if (argument == "-a" || argument == "--batch-file") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      sources.push_back({true, *value});
    } else if (argument == "--lanzou-host" || argument == "--baidu-host" ||
               argument == "--ctfile-api-host" || argument == "--cacert" ||
               argument == "--cookies") {
      auto value = takeValue();
      if (!value || value->empty()) return needsValue(argument);
      if (argument == "--lanzou-host") options.settings.lanzouHost = *value;
      if (argument == "--baidu-host") options.settings.baiduHost = *value;
      if (argument == "--ctfile-api-host") options.settings.ctfileApiHost = *value;
      if (argument == "--cacert" || argument == "--cookies") {
        if (!IsReadableFile(*value)) {
          return UsageError{"cannot read the file \"" + TerminalSafe(*value) + "\" of " + argument};
        }
        if (argument == "--cacert") options.settings.http.caFile = *value;
        if (argument == "--cookies") options.settings.http.cookieFile = *value;
      }
    } else {
      return UsageError{"unknown option " + TerminalSafe(argument)};
    }
    if (inlineValue) return UsageError{"option " + argument + " takes no value"};
  }

  bool readStandardInput = false;
  for (const Source& source : sources) {
    if (!source.batchFile) {
      options.shares.push_back({source.text, {}});
    } else if (source.text == "-") {
      // Standard input is read once, wherever it is named first.
      if (readStandardInput) continue;
      readStandardInput = true;
      for (ShareInput& share : ReadBatch(in)) options.shares.push_back(std::move(share));
    } else {
      std::ifstream file(source.text, std::ios::binary);
      if (!file) {
        return UsageError{"cannot read the batch file \"" + TerminalSafe(source.text) + "\""};
      }
      for (ShareInput& share : ReadBatch(file)) options.shares.push_back(std::move(share));
    }
  }
  if (options.shares.empty() && !readStandardInput) return UsageError{"no share given"};
  return options;
}

// The exit status a failure kind stands for.
int StatusOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kPasswordRequired:
    case FailureKind::kWrongPassword:
      return 3;
    case FailureKind::kGone:
      return 4;
    case FailureKind::kLoginRequired:
    case FailureKind::kAccountRefused:
      return 5;
    case FailureKind::kRateLimited:
    case FailureKind::kChallengeFailed:
      return 6;
    case FailureKind::kPageChanged:
      return 7;
    case FailureKind::kNetwork:
      return 8;
    case FailureKind::kUnsupported:
    case FailureKind::kFailed:
      return 1;
  }
  return 1;
}

// One share's way through the run.
struct Outcome {
  ShareRequest request;
  Resolution resolution;
};

// Resolves every share on at most jobs threads (and this one waiting),
// handing each outcome to report in input order as soon as it and the ones
// before it are done.
class Pool {
 public:
  Pool(ShareResolver& resolver, std::vector<ShareRequest> requests,
       std::vector<std::optional<Failure>> readFailures, ResolveOptions options)
      : resolver_(resolver),
        requests_(std::move(requests)),
        readFailures_(std::move(readFailures)),
        options_(options),
        outcomes_(requests_.size()) {}

  template <typename Report>
  void Run(int jobs, Report&& report) {
    const std::size_t threads =
        std::min<std::size_t>(static_cast<std::size_t>(jobs), requests_.size());
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    // Without a single worker, this thread resolves the shares itself.
    if (workers.empty()) Work();
    for (std::size_t index = 0; index < requests_.size(); ++index) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return outcomes_[index].has_value(); });
      Outcome outcome = std::move(*outcomes_[index]);
      outcomes_[index].reset();
      lock.unlock();
      report(outcome);
    }
    for (std::thread& worker : workers) worker.join();
  }

 private:
  void Work() {
    for (std::size_t index = next_++; index < requests_.size(); index = next_++) {
      Outcome outcome;
      try {
        outcome.request = requests_[index];
        if (readFailures_[index]) {
          outcome.resolution.failure = readFailures_[index];
        } else {
          outcome.resolution = resolver_.Resolve(requests_[index], options_);
        }
      } catch (...) {
        // Resolve itself never throws; a copy that ran out of memory still
        // gives the share an outcome.
        outcome.resolution.files.clear();
        outcome.resolution.failure = Failure{
            FailureKind::kFailed, "The share could not be resolved: out of memory.", "resolve"};
      }
      {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
      }
      done_.notify_all();
    }
  }

  ShareResolver& resolver_;
  const std::vector<ShareRequest> requests_;
  const std::vector<std::optional<Failure>> readFailures_;
  const ResolveOptions options_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::optional<Outcome>> outcomes_;
};

nlohmann::ordered_json NullOr(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json JsonOf(const Outcome& outcome) {
  const ShareRequest& request = outcome.request;
  const Resolution& resolution = outcome.resolution;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const SharedFile& file : resolution.files) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : file.headers) headers[name] = value;
    nlohmann::ordered_json entry = {
        {"name", NullOr(file.name)},
        {"path", NullOr(file.path)},
        {"size", file.size ? nlohmann::ordered_json(*file.size) : nlohmann::ordered_json(nullptr)},
        {"link", NullOr(file.link)},
        {"headers", headers},
        {"expires",
         file.expires ? nlohmann::ordered_json(*file.expires) : nlohmann::ordered_json(nullptr)},
    };
    if (!file.sizeText.empty()) entry["sizeText"] = file.sizeText;
    if (file.failure) {
      entry["error"] = {{"kind", FailureKindName(file.failure->kind)},
                        {"message", file.failure->message}};
    }
    files.push_back(std::move(entry));
  }
  std::string firstLink = resolution.files.empty() ? std::string() : resolution.files[0].link;
  nlohmann::ordered_json line = {
      {"input", request.input},
      {"url", NullOr(request.url)},
      {"service", request.service ? nlohmann::ordered_json(ServiceName(*request.service))
                                  : nlohmann::ordered_json(nullptr)},
      {"password", NullOr(request.code)},
      {"files", std::move(files)},
      {"link", firstLink},
  };
  if (const Failure* failure = resolution.FirstFailure()) {
    line["error"] = {{"kind", FailureKindName(failure->kind)}, {"message", failure->message}};
  }
  return line;
}

std::string SizeOf(const SharedFile& file) {
  if (file.size) return std::to_string(*file.size);
  if (!file.sizeText.empty()) return file.sizeText;
  return "?";
}

}  // namespace

std::optional<Service> DetectService(std::string_view url) {
  std::string address(url);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  return RouteShareUrl(address).service;
}

std::vector<ShareInput> ReadBatch(std::istream& in) {
  std::vector<ShareInput> shares;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
    std::string_view text = line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty() || text.front() == '#') continue;
    // A code on its own line belongs to the share above it, unless that
    // share already carries one.
    if (!shares.empty()) {
      if (auto code = ReadCodeLine(line)) {
        if (shares.back().code.empty()) shares.back().code = std::move(*code);
        continue;
      }
    }
    shares.push_back({line, {}});
  }
  return shares;
}

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  ParseResult parsed = ParseArguments(args, in, out);
  if (auto* exitNow = std::get_if<ExitNow>(&parsed)) return exitNow->status;
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    err << "morvane-cli: " << usage->message << "\nTry 'morvane-cli --help' for more.\n";
    return 2;
  }
  Options& options = std::get<Options>(parsed);

  // Workers report exchanges from their own threads; one lock keeps lines
  // whole. Addresses are shown as UTF-8 (the older flows build theirs as
  // GBK) and never with control characters.
  auto errorMutex = std::make_shared<std::mutex>();
  if (options.verbose) {
    options.settings.http.onExchange = [&err, errorMutex](const ExchangeSummary& exchange) {
      std::string url = IsValidUtf8(exchange.url) ? exchange.url : GbkToUtf8(exchange.url);
      std::lock_guard lock(*errorMutex);
      err << "* " << exchange.method << ' ' << TerminalSafe(url) << " -> ";
      if (exchange.status != 0) err << exchange.status;
      if (!exchange.error.empty()) {
        err << (exchange.status != 0 ? " " : "") << TerminalSafe(exchange.error);
      }
      err << " (sent " << exchange.bytesSent << " B, received " << exchange.bytesReceived
          << " B)\n";
    };
  }

  std::vector<ShareRequest> requests;
  std::vector<std::optional<Failure>> readFailures;
  requests.reserve(options.shares.size());
  readFailures.reserve(options.shares.size());
  for (const ShareInput& share : options.shares) {
    const std::string& code = !share.code.empty() ? share.code : options.password;
    ReadRequest read = MakeShareRequest(share.text, code, options.service);
    // A code given on the line below the share outranks -p, not the share's own.
    requests.push_back(std::move(read.request));
    readFailures.push_back(std::move(read.failure));
  }

  ResolveOptions resolveOptions;
  resolveOptions.listOnly = options.listOnly;
  // One share may spread its files over the threads; a batch keeps each
  // share's files on its own thread so that the pool bounds them all.
  resolveOptions.fileJobs = requests.size() == 1 ? static_cast<std::size_t>(options.jobs) : 1;

  ShareResolver resolver(options.settings);
  Pool pool(resolver, std::move(requests), std::move(readFailures), resolveOptions);
  std::optional<int> failureStatus;
  bool mixed = false;
  bool writeFailed = false;
  pool.Run(options.jobs, [&](const Outcome& outcome) {
    const Resolution& resolution = outcome.resolution;
    if (!resolution.Succeeded(options.listOnly)) {
      const Failure* failure = resolution.FirstFailure();
      int status = failure != nullptr ? StatusOf(failure->kind) : 1;
      if (failureStatus && *failureStatus != status) mixed = true;
      failureStatus = status;
    }
    if (options.json) {
      out << JsonTerminalSafe(JsonOf(outcome).dump(
                 -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
          << '\n';
    } else {
      for (const SharedFile& file : resolution.files) {
        if (options.listOnly) {
          std::string name = file.path.empty() ? file.name : file.path + "/" + file.name;
          out << TerminalSafe(name) << '\t' << TerminalSafe(SizeOf(file)) << '\n';
        } else if (!file.link.empty() && !file.failure) {
          out << TerminalSafe(file.link) << '\n';
        }
      }
      std::lock_guard lock(*errorMutex);
      const std::string input = TerminalSafe(outcome.request.input);
      if (resolution.failure) {
        err << "morvane-cli: " << input << ": " << TerminalSafe(resolution.failure->message)
            << '\n';
      } else if (resolution.files.empty()) {
        err << "morvane-cli: " << input << ": The share holds no files.\n";
      }
      for (const SharedFile& file : resolution.files) {
        if (!file.failure) continue;
        err << "morvane-cli: " << input << ": " << TerminalSafe(file.name) << ": "
            << TerminalSafe(file.failure->message) << '\n';
      }
    }
    out.flush();
    if (!out) writeFailed = true;
  });

  if (writeFailed) {
    err << "morvane-cli: could not write the results to standard output\n";
    return 1;
  }
  if (!failureStatus) return 0;
  return mixed ? 1 : *failureStatus;
}

}  // namespace morvane::cli
