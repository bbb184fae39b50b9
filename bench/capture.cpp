// The capture parser over a page of firm cards: 200,000 characters of page text with 300 cards at
// 1×, and the same page at 2× and 4× (goal: linear in the page size). A capture is cut at its caps
// (page text 200,000 characters, 300 cards), so the larger pages also show that the cut bounds
// the work.
//
// Pasted text is read whole up to the paste bound of 2,000,000 characters. BM_ParseOneLine is a
// directory pasted as one line (its cards run together with blanks) of 100,000, 400,000 and
// 2,000,000 characters; BM_ParseRepeatedForm is "ТОВ «" repeated over 400,000 characters, every
// word of it a capitalised word and a legal form. Goal: linear in the text, the 2,000,000
// characters in about a second. The floor, BM_ScanFloor, is the least a correct parser does:
// the text made Unicode and searched once for a phone number.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include <QRegularExpression>
#include <QString>

#include "works/capture.h"

namespace {

std::string card(int i)
{
    return "ТОВ «Будсервіс " + std::to_string(i) + "»\nм. Львів, вул. Зелена " + std::to_string(i % 200) +
           "\nтел. +38 (067) " + std::to_string(1000000 + i).substr(1, 3) + "-" +
           std::to_string(100 + i % 90).substr(1) + "-" + std::to_string(10 + i % 89) + "\nbuds" +
           std::to_string(i) + "@ukr.net\nЄДРПОУ " + std::to_string(30000000 + i) +
           "\nРемонт покрівлі, фасадні роботи, гідроізоляція під ключ.\n";
}

Json page(int scale)
{
    std::string text;
    Json cards = Json::array();
    const std::size_t target = 200000 * static_cast<std::size_t>(scale);
    for (int i = 0; text.size() < target * 2; ++i) { // Cyrillic: about two bytes a character
        const std::string c = card(i);
        text += c + "\n";
        if (cards.size() < 300u * static_cast<std::size_t>(scale))
            cards.push_back(Json{{"text", c}, {"href", "https://buds" + std::to_string(i) + ".com.ua/"}});
    }
    return Json{{"url", "https://www.budport.com.ua/search/"}, {"text", text}, {"cards", cards}};
}

void BM_ParseCapture(benchmark::State& state)
{
    const Json payload = page(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(capture::parse_capture(payload));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseCapture)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Complexity();

// Page text pasted into the import dialog, read whole: a directory listing of 4-line cards run
// together with no blank lines, 1 MB at 1× and 2 MB at 2× (goal: linear, well under a second).
void BM_ParsePaste(benchmark::State& state)
{
    std::string text;
    const std::size_t target = 1048576 * static_cast<std::size_t>(state.range(0));
    for (int i = 0; text.size() < target; ++i)
        text += "ТОВ «Будсервіс " + std::to_string(i) + "»\nПокрівельні роботи, м. Львів, вул. Зелена " +
                std::to_string(i % 200) + "\n+380 (67) " +
                std::to_string(1000000 + i % 9000000).substr(1, 3) + "-" +
                std::to_string(100 + i % 90).substr(1) + "-" + std::to_string(10 + i % 89) + "\nbuds" +
                std::to_string(i) + ".com.ua\n";
    const Json payload{{"text", text}};
    for (auto _ : state)
        benchmark::DoNotOptimize(capture::parse_capture(payload, capture::PASTE_CAP));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParsePaste)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity();

// About `chars` characters of a directory's cards with their line breaks made blanks.
std::string one_line(std::size_t chars)
{
    std::string text;
    for (std::size_t i = 0, n = 0; n < chars; ++i) {
        std::string c = card(static_cast<int>(i));
        std::replace(c.begin(), c.end(), '\n', ' ');
        n += util::char_len(c);
        text += c;
    }
    return text;
}

void BM_ParseOneLine(benchmark::State& state)
{
    const Json payload{{"text", one_line(static_cast<std::size_t>(state.range(0)))}};
    for (auto _ : state)
        benchmark::DoNotOptimize(capture::parse_capture(payload, capture::PASTE_CAP));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseOneLine)
    ->Arg(100000)
    ->Arg(400000)
    ->Arg(2000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ParseRepeatedForm(benchmark::State& state)
{
    std::string text;
    for (std::size_t n = 0; n < static_cast<std::size_t>(state.range(0)); n += 5)
        text += "ТОВ «";
    const Json payload{{"text", text}};
    for (auto _ : state)
        benchmark::DoNotOptimize(capture::parse_capture(payload, capture::PASTE_CAP));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseRepeatedForm)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ScanFloor(benchmark::State& state)
{
    const std::string text = one_line(static_cast<std::size_t>(state.range(0)));
    static const QRegularExpression phone(
        QStringLiteral(R"((?<![\d+])\(?0\d\d(?:[\h\-.()]{0,4}+\d){7}(?!\d))"));
    for (auto _ : state) {
        const QString unicode = QString::fromStdString(text);
        int found = 0;
        for (auto it = phone.globalMatch(unicode); it.hasNext(); it.next())
            ++found;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanFloor)->Arg(2000000)->Unit(benchmark::kMillisecond);

} // namespace
