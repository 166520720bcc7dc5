#pragma once
// Baidu as it answers today (see today_service.h).

#include <mutex>

#include "today_service.h"

namespace morvane::emulator {

struct BaiduTodayOptions {};

class BaiduToday final : public TodayService {
 public:
  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  BaiduTodayOptions Options() const;
  void SetOptions(BaiduTodayOptions options);

 private:
  mutable std::mutex mutex_;
  BaiduTodayOptions options_;
};

}  // namespace morvane::emulator
