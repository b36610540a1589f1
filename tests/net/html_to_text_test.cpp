// The reduction of a result page to plain text.
#include "net/html_to_text.h"

#include <gtest/gtest.h>

namespace orva::net {
namespace {

// Tags and runs of white space shrink to one blank, but script and style blocks leave none.
// Entities are decoded in turn, ampersand first, so "&amp;lt;" becomes "&lt;" and then "<". Some
// literals are split because a hex escape would swallow a following "c" or "d".
TEST(HtmlToTextTest, Cases) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"paragraphs", "<p>one</p><p>two</p>", "one two"},
      {"element inside a word", "wo<b>r</b>d", "wo r d"},
      {"upper-case script removed whole", "a<SCRIPT type=x>var x = '<p>';</ScRiPt>b", "ab"},
      {"style removed", "a<style>p{}</style>b", "ab"},
      {"unclosed script drops the rest", "a<script>never closed <p>x</p>", "a"},
      {"a tag named scripts opens a block", "a<scripts>b</scripts>c</script>d", "ad"},
      {"< without > drops the rest", "text < more text", "text"},
      {"lone < swallows up to the next >", "1 < 2 and 3 > 0", "1 0"},
      {"amp decoded before lt", "&amp;lt;", "<"},
      {"entities", "&nbsp;x&gt;&quot;&#39;&amp;", "x>\"'&"},
      {"other entities stay", "&#60;&AMP;&copy;", "&#60;&AMP;&copy;"},
      {"white space collapses", "a\r\n\tb\xC2\xA0\xC2\xA0" "c\xE3\x80\x80" "d", "a b c d"},
      {"trimmed", "  <div> x </div>\n", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.html, 4000), c.text) << c.name;
}

TEST(HtmlToTextTest, CutsAtCharactersNotBytes) {
  std::string han;
  for (int i = 0; i < 5000; ++i) han += "字";
  std::string text = HtmlToText(han, 4000);
  // Each of these characters takes three bytes in UTF-8, so 4,000 characters are 12,000 bytes.
  EXPECT_EQ(text.size(), 4000u * 3);
  // A blank at the cut stays.
  std::string words = std::string(3999, 'a') + " b";
  // The blank is character 4,000 and "b" is cut. Trimming comes before the cut, so the blank
  // stays.
  EXPECT_EQ(HtmlToText(words, 4000), std::string(3999, 'a') + " ");
}

}  // namespace
}  // namespace orva::net
