#include "chengtong_today.h"

namespace morvane::emulator {

bool ChengtongToday::Serves(std::string_view) const { return false; }

void ChengtongToday::Answer(const httplib::Request&, httplib::Response& response,
                            std::string_view) {
  response.status = 404;
}

ChengtongTodayOptions ChengtongToday::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void ChengtongToday::SetOptions(ChengtongTodayOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

}  // namespace morvane::emulator
