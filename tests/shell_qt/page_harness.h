#pragma once

#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <memory>
#include <optional>

#include "shell_qt/spin_until.h"

namespace velmora::shell::test_support {

// The value of a script expression in the page.
inline QVariant eval(QWebEnginePage& page, const QString& script) {
  // The answer may come after we gave up waiting: it must not land on a gone stack frame.
  auto result = std::make_shared<std::optional<QVariant>>();
  page.runJavaScript(script, [result](const QVariant& value) { *result = value; });
  spin_until([&] { return result->has_value(); });
  return result->value_or(QVariant());
}

// Settles a promise in the page and answers "ok:<JSON of the value>" or "err:<type>:<reason>".
inline QString settle(QWebEnginePage& page, const QString& promise) {
  eval(page, QStringLiteral("window.__settled = undefined; Promise.resolve(%1).then("
                            "v => window.__settled = 'ok:' + JSON.stringify(v),"
                            "e => window.__settled = 'err:' + typeof e + ':' + e);")
                 .arg(promise));
  QString out;
  spin_until([&] {
    out = eval(page, "window.__settled").toString();
    return !out.isEmpty();
  });
  return out;
}

}  // namespace velmora::shell::test_support
