// The baseline of the footprint benchmark: the smallest Qt tray program, an icon with a two-item
// menu and nothing else.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QMenu menu;
  menu.addAction(QStringLiteral("Pokaż"));
  menu.addAction(QStringLiteral("Zakończ"), &app, &QCoreApplication::quit);
  QPixmap picture(32, 32);
  picture.fill(QColor(46, 152, 148));
  QSystemTrayIcon tray{QIcon(picture)};
  tray.setToolTip(QStringLiteral("plain tray"));
  tray.setContextMenu(&menu);
  tray.show();
  return app.exec();
}
