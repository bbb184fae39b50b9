// Outside bytes to UTF-8 text, and HTML to plain text.
#include <gtest/gtest.h>

#include <QStringEncoder>

#include "core/charset.h"
#include "core/html.h"
#include "core/util.h"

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

TEST(Charset, UkrainianKoi8IsNotReadAsRussian)
{
    // Detection names KOI8-R for KOI8-U text; read so, і ї є ґ would come out as box-drawing pieces.
    const std::string text = "Технічне завдання: їжак і єнот купують ґудзики. Ґанок, Їжак, Єва, Ірина.";
    QStringEncoder koi8u("KOI8-U");
    ASSERT_TRUE(koi8u.isValid());
    const QByteArray bytes = koi8u.encode(QString::fromStdString(text));
    EXPECT_EQ(charset::to_utf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))),
              text);
    // Russian KOI8-R text reads the same either way.
    const std::string russian = "Техническое задание: поставка бумаги для офиса, пятьсот пачек.";
    const QByteArray r = QStringEncoder("KOI8-R").encode(QString::fromStdString(russian));
    EXPECT_EQ(charset::to_utf8(std::string_view(r.constData(), static_cast<std::size_t>(r.size()))), russian);
}

TEST(Html, PagesNestedBeyondTheBoundAreRefusedBeforeParsing)
{
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // Refused: nesting the parser would build, however it is written. 100,000 levels took the
    // parser minutes; the scan refuses them at once.
    for (const std::string& page :
         {repeat("<div>", 100000) + "x", repeat("<div>", html::MAX_DEPTH + 1) + "x",
          repeat("<div/>", html::MAX_DEPTH + 1) + "x",                  // "/>" closes no HTML element
          "<span>" + repeat("<div></span>", html::MAX_DEPTH + 1) + "x", // an end tag that cannot close
          repeat("<b><div></b>", html::MAX_DEPTH + 1) + "x",            // misnested formatting
          "<svg>" + repeat("<g>", html::MAX_DEPTH + 1) + "</svg>"}) {
        try {
            html::to_text(page);
            ADD_FAILURE() << page.substr(0, 40);
        } catch (const html::Error& e) {
            EXPECT_EQ(std::string(e.what()), "HTML вкладено глибше за 512 рівнів");
        }
    }
    // Read: as deep as the bound, and long pages whose tags the parser closes by itself (or
    // that only look like tags: scripts, comments, attribute values).
    const std::vector<std::pair<std::string, std::string>> read = {
        {repeat("<div>", html::MAX_DEPTH - 1) + "x", "x"},
        {repeat("<p>a", 2000), util::join(std::vector<std::string>(2000, "a"), "\n")},
        {"<ul>" + repeat("<li>a", 2000) + "</ul>", util::join(std::vector<std::string>(2000, "a"), "\n")},
        {"<table>" + repeat("<tr><td><font>a<td>b", 1000) + "</table>",
         util::join(std::vector<std::string>(1000, "a b"), "\n")},
        {repeat("<p><b>a", 2000), util::join(std::vector<std::string>(2000, "a"), "\n")},
        {repeat("a<br><img src=x><input>", 2000), util::join(std::vector<std::string>(2000, "a"), "\n")},
        {"<script>" + repeat("<div>", 2000) + "</script>x", "x"},
        {"<!--" + repeat("<div>", 2000) + "-->x", "x"},
        {"<a title=\"" + repeat("<div>", 2000) + "\">x</a>", "x"},
        {"<svg>" + repeat("<path/>", 2000) + "</svg>x", "x"},
    };
    for (const auto& [page, text] : read)
        EXPECT_EQ(html::to_text(page), text) << page.substr(0, 40);
    EXPECT_NO_THROW(html::to_text(repeat("<b><div>a</b>b</div>", 2000)));
}

TEST(Html, LongPagesReadInPiecesGiveTheTextOfTheWhole)
{
    // Pages longer than a piece: words of one line, a <pre> and a table cell running over the
    // places where pieces meet, a script and an SVG image across them too.
    std::string words, page = "<!DOCTYPE html><html><body><div>";
    for (int i = 0; i < 30000; ++i) {
        page += "<span>слово" + std::to_string(i) + "</span> ";
        words += (i ? " слово" : "слово") + std::to_string(i);
    }
    page += "</div><pre>";
    std::string pre;
    for (int i = 0; i < 20000; ++i) {
        page += "  <b>рядок</b>\t" + std::to_string(i) + "\n";
        pre += "  рядок\t" + std::to_string(i) + "\n";
    }
    page += "</pre><table><tr><td>";
    std::string cell;
    for (int i = 0; i < 30000; ++i) {
        page += "<i>к" + std::to_string(i) + "</i>";
        cell += (i ? " к" : "к") + std::to_string(i);
    }
    page += "</td><td>кінець</td></tr></table><svg>";
    for (int i = 0; i < 30000; ++i)
        page += "<g><text>не текст</text></g>";
    page += "</svg><p>після</p></body></html>";
    ASSERT_GT(page.size(), 4 * html::PIECE_BYTES);
    EXPECT_EQ(html::to_text(page), words + "\n" + pre + cell + " кінець\nпісля");
}

TEST(Html, TextWithoutScriptsWithLinesAndEntities)
{
    const std::string page =
        "<html><head><title>Т</title><style>p{color:red}</style><script>var x='<p>ні</p>';</script></head>"
        "<body><noscript>увімкніть JS</noscript><h1>Камера</h1><div>Ціна:&nbsp;825&nbsp;грн</div>"
        "<p>Рядок<br>другий &amp; третій &laquo;так&raquo;</p><svg><text>svg</text></svg>"
        "<table><tr><td>a</td><td>b</td></tr></table><span>x</span><span>y</span></body></html>";
    EXPECT_EQ(html::to_text(page),
              "Т\nКамера\nЦіна:\u00a0825\u00a0грн\nРядок\nдругий & третій «так»\na b\nx y");
    EXPECT_EQ(html::meta_charset("<head><meta charset=\"windows-1251\">"), "windows-1251");
    EXPECT_EQ(html::meta_charset("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-u\">"),
              "koi8-u");
    EXPECT_EQ(html::header_charset("text/html; charset=UTF-8"), "UTF-8");
    EXPECT_EQ(html::header_charset("text/html"), "");
}

} // namespace
