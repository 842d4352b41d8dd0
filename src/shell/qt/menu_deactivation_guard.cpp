#include "shell/qt/menu_deactivation_guard.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QWindow>

namespace velmora::shell {
namespace {

class DeactivationGuard final : public QObject {
 public:
  explicit DeactivationGuard(QMenu* menu) : QObject(menu) {
    menu->installEventFilter(this);
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] {
      // Focus still on a hidden window: its deactivation has not landed yet.
      const QWindow* focus = QGuiApplication::focusWindow();
      pending_ = focus && !focus->isVisible();
    });
    QObject::connect(menu, &QMenu::aboutToHide, this, [this] { pending_ = false; });
    // Emitted once the focus change is delivered, after the popups were asked to close.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
                     [this] { pending_ = false; });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The toolkit closes every popup when the application deactivates.
    if (event->type() == QEvent::Close && pending_ &&
        QGuiApplication::applicationState() != Qt::ApplicationActive) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool pending_ = false;
};

}  // namespace

void keep_open_through_pending_deactivation(QMenu* menu) { new DeactivationGuard(menu); }

}  // namespace velmora::shell
