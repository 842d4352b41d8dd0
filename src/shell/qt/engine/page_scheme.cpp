/*
 * Serves our pages to the web engine under our own scheme and host. register_page_scheme declares
 * the scheme, page_url and is_our_page build and check its URLs, and PageSchemeHandler answers
 * requests from the host's files. make_page_profile installs that handler and injects the bridge
 * script into each page's top frame, in the main world, at document creation.
 */
#include "shell/qt/engine/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/page_assets.h"

namespace velmora::shell {

void register_page_scheme() {
  // A lookup whose name already matches means the scheme was registered before, so registering
  // again is skipped.
  if (QWebEngineUrlScheme::schemeByName(kPageScheme).name() == kPageScheme) return;
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(const QString& file) {
  QUrl url;
  url.setScheme(kPageScheme);
  url.setHost(kPageHost);
  url.setPath("/" + file);
  return url;
}

bool is_our_page(const QUrl& url) {
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

PageSchemeHandler::PageSchemeHandler(PageHost host, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), host_(std::move(host)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Any method other than GET, or any other host under the scheme, is refused before the host is
  // asked for a file.
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kPageHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  std::optional<PageFile> file = host_.file(url.path());
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The buffer is parented to the job, so it lives as long as the reply and is freed with the job.
  auto* buffer = new QBuffer(job);
  buffer->setData(file->bytes);
  job->reply(file->content_type, buffer);
}

namespace {

QString resource_text(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QWebEngineProfile* make_page_profile(const PageHost& host, QObject* parent) {
  auto* profile = new QWebEngineProfile(parent);
  profile->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(host, profile));
  QWebEngineScript bridge;
  bridge.setName("velmora-bridge");
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  // qwebchannel.js comes before bridge.js in one script; a resource that cannot be opened adds
  // empty text rather than failing.
  bridge.setSourceCode(resource_text(":/qtwebchannel/qwebchannel.js") + "\n" +
                       resource_text(":/bridge/bridge.js"));
  profile->scripts()->insert(bridge);
  return profile;
}

}  // namespace velmora::shell
