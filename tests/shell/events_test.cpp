/*
 * Tests the tray and window event handlers. FakeMainWindow stands in for MainWindowControl, and
 * FakeApp counts window shows and records the exit status. Only a left release on the tray icon
 * toggles the window. Menu items show the window, hand the update restart to the thread starter,
 * or quit with status 0.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

class FakeMainWindow : public MainWindowControl {
 public:
  // present is what exists() reports, shown is what visible() reports, and hides counts calls to
  // hide().
  bool present = true;
  std::optional<bool> shown = true;
  int hides = 0;
  bool exists() const override { return present; }
  std::optional<bool> visible() const override { return shown; }
  void hide() override { ++hides; }
};

TEST(TrayIconEvents, OnlyALeftReleaseToggles) {
  using E = TrayIconEvent;
  // Every event other than LeftUp is tried on a fresh app and window, first visible and then
  // hidden, and none of them hides or shows it.
  for (E ignored : {E::LeftDown, E::RightDown, E::RightUp, E::MiddleUp, E::DoubleClick, E::Enter,
                    E::Move, E::Leave}) {
    test_support::TempDir dir;
    test_support::FakeApp app(dir.path());
    FakeMainWindow window;
    on_tray_icon_event(app, window, ignored);
    window.shown = false;
    on_tray_icon_event(app, window, ignored);
    EXPECT_EQ(window.hides, 0);
    EXPECT_EQ(app.main_window_shows(), 0);
  }
}

TEST(TrayIconEvents, LeftReleaseHidesAVisibleWindowAndShowsAHiddenOne) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  FakeMainWindow window;
  on_tray_icon_event(app, window, TrayIconEvent::LeftUp);
  EXPECT_EQ(window.hides, 1);
  EXPECT_EQ(app.main_window_shows(), 0);

  window.shown = false;
  on_tray_icon_event(app, window, TrayIconEvent::LeftUp);
  EXPECT_EQ(app.main_window_shows(), 1);

  // Unknown visibility is treated as hidden, so the window is shown.
  window.shown = std::nullopt;  // visibility unknown: show
  on_tray_icon_event(app, window, TrayIconEvent::LeftUp);
  EXPECT_EQ(app.main_window_shows(), 2);

  // When there is no window, a left release neither shows nor hides anything.
  window.present = false;
  on_tray_icon_event(app, window, TrayIconEvent::LeftUp);
  EXPECT_EQ(app.main_window_shows(), 2);
  EXPECT_EQ(window.hides, 1);
}

TEST(TrayMenuEvents, ItemsDoTheirOneThing) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path());
  int threads = 0;
  // The starter runs the work inline, so anything the work does is visible as soon as the call
  // returns.
  ThreadStarter start = [&](std::function<void()> work) {
    ++threads;
    work();
  };

  on_tray_menu_event(app, TrayItem::Show, start);
  EXPECT_EQ(app.main_window_shows(), 1);
  EXPECT_EQ(threads, 0);
  on_tray_menu_event(app, TrayItem::UpdateRestart, start);
  EXPECT_EQ(threads, 1);
  // Even with its work run, UpdateRestart leaves the exit status unset here.
  EXPECT_EQ(app.exit_status(), std::nullopt);
  on_tray_menu_event(app, TrayItem::Quit, start);
  EXPECT_EQ(app.exit_status(), 0);
  EXPECT_EQ(app.main_window_shows(), 1);
}

TEST(WindowEvents, ClosingOnlyHidesTheMainWindow) {
  // Only a close request on the main window becomes HideAndKeep. Other events, and any event on
  // other windows, are left to the shell.
  EXPECT_EQ(on_window_event(WindowId::Main, WindowEvent::CloseRequested),
            WindowAction::HideAndKeep);
  EXPECT_EQ(on_window_event(WindowId::Main, WindowEvent::Other), WindowAction::LeaveToShell);
  EXPECT_EQ(on_window_event(WindowId::Settings, WindowEvent::CloseRequested),
            WindowAction::LeaveToShell);
}

}  // namespace
}  // namespace velmora::shell
