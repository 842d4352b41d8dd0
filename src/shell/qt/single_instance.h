#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>

#include "common/result.h"

namespace velmora::shell {

// Listens for a second start of the program, which asks this one to show its main window.
class ShowRequestServer : public QObject {
  Q_OBJECT

 public:
  explicit ShowRequestServer(std::function<void()> on_show);

  // Listens at the path, in place of a socket file left over; the system's text when it cannot.
  Result<void> listen(const QString& socket_path);

 private:
  QLocalServer server_;
  std::function<void()> on_show_;
};

// Asks the running program to show its main window; false when it did not confirm in time.
bool ask_running_instance_to_show(const QString& socket_path);

}  // namespace velmora::shell
