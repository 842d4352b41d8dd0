/*
 * Joins the Qt side to the shared application logic. QtApp owns the tray, the window registry and
 * the router, and answers the platform calls that this logic makes. Calls that may come from other
 * threads move to the main thread. Some are posted without waiting (show_main_window, exit), and
 * others run there while the caller waits (set_tray_menu, open_settings_window). Windows are found
 * in the registry by their id.
 */
#include "shell/qt/qt_app.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <type_traits>

#include "build_config.h"
#include "common/config_dir.h"
#include "common/restart.h"
#include "shell/app_config.h"

namespace velmora::shell {

namespace {

bool on_main_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

void post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Runs on the main thread and waits for the result (the main thread never waits for others).
template <class F>
auto run_on_main(F work) -> decltype(work()) {
  // On the main thread the work runs at once, because a blocking queued call from that thread
  // would wait on itself.
  if (on_main_thread()) return work();
  // The caller blocks until the queued call has filled the optional, so the reference captures
  // stay valid throughout.
  std::optional<decltype(work())> result;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { result.emplace(work()); }, Qt::BlockingQueuedConnection);
  return std::move(*result);
}

}  // namespace

QtApp::QtApp()
    : tray_([this](TrayItem item) { on_tray_menu_event(*this, item, start_detached); },
            [this](QSystemTrayIcon::ActivationReason reason) {
              // Qt reports a finished click of the primary button as Trigger.
              switch (reason) {
                case QSystemTrayIcon::Trigger:
                  on_tray_icon_event(*this, *this, TrayIconEvent::LeftUp);
                  break;
                case QSystemTrayIcon::DoubleClick:
                  on_tray_icon_event(*this, *this, TrayIconEvent::DoubleClick);
                  break;
                case QSystemTrayIcon::MiddleClick:
                  on_tray_icon_event(*this, *this, TrayIconEvent::MiddleUp);
                  break;
                // Every other reason, including the context-menu request, is reported as a right
                // click.
                default: on_tray_icon_event(*this, *this, TrayIconEvent::RightUp); break;
              }
            }) {}

Result<std::filesystem::path> QtApp::config_base_dir() const { return default_config_base_dir(); }

Result<std::filesystem::path> QtApp::resource_dir() const {
  const QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) return fail("brak katalogu programu");
  return std::filesystem::path(dir.toStdString());
}

const std::string& QtApp::app_config_text() const { return shell::app_config_text(); }

void QtApp::emit(const std::string& event, const Json& payload) {
  windows_.broadcast(event, payload);
}

void QtApp::set_tray_status(TrayStatus status, const std::optional<std::string>& organisation) {
  tray_memory_.apply(status, organisation, tray_);
}

Result<void> QtApp::set_tray_menu(const std::optional<std::string>& offered_version) {
  return run_on_main([&]() -> Result<void> {
    // Without the tray icon, the menu cannot be set, and the caller gets the Polish reason
    // instead.
    if (!tray_.exists()) return fail("brak ikony w zasobniku");
    tray_.set_menu(offered_version);
    return {};
  });
}

void QtApp::show_main_window() {
  // Posted, not waited on: the caller returns at once, and the window is raised on a later pass of
  // the event loop. With no main window, nothing happens.
  post([this] {
    if (PageWindow* main = windows_.find(WindowId::Main)) main->bring_forward();
  });
}

Result<void> QtApp::open_settings_window() {
  return run_on_main([this] { return open_settings_here(); });
}

Result<void> QtApp::open_settings_here() {
  // An existing settings window is reused, so a second request raises it instead of making
  // another.
  if (PageWindow* settings = windows_.find(WindowId::Settings)) {
    settings->bring_forward();
    return {};
  }
  auto* settings = new PageWindow(WindowId::Settings, "settings.html", invoker());
  // When the close goes ahead, the window is deleted and its guarded pointer reads null. The next
  // request then makes a fresh window.
  settings->setAttribute(Qt::WA_DeleteOnClose);
  settings->setWindowTitle(QStringLiteral("Ustawienia: Vevudizizu Velmora"));
  settings->resize(760, 560);
  settings->setMinimumSize(640, 460);
  windows_.add(settings);
  settings->bring_forward();
  return {};
}

void QtApp::exit(int status) {
  // Posted, so the call returns to its caller before the event loop ends.
  post([status] { QCoreApplication::exit(status); });
}

// The settings files are written atomically, so replacing or ending the process here loses
// nothing.
std::string QtApp::restart(const std::filesystem::path& program) {
  // Flushes every C stream, so output printed so far is written before the process is replaced or
  // ends.
  std::fflush(nullptr);
  return restart_program(program);
}

void QtApp::create_main_window() {
  auto* main = new PageWindow(WindowId::Main, "index.html", invoker());
  main->setWindowTitle(QString::fromUtf8(build::kProductName));
  main->setFixedSize(420, 380);
  windows_.add(main);
}

Result<void> QtApp::build_tray() {
  tray_.build();
  return {};
}

Invoker QtApp::invoker() {
  return [this](std::string_view name, const Json& args, Router::Reply reply) {
    return router_.invoke(name, args, std::move(reply));
  };
}

// Without a main window, exists is false and visible returns nothing, so a missing window is told
// apart from a hidden one.
bool QtApp::exists() const { return windows_.find(WindowId::Main) != nullptr; }

std::optional<bool> QtApp::visible() const {
  PageWindow* main = windows_.find(WindowId::Main);
  if (!main) return std::nullopt;
  return main->isVisible();
}

void QtApp::hide() {
  if (PageWindow* main = windows_.find(WindowId::Main)) main->hide();
}

}  // namespace velmora::shell
