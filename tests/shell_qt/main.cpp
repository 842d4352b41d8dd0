#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "shell/color_scheme.h"
#include "shell/qt/page_scheme.h"

// The engine takes its flags once per process, so the colour preference of a run comes from
// the GTK theme as in the program (the desktop portal is left out: tests have no session bus).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmora::shell::register_page_scheme();
  QApplication app(argc, argv);
  const bool dark = velmora::shell::prefers_dark(std::nullopt, velmora::shell::gtk_theme_name());
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS",
           velmora::shell::engine_flags(flags ? flags : "", dark).c_str(), 1);
  return RUN_ALL_TESTS();
}
