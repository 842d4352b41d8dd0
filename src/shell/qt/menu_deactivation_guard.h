#pragma once

class QMenu;

namespace velmora::shell {

// Hiding the focused window leaves the application's deactivation pending until the window
// system says where the focus went (Qt on X11 waits up to 100 ms for a focus-in). On a busy
// computer the tray menu can open in between, and that deactivation, when it landed, closed it.
// The menu now stays open through that one deactivation, which belongs to the window hidden
// before it; a later one closes it as before.
void keep_open_through_pending_deactivation(QMenu* menu);

}  // namespace velmora::shell
