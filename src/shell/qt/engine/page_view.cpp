#include "shell/qt/engine/page_view.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineView>

#include "build_config.h"
#include "shell/qt/engine/page_scheme.h"

namespace velmora::shell {

OurPage::OurPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // A navigation that needs no request (about:blank) commits without asking
  // acceptNavigationRequest, and stopping it is too late: once it has loaded, our page is loaded
  // again.
  connect(
      this, &QWebEnginePage::loadFinished, this,
      [this] {
        if (!is_our_page(url()) && home_.isValid()) setUrl(home_);
      },
      Qt::QueuedConnection);
}

bool OurPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_our_page(url)) return false;
  if (is_main_frame) home_ = url;
  return true;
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
  return box.clickedButton() == yes;
}

}  // namespace velmora::shell
