#pragma once
// The window's own texts in the person's language, from the same catalog as
// the core's (src/translation); the texts the window's design fixes (its
// title, tab captions, button texts) are written as they are instead.

#include <QString>
#include <cstdint>

#include "translation/translation.h"

namespace morvane {

inline QString WindowText(const char* english) { return QString::fromUtf8(Translate(english)); }

// The form that fits count, with count put in for "%1".
inline QString CountedWindowText(const char* singular, const char* plural, std::uint64_t count) {
  return QString::fromUtf8(TranslatePlural(singular, plural, count)).arg(count);
}

}  // namespace morvane
