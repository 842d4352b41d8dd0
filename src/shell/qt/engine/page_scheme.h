#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "shell/qt/page_engine.h"

class QWebEngineProfile;

namespace velmora::shell {

// Registers our page scheme; must run before the engine starts (the first profile or page).
void register_page_scheme();

// Serves the program's files on our scheme: GET on our host only.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  PageSchemeHandler(PageHost host, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  PageHost host_;
};

// A profile that shows our pages, with the scheme handler and the bridge script installed;
// off the record: nothing of the pages is kept on the disk.
QWebEngineProfile* make_page_profile(const PageHost& host, QObject* parent);

// velmora://app/<file>
QUrl page_url(const QString& file);
// Whether the address is one of our pages.
bool is_our_page(const QUrl& url);

}  // namespace velmora::shell
