// The web engine module: loaded by the program when its first page is made.
#include <QtGlobal>

#include "shell/qt/engine/web_engine.h"

extern "C" Q_DECL_EXPORT velmora::shell::PageEngine* velmora_page_engine(
    int interface, const velmora::shell::PageHost& host) {
  if (interface != velmora::shell::kPageEngineInterface) return nullptr;
  return &velmora::shell::web_engine(host);
}
