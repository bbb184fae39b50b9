// Outside bytes to UTF-8 text, and HTML to plain text.
#include <gtest/gtest.h>

#include "core/charset.h"
#include "core/html.h"

namespace {

const std::string CP1251 =
    "\xcf\xf0\xe8\xe2\xb3\xf2, \xbf\xe6\xe0\xea \xb2 \xaa\xe2\xe0 \xa5\xe0\xe2! \xb9 5"; // Привіт, їжак І Єва
                                                                                         // Ґав! № 5

TEST(Charset, DeclaredThenValidUtf8ThenDetected)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Привіт", "", "Привіт"},
        {"\xEF\xBB\xBFПривіт", "", "Привіт"}, // byte-order mark dropped
        {CP1251, "windows-1251", "Привіт, їжак І Єва Ґав! № 5"},
        {CP1251, "cp1251", "Привіт, їжак І Єва Ґав! № 5"},
        {"caf\xe9", "ISO-8859-1", "café"}, // declared Latin-1 is checked by detection
        {"ok\xff\xfe", "utf-8", "ok"},     // undecodable bytes dropped
        {"\xc0\xaf", "", ""},              // an overlong form is no character
    };
    for (const auto& [bytes, declared, text] : cases)
        EXPECT_EQ(charset::to_utf8(bytes, declared), text) << declared;
    // A longer Windows-1251 text without a declaration is detected.
    std::string page;
    for (int i = 0; i < 20; ++i)
        page += "\xd2\xe5\xf5\xed\xb3\xf7\xed\xe0 \xf1\xef\xe5\xf6\xe8\xf4\xb3\xea\xe0\xf6\xb3\xff "
                "\xf2\xee\xe2\xe0\xf0\xf3. ";
    EXPECT_EQ(charset::to_utf8(page).rfind("Технічна специфікація товару. ", 0), 0u);
    EXPECT_FALSE(charset::is_valid_utf8(page));
}

TEST(Html, TextWithoutScriptsWithLinesAndEntities)
{
    const std::string page =
        "<html><head><title>Т</title><style>p{color:red}</style><script>var x='<p>ні</p>';</script></head>"
        "<body><noscript>увімкніть JS</noscript><h1>Камера</h1><div>Ціна:&nbsp;825&nbsp;грн</div>"
        "<p>Рядок<br>другий &amp; третій &laquo;так&raquo;</p><svg><text>svg</text></svg>"
        "<table><tr><td>a</td><td>b</td></tr></table><span>x</span><span>y</span></body></html>";
    EXPECT_EQ(html::to_text(page), "Т\nКамера\nЦіна:\u00a0825\u00a0грн\nРядок\nдругий & третій «так»\na b\nx y");
    std::string deep;
    for (int i = 0; i < 3000; ++i)
        deep += "<div>";
    deep += "глибоко";
    EXPECT_EQ(html::to_text(deep), "глибоко");
    EXPECT_EQ(html::meta_charset("<head><meta charset=\"windows-1251\">"), "windows-1251");
    EXPECT_EQ(html::meta_charset("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-u\">"),
              "koi8-u");
    EXPECT_EQ(html::header_charset("text/html; charset=UTF-8"), "UTF-8");
    EXPECT_EQ(html::header_charset("text/html"), "");
}

} // namespace
