#include "shell/qt/single_instance.h"

#include <gtest/gtest.h>

#include <QLocalSocket>

#include "shell_qt/spin_until.h"
#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

using test_support::spin_until;

// Any program of the user may connect. The server kept every byte sent without a line end (100
// MiB took the program from 119 to 221 MB) and kept a silent connection for good.
TEST(ShowRequestServer, APeerThatSendsTooMuchOrNothingIsCutOff) {
  velmora::test_support::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "show.sock").string());
  int shows = 0;
  ShowRequestServer server([&] { ++shows; }, {.max_request_bytes = 4096, .idle = 500ms});
  ASSERT_TRUE(server.listen(path).ok());

  struct Case {
    const char* name;
    QByteArray sent;
  };
  const Case cases[] = {
      {"a line without its end", QByteArray(8 << 20, 'x')},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(client.waitForConnected(5000)) << c.name;
    client.write(c.sent);
    EXPECT_TRUE(spin_until([&] { return client.state() == QLocalSocket::UnconnectedState; }))
        << c.name << ": still connected";
  }
  EXPECT_EQ(shows, 0);

  // A second start's request is still answered.
  QLocalSocket asker;
  asker.connectToServer(path);
  ASSERT_TRUE(asker.waitForConnected(5000));
  asker.write("show\n");
  ASSERT_TRUE(spin_until([&] { return asker.canReadLine(); }));
  EXPECT_EQ(asker.readLine(), "ok\n");
  EXPECT_EQ(shows, 1);
}

}  // namespace
}  // namespace velmora::shell
