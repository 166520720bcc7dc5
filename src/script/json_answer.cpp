/*
 * Measures bracket depth in one pass, ignoring brackets inside quoted strings, so ParseJsonAnswer
 * can refuse deeply nested text before building any value.
 */
#include "script/json_answer.h"

namespace morvane {

bool NestsWithin(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // An escaped character never ends the string, a quote included.
      if (c == '\\') {
        // Skipping the escaped byte keeps a backslash-quote pair from ending the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace morvane
