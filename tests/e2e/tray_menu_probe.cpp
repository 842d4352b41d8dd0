// The tray menu against a deactivation that lands after it opened:
//   vv-tray-menu-probe
// on the X server of DISPLAY (with a tray host), shows and focuses a window, hides it, and opens
// the tray menu once the focus-out is handled, while the toolkit waits for a focus-in before it
// deactivates the application. The menu's own focus-in is held back, as a busy main thread that
// has not read it yet does, until that deactivation has landed. Prints "open" and exits 0 when
// the menu is still open then; prints "closed" and exits 1 when it was closed; exits 2 when the
// desktop never reached a step.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <iostream>

#include "shell/qt/tray_icon.h"
#include "shell_qt/spin_until.h"

namespace {

using velmora::shell::test_support::spin_until;

// Notes each X FocusOut as the toolkit is about to handle it, and holds back FocusIns when told.
class FocusEvents final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    constexpr std::uint8_t kFocusIn = 9, kFocusOut = 10;  // the X protocol's event codes
    if (type != "xcb_generic_event_t") return false;
    const std::uint8_t code = *static_cast<const std::uint8_t*>(message) & 0x7f;
    if (code == kFocusOut) out_seen = true;
    return code == kFocusIn && hold_in;
  }
  bool out_seen = false;
  bool hold_in = false;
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
  FocusEvents focus;
  app.installNativeEventFilter(&focus);
  // The menu must open while the hidden window still holds the toolkit's focus; a main thread
  // descheduled past the toolkit's wait misses that, and the window is shown and hidden again.
  int tries = 0;
  do {
    if (++tries > 20) return step_missed("the menu opening inside the toolkit's wait");
    focus.out_seen = false;
    window.show();
    window.activateWindow();
    if (!spin_until([&] { return QGuiApplication::focusWindow() == window.windowHandle(); })) {
      return step_missed("the window focused");
    }
    window.hide();
    if (!spin_until([&] { return focus.out_seen; })) return step_missed("the focus-out");
  } while (QGuiApplication::focusWindow() != window.windowHandle());

  focus.hold_in = true;
  menu->popup(QPoint(200, 200));
  if (!spin_until([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; })) {
    return step_missed("the deactivation");
  }
  const bool open = menu->isVisible();
  std::cout << (open ? "open" : "closed") << std::endl;
  return open ? 0 : 1;
}
