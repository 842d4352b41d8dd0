#include "shell/qt/page_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "shell/events.h"
#include "shell/qt/page_scheme.h"
#include "shell/qt/page_view.h"

namespace velmora::shell {

PageWindow::PageWindow(const QString& label, const QString& page_file, Invoker invoker)
    : label_(label), page_file_(page_file), invoker_(std::move(invoker)) {
  setObjectName(label);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void PageWindow::make_page() {
  if (view_) return;
  view_ = new QWebEngineView(this);
  auto* page = new OurPage(view_);
  bridge_ = new Bridge(*page, invoker_);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("velmora"), bridge_);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  view_->setPage(page);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  layout()->addWidget(view_);
  view_->load(page_url(page_file_));
}

void PageWindow::setVisible(bool visible) {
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
  if (on_window_event(label_.toStdString(), WindowEvent::CloseRequested) ==
      WindowAction::HideAndKeep) {
    hide();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void WindowRegistry::add(PageWindow* window) {
  windows_.removeIf([](const QPointer<PageWindow>& w) { return w.isNull(); });
  windows_.append(window);
}

PageWindow* WindowRegistry::find(const QString& label) const {
  for (const auto& w : windows_) {
    if (w && w->label() == label) return w;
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
  const QString name = QString::fromStdString(event);
  const QString text = QString::fromStdString(to_compact(payload));
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, name, text] {
        // A window without a page yet misses the event; its page asks for the state when it opens.
        for (PageWindow* w : all()) {
          if (w->bridge()) w->bridge()->send_event(name, text);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace velmora::shell
