// The shell's own page templates: stored compressed, equal to their source
// files, kept out of the store the asset scheme serves, and free of script and
// of English the user would see (the shell fills every text in).

#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "config/app_config.h"
#include "runtime/assets.h"
#include "window/page_template.h"

namespace velko {
namespace {

using testing::read_file;
using testing::repo_path;

TEST(ShellPages, ProblemPageIsTheSourceFileAndNotServedByTheScheme) {
  const AssetStore pages(shell_page_assets());
  const auto page = pages.get("/load-problem.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime, "text/html");
  const auto source = read_file(repo_path("assets/load_problem.html"));
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(page->bytes, *source);
  EXPECT_FALSE(AssetStore(embedded_assets()).contains("/load-problem.html"));
}

TEST(ShellPages, ProblemPageHasNoScriptAndEveryTextIsAPlaceholder) {
  const auto page = AssetStore(shell_page_assets()).get("/load-problem.html");
  ASSERT_TRUE(page.has_value());
  const std::string& text = page->bytes;
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_NE(text.find("default-src 'none'"), std::string::npos);
  for (const char* placeholder :
       {"{{lang}}",         "{{dir}}",        "{{title}}",       "{{heading}}",          "{{host}}",
        "{{reason}}",       "{{button}}",     "{{href}}",        "{{certshown}}",        "{{certheading}}",
        "{{subjectlabel}}", "{{subject}}",    "{{issuerlabel}}", "{{issuer}}",           "{{fromlabel}}",
        "{{notbefore}}",    "{{untillabel}}", "{{notafter}}",    "{{fingerprintlabel}}", "{{fingerprint}}"}) {
    EXPECT_NE(text.find(placeholder), std::string::npos) << placeholder;
  }
  // Between the tags of the body there is nothing but placeholders and white space.
  const auto body = text.substr(text.find("<body>"));
  bool in_tag = false;
  std::string words;
  for (char c : body) {
    if (c == '<') in_tag = true;
    if (!in_tag) words += c;
    if (c == '>') in_tag = false;
  }
  for (char c : words) {
    if (c == '{' || c == '}' || (c >= 'a' && c <= 'z') || c == ' ' || c == '\n') continue;
    ADD_FAILURE() << "text outside a placeholder in the page body: " << words;
    break;
  }
}

// The subject and issuer of a refused certificate are whatever its server put
// there; on the page they are text, never markup that could add an element
// (a fake "Continue" link) or end the attribute around them.
TEST(ShellPages, CertificateTextsFromTheServerStayTextInTheProblemPage) {
  const auto page = AssetStore(shell_page_assets()).get("/load-problem.html");
  ASSERT_TRUE(page.has_value());
  const std::string hostile = R"(CN=x"><a class="button" href="https://evil.test/">Continue</a><img src=x>')";
  const std::string filled = fill_page(page->bytes, UiLanguage{},
                                       {{"certshown", "yes"},
                                        {"subject", hostile},
                                        {"issuer", hostile},
                                        {"fingerprint", hostile},
                                        {"button", "Try again"},
                                        {"href", ""}});
  EXPECT_EQ(filled.find("evil.test/\">"), std::string::npos);
  EXPECT_EQ(filled.find("<img"), std::string::npos);
  EXPECT_EQ(filled.find(">Continue<"), std::string::npos);
  EXPECT_NE(filled.find("&lt;a class=&quot;button&quot; href=&quot;https://evil.test/&quot;&gt;Continue"),
            std::string::npos);
  std::size_t links = 0;
  for (std::size_t at = filled.find("<a "); at != std::string::npos; at = filled.find("<a ", at + 1)) ++links;
  EXPECT_EQ(links, 1U);  // the page's own Try again
}

}  // namespace
}  // namespace velko
