/*
 * Makes the top-level windows that show pages, and the registry that sends events to them. A
 * PageWindow makes its page only when it is first shown. To do so, it asks engine_loader for the
 * engine and turns its Invoker into page calls through page_calls. A count of live pages lets
 * broadcast skip all work while no page exists. The registry keeps guarded pointers, so deleted
 * windows drop out of it.
 */
#include "shell/qt/page_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <atomic>
#include <iostream>

#include "shell/events.h"
#include "shell/qt/engine_loader.h"

namespace velmora::shell {
namespace {

// Pages alive in all windows; read from any thread.
std::atomic<int> live_pages{0};

}  // namespace

PageCalls page_calls(Invoker invoker) {
  return [invoker = std::move(invoker)](const QString& command, const QString& args_json,
                                        PageAnswer answer) {
    // Both outcomes reach answer as text. A result holding {"a":1} answers true with compact JSON,
    // and an error answers false with its message.
    auto reply = [answer](const Answer& result) {
      if (result.ok()) {
        answer(true, QString::fromStdString(to_compact(*result)));
      } else {
        answer(false, QString::fromStdString(result.error()));
      }
    };
    const std::string name = command.toStdString();
    auto args = parse_json(args_json.toStdString(), DuplicateKeys::Refuse);
    if (!args) {
      reply(fail(args.error()));
      return;
    }
    // invoker returns false when no command has this name, so an unknown name is still answered
    // here.
    if (!invoker(name, *args, reply)) reply(fail(not_found_text(name)));
  };
}

PageWindow::PageWindow(WindowId id, const QString& page_file, Invoker invoker)
    : id_(id), page_file_(page_file), invoker_(std::move(invoker)) {
  setObjectName(QString::fromLatin1(window_label(id)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// The page goes before the window's children, so the engine learns that it is gone.
PageWindow::~PageWindow() {
  // page_ is set only by a successful make_page, which is where the count was raised.
  if (page_) --live_pages;
  page_.reset();
}

void PageWindow::make_page() {
  if (made_) return;
  // Set before the engine is asked, so a failed load shows its reason once and this window does
  // not try again.
  made_ = true;
  auto engine = page_engine();
  if (!engine) {
    std::cerr << engine.error() << std::endl;
    auto* reason = new QLabel(QString::fromStdString(engine.error()), this);
    reason->setWordWrap(true);
    reason->setAlignment(Qt::AlignCenter);
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout()->addWidget(reason);
    return;
  }
  page_ = (*engine)->make_page(this, page_file_, page_calls(invoker_));
  ++live_pages;
  layout()->addWidget(page_->widget());
}

void PageWindow::send_event(const QString& name, const QString& payload_json) {
  if (page_) page_->send_event(name, payload_json);
}

void PageWindow::setVisible(bool visible) {
  // Made before the widget shows, so the first show already holds the page or the reason it is
  // missing.
  if (visible) make_page();
  QWidget::setVisible(visible);
}

void PageWindow::bring_forward() {
  show();
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void PageWindow::closeEvent(QCloseEvent* event) {
  // The router decides. With HideAndKeep, the window and its page stay for the next show.
  // Otherwise the close goes ahead.
  if (on_window_event(id_, WindowEvent::CloseRequested) == WindowAction::HideAndKeep) {
    hide();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void WindowRegistry::add(PageWindow* window) {
  // Deleted windows are removed on each add, so reopening settings does not grow the list.
  windows_.removeIf([](const QPointer<PageWindow>& w) { return w.isNull(); });
  windows_.append(window);
}

PageWindow* WindowRegistry::find(WindowId id) const {
  for (const auto& w : windows_) {
    if (w && w->id() == id) return w;
  }
  return nullptr;
}

QList<PageWindow*> WindowRegistry::all() const {
  QList<PageWindow*> out;
  for (const auto& w : windows_) {
    if (w) out.append(w);
  }
  return out;
}

void WindowRegistry::broadcast(const std::string& event, const Json& payload) {
  // Nothing to wake the main thread for while the program sits in the tray.
  if (live_pages.load() == 0) return;
  const QString name = QString::fromStdString(event);
  const QString text = QString::fromStdString(to_compact(payload));
  // Queued to the main thread, where the pages are used. The name and text are copied into the
  // task.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, name, text] {
        // A window without a page yet misses the event; its page asks for the state when it opens.
        for (PageWindow* w : all()) w->send_event(name, text);
      },
      Qt::QueuedConnection);
}

}  // namespace velmora::shell
