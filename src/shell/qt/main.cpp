#include <QApplication>
#include <QWidget>

#include "build_config.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(velmora::build::kProductName);
  QApplication::setApplicationVersion(velmora::build::kVersion);
  QWidget main_window;
  main_window.setWindowTitle(velmora::build::kProductName);
  main_window.setFixedSize(420, 380);
  main_window.show();
  return app.exec();
}
