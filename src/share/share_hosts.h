#pragma once
// Which service a share link belongs to, told from its host. The domains are
// data: the services add sister domains often, and a person can add more.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/resolution.h"

namespace morvane {

struct ShareDomain {
  std::string domain;  // matches itself and any sub-domain
  Service service;
};

// The domains known to this build, each service's in one list.
const std::vector<ShareDomain>& KnownShareDomains();

// Domains that look like a service's but belong to another one, with the
// sentence to say instead of trying them.
struct ForeignDomain {
  std::string_view domain;
  std::string_view message;
};
const std::vector<ForeignDomain>& ForeignShareDomains();

// The host of an absolute http(s) address in small letters (no port), read by
// libcurl's URL parser; empty when it is not one.
std::string ShareUrlHost(std::string_view url);

// True when host is domain or one of its sub-domains.
bool IsDomainOrSubdomain(std::string_view host, std::string_view domain);

struct Route {
  std::optional<Service> service;
  std::optional<Failure> failure;  // unsupported, with the reason
};

// Routes url by its host; extra domains are tried before the known ones.
Route RouteShareUrl(std::string_view url, const std::vector<ShareDomain>& extra = {});

}  // namespace morvane
