// The tray menu against a deactivation that lands after it opened:
//   vv-tray-menu-probe
// on the X server of DISPLAY (with a tray host), shows and focuses a window, hides it, opens the
// tray menu once the focus-out is handled, then keeps the main thread busy for longer than the
// toolkit waits for a focus-in before it deactivates the application, as a loaded computer does.
// Prints "open" and exits 0 when the menu is still open once the focus has landed on it; prints
// "closed" and exits 1 when it was closed; exits 2 when the desktop never reached a step.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <thread>

#include "shell/qt/tray_icon.h"

namespace {

bool spin_until(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 60'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// Notes each X FocusOut as the toolkit is about to handle it.
class FocusOutSeen final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    constexpr std::uint8_t kFocusOut = 10;  // the X protocol's event code
    if (type == "xcb_generic_event_t" &&
        (*static_cast<const std::uint8_t*>(message) & 0x7f) == kFocusOut) {
      seen = true;
    }
    return false;
  }
  bool seen = false;
};

int step_missed(const char* what) {
  std::cout << "never reached: " << what << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QPixmap picture(22, 22);
  picture.fill(Qt::darkGreen);
  QApplication::setWindowIcon(QIcon(picture));

  velmora::shell::TrayIcon tray([](velmora::shell::TrayItem) {},
                                [](QSystemTrayIcon::ActivationReason) {});
  tray.build();
  QMenu* menu = tray.menu();

  QWidget window;
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  if (!spin_until([&] { return QGuiApplication::focusWindow() == window.windowHandle(); })) {
    return step_missed("the window focused");
  }

  // The window loses the focus; the toolkit now waits for a focus-in before it deactivates.
  FocusOutSeen focus_out;
  app.installNativeEventFilter(&focus_out);
  window.hide();
  if (!spin_until([&] { return focus_out.seen; })) return step_missed("the focus-out");

  // The menu opens while that wait runs, and the main thread stays busy past its end.
  menu->popup(QPoint(200, 200));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  if (!spin_until([&] {
        return QGuiApplication::focusWindow() == menu->windowHandle() || !menu->isVisible();
      })) {
    return step_missed("the focus settled");
  }
  // Whatever else was queued with the focus change.
  QCoreApplication::processEvents();
  const bool open = menu->isVisible();
  std::cout << (open ? "open" : "closed") << std::endl;
  return open ? 0 : 1;
}
