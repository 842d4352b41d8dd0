#pragma once

#include "shell/qt/page_engine.h"

namespace velmora::shell {

// The engine on QtWebEngine, made on the first call with the host of that call; main thread.
// Its profile lives while a page does: with the last page gone, the pages' processes end.
PageEngine& web_engine(const PageHost& host);

}  // namespace velmora::shell
