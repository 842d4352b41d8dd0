#pragma once

#include <QObject>
#include <QString>

#include "shell/qt/page_engine.h"

class QWebEnginePage;

namespace velmora::shell {

// The native side of `window.velmora` in one page. Answers and payloads cross as JSON text, so
// the key order of records survives. Only our own pages are answered.
class Bridge : public QObject {
  Q_OBJECT

 public:
  Bridge(QWebEnginePage& page, PageCalls calls);

  // Called by the page script; the answer comes back through `answered`.
  Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);

  void send_event(const QString& name, const QString& payload_json);

 signals:
  // ok: `data` is the answer's JSON text; otherwise the failure text itself.
  void answered(int id, bool ok, const QString& data);
  void event(const QString& name, const QString& payload);

 private:
  bool serving_our_page() const;

  QWebEnginePage& page_;
  PageCalls calls_;
};

}  // namespace velmora::shell
