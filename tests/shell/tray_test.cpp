/*
 * Tests the tray helpers. tray_tooltip builds the status text and adds the organisation name only
 * when connected and the name is not blank. TrayMemory::apply changes the sink's picture only when
 * the connected flag flips, and its tooltip only when the text changes. Nothing is remembered
 * while the sink reports no icon. Under concurrent calls, the remembered values must equal the
 * last ones written to the icon. The menu items, item ids and window labels are checked as fixed
 * texts.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velmora::shell {
namespace {

// A tray icon that records every change made to it.
class FakeIcon : public TrayIconSink {
 public:
  // Tests set this to false to act as a tray whose icon is not built yet.
  bool built = true;
  std::vector<bool> pictures;  // true: the coloured form
  std::vector<std::string> tooltips;

  bool exists() const override { return built; }
  void set_status_picture(bool connected) override { pictures.push_back(connected); }
  void set_tooltip(const std::string& text) override { tooltips.push_back(text); }
};

TEST(Tray, TooltipTexts) {
  using S = TrayStatus;
  struct Case {
    S status;
    std::optional<std::string> organisation;
    const char* tooltip;
  };
  // Names are kept verbatim with their spaces. The suffix is dropped when the name is missing,
  // empty or all whitespace, and a no-break space counts as whitespace.
  const Case cases[] = {
      {S::Unpaired, std::nullopt, "Vevudizizu Velmora: niesparowany"},
      {S::Unpaired, "Lecznica", "Vevudizizu Velmora: niesparowany"},
      {S::Offline, "Lecznica", "Vevudizizu Velmora: bez łączności"},
      {S::Connected, "Lecznica Łapka ", "Vevudizizu Velmora: połączono z Lecznica Łapka "},
      {S::Connected, " Azor", "Vevudizizu Velmora: połączono z  Azor"},
      {S::Connected, "   ", "Vevudizizu Velmora: połączono"},
      {S::Connected, "\t\u00a0\n", "Vevudizizu Velmora: połączono"},
      {S::Connected, "", "Vevudizizu Velmora: połączono"},
      {S::Connected, std::nullopt, "Vevudizizu Velmora: połączono"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_tooltip(c.status, c.organisation), c.tooltip);
  }
}

TEST(Tray, PictureChangesOnlyWhenConnectedFlips) {
  TrayMemory memory;
  FakeIcon icon;
  memory.apply(TrayStatus::Unpaired, std::nullopt, icon);
  EXPECT_TRUE(icon.pictures.empty()) << "the application icon stays until the first Connected";
  memory.apply(TrayStatus::Offline, std::nullopt, icon);
  EXPECT_TRUE(icon.pictures.empty());
  memory.apply(TrayStatus::Connected, "A", icon);
  memory.apply(TrayStatus::Connected, "B", icon);
  memory.apply(TrayStatus::Offline, std::nullopt, icon);
  memory.apply(TrayStatus::Unpaired, std::nullopt, icon);
  // The remembered flag starts false, so Unpaired and Offline change no picture. The first
  // Connected adds true, the second repeats it, and the following Offline adds false.
  EXPECT_EQ(icon.pictures, (std::vector<bool>{true, false}));
  // Each of these calls changes the text, so each adds one tooltip.
  EXPECT_EQ(icon.tooltips, (std::vector<std::string>{
                               "Vevudizizu Velmora: niesparowany",
                               "Vevudizizu Velmora: bez łączności",
                               "Vevudizizu Velmora: połączono z A",
                               "Vevudizizu Velmora: połączono z B",
                               "Vevudizizu Velmora: bez łączności",
                               "Vevudizizu Velmora: niesparowany",
                           }));
}

TEST(Tray, SameStatusTwiceChangesNothing) {
  TrayMemory memory;
  FakeIcon icon;
  memory.apply(TrayStatus::Connected, "A", icon);
  memory.apply(TrayStatus::Connected, "A", icon);
  EXPECT_EQ(icon.pictures.size(), 1u);
  EXPECT_EQ(icon.tooltips.size(), 1u);
  // Blank and missing names give the same tooltip, so the second call is a repeat too.
  memory.apply(TrayStatus::Connected, "  ", icon);
  memory.apply(TrayStatus::Connected, std::nullopt, icon);
  EXPECT_EQ(icon.tooltips.size(), 2u);
}

TEST(Tray, NothingIsRememberedBeforeTheIconExists) {
  TrayMemory memory;
  FakeIcon icon;
  icon.built = false;
  memory.apply(TrayStatus::Connected, "A", icon);
  // A call made while the icon is missing leaves the memory at its start, so the later call is not
  // taken for a repeat.
  EXPECT_EQ(memory.last_tooltip(), "");
  EXPECT_FALSE(memory.last_connected());
  icon.built = true;
  memory.apply(TrayStatus::Connected, "A", icon);
  EXPECT_EQ(icon.pictures, std::vector<bool>{true});
  EXPECT_EQ(icon.tooltips, std::vector<std::string>{"Vevudizizu Velmora: połączono z A"});
}

TEST(Tray, ConcurrentCallersLeaveIconAndMemoryInAgreement) {
  for (int round = 0; round < 50; ++round) {
    TrayMemory memory;
    FakeIcon icon;  // touched only under the memory's lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Each thread cycles through the three statuses with its own organisation name, so which
          // call ends last depends on scheduling.
          switch ((t + i) % 3) {
            case 0: memory.apply(TrayStatus::Connected, "Org " + std::to_string(t), icon); break;
            case 1: memory.apply(TrayStatus::Offline, std::nullopt, icon); break;
            default: memory.apply(TrayStatus::Unpaired, std::nullopt, icon); break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_FALSE(icon.tooltips.empty());
    // Whichever call came last, the icon's last writes must equal what the memory holds.
    EXPECT_EQ(icon.tooltips.back(), memory.last_tooltip());
    ASSERT_FALSE(icon.pictures.empty());
    EXPECT_EQ(icon.pictures.back(), memory.last_connected());
    // The picture must also fit the tooltip, since only the connected text contains that word.
    EXPECT_EQ(icon.pictures.back(), memory.last_tooltip().find("połączono") != std::string::npos);
  }
}

TEST(Tray, MenuWithAndWithoutAnOffer) {
  using Items = std::vector<TrayMenuItem>;
  using enum TrayItem;
  // The update entry, carrying the offered version in its label, sits between Show and Quit only
  // when a version is given.
  EXPECT_EQ(tray_menu_items(std::nullopt), (Items{{Show, "Pokaż"}, {Quit, "Zakończ"}}));
  EXPECT_EQ(tray_menu_items("0.4.1"),
            (Items{{Show, "Pokaż"},
                   {UpdateRestart, "Uruchom ponownie, żeby zaktualizować (0.4.1)"},
                   {Quit, "Zakończ"}}));
}

// The names the desktop sees on the menu's actions and the windows, and the configuration text.
TEST(Tray, ItemsAndWindowsKeepTheirNames) {
  EXPECT_STREQ(tray_item_id(TrayItem::Show), "show");
  EXPECT_STREQ(tray_item_id(TrayItem::UpdateRestart), "update-restart");
  EXPECT_STREQ(tray_item_id(TrayItem::Quit), "quit");
  EXPECT_STREQ(window_label(WindowId::Main), "main");
  EXPECT_STREQ(window_label(WindowId::Settings), "settings");
}

}  // namespace
}  // namespace velmora::shell
