/*
 * Drives real Qt WebEngine page windows on a test page to check the bridge end to end. The
 * injected bridge object exists before page scripts, and calls cross as JSON and settle their
 * promises. WindowRegistry broadcasts reach live windows, and loads away from the app's own
 * address are refused. BridgeTest gives each window an Invoker that answers a few test commands
 * itself and routes the rest to a Router over a FakeApp. Other tests check that a page is made on
 * first show and freed with its window, and they check some engine settings.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "page_harness.h"
#include "shell/qt/page_window.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

using test_support::eval;
using test_support::settle;
using test_support::spin_until;

// Returns null while the window has no page, since qobject_cast passes null through.
QWebEngineView* web_view(const PageWindow& window) {
  return qobject_cast<QWebEngineView*>(window.page_widget());
}

// A window on the test page, loaded.
std::unique_ptr<PageWindow> loaded_test_window(WindowId id, Invoker invoker) {
  // make_page builds the page without showing the window; the event loop then spins until the
  // first load finishes.
  auto window = std::make_unique<PageWindow>(id, "test/bridge.html", std::move(invoker));
  window->make_page();
  bool loaded = false;
  // Later loads of the page must not reach this frame's flag once it is gone.
  auto connection = QObject::connect(web_view(*window)->page(), &QWebEnginePage::loadFinished,
                                     [&loaded](bool) { loaded = true; });
  EXPECT_TRUE(spin_until([&] { return loaded; }));
  QObject::disconnect(connection);
  return window;
}

// An Invoker that knows no command, for tests that never call one.
bool no_commands(std::string_view, const Json&, Router::Reply) { return false; }

// Page windows on the test page, answering a few test commands and routing the rest to the real
// router (with a recording application handle).
class BridgeTest : public testing::Test {
 protected:
  // The registry takes the raw pointer. WA_DeleteOnClose frees a window when it closes, and
  // TearDown deletes those still registered.
  PageWindow* open(WindowId id) {
    auto* window = loaded_test_window(id, invoker()).release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    windows_.add(window);
    return window;
  }

  static QWebEnginePage& page(PageWindow* window) { return *web_view(*window)->page(); }

  Invoker invoker() {
    return [this](std::string_view name, const Json& args, Router::Reply reply) {
      // Echoing the arguments shows how JSON crosses in both directions.
      if (name == "test_echo") {
        reply(args);
        return true;
      }
      if (name == "test_fail") {
        // The markup and quotes must reach the page unchanged as plain text.
        reply(fail("Drukarka: <b>zajeta</b> \"COM3\""));
        return true;
      }
      if (name == "test_late") {
        std::lock_guard lock(late_mutex_);
        // The reply is held unanswered, so a test can close a window first and answer afterwards.
        late_.push_back(std::move(reply));
        return true;
      }
      // Every other name goes to the router; an unknown one makes the call reject with the
      // not-found text.
      return router_.invoke(name, args, std::move(reply));
    };
  }

  void TearDown() override {
    // Only windows still registered are deleted here; closed ones have already deleted themselves.
    for (PageWindow* w : windows_.all()) delete w;
  }

  size_t held_late() {
    std::lock_guard lock(late_mutex_);
    return late_.size();
  }

  // Answers the held test_late calls from another thread, as the blocking pool answers.
  void answer_late() {
    std::vector<Router::Reply> held;
    {
      std::lock_guard lock(late_mutex_);
      // Swapping under the lock, then answering outside it, keeps the replies from running while
      // late_mutex_ is held.
      held.swap(late_);
    }
    // The replies run on another thread, as pool answers do, and the join makes them finish before
    // the test goes on.
    std::thread([&held] {
      for (auto& reply : held) reply(Json("late"));
    }).join();
  }

  ::velmora::test_support::TempDir dir_;
  ::velmora::test_support::FakeApp app_{dir_.path()};
  // Declared after app_, the pool and router are built after it and destroyed before it.
  BlockingPool pool_;
  Router router_{app_, pool_};
  WindowRegistry windows_;
  std::mutex late_mutex_;
  std::vector<Router::Reply> late_;
};

TEST_F(BridgeTest, IsThereBeforeAnyPageScriptAndInlineScriptsAreRefused) {
  PageWindow* w = open(WindowId::Main);
  // The page's flags are read back: the bridge must have existed for the first script, and the
  // inline script must not have run. The policy tag found in the page must start with a deny-all
  // default.
  EXPECT_TRUE(eval(page(w), "window.bridgeAtFirstScript").toBool());
  EXPECT_FALSE(eval(page(w), "window.inlineRan === true").toBool());
  EXPECT_TRUE(eval(page(w), "document.querySelector('meta[http-equiv]').content")
                  .toString()
                  .startsWith("default-src 'none'"));
}

TEST_F(BridgeTest, AnswersCrossAsJsonWithTheirKeyOrder) {
  PageWindow* w = open(WindowId::Main);
  // The echo must keep the key order, the non-ASCII text and the largest safe integer exactly as
  // sent.
  EXPECT_EQ(settle(page(w),
                   "velmora.invoke('test_echo', {zeta: 1, alpha: [1, 'ą'], "
                   "mid: {b: null, a: true}, big: 9007199254740991})"),
            "ok:{\"zeta\":1,\"alpha\":[1,\"ą\"],\"mid\":{\"b\":null,\"a\":true},"
            "\"big\":9007199254740991}");
  // With no arguments the page sends an empty object.
  EXPECT_EQ(settle(page(w), "velmora.invoke('test_echo')"), "ok:{}");
  // A command with no result resolves with null, and the fake app counts the settings open.
  EXPECT_EQ(settle(page(w), "velmora.invoke('open_settings')"), "ok:null");
  EXPECT_EQ(app_.settings_opens(), 1);
}

TEST_F(BridgeTest, FailuresRejectWithThePlainText) {
  PageWindow* w = open(WindowId::Main);
  // Rejections arrive as plain strings, with the markup left as text.
  EXPECT_EQ(settle(page(w), "velmora.invoke('test_fail')"),
            "err:string:Drukarka: <b>zajeta</b> \"COM3\"");
  EXPECT_EQ(settle(page(w), "velmora.invoke('Open_settings')"),
            "err:string:Command Open_settings not found");
  EXPECT_EQ(settle(page(w), "velmora.invoke('fiscal_scan_network', {port: 70000})"),
            "err:string:invalid args `port` for command `fiscal_scan_network`: "
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(settle(page(w), "velmora.invoke('fiscal_scan_network', {port: '9100'})"),
            "err:string:invalid args `port` for command `fiscal_scan_network`: "
            "invalid type: string \"9100\", expected u16");
}

TEST_F(BridgeTest, ManyCallsAtOnceEachGetTheirOwnAnswer) {
  PageWindow* w = open(WindowId::Main);
  // Fifty calls are in flight at once, and each promise must get the echo of its own index.
  EXPECT_EQ(settle(page(w),
                   "Promise.all(Array.from({length: 50}, (_, i) => "
                   "velmora.invoke('test_echo', {i})).map(p => p.then(v => v.i)))"
                   ".then(xs => xs.every((x, i) => x === i))"),
            "ok:true");
}

TEST_F(BridgeTest, EventsReachEveryLiveWindow) {
  PageWindow* main = open(WindowId::Main);
  PageWindow* settings = open(WindowId::Settings);
  // Events sent before a page's channel is up are not kept; one answered call shows it is up.
  for (PageWindow* w : {main, settings}) {
    ASSERT_EQ(settle(page(w), "velmora.invoke('test_echo')"), "ok:{}");
  }
  windows_.broadcast("test:ping", Json{{"z", 1}, {"a", "Łódź"}});
  windows_.broadcast("other:event", Json(1));
  // Only test:ping with its payload, key order kept, is expected; the other event does not show in
  // the page's list.
  const QString expected = "[{\"event\":\"test:ping\",\"payload\":{\"z\":1,\"a\":\"Łódź\"}}]";
  for (PageWindow* w : {main, settings}) {
    QString got;
    EXPECT_TRUE(spin_until([&] {
      got = eval(page(w), "JSON.stringify(window.events)").toString();
      return got != "[]";
    }));
    EXPECT_EQ(got, expected);
  }
  // Closing deletes the settings window and takes it out of the registry, so the next broadcast
  // reaches only main.
  settings->close();
  spin_until([&] { return windows_.all().size() == 1; });
  windows_.broadcast("test:ping", Json("again"));
  // Main now holds its first ping and the new one.
  EXPECT_TRUE(spin_until([&] { return eval(page(main), "window.events.length").toInt() == 2; }));
}

TEST_F(BridgeTest, LateAnswerForAClosedWindowIsDropped) {
  PageWindow* main = open(WindowId::Main);
  PageWindow* settings = open(WindowId::Settings);
  // Both calls are held by the invoker before the settings window closes.
  eval(page(settings), "velmora.invoke('test_late').then(v => window.got = v)");
  eval(page(main), "velmora.invoke('test_late').then(v => window.got = v)");
  ASSERT_TRUE(spin_until([&] { return held_late() == 2; }));
  settings->close();
  ASSERT_TRUE(spin_until([&] { return windows_.all().size() == 1; }));
  // Answering after the close must not touch the deleted window, while main's promise still
  // resolves.
  answer_late();
  EXPECT_TRUE(spin_until([&] { return eval(page(main), "window.got").toString() == "late"; }));
  EXPECT_EQ(windows_.all().size(), 1);
}

TEST_F(BridgeTest, NavigationAwayAndNewWindowsAreRefused) {
  PageWindow* w = open(WindowId::Main);
  const QUrl ours = page(w).url();
  EXPECT_EQ(ours.toString(), "velmora://app/test/bridge.html");
  // window.open must give no window or one that closes; look polls every 20 ms until then.
  EXPECT_EQ(settle(page(w),
                   "new Promise(r => { const x = window.open('bridge.html');"
                   "const look = () => x === null || x.closed ? r(true) : setTimeout(look, 20);"
                   "look(); })"),
            "ok:true");
  // The marker survives only if none of the refused loads replaces the page.
  eval(page(w), "window.marker = 1");
  QStringList stopped;
  QObject context;
  // Records the address of each load of this page that ends for any reason; context drops the
  // connection when the test returns.
  QObject::connect(&page(w), &QWebEnginePage::loadingChanged, &context,
                   [&stopped](const QWebEngineLoadingInfo& info) {
                     if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
                       stopped << info.url().toString();
                     }
                   });
  // The engine itself refuses a page's move to a data: address, before anything of ours is
  // asked; the other refusals are seen to end, in the order they were asked.
  for (const char* target : {"data:text/html,x", "http://127.0.0.1:9/", "file:///etc/passwd",
                             "velmora://other/test/bridge.html"}) {
    eval(page(w), QStringLiteral("location.href = '%1'").arg(target));
    // For the data: address no ended load is awaited.
    if (QString(target).startsWith("data:")) continue;
    EXPECT_TRUE(spin_until([&] { return stopped.contains(target); })) << target;
  }
  EXPECT_EQ(page(w).url().toString(), ours.toString());
  EXPECT_EQ(eval(page(w), "window.marker").toInt(), 1);
  // A request from the page to another place fails as a failed fetch.
  EXPECT_EQ(settle(page(w), "fetch('http://127.0.0.1:9/').then(() => 'fetched')"),
            "err:object:TypeError: Failed to fetch");
}

// about: pages commit without a request, so nothing can refuse them; they never stay.
TEST_F(BridgeTest, AboutPagesNeverReplaceOurPage) {
  PageWindow* w = open(WindowId::Main);
  const QUrl ours = page(w).url();
  QList<QUrl> loaded;
  QObject context;
  // Each finished load records the page's address at that moment.
  QObject::connect(&page(w), &QWebEnginePage::loadFinished, &context,
                   [&loaded, w](bool) { loaded.append(page(w).url()); });

  for (const char* script : {"location.href = 'about:blank'", "window.open('about:blank', '_self')",
                             "location.replace('about:srcdoc')"}) {
    loaded.clear();
    page(w).runJavaScript(script);
    // Nothing is asked of the page while it changes hands.
    EXPECT_TRUE(spin_until([&] { return !loaded.isEmpty() && loaded.last() == ours; })) << script;
    // The bridge must still answer after each attempt, so the page was not swapped for a blank
    // one.
    EXPECT_EQ(page(w).url(), ours) << script;
    EXPECT_EQ(settle(page(w), "velmora.invoke('test_echo', {back: 1})"), "ok:{\"back\":1}")
        << script;
  }
}

TEST_F(BridgeTest, MissingFilesAreNotFound) {
  PageWindow* w = open(WindowId::Main);
  // A request for a file that does not exist must fail as an error on the script, not load as an
  // empty one.
  EXPECT_EQ(settle(page(w),
                   "new Promise(r => { const s = document.createElement('script');"
                   "s.src = 'nothing.js'; s.onerror = () => r('missing');"
                   "s.onload = () => r('loaded'); document.head.append(s); })"),
            "ok:\"missing\"");
}

TEST_F(BridgeTest, ConfirmationDialogSpeaksPolish) {
  PageWindow* w = open(WindowId::Main);
  w->show();
  QString title;
  QStringList buttons;
  QTimer poll;
  // confirm opens a modal box that runs its own event loop. The timer fires inside it, records the
  // title and buttons, and clicks Anuluj.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == "Anuluj") b->click();
    }
  });
  poll.start(50);
  eval(page(w), "window.answer = confirm('Odlaczyc ten komputer?')");
  poll.stop();
  EXPECT_EQ(title, "Vevudizizu Velmora");
  EXPECT_EQ(buttons, (QStringList{"Tak", "Anuluj"}));
  // Clicking Anuluj makes confirm return false.
  EXPECT_FALSE(eval(page(w), "window.answer").toBool());
}

// The web engine starts with the first page: a window that is never shown never makes one.
TEST(PageWindowLife, PageIsMadeOnFirstShowAndLivesWhileHidden) {
  // no_commands suffices, since this test calls no command.
  PageWindow w(WindowId::Main, "test/bridge.html", no_commands);
  WindowRegistry windows;
  windows.add(&w);
  // A broadcast to a window with no page must not make one.
  windows.broadcast("test:ping", Json(1));
  // Delivering posted events means a page made in response to the broadcast would already exist.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(w.page_widget(), nullptr);

  w.show();
  QWebEngineView* view = web_view(w);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(
      spin_until([&] { return view->url().toString() == "velmora://app/test/bridge.html"; }));
  w.hide();
  // Hiding and bringing the window forward must reuse the same view rather than make a new page.
  w.bring_forward();
  EXPECT_EQ(web_view(w), view);
}

// The engine's renderers under this test program, one for each living page: the processes its
// zygotes forked (they keep the zygote's command line).
int renderers() {
  // Maps each live process to its parent, read from the stat file under its /proc folder.
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The state and parent follow the last closing parenthesis, because the command name inside
    // the parentheses may contain spaces or parentheses.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    // Zombies are left out, so a renderer that has ended but not been reaped does not count.
    if (state != "Z") parents[std::atoi(entry.path().filename().c_str())] = parent;
  }
  int count = 0;
  for (const auto& [zygote, parent] : parents) {
    // Only processes whose parent is this program are taken as zygotes, and only their children
    // are counted.
    if (parent != ::getpid()) continue;
    for (const auto& [pid, its_parent] : parents) count += its_parent == zygote;
  }
  return count;
}

// A window that goes frees its page: that page's renderer ends, and with the last page the
// profile goes too, so a program back in the tray keeps only the engine's own helpers.
TEST(PageWindowLife, PagesThatGoEndTheirRenderers) {
  auto main = loaded_test_window(WindowId::Main, no_commands);
  // Each loaded page adds one renderer, and resetting a window must bring the count back down.
  EXPECT_TRUE(spin_until([] { return renderers() == 1; }));
  auto settings = loaded_test_window(WindowId::Settings, no_commands);
  EXPECT_TRUE(spin_until([] { return renderers() == 2; }));
  settings.reset();
  EXPECT_TRUE(spin_until([] { return renderers() == 1; }));
  main.reset();
  EXPECT_TRUE(spin_until([] { return renderers() == 0; }));
}

TEST(Engine, FormatsNumbersTheWayOfPlPl) {
  auto w = loaded_test_window(WindowId::Main, no_commands);
  auto& page = *web_view(*w)->page();
  // Groups are separated by no-break spaces and the decimal mark is a comma; 1234 gets no
  // separator, while 12345 does.
  EXPECT_EQ(eval(page,
                 "[1234, 12345, 1234567.5, -98765].map(n => "
                 "new Intl.NumberFormat('pl-PL').format(n)).join('|')")
                .toString(),
            QString::fromUtf8("1234|12\u00a0345|1\u00a0234\u00a0567,5|-98\u00a0765"));
}

TEST(Engine, HiddenWindowsKeepTheirTimers) {
  auto w = loaded_test_window(WindowId::Main, no_commands);
  auto& page = *web_view(*w)->page();
  // The window is never shown, so the page reports itself hidden.
  EXPECT_EQ(eval(page, "document.visibilityState").toString(), "hidden");
  const int before = eval(page, "window.ticks").toInt();
  // Eleven more ticks make the last eleven times available, which give ten gaps; gaps[5] is the
  // sixth smallest.
  ASSERT_TRUE(spin_until([&] { return eval(page, "window.ticks").toInt() >= before + 11; }));
  // A throttled hidden page runs its timers once a second; this one's 50 ms timer keeps its
  // pace, measured on the page's own clock (a busy machine delays a tick now and then).
  const double median_gap =
      eval(page,
           "(() => { const t = window.tickTimes.slice(-11);"
           "const gaps = t.slice(1).map((x, i) => x - t[i]).sort((a, b) => a - b);"
           "return gaps[5]; })()")
          .toDouble();
  EXPECT_LT(median_gap, 500);
}

TEST(Engine, ColourSchemeFollowsTheDesktop) {
  auto w = loaded_test_window(WindowId::Main, no_commands);
  const char* theme = std::getenv("GTK_THEME");
  // The expected scheme is dark only when GTK_THEME is set and ends in -dark.
  const bool dark = theme && std::string_view(theme).ends_with("-dark");
  EXPECT_EQ(
      eval(*web_view(*w)->page(), "matchMedia('(prefers-color-scheme: dark)').matches").toBool(),
      dark);
}

}  // namespace
}  // namespace velmora::shell
