#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "shell/color_scheme.h"
#include "shell/qt/engine/web_engine.h"
#include "shell/qt/engine_loader.h"

// The engine takes its flags once per process, so the colour preference of a run comes from
// the GTK theme as in the program (the desktop portal is left out: tests have no session bus).
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // The engine linked in, the program's module left out: the same code, without its loading.
  velmora::shell::use_page_engine(velmora::shell::web_engine({.file = velmora::shell::page_file}));
  const bool dark = velmora::shell::prefers_dark(std::nullopt, velmora::shell::gtk_theme_name());
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           velmora::shell::engine_flags(flags ? flags : "", dark).c_str(), 1);
  return RUN_ALL_TESTS();
}
