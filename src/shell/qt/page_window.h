#pragma once

#include <QPointer>
#include <QWidget>

#include "shell/qt/bridge.h"

class QWebEngineView;

namespace velmora::shell {

// A top-level window that shows one of our pages with its bridge.
class PageWindow : public QWidget {
  Q_OBJECT

 public:
  PageWindow(const QString& label, const QString& page_file, Invoker invoker);

  const QString& label() const { return label_; }
  Bridge& bridge() { return *bridge_; }
  QWebEngineView& view() { return *view_; }

  // Show, un-minimise, focus; each step best effort.
  void bring_forward();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  QWebEngineView* view_;
  Bridge* bridge_;
};

// The live page windows: events go to every one of them.
class WindowRegistry {
 public:
  void add(PageWindow* window);
  PageWindow* find(const QString& label) const;
  QList<PageWindow*> all() const;
  // Sends an event to every live window; from any thread.
  void broadcast(const std::string& event, const Json& payload);

 private:
  QList<QPointer<PageWindow>> windows_;
};

}  // namespace velmora::shell
