#pragma once
// Lanzou as it answers today (see today_service.h).

#include <mutex>

#include "today_service.h"

namespace morvane::emulator {

struct LanzouTodayOptions {};

class LanzouToday final : public TodayService {
 public:
  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  LanzouTodayOptions Options() const;
  void SetOptions(LanzouTodayOptions options);

 private:
  mutable std::mutex mutex_;
  LanzouTodayOptions options_;
};

}  // namespace morvane::emulator
