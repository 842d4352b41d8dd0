#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "build_config.h"
#include "common/config_dir.h"
#include "common/json.h"
#include "common/restart.h"
#include "shell/app_config.h"
#include "shell/color_scheme.h"
#include "shell/command_line.h"
#include "shell/instance_lock.h"
#include "shell/qt/desktop_theme.h"
#include "shell/qt/qt_app.h"
#include "shell/qt/single_instance.h"
#include "shell/setup.h"

namespace velmora::shell {
namespace {

[[noreturn]] void startup_failed(const std::string& description) {
  std::cerr << "Nie udalo sie uruchomic aplikacji Vevudizizu Velmora: " << description << std::endl;
  std::_Exit(101);
}

bool starting = true;
QtMessageHandler default_messages = nullptr;

// Until the event loop runs, a fatal error of the toolkit (no display, say) is a failed start.
void startup_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && starting) startup_failed(message.toStdString());
  default_messages(type, context, message);
}

// The application context: the configuration and the embedded pages it names.
void check_context() {
  auto config = parse_json(app_config_text());
  if (!config) startup_failed("kontekst aplikacji jest uszkodzony: " + config.error());
  for (const auto& window : config->at("windows")) {
    const QString page = QString::fromStdString(window.at("url").get<std::string>());
    if (!QFile::exists(":/web/" + page)) {
      startup_failed("brak strony " + page.toStdString() + " w programie");
    }
  }
}

void configure_engine() {
  // The engine's sandbox refuses to run as root, and the windows then stay empty while the
  // program runs on. Root runs the engine without it: the pages are the program's own, under a
  // strict policy and with no way out to other sites, and a clinic computer set up as root must
  // print all the same. An ordinary user keeps the sandbox.
  if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::cerr << "Program działa jako root: okna działają bez piaskownicy silnika stron."
              << std::endl;
  }
  const bool dark = prefers_dark(portal_color_scheme(), gtk_theme_name());
  const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags(existing ? existing : "", dark).c_str(), 1);
}

int run(int argc, char** argv) {
  default_messages = qInstallMessageHandler(startup_messages);
  // The web engine is a module loaded with the first page (see PageWindow); it expects this set
  // before the application object is made.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The two small pages are drawn in software. Otherwise the web engine's library makes an
  // OpenGL context with the application, which loads the system's OpenGL driver at start (about
  // 30 MiB resident with a software one) in a program that mostly sits in the tray.
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(build::kProductName));
  QApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
  QApplication::setDesktopFileName(QString::fromUtf8(build::kAppId));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/icon.png")));
  // The program lives in the tray: closing its windows never ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  check_context();

  QtApp app;
  std::optional<InstanceLock> lock;
  QString socket_path;
  if (auto dir = config_dir(app)) {
    auto socket = instance_socket_path(*dir, std::getenv("XDG_RUNTIME_DIR"));
    if (!socket) startup_failed(socket.error());
    socket_path = QString::fromStdString(socket->string());
    auto acquired = InstanceLock::acquire(*dir / kInstanceLockFile);
    if (!acquired) startup_failed(acquired.error());
    if (!acquired->has_value()) {
      if (ask_running_instance_to_show(socket_path)) return 0;
      startup_failed("program juz dziala, ale nie odpowiada");
    }
    lock = std::move(**acquired);
  } else {
    std::cerr << dir.error() << std::endl;
  }

  configure_engine();
  app.create_main_window();
  SetupPlatform platform{
      .executable_path = []() -> Result<std::filesystem::path> {
        const QString path = QCoreApplication::applicationFilePath();
        if (path.isEmpty()) return fail("brak sciezki programu");
        return std::filesystem::path(path.toStdString());
      },
      .build_tray = [&app] { return app.build_tray(); },
      .tray_available = QSystemTrayIcon::isSystemTrayAvailable(),
  };
  if (auto setup = app_setup(app, platform); !setup) startup_failed(setup.error());

  // Without it every later start would fail, so a failed listen ends this one.
  ShowRequestServer server([&app] { app.show_main_window(); });
  if (!socket_path.isEmpty()) {
    if (auto listening = server.listen(socket_path); !listening) startup_failed(listening.error());
  }

  starting = false;
  const int status = application.exec();
  // Background threads never end by themselves; the settings files are written atomically, so
  // ending here loses nothing.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace
}  // namespace velmora::shell

int main(int argc, char** argv) {
  if (auto answered = velmora::shell::answer_command_line(argc, argv, std::cout)) return *answered;
  velmora::remember_start(argc, argv);
  return velmora::shell::run(argc, argv);
}
