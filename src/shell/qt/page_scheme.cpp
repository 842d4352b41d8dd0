/*
 * Registers the page scheme, builds its addresses and serves the embedded web files to the pages.
 * page_profile makes one shared profile with a scheme handler and a bridge script. The script is
 * the web channel library followed by the bridge code, injected at document creation into the main
 * world of main frames only. requestStarted reads each requested file from the resources under
 * :/web and replies with it, putting the content security policy into HTML.
 */
#include "shell/qt/page_scheme.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/page_assets.h"

namespace velmora::shell {

void register_page_scheme() {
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

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Any method other than GET, or another host on the scheme, is refused outright. A missing file
  // is reported separately below as UrlNotFound.
  if (job->requestMethod() != "GET" || url.host() != QLatin1String(kPageHost)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path();
  const std::string_view type = page_content_type(path.toStdString());
  QFile file(":/web" + path);
  // For example, /../x.html or a path of an unknown type fails here before any file is opened.
  if (path.contains("..") || type.empty() || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray bytes = file.readAll();
  if (type == "text/html") {
    const std::string html = with_content_security_policy(bytes.toStdString());
    bytes = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
  }
  // The buffer is a child of the job, so it lasts while the reply reads it and is deleted with the
  // job.
  auto* buffer = new QBuffer(job);
  buffer->setData(bytes);
  QByteArray content_type(type.data(), static_cast<qsizetype>(type.size()));
  if (type.starts_with("text/") || type == "image/svg+xml") content_type += ";charset=utf-8";
  job->reply(content_type, buffer);
}

namespace {

QString resource_text(const QString& name) {
  QFile file(name);
  // A missing resource gives an empty text, so the bridge script then holds only the parts that
  // were found.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

QWebEngineProfile& page_profile() {
  // Made once, on the first call, and parented to the application object, so every OurPage shares
  // this profile.
  static QWebEngineProfile* profile = [] {
    // Off the record: nothing of the pages is kept on the disk.
    auto* p = new QWebEngineProfile(QCoreApplication::instance());
    p->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(p));
    QWebEngineScript bridge;
    bridge.setName("velmora-bridge");
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(resource_text(":/qtwebchannel/qwebchannel.js") + "\n" +
                         resource_text(":/bridge/bridge.js"));
    p->scripts()->insert(bridge);
    return p;
  }();
  return *profile;
}

}  // namespace velmora::shell
