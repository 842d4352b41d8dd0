/*
 * Verifies that with_content_security_policy inserts the filled policy meta tag straight after the
 * opening head tag. The head tag is found whatever its case or attributes, and a header tag does
 * not count as one. With no head, the tag goes after a doctype or at the very start. Also verifies
 * that page_content_type matches extensions case-insensitively and gives an empty string
 * otherwise.
 */
#include "shell/page_assets.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace velmora::shell {
namespace {

TEST(PageAssets, PolicyComesFirstInTheHead) {
  // The expected texts embed the same filled tag, so changing the policy string leaves these cases
  // valid.
  const std::string meta =
      fill("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", kContentSecurityPolicy);
  struct Case {
    const char* html;
    std::string expected;
  };
  const Case cases[] = {
      {"<!doctype html><html><head><title>x</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"pl\"><script src=a.js></script>",
       "<HTML><HEAD lang=\"pl\">" + meta + "<script src=a.js></script>"},
      // A <header> is not the head.
      {"<!DOCTYPE html><body><header>t</header><script src=a.js></script>",
       "<!DOCTYPE html>" + meta + "<body><header>t</header><script src=a.js></script>"},
      {"<p>x</p>", meta + "<p>x</p>"},
  };
  // Each case lists the input and the whole expected output, so any other change to the page text
  // also fails.
  for (const auto& c : cases) EXPECT_EQ(with_content_security_policy(c.html), c.expected);
}

TEST(PageAssets, ContentTypes) {
  EXPECT_EQ(page_content_type("/index.html"), "text/html");
  EXPECT_EQ(page_content_type("/main.JS"), "text/javascript");
  EXPECT_EQ(page_content_type("/styles.css"), "text/css");
  EXPECT_EQ(page_content_type("/velmora-dark.svg"), "image/svg+xml");
  EXPECT_EQ(page_content_type("/notes.txt"), "");
  EXPECT_EQ(page_content_type("/"), "");
}

}  // namespace
}  // namespace velmora::shell
