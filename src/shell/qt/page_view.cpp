/*
 * A web page that accepts navigation only to our scheme and host and refuses every new window. It
 * answers a page's confirm() with a dialog over its own view.
 */
#include "shell/qt/page_view.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineView>

#include "build_config.h"
#include "shell/page_assets.h"
#include "shell/qt/page_scheme.h"

namespace velmora::shell {

OurPage::OurPage(QObject* parent) : QWebEnginePage(&page_profile(), parent) {}

bool OurPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

QWebEnginePage* OurPage::createWindow(WebWindowType) { return nullptr; }

bool OurPage::javaScriptConfirm(const QUrl&, const QString& message) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(build::kProductName), message,
                  QMessageBox::NoButton, QWebEngineView::forPage(this));
  QPushButton* yes = box.addButton(QStringLiteral("Tak"), QMessageBox::AcceptRole);
  QPushButton* no = box.addButton(QStringLiteral("Anuluj"), QMessageBox::RejectRole);
  box.setDefaultButton(yes);
  box.setEscapeButton(no);
  box.exec();
  // Escape, or closing the dialog, counts as Anuluj, so only Tak returns true.
  return box.clickedButton() == yes;
}

}  // namespace velmora::shell
