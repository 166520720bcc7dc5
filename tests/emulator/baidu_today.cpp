#include "baidu_today.h"

namespace morvane::emulator {

bool BaiduToday::Serves(std::string_view) const { return false; }

void BaiduToday::Answer(const httplib::Request&, httplib::Response& response, std::string_view) {
  response.status = 404;
}

BaiduTodayOptions BaiduToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void BaiduToday::SetOptions(BaiduTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

}  // namespace morvane::emulator
