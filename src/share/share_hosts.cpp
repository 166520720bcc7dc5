/*
 * Routes a share link to its service by host. ShareUrlHost reduces a URL to a lowercased host with
 * no trailing dots, and IsDomainOrSubdomain matches that host on whole labels. RouteShareUrl tries
 * the caller's extra domains, then the foreign list, then the built-in lists, then a "lanzou"
 * label prefix, and otherwise fails as unsupported. The built-in and foreign lists are built once,
 * on first use, as function-local statics.
 */
#include "share/share_hosts.h"

#include "http/parsed_url.h"
#include "translation/translation.h"

namespace morvane {
namespace {

std::vector<ShareDomain> MakeKnownDomains() {
  std::vector<ShareDomain> domains;
  auto add = [&domains](Service service, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) domains.push_back({std::string(name), service});
  };
  add(Service::kLanzou,
      {"lanzoux.com", "lanzoui.com", "lanzouw.com", "lanzoub.com", "lanzouc.com", "lanzoue.com",
       "lanzouf.com", "lanzoug.com", "lanzouh.com", "lanzouj.com", "lanzouk.com", "lanzoul.com",
       "lanzoum.com", "lanzouo.com", "lanzoup.com", "lanzouq.com", "lanzout.com", "lanzouu.com",
       "lanzouv.com", "lanzouy.com", "lanzov.com",  "lanzn.com",   "lanzv.com",   "lanzb.com",
       "lanpw.com",   "lanwp.com",   "ulanzou.com", "woozooo.com", "lanzous.com"});
  add(Service::kChengtong, {"ctfile.com", "545c.com", "u062.com", "ghpym.com", "474b.com",
                            "306t.com", "400gb.com", "pipipan.com", "ctdisk.com"});
  add(Service::kBaidu, {"pan.baidu.com", "yun.baidu.com"});
  return domains;
}

}  // namespace

const std::vector<ShareDomain>& KnownShareDomains() {
  static const std::vector<ShareDomain> domains = MakeKnownDomains();
  return domains;
}

const std::vector<ForeignDomain>& ForeignShareDomains() {
  static const std::vector<ForeignDomain> domains = {
      {"ilanzou.com",
       "This is a link of ilanzou.com, a different service from Lanzou cloud that this program "
       "does not support."},
  };
  return domains;
}

std::string ShareUrlHost(std::string_view url) {
  const ParsedUrl parsed(url, /*anyScheme=*/true);
  const std::string scheme = parsed.Scheme();
  if (scheme != "http" && scheme != "https") return {};
  std::string hostText = parsed.Host();
  // Only ASCII letters are lowered; bytes outside ASCII pass through unchanged.
  for (char& c : hostText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!hostText.empty() && hostText.back() == '.') hostText.pop_back();
  return hostText;
}

bool IsDomainOrSubdomain(std::string_view host, std::string_view domain) {
  // An empty domain is refused here; otherwise any host ending in a dot would pass the label check
  // below.
  if (domain.empty()) return false;
  // For domain "baidu.com", "pan.baidu.com" matches because the byte before the suffix is '.', but
  // "notbaidu.com" does not.
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

Route RouteShareUrl(std::string_view url, const std::vector<ShareDomain>& extra) {
  const std::string host = ShareUrlHost(url);
  if (host.empty()) {
    return {std::nullopt,
            MakeFailure(FailureKind::kUnsupported, "link", "This is not an http or https address")};
  }
  // Extra domains come before the foreign list, so a person's own entry can route a host this
  // build would otherwise refuse.
  for (const ShareDomain& entry : extra) {
    if (IsDomainOrSubdomain(host, entry.domain)) return {entry.service, std::nullopt};
  }
  // A foreign domain is checked first: ilanzou.com is not a sub-domain of any
  // Lanzou domain, but a Lanzou-like name must never route it there.
  for (const ForeignDomain& foreign : ForeignShareDomains()) {
    if (IsDomainOrSubdomain(host, foreign.domain)) {
      return {std::nullopt,
              Failure{FailureKind::kUnsupported, std::string(foreign.message), "link"}};
    }
  }
  for (const ShareDomain& entry : KnownShareDomains()) {
    if (IsDomainOrSubdomain(host, entry.domain)) return {entry.service, std::nullopt};
  }
  // Lanzou names its new sister domains after itself (lanzoun.com, ...): a
  // host label starting with "lanzou" is taken as one before the list knows it.
  for (std::string_view rest = host; !rest.empty();) {
    auto dot = rest.find('.');
    if (dot == std::string_view::npos) break;
    if (rest.starts_with("lanzou")) return {Service::kLanzou, std::nullopt};
    rest.remove_prefix(dot + 1);
  }
  return {std::nullopt, MakeFailure(FailureKind::kUnsupported, "link",
                                    FillIn(Translate("No service is known for {}"), {host}))};
}

}  // namespace morvane
