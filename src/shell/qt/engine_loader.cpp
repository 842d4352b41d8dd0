/*
 * Finds the page engine and serves the program's embedded files to the pages. By default, the
 * engine module is loaded from the program's directory and its entry is called. The chosen engine
 * is cached in one pointer, which a test can set beforehand with use_page_engine.
 */
#include "shell/qt/engine_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include "common/text.h"
#include "shell/page_assets.h"

namespace velmora::shell {
namespace {

PageEngine* chosen = nullptr;

Result<PageEngine*> load_module() {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(VV_PAGES_MODULE);
  // Loaded once and kept: the engine cannot be shut down and started again in one process.
  static QLibrary module;
  module.setFileName(path);
  // resolve loads the library when it is first used. A null entry covers both a missing file and a
  // missing symbol, and errorString gives the reason.
  auto entry = reinterpret_cast<PageEngineEntry>(module.resolve(kPageEngineEntryName));
  if (!entry) {
    return fail(fill("Nie można wczytać modułu stron {}: {}", path.toStdString(),
                     module.errorString().toStdString()));
  }
  // The interface number lets a module from another build refuse by returning null.
  PageEngine* engine = entry(kPageEngineInterface, PageHost{.file = page_file});
  if (!engine) {
    return fail(fill("Moduł stron {} pochodzi z innej wersji programu.", path.toStdString()));
  }
  return engine;
}

}  // namespace

Result<PageEngine*> page_engine() {
  if (!chosen) chosen = VV_TRY(load_module());
  return chosen;
}

void use_page_engine(PageEngine& engine) { chosen = &engine; }

std::optional<PageFile> page_file(const QString& path) {
  const std::string_view type = page_content_type(path.toStdString());
  QFile file(":/web" + path);
  // The path and type are checked before the file is opened. A path such as /../x.html, or one
  // whose type has no content type, yields nothing.
  if (path.contains("..") || type.empty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (type == "text/html") {
    const std::string html = with_content_security_policy(bytes.toStdString());
    bytes = QByteArray(html.data(), static_cast<qsizetype>(html.size()));
  }
  QByteArray content_type(type.data(), static_cast<qsizetype>(type.size()));
  // For example, text/css becomes text/css;charset=utf-8, while other image types stay as they
  // are.
  if (type.starts_with("text/") || type == "image/svg+xml") content_type += ";charset=utf-8";
  return PageFile{.content_type = content_type, .bytes = bytes};
}

}  // namespace velmora::shell
