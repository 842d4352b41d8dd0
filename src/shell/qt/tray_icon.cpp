/*
 * Shows the tray icon and keeps its menu current. build creates the icon with the application
 * icon, a tool tip and the menu for no offer, and sends clicks to the click handler. set_menu
 * swaps in a new menu whose actions report their item to the menu handler. Picture and tool tip
 * changes are queued to the main thread, so a caller on any thread returns without waiting.
 */
#include "shell/qt/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QImage>

#include "build_config.h"
#include "shell/qt/menu_deactivation_guard.h"

namespace velmora::shell {

namespace {

void on_main_thread(std::function<void()> work) {
  // The functor is queued to the application object's thread and runs later from its event loop,
  // so the caller does not block.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

QImage monochrome(QImage image) {
  // Converting to ARGB32 lets each scan line be read as QRgb values. Each pixel takes its gray
  // level and keeps its alpha, so the picture's transparent outline stays.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int gray = qGray(line[x]);
      line[x] = qRgba(gray, gray, gray, qAlpha(line[x]));
    }
  }
  return image;
}

}  // namespace

QIcon status_picture(bool connected) {
  // Both images are made once, on the first call, and shared by every later call.
  static const QImage coloured(QStringLiteral(":/icons/tray-status.png"));
  static const QImage template_form = monochrome(coloured);
  return QIcon(QPixmap::fromImage(connected ? coloured : template_form));
}

TrayIcon::TrayIcon(MenuHandler on_menu, ClickHandler on_click)
    : on_menu_(std::move(on_menu)), on_click_(std::move(on_click)) {}

QMenu* TrayIcon::make_menu(const std::optional<std::string>& offered_version) {
  auto* menu = new QMenu();
  keep_open_through_pending_deactivation(menu);
  for (const auto& item : tray_menu_items(offered_version)) {
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    action->setObjectName(QString::fromLatin1(tray_item_id(item.item)));
    // The menu is the connection's context, so the action's handler goes away when its menu is
    // deleted.
    QObject::connect(action, &QAction::triggered, menu, [this, id = item.item] { on_menu_(id); });
  }
  return menu;
}

void TrayIcon::build() {
  icon_ = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
  icon_->setObjectName(QString::fromLatin1(kTrayId));
  icon_->setToolTip(QString::fromUtf8(build::kProductName));
  // icon_ must exist before this call, because set_menu hands the menu to it.
  set_menu(std::nullopt);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { on_click_(reason); });
  icon_->show();
  // The flag is set last, so exists() reports true only once the icon is shown.
  built_ = true;
}

void TrayIcon::set_menu(const std::optional<std::string>& offered_version) {
  QMenu* old = menu_;
  menu_ = make_menu(offered_version);
  icon_->setContextMenu(menu_);
  // deleteLater leaves the old menu alive until control returns to the event loop, so its pending
  // events still find it.
  if (old) old->deleteLater();
}

void TrayIcon::set_status_picture(bool connected) {
  on_main_thread([this, connected] { icon_->setIcon(status_picture(connected)); });
}

void TrayIcon::set_tooltip(const std::string& text) {
  on_main_thread([this, tip = QString::fromStdString(text)] { icon_->setToolTip(tip); });
}

}  // namespace velmora::shell
