#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string_view>

#include "shell/ids.h"
#include "shell/qt/page_engine.h"
#include "shell/router.h"

namespace velmora::shell {

// Hands one page call to the commands; false when the name is not a command.
using Invoker = std::function<bool(std::string_view name, const Json& args, Router::Reply reply)>;

// A page's calls turned into commands: arguments read as JSON (repeated keys refused), answers
// written as JSON text, an unknown name answered with the router's text.
PageCalls page_calls(Invoker invoker);

// A top-level window that shows one of our pages with its bridge. The page, and with the first
// page the web engine, is made when the window is first shown: a program left in the tray never
// loads the engine. The page lives as long as the window.
class PageWindow : public QWidget {
  Q_OBJECT

 public:
  PageWindow(WindowId id, const QString& page_file, Invoker invoker);
  ~PageWindow() override;

  WindowId id() const { return id_; }
  // The widget that shows the page; null until the page is made.
  QWidget* page_widget() const { return page_ ? page_->widget() : nullptr; }

  // Makes the page with its bridge and starts loading it; once. Without the engine, the window
  // says why in place of the page.
  void make_page();
  // Sends an event to the page; a window without a page yet misses it. Main thread.
  void send_event(const QString& name, const QString& payload_json);
  // Show, un-minimise, focus; each step best effort.
  void bring_forward();
  void setVisible(bool visible) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowId id_;
  QString page_file_;
  Invoker invoker_;
  bool made_ = false;
  std::unique_ptr<PageView> page_;
};

// The live page windows: events go to every one of them.
class WindowRegistry {
 public:
  void add(PageWindow* window);
  PageWindow* find(WindowId id) const;
  QList<PageWindow*> all() const;
  // Sends an event to every live window; from any thread.
  void broadcast(const std::string& event, const Json& payload);

 private:
  QList<QPointer<PageWindow>> windows_;
};

}  // namespace velmora::shell
