#pragma once

#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace velmora::shell {

// Registers our page scheme; must run before the application object is made.
void register_page_scheme();

// Serves the embedded web/ files (Qt resources under ":/web") on our scheme, each page with the
// content security policy in front of everything else.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// The profile that shows our pages, with the scheme handler and the bridge script installed.
QWebEngineProfile& page_profile();

// velmora://app/<file>
QUrl page_url(const QString& file);
// Whether the address is one of our pages.
bool is_our_page(const QUrl& url);

}  // namespace velmora::shell
