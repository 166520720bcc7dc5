#include "resolve/share_words.h"

#include <array>
#include <cstddef>

namespace morvane {
namespace {

// Indexed by FailureKind. A person at the window has no options to type:
// each advice names something the window lets them do.
constexpr std::array<std::string_view, 11> kReasons = {{
    "这不是百度网盘、诚通网盘或蓝奏云的分享链接：请检查地址是否完整。",
    "需要提取码：把整段分享文字粘贴到地址栏，或在链接后写上 提取码：xxxx",
    "提取码不对：请核对分享文字中的提取码后再试。",
    "分享已失效（已取消、已删除、已过期或被屏蔽）：请向分享者要一个新的链接。",
    "这个网盘只把下载链接给已登录的账号：先在浏览器中登录，再在 设置 中选择从浏览器读取 "
    "Cookie（或选择导出的 cookies.txt）。",
    "网盘拒绝了这个账号的 Cookie：请在浏览器中重新登录（并通过它要求的验证），再导出新的 "
    "Cookie，在 设置 中选择它。",
    "网盘暂时拒绝来自本机地址的请求：请等几分钟再试，或一次少解析几个分享。",
    "没有通过网盘的人机验证：请先在浏览器中打开这个分享，或稍后再试。",
    "网盘的网页已经改版，这个版本还读不懂：请留意新版本。",
    "连不上网盘：请检查网络连接（以及代理设置）后再试。",
    "网盘没有给出下载地址：请稍后再试。",
}};

}  // namespace

std::string ReasonInWords(const Failure& failure) {
  const auto index = static_cast<std::size_t>(failure.kind);
  return std::string(index < kReasons.size() ? kReasons[index] : kReasons.back());
}

std::string ProgressInWords(const ResolveProgress& progress) {
  if (progress.total == 0) return "正在读取文件列表…";
  if (progress.total == 1 && progress.done == 0) return "正在解析…";
  return "正在解析 " + std::to_string(progress.done) + "/" + std::to_string(progress.total);
}

std::string OutcomeInWords(const Resolution& resolution) {
  std::size_t linked = 0;
  std::size_t failed = 0;
  for (const SharedFile& file : resolution.files) {
    if (file.failure) {
      ++failed;
    } else if (!file.link.empty()) {
      ++linked;
    }
  }
  const Failure* failure = resolution.FirstFailure();
  if (failure == nullptr) {
    // Several files are read in the files window, one row each, not in the
    // box of bare links.
    const std::string more = resolution.files.size() > 1 ? "：点 文件 查看名称和大小" : "";
    if (linked > 0) return "已解析 " + std::to_string(linked) + " 个文件" + more;
    return "已列出 " + std::to_string(resolution.files.size()) + " 个文件" + more;
  }
  std::string words;
  if (failed > 0 && linked > 0) {
    words = std::to_string(linked + failed) + " 个文件中有 " + std::to_string(failed) +
            " 个没有解析出来：";
  }
  return words + ReasonInWords(*failure);
}

std::string NoShareInWords() {
  return "地址栏里没有分享链接：请粘贴百度网盘、诚通网盘或蓝奏云的分享链接，或整段分享文字。";
}

std::string OtherServiceInWords(std::string_view domain) {
  return std::string(domain) +
         " 是另一个网盘的分享，不是百度网盘、诚通网盘或蓝奏云的：本工具解析不了它，请在它的网页上下"
         "载。";
}

}  // namespace morvane
