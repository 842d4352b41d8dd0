#include "shell/qt/engine/bridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>

#include "shell/qt/engine/page_scheme.h"

namespace velmora::shell {

Bridge::Bridge(QWebEnginePage& page, PageCalls calls)
    : QObject(&page), page_(page), calls_(std::move(calls)) {}

bool Bridge::serving_our_page() const { return is_our_page(page_.url()); }

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
  if (!serving_our_page()) return;
  // The answer may come from a pool thread after the window is gone: it is carried to the main
  // thread and dropped there when the bridge no longer exists.
  QPointer<Bridge> self(this);
  calls_(command, args_json, [self, id](bool ok, const QString& data) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, ok, data] {
          if (self) Q_EMIT self->answered(id, ok, data);
        },
        Qt::QueuedConnection);
  });
}

void Bridge::send_event(const QString& name, const QString& payload_json) {
  if (serving_our_page()) Q_EMIT event(name, payload_json);
}

}  // namespace velmora::shell
