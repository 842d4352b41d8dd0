#pragma once

#include <QWebEnginePage>

namespace velmora::shell {

// A page that stays on our own files: navigation elsewhere and new windows are refused, and the
// confirmation dialog speaks Polish.
class OurPage : public QWebEnginePage {
  Q_OBJECT

 public:
  OurPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;

 private:
  QUrl home_;  // the last of our pages the main frame went to
};

}  // namespace velmora::shell
