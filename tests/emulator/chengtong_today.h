#pragma once
// Chengtong as it answers today (see today_service.h).

#include <mutex>

#include "today_service.h"

namespace morvane::emulator {

struct ChengtongTodayOptions {};

class ChengtongToday final : public TodayService {
 public:
  bool Serves(std::string_view host) const override;
  void Answer(const httplib::Request& request, httplib::Response& response,
              std::string_view scheme) override;

  ChengtongTodayOptions Options() const;
  void SetOptions(ChengtongTodayOptions options);

 private:
  mutable std::mutex mutex_;
  ChengtongTodayOptions options_;
};

}  // namespace morvane::emulator
