#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// What the windows need of the web engine. The engine lives in a module of its own, loaded when
// the first page is made, so a program left in the tray never maps the web engine's libraries.
// Only Qt and standard types cross this line; both sides come from one build.
namespace velmora::shell {

// Answers one call of a page; callable once, from any thread. ok: `data` is the answer's JSON
// text; otherwise the failure text itself.
using PageAnswer = std::function<void(bool ok, const QString& data)>;
// Hands one call of a page (command name, arguments as JSON text) to the commands.
using PageCalls =
    std::function<void(const QString& command, const QString& args_json, PageAnswer answer)>;

// One of our files as served to the pages.
struct PageFile {
  QByteArray content_type;
  QByteArray bytes;
};

// What the engine asks of the program.
struct PageHost {
  // The file at a path of our page host ("/index.html"); nothing when there is none to serve.
  std::function<std::optional<PageFile>(const QString& path)> file;
};

// One page shown in a window, with its bridge. Dropping it deletes its widget.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual QWidget* widget() = 0;
  // Sends an event to the page; main thread.
  virtual void send_event(const QString& name, const QString& payload_json) = 0;
};

class PageEngine {
 public:
  virtual ~PageEngine() = default;
  // A view of `page_file` (a path under our page host) in `parent`, loading; main thread.
  virtual std::unique_ptr<PageView> make_page(QWidget* parent, const QString& page_file,
                                              PageCalls calls) = 0;
};

// Checked by the module's entry, so a module of another build is refused, never misused.
inline constexpr int kPageEngineInterface = 1;

// The module's entry: the engine, made on the first call; null when `interface` is not the
// module's own.
using PageEngineEntry = PageEngine* (*)(int interface, const PageHost& host);
inline constexpr const char* kPageEngineEntryName = "velmora_page_engine";

}  // namespace velmora::shell
