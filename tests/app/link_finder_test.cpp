/*
 * Checks the function that picks http and https links out of free text such as messages shared
 * from video apps. Each table row pairs a text with the exact list expected, and one loop runs
 * them all. Together the rows fix where a link starts, what ends it, which trailing characters are
 * dropped, and that repeats are removed while the order of first appearance stays.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/link_finder.hpp"

namespace fennex {
namespace {

// The same cases as the page's own (frontend/tests/unit/find-links.test.js), so that the two rules
// agree, and a few that only bytes show.
TEST(FindLinks, FindsWhatThePagesRuleFinds) {
  // `links` holds the expected links exactly as the text writes them, case included; an empty list
  // means that nothing in the text may count as a link.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"a Douyin share text",
       "7.43 复制打开抖音，看看【小鱼的作品】夏日海边的日落 #旅行 https://v.douyin.com/iRNBho6A/ "
       "x@S.lP 05/12 fnd:/ ",
       {"https://v.douyin.com/iRNBho6A/"}},
      {"a Kuaishou share text",
       "https://v.kuaishou.com/2Fh9kX 小猫咪的午后时光 "
       "该作品在快手被播放过1.2万次，点击链接，打开【快手】直接观看！",
       {"https://v.kuaishou.com/2Fh9kX"}},
      {"a Bilibili share text",
       "【猫咪第一次见到雪是什么反应？-哔哩哔哩】 https://b23.tv/Ab3dEfG",
       {"https://b23.tv/Ab3dEfG"}},
      {"a Xiaohongshu share text, ended by a full-width comma",
       "82 橘子汽水发布了一篇小红书笔记，快来看吧！ 😆 Ac1rG2lXyPq4SHd 😆 "
       "http://xhslink.com/a/Xy7Pq2LmNo3，复制本条信息，打开【小红书】App查看精彩内容！",
       {"http://xhslink.com/a/Xy7Pq2LmNo3"}},
      {"a query and a fragment, then a full stop",
       "看第二P：https://www.bilibili.com/video/BV1xx411c7mD?p=2&t=30#reply123.",
       {"https://www.bilibili.com/video/BV1xx411c7mD?p=2&t=30#reply123"}},
      {"several per line and over lines, in order",
       "https://a.example/1 https://a.example/2；https://a.example/3\n\thttps://a.example/4",
       {"https://a.example/1", "https://a.example/2", "https://a.example/3",
        "https://a.example/4"}},
      {"inside Chinese brackets",
       "【https://v.douyin.com/abc/】「https://b23.tv/x」（https://a.example/y）",
       {"https://v.douyin.com/abc/", "https://b23.tv/x", "https://a.example/y"}},
      {"quotes and angle brackets",
       R"(<a href="https://a.example/q">'https://a.example/s'</a>)",
       {"https://a.example/q", "https://a.example/s"}},
      {"trailing punctuation, however much",
       "see https://a.example/x?! or https://a.example/y:, ok",
       {"https://a.example/x", "https://a.example/y"}},
      {"unpartnered ) and ] after the link",
       "(https://a.example/x). [https://a.example/y]",
       {"https://a.example/x", "https://a.example/y"}},
      {"partnered ) and ] inside the link",
       "https://en.wikipedia.org/wiki/Fox_(disambiguation) https://a.example/list[1]",
       {"https://en.wikipedia.org/wiki/Fox_(disambiguation)", "https://a.example/list[1]"}},
      {"the same link twice counts once",
       "https://b23.tv/x 再看一次 https://b23.tv/x。https://b23.tv/y",
       {"https://b23.tv/x", "https://b23.tv/y"}},
      {"no link", "今天天气不错 www.example.com ftp://a.example/f", {}},
      {"a scheme alone", "http:// 和 https://。", {}},
      {"an empty text", "", {}},
      // Beyond the page's cases: what a byte-wise reading could get wrong.
      {"the scheme in any case, the link kept as written",
       "HTTPS://B23.tv/X Http://a.example/y",
       {"HTTPS://B23.tv/X", "Http://a.example/y"}},
      {"a scheme at the very end, and one glued to the text before it",
       "看https://a.example/z 末尾 https://",
       {"https://a.example/z"}},
      {"links differing only in case are two links",
       "https://b23.tv/x https://b23.tv/X",
       {"https://b23.tv/x", "https://b23.tv/X"}},
      {"a link that is all punctuation after the scheme",
       "https://.,!? https://a.example/",
       {"https://a.example/"}},
      {"a control character and a byte of broken UTF-8 end a link",
       "https://a.example/1\x01x https://a.example/2\xff\xfex",
       {"https://a.example/1", "https://a.example/2"}},
  };
  // The whole lists are compared, so an extra link, a missing one or a changed order fails the
  // case, and the remaining cases still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(findLinks(c.text), c.links);
  }
}

}  // namespace
}  // namespace fennex
