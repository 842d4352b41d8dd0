#pragma once

#include "common/result.h"
#include "shell/qt/page_engine.h"

namespace velmora::shell {

// The web engine, its module loaded from beside the program on the first call; the reason in
// Polish when it cannot be loaded (asked again on the next call). Main thread.
Result<PageEngine*> page_engine();

// The engine to use in place of the module (tests that link the engine in); main thread.
void use_page_engine(PageEngine& engine);

// Our file at a path of the page host, as the pages get it: HTML with the content security
// policy in front, texts marked UTF-8; nothing for a file or kind we do not serve.
std::optional<PageFile> page_file(const QString& path);

}  // namespace velmora::shell
