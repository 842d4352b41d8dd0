#include "shell/qt/bridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEnginePage>

#include "shell/page_assets.h"
#include "shell/qt/page_scheme.h"

namespace velmora::shell {

Bridge::Bridge(QWebEnginePage& page, Invoker invoker)
    : QObject(&page), page_(page), invoker_(std::move(invoker)) {}

bool Bridge::serving_our_page() const { return is_our_page(page_.url()); }

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
  if (!serving_our_page()) return;
  const std::string name = command.toStdString();
  auto args = parse_json(args_json.toStdString(), DuplicateKeys::Refuse);
  if (!args) {
    answer(id, fail(args.error()));
    return;
  }
  // The answer may come from a pool thread after the window is gone: it is carried to the main
  // thread and dropped there when the bridge no longer exists.
  QPointer<Bridge> self(this);
  auto reply = [self, id](const Answer& result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, result] {
          if (self) self->answer(id, result);
        },
        Qt::QueuedConnection);
  };
  if (!invoker_(name, *args, reply)) answer(id, fail(not_found_text(name)));
}

void Bridge::answer(int id, const Answer& result) {
  if (result.ok()) {
    Q_EMIT answered(id, true, QString::fromStdString(to_compact(*result)));
  } else {
    Q_EMIT answered(id, false, QString::fromStdString(result.error()));
  }
}

void Bridge::send_event(const QString& name, const QString& payload_json) {
  if (serving_our_page()) Q_EMIT event(name, payload_json);
}

}  // namespace velmora::shell
