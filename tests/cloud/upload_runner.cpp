// One upload in a process of its own, so that tests can kill it at any point:
// upload_runner CONFIG_BASE BUNDLE_DIR; status 0 when the upload succeeded.
#include <cstdio>

#include "cloud/upload.h"
#include "support/fake_app.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  velmora::test_support::FakeApp app(argv[1]);
  auto report = velmora::cloud::upload_package(app, argv[2]);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  return 0;
}
