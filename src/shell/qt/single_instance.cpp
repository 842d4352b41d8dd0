#include "shell/qt/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "common/text.h"

namespace velmora::shell {

namespace {
constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "ok\n";
}  // namespace

ShowRequestServer::ShowRequestServer(std::function<void()> on_show, ShowRequestLimits limits)
    : on_show_(std::move(on_show)), limits_(limits) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      // Nothing a connection sends is kept beyond one request's size, and no connection is kept
      // waiting for one: any program of the user can connect.
      socket->setReadBufferSize(limits_.max_request_bytes);
      auto cut_off = [socket] {
        socket->abort();
        socket->deleteLater();
      };
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QTimer::singleShot(limits_.idle, socket, cut_off);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket, cut_off] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() >= limits_.max_request_bytes) cut_off();
          return;
        }
        if (socket->readLine() == kShowRequest) {
          on_show_();
          socket->write(kShown);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

Result<void> ShowRequestServer::listen(const QString& socket_path) {
  // Only the holder of the instance lock gets here, so a socket file left over is stale.
  QLocalServer::removeServer(socket_path);
  if (!server_.listen(socket_path)) {
    return fail(fill("Nie moge nasluchiwac na {}: {}", socket_path.toStdString(),
                     server_.errorString().toStdString()));
  }
  return {};
}

bool ask_running_instance_to_show(const QString& socket_path) {
  // The running program may still be starting: it listens only once its setup is done.
  const QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (socket.waitForConnected(1000)) {
      socket.write(kShowRequest);
      if (socket.waitForBytesWritten(2000) && socket.waitForReadyRead(3000) &&
          socket.readLine() == kShown) {
        return true;
      }
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace velmora::shell
