#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string_view>

#include "shell/router.h"

class QWebEnginePage;

namespace velmora::shell {

// Hands one page call to the commands; false when the name is not a command.
using Invoker = std::function<bool(std::string_view name, const Json& args, Router::Reply reply)>;

// The native side of `window.velmora` in one page. Answers and payloads cross as JSON text, so
// the key order of records survives. Only our own pages are answered.
class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(QWebEnginePage& page, Invoker invoker);

  // Called by the page script; the answer comes back through `answered`.
  Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);

  void send_event(const QString& name, const QString& payload_json);

 signals:
  // ok: `data` is the answer's JSON text; otherwise the failure text itself.
  void answered(int id, bool ok, const QString& data);
  void event(const QString& name, const QString& payload);

 private:
  bool serving_our_page() const;
  void answer(int id, const Answer& result);

  QWebEnginePage& page_;
  Invoker invoker_;
};

}  // namespace velmora::shell
