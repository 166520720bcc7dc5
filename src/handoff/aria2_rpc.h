#pragma once
// Handing resolved files to a running aria2 through its JSON-RPC interface
// (aria2.addUri), each with its name, folder and header lines.

#include <optional>
#include <string>
#include <string_view>

#include "http/http_settings.h"
#include "share/resolution.h"

namespace morvane {

struct Aria2Target {
  // aria2's JSON-RPC address; one without a path ("http://127.0.0.1:6800")
  // means its usual "/jsonrpc".
  std::string url;
  // aria2's --rpc-secret; empty when it has none. Never shown anywhere.
  std::string secret;
  // The folder the files go to (their folders inside the share below it);
  // empty leaves it to aria2's own --dir. A relative one is aria2's to
  // resolve, against its working directory.
  std::string directory;
};

struct Aria2Outcome {
  std::string gid;  // the download's id in aria2, on success
  // Otherwise a plain sentence saying what went wrong (never the secret).
  std::string error;
  // The failure is aria2's as a whole (not reachable, the secret refused,
  // not aria2 at all): the next calls would fail alike.
  bool aria2Failed = false;

  bool ok() const { return error.empty(); }
};

class Aria2Client {
 public:
  // Only the certificate settings, the time-out and the exchange observer of
  // http apply: aria2 is the person's own, so its exchanges go direct, with
  // none of the services' proxy, address mapping or cookies.
  Aria2Client(Aria2Target target, const HttpSettings& http);

  // Asks aria2 for its version: a failed outcome when it cannot be reached or
  // refuses the secret, before any file is sent.
  Aria2Outcome Check();
  // Adds file's link with its path inside the share ("out"), the target's
  // directory ("dir", when given) and its header lines.
  Aria2Outcome Add(const SharedFile& file);

  // The address as it is shown in messages: without user and password.
  std::string ShownUrl() const;

 private:
  Aria2Target target_;
  HttpSettings http_;
};

}  // namespace morvane
