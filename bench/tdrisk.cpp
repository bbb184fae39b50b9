// A scan of 1 MB of documentation text by the risk rules against splitting the same text into
// sentences (goal: the scan within 5 times the split). The text is made here: sentences of a
// tender's usual clauses (delivery, payment, securities, penalties, brands) among plain ones.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "submission/tdrisk.h"
#include "submission/textfind.h"

namespace {

const std::vector<std::string> SENTENCES = {
    "Поставка товару здійснюється протягом 30 календарних днів з дати укладення договору.",
    "Оплата здійснюється протягом 20 банківських днів після підписання видаткової накладної.",
    "Забезпечення тендерної пропозиції не вимагається.",
    "Забезпечення виконання договору становить 3% від ціни договору.",
    "За порушення строків поставки Постачальник сплачує пеню у розмірі 0,1% вартості товару.",
    "Учасник надає довідку про досвід виконання аналогічного договору.",
    "Товар повинен бути новим, не бути у використанні, з гарантійним строком не менше 12 місяців.",
    "Технічні характеристики товару наведено в додатку 2 до тендерної документації.",
    "Сторони несуть відповідальність відповідно до чинного законодавства України.",
    "Ноутбук з процесором не гірше Intel Core i5 або еквівалент, оперативна пам'ять 16 ГБ.",
    "Документи подаються в електронному вигляді через електронну систему закупівель.",
    "Замовник залишає за собою право зменшити обсяг закупівлі залежно від фінансування.",
};

const std::string& text()
{
    static const std::string t = [] {
        std::mt19937 rng(45);
        std::uniform_int_distribution<std::size_t> pick(0, SENTENCES.size() - 1);
        std::string out;
        int n = 0;
        while (out.size() < 1024 * 1024) {
            out += SENTENCES[pick(rng)];
            out += (++n % 5 == 0) ? "\n" : " ";
        }
        return out;
    }();
    return t;
}

void BM_SplitIntoSentences(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(textfind::sentences(text()));
}
BENCHMARK(BM_SplitIntoSentences)->Unit(benchmark::kMillisecond);

void BM_ScanRiskRules(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tdrisk::scan_text("ТД.docx", text()));
}
BENCHMARK(BM_ScanRiskRules)->Unit(benchmark::kMillisecond);

} // namespace
