#pragma once

#include <QPointer>
#include <QWidget>

#include "shell/qt/bridge.h"

class QWebEngineView;

namespace velmora::shell {

// A top-level window that shows one of our pages with its bridge. The page, and with the first
// page the web engine, is made when the window is first shown: a program left in the tray never
// starts the engine. The page lives as long as the window.
class PageWindow : public QWidget {
  Q_OBJECT

 public:
  PageWindow(const QString& label, const QString& page_file, Invoker invoker);

  const QString& label() const { return label_; }
  // The page's view and bridge; null until the page is made.
  QWebEngineView* view() const { return view_; }
  Bridge* bridge() const { return bridge_; }

  // Makes the view with its page and bridge and starts loading the page; once.
  void make_page();
  // Show, un-minimise, focus; each step best effort.
  void bring_forward();
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  QString page_file_;
  Invoker invoker_;
  QWebEngineView* view_ = nullptr;
  Bridge* bridge_ = nullptr;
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
