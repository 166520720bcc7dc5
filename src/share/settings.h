#pragma once
// The fixed addresses of the system, filled by the front ends from their
// command-line options. The core never reads the environment or files.

#include <chrono>
#include <string>

#include "http/http_settings.h"

namespace morvane {

struct Settings {
  // Host (and optional ":port") of the Lanzou frame page and "/ajaxm.php", over https.
  std::string lanzouHost = "www.lanzoux.com";
  // Host (and optional ":port") of the Baidu "/api/sharedownload" interface, over http.
  std::string baiduHost = "pan.baidu.com";
  // Host (and optional ":port") of Chengtong's web interface, over https.
  std::string ctfileApiHost = "webapi.ctfile.com";
  // The project has no public home yet: these live under the reserved
  // ".example" domain, which never resolves, so the update check passes.
  std::string updateUrl = "http://update.morvane.example/notice.html";
  std::string downloadUrl = "http://www.morvane.example/download.html";
  // The longest a whole resolve of one share may take, all its exchanges
  // and waits together; none when zero.
  std::chrono::milliseconds resolveTimeLimit = std::chrono::minutes(10);
  HttpSettings http;
};

}  // namespace morvane
