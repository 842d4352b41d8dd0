#pragma once

#include <QLocalServer>
#include <QString>
#include <chrono>
#include <functional>

#include "common/result.h"

namespace velmora::shell {

// What one connection to the server may take: a request is one short line, sent at once.
struct ShowRequestLimits {
  qint64 max_request_bytes = 4096;
  std::chrono::milliseconds idle = std::chrono::seconds(5);
};

// Listens for a second start of the program, which asks this one to show its main window. A
// connection that sends more than a request without its line end, or stays silent, is cut off.
class ShowRequestServer : public QObject {
  Q_OBJECT

 public:
  explicit ShowRequestServer(std::function<void()> on_show, ShowRequestLimits limits = {});

  // Listens at the path, in place of a socket file left over; the system's text when it cannot.
  Result<void> listen(const QString& socket_path);

 private:
  QLocalServer server_;
  std::function<void()> on_show_;
  ShowRequestLimits limits_;
};

// Asks the running program to show its main window; false when it did not confirm in time.
bool ask_running_instance_to_show(const QString& socket_path);

}  // namespace velmora::shell
