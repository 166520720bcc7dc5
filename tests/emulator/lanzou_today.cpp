#include "lanzou_today.h"

namespace morvane::emulator {

bool LanzouToday::Serves(std::string_view) const { return false; }

void LanzouToday::Answer(const httplib::Request&, httplib::Response& response, std::string_view) {
  response.status = 404;
}

LanzouTodayOptions LanzouToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void LanzouToday::SetOptions(LanzouTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

}  // namespace morvane::emulator
