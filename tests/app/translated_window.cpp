// Linked into every window test: the window runs in the language of the
// locale CTest gives the tests (Chinese), with its own catalog and Qt's, as
// the program does at start-up.

#include <QCoreApplication>

#include "app/application.h"
#include "translation/translation.h"

namespace {

void StartWindowTranslation() {
  morvane::StartTranslation();
  morvane::InstallToolkitTranslation(*QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartWindowTranslation)
