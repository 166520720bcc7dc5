// Reading header lines out of arbitrary response header blocks, as today's
// flows read Location, Set-Cookie and the rest.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "http/web_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane;
  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString(32);
  WebResponse response;
  response.headerBlock = provider.ConsumeRemainingBytesAsString();
  for (const std::string& wanted : {name, std::string("Location"), std::string("set-cookie")}) {
    const std::string value = response.Header(wanted);
    // A value is one line of the block, trimmed.
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
    if (!value.empty() && response.headerBlock.find(value) == std::string::npos) std::abort();
  }
  return 0;
}
