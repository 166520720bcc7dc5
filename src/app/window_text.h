#pragma once
// The window's own texts in the person's language, from the same catalog as
// the core's (src/translation); the texts the window's design fixes (its
// title, tab captions, button texts) are written as they are instead.

#include <QString>

#include "translation/translation.h"

namespace morvane {

inline QString WindowText(const char* english) { return QString::fromUtf8(Translate(english)); }

}  // namespace morvane
