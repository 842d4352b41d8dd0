/*
 * Implements the page engine on QtWebEngine. A single engine, made on the first call of
 * web_engine, hands out WebPage views that share one profile. Each WebPage takes the profile when
 * it is built and hands it back in its destructor. The engine counts these, so the profile is made
 * with the first page and deleted after the last. A page's calls reach the program through a
 * Bridge registered on a web channel under the name "velmora".
 */
#include "shell/qt/engine/web_engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>

#include "shell/qt/engine/bridge.h"
#include "shell/qt/engine/page_scheme.h"
#include "shell/qt/engine/page_view.h"

namespace velmora::shell {
namespace {

class WebEngine final : public PageEngine {
 public:
  // The scheme is registered here, so it exists before the first profile or page is made.
  explicit WebEngine(PageHost host) : host_(std::move(host)) { register_page_scheme(); }

  std::unique_ptr<PageView> make_page(QWidget* parent, const QString& page_file,
                                      PageCalls calls) override;

  QWebEngineProfile* take_profile() {
    // The first page makes the profile, and later pages reuse it. For example, two pages leave
    // pages_ at 2.
    if (!profile_) profile_ = make_page_profile(host_, QCoreApplication::instance());
    ++pages_;
    return profile_;
  }

  // The page of the profile is already deleted; the profile goes once the events that may
  // still name it are handled.
  void page_gone() {
    // With two pages, the first call drops pages_ to 1 and returns. The second call reaches 0 and
    // schedules the profile's deletion.
    if (--pages_ > 0 || !profile_) return;
    profile_->deleteLater();
    profile_ = nullptr;
  }

 private:
  PageHost host_;
  QPointer<QWebEngineProfile> profile_;
  int pages_ = 0;
};

class WebPage final : public PageView {
 public:
  WebPage(WebEngine& engine, QWidget* parent, const QString& page_file, PageCalls calls)
      : engine_(engine), view_(new QWebEngineView(parent)) {
    auto* page = new OurPage(engine.take_profile(), view_);
    bridge_ = new Bridge(*page, std::move(calls));
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("velmora"), bridge_);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->load(page_url(page_file));
  }

  ~WebPage() override {
    delete view_;  // with its page and bridge
    engine_.page_gone();
  }

  QWidget* widget() override { return view_; }

  void send_event(const QString& name, const QString& payload_json) override {
    // view_ is guarded, so it reads null once its parent widget has deleted the view. The event is
    // then dropped.
    if (view_) bridge_->send_event(name, payload_json);
  }

 private:
  WebEngine& engine_;
  QPointer<QWebEngineView> view_;
  Bridge* bridge_ = nullptr;
};

std::unique_ptr<PageView> WebEngine::make_page(QWidget* parent, const QString& page_file,
                                               PageCalls calls) {
  return std::make_unique<WebPage>(*this, parent, page_file, std::move(calls));
}

}  // namespace

PageEngine& web_engine(const PageHost& host) {
  // A function-local static: the host of the first call is kept, and hosts passed later are
  // ignored.
  static WebEngine engine(host);
  return engine;
}

}  // namespace velmora::shell
