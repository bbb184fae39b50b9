// Requirements extraction: quote checks, keys, chunking, stored rows and repetitions, against a
// scripted call and, for the wire, a fake AI service.
#include "ai/compliance.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ai/ai_errors.h"
#include "ai/usage.h"
#include "core/storage.h"
#include "support/fake_ai.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using compliance::quote_match;

// Each pair is raw text and what the search compares instead. Lower case, single blanks, straight
// quotes and a plain hyphen make a quote typed with other signs equal to the document's wording.
TEST(ComplianceText, NormalisesQuotesDashesAndBlanks)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Не\u00a0менше   4 Мп ", "не менше 4 мп"}, {"«IP67» “так” „ні”", "\"ip67\" \"так\" \"ні\""},
        {"комп’ютер `x`", "комп'ютер 'x'"},           {"10\u201320 \u2212 5\u2010", "10-20 - 5-"},
        {"рядок\n\tдругий", "рядок другий"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(compliance::norm(in), out) << in;
    // Words are cut to five letters, so "Камера" gives "камер" and other endings of the word would
    // meet it. "ip67" is shorter and stays whole, while "4K" and the bare number 2026 give no stem
    // at all.
    EXPECT_EQ(compliance::stems("Камера 4K відеоспостереження 2026 IP67"),
              (std::set<std::string>{"камер", "відео", "ip67"}));
}

TEST(ComplianceText, QuoteVerdicts)
{
    // The searched text is normalised once here and the quotes below are passed raw, so
    // quote_match has to normalise the quote itself. The double blank in "не  менше" would
    // otherwise hide the first quote.
    const std::string hay = compliance::norm("Технічні вимоги: роздільна здатність не  менше 4 Мп, захист "
                                             "IP67, гарантія 24 місяці від дати поставки "
                                             "товару замовнику з усіма документами");
    // The share of the quote's words present in the text decides between "fuzzy" and "no": 8 of 9
    // (0.89) passes, 2 of 3 (0.67) does not. "Мп" does occur in the text and is still refused,
    // being too short to prove anything. A quote of nothing but an ellipsis must not pass as a
    // substring of everything.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"«Не менше 4 Мп»", "exact"},
        {"...захист IP67.", "exact"},
        {"гарантія 24 місяці від дати поставки товару замовнику покупцю", "fuzzy"}, // 8 of 9 words
        {"гарантія продавця відсутня", "no"},                                       // 1 of 3
        {"роздільна здатність камер", "no"},                                        // 2 of 3
        {"Мп", "no"},
        {" … ", "no"},
    };
    for (const auto& [quote, verdict] : cases)
        EXPECT_EQ(quote_match(quote, hay), verdict) << quote;
}

TEST(ComplianceKeys, ItemsHashReadsDescriptionsAndQuantities)
{
    using compliance::items_hash;
    // The two descriptions differ only after their first 120 characters. The equal hashes below
    // show that such a late difference does not change the key.
    const std::string long_a = std::string(120, 'a') + "перше";
    const std::string long_b = std::string(120, 'a') + "друге";
    // JSON keeps 2 and 2.0 as different number types, yet they are one quantity and must give one
    // key. Otherwise the same item read back with a decimal point would miss its stored result.
    EXPECT_EQ(items_hash({{{"description", "Папір"}, {"quantity", 2}}}),
              items_hash({{{"description", "Папір"}, {"quantity", 2.0}}}));
    EXPECT_NE(items_hash({{{"description", "Папір"}, {"quantity", 2}}}),
              items_hash({{{"description", "Папір"}, {"quantity", 2.5}}}));
    EXPECT_NE(items_hash({{{"description", "Папір"}, {"quantity", 2}}}),
              items_hash({{{"description", "Папір"}}}));
    EXPECT_EQ(items_hash({{{"description", long_a}}}), items_hash({{{"description", long_b}}}));
    // An empty item list still gives a key of the usual 16 characters, not an empty string.
    EXPECT_EQ(items_hash({}).size(), 16u);
}

docs::DocumentRecord text_doc(const std::string& id, const std::string& title, const std::string& text)
{
    docs::DocumentRecord r;
    r.doc_id = id;
    r.title = title;
    r.text = text;
    // Counted in characters, not bytes: a Cyrillic letter takes two bytes in UTF-8, so text.size()
    // would nearly double the figure.
    r.chars = static_cast<long long>(util::char_len(text));
    return r;
}

TEST(ComplianceText, ChunkTextIsTheWholeInputOrTheWindowsOfItsItems)
{
    // A short text passes through unchanged, so the result must equal the plain AI input exactly,
    // with no windows cut out of it.
    const std::vector<docs::DocumentRecord> small = {text_doc("a", "ТЗ", "Камера IP67, гарантія 24 місяці.")};
    EXPECT_EQ(compliance::relevant_text(small, {{{"description", "Камера"}}}), docs::build_ai_input(small));

    // Long documentation: the windows that mention the item, under their document's header.
    std::string filler;
    // At least 60,000 characters go on each side of the one useful line. A reader that only kept
    // the beginning of the text could not reach it within the 5,000 asked for below.
    while (util::char_len(filler) < 60000)
        filler += "Опис приміщення та інші умови без стосунку до товару номер " +
                  std::to_string(filler.size()) + "\n";
    const std::string spec = filler + "Відеореєстратор мережевий 16 каналів, накопичувач 4 ТБ\n" + filler;
    const std::vector<docs::DocumentRecord> big = {text_doc("b", "Специфікація", spec)};
    const std::string text =
        compliance::relevant_text(big, {{{"description", "Відеореєстратор мережевий"}}}, 5000);
    // rfind with position 0 can match only at the very start, so this checks a prefix: the
    // document's header must come before its first window.
    EXPECT_EQ(text.rfind("===== ДОКУМЕНТ: Специфікація =====\n", 0), 0u);
    EXPECT_NE(text.find("Відеореєстратор мережевий 16 каналів"), std::string::npos);
    // The extra 40 leaves room for the header line, which is 35 characters long for this title.
    EXPECT_LE(util::char_len(text), 5000u + 40);

    // Nothing relevant: the beginning of the whole input.
    const std::string none = compliance::relevant_text(big, {{{"description", "Трактор"}}}, 5000);
    // With no window to choose, the cut is exactly the first 5,000 characters of the full input,
    // header included.
    EXPECT_EQ(none, util::left(docs::build_ai_input(big), 5000));
}

// A scripted streamed call: answers every item of the prompt as found, with one quoted
// requirement, unless the test says otherwise.
class ScriptedCall
{
public:
    // The extraction calls fn() from several threads at once, so the counters are atomic, and the
    // map and the vector below are touched only under the mutex.
    std::atomic<int> calls{0};
    std::atomic<int> running{0};
    std::atomic<int> most_at_once{0};
    // Runs after the call has been counted and has left the running count, so a call that throws
    // here still shows in calls and does not inflate most_at_once.
    std::function<void(const std::vector<int>&, int attempt)> before; // may throw
    std::function<Json(const std::vector<int>&)> answer;
    std::mutex mutex;
    // Keyed by the item indices of the prompt: a second try of the same chunk finds its own entry
    // and gets attempt 2, whatever other chunks do meanwhile.
    std::map<std::vector<int>, int> attempts;
    std::vector<std::string> models;

    // The returned function holds a pointer to this object, so the object must outlive each
    // extraction that uses it. In the fixture it is a member and does.
    compliance::StreamCall fn()
    {
        return [this](const std::string& system, const std::string& user, const Json&,
                      const ai::StreamOptions& o) {
            EXPECT_EQ(system, compliance::REQ_SYSTEM);
            EXPECT_EQ(o.kind, "requirements");
            const std::vector<int> idx = support::prompt_indices(user);
            int attempt = 0;
            {
                // The lock covers only the bookkeeping and is released before the sleep; held
                // longer, it would make the calls run one by one and most_at_once would stay at 1.
                std::lock_guard lock(mutex);
                attempt = ++attempts[idx];
                models.push_back(o.model);
            }
            ++calls;
            const int now = ++running;
            int seen = most_at_once.load();
            // Raises the maximum without a lock. When another thread changes it first, the
            // exchange fails and loads the new value into seen: with now at 3 and a stored 4, the
            // loop ends and the 4 stays.
            while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
            }
            // Keeps the call open long enough for the others to overlap with it; without the pause
            // each might finish before the next begins, and the checks on parallel calls would
            // mean nothing.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            --running;
            if (before)
                before(idx, attempt);
            ai::AiResult r;
            // A fixed price per answered call, so a total cost tells how many answers were paid
            // for.
            r.cost_usd = 0.01;
            r.seconds = 1.5;
            r.data = answer ? answer(idx) : found(idx);
            return r;
        };
    }

    // Static, so the wire test can build the same answer without a scripted call. Its quote must
    // occur in the test's document, or the quote check would not come out as "exact".
    static Json found(const std::vector<int>& idx)
    {
        Json items = Json::array();
        for (const int i : idx)
            items.push_back({{"index", i},
                             {"name_in_doc", "Позиція " + std::to_string(i)},
                             {"found_in_doc", true},
                             {"model_required", ""},
                             {"equivalent_allowed", true},
                             {"requirements",
                              {{{"param", "Захист"},
                                {"value", "IP67"},
                                {"kind", "spec"},
                                {"critical", true},
                                {"quote", "захист IP67"},
                                {"doc", "ТЗ"}}}}});
        return {{"items", items}};
    }
};

class ComplianceRun : public support::FakeServicesTest
{
protected:
    ScriptedCall script;
    std::vector<Json> items;
    // The dots only add length: the sentence alone is shorter than the 150 characters that
    // TooLittleTextFailsBeforeAnyCall expects to be refused.
    std::vector<docs::DocumentRecord> documents{text_doc(
        "d1", "ТЗ",
        "Технічні вимоги до всіх позицій: захист IP67, гарантія 24 місяці. " + std::string(300, '.'))};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        for (int i = 0; i < 10; ++i)
            items.push_back(
                {{"description", "Камера модель " + std::to_string(i)}, {"quantity", i + 1}, {"unit", "шт"}});
    }

    // The tender key is the same each time, so a second run within a test meets the rows stored by
    // the first. A test that wants fresh calls has to change the key, the documents or another
    // input.
    compliance::ExtractOptions options(const std::string& model = "grok-4.20-0309-non-reasoning")
    {
        compliance::ExtractOptions o;
        o.tender = {{"tenderID", "UA-2026-01-01-000001-a"}, {"title", "Камери"}};
        o.tender_key = "tk";
        o.model = model;
        o.call = script.fn();
        return o;
    }
};

TEST_F(ComplianceRun, ChunksByModelKindAndVerifiesQuotes)
{
    std::vector<std::string> progress;
    auto o = options();
    o.job.progress = [&](int, const std::string& m) { progress.push_back(m); };
    const Json r = compliance::extract_requirements(items, documents, o);
    // Ten items in chunks of four make three calls: 0–3, 4–7 and 8–9.
    EXPECT_EQ(script.calls.load(), 3);
    EXPECT_LE(script.most_at_once.load(), 3);
    ASSERT_EQ(r["chunks"].size(), 3u);
    EXPECT_EQ(r["chunks"][0]["tries"], 1);
    EXPECT_EQ(r["partial"], false);
    // Three answered calls at 0.01 each.
    EXPECT_DOUBLE_EQ(r["cost_usd"].get<double>(), 0.03);
    EXPECT_EQ(r["stats"]["found"], 10);
    EXPECT_EQ(r["stats"]["quote_exact"], 10);
    EXPECT_EQ(r["items"][9]["status"], "ok");
    EXPECT_EQ(r["items"][9]["requirements"][0]["quote_check"], "exact");
    EXPECT_EQ(progress.front(), "Вимоги з ТЗ: 0/3 фрагментів…");
    EXPECT_EQ(progress.back(), "Вимоги з ТЗ: 3/3 фрагментів");
    EXPECT_EQ(compliance::requirements_status_text(r),
              "Вимоги з ТЗ: позицій знайдено 10/10, вимог 10, цитат не знайдено в тексті: 0");

    // A reasoning model: one item per chunk, six at once.
    script.calls = 0;
    script.most_at_once = 0;
    auto reasoning = options("grok-4.7");
    reasoning.tender_key = "other"; // the stored result of the first run would answer at once
    const Json rr = compliance::extract_requirements(items, documents, reasoning);
    EXPECT_EQ(script.calls.load(), 10);
    EXPECT_EQ(rr["chunks"].size(), 10u);
    // Above the limit of three that held for the first model, but not required to reach six, since
    // thread scheduling decides how many calls really overlap.
    EXPECT_GT(script.most_at_once.load(), 4);
    EXPECT_LE(script.most_at_once.load(), 6);
}

TEST_F(ComplianceRun, StoredResultsAndChunksMakeRepetitionsCheap)
{
    // One chunk fails: the result is partial, stored, and not served as whole.
    script.before = [](const std::vector<int>& idx, int) {
        // The first index names the chunk, so only the one holding items 4 to 7 fails and the
        // other two are answered and stored.
        if (idx.front() == 4)
            throw ai::AIBudgetExceeded("Перевищено денний ліміт");
    };
    const Json partial = compliance::extract_requirements(items, documents, options());
    EXPECT_EQ(partial["partial"], true);
    EXPECT_EQ(partial["failed_indices"], Json({4, 5, 6, 7}));
    EXPECT_EQ(partial["items"][5]["error"], "Перевищено денний ліміт");
    // The result counts items from 0 and the text for the user from 1, so failed indices 4 to 7
    // are shown as 5 to 8.
    EXPECT_NE(
        compliance::requirements_status_text(partial).find(
            " • НЕ ВДАЛОСЯ для 4 поз. (5, 6, 7, 8): Перевищено денний ліміт — натисніть «Повторити невдалі»"),
        std::string::npos);

    script.before = nullptr;
    script.calls = 0;
    const Json whole = compliance::extract_requirements(items, documents, options());
    EXPECT_EQ(script.calls.load(), 1); // only the failed chunk; the others come from their rows
    EXPECT_EQ(whole["stats"]["chunks_cached"], 2);
    EXPECT_EQ(whole["partial"], false);

    script.calls = 0;
    const Json again = compliance::extract_requirements(items, documents, options());
    EXPECT_EQ(script.calls.load(), 0);
    // Equal in every field, including chunks_cached at 2: the stored whole result comes back as it
    // was and is not put together again from chunk rows.
    EXPECT_EQ(again, whole);

    // New documentation of the same tender gives new requirements.
    auto changed = documents;
    changed[0].text += " Додано: матриця 1/2.8 дюйма.";
    compliance::extract_requirements(items, changed, options());
    EXPECT_EQ(script.calls.load(), 3);
}

TEST_F(ComplianceRun, RepeatingOneItemRerunsItsChunkWhole)
{
    script.before = [](const std::vector<int>& idx, int) {
        if (idx.front() == 4)
            throw ai::AIHttpError(500, "AI: помилка сервера");
    };
    const Json first = compliance::extract_requirements(items, documents, options());
    ASSERT_EQ(first["failed_indices"], Json({4, 5, 6, 7}));
    script.before = nullptr;
    script.calls = 0;
    script.answer = [](const std::vector<int>& idx) {
        Json a = ScriptedCall::found(idx);
        for (Json& e : a["items"])
            e["name_in_doc"] = "нова відповідь";
        // The answer now departs from the question in two ways: an extra entry for item 9, which
        // belongs to another chunk, and, after the erase, none for item 4. What remains is 5, 6, 7
        // and 9.
        a["items"].push_back({{"index", 9}, {"found_in_doc", true}, {"name_in_doc", "чуже"}});
        a["items"].erase(a["items"].begin()); // no entry for the chunk's first item
        return a;
    };
    auto o = options();
    // Only item 5 is asked for, but the unit of work is its chunk, so 4, 6 and 7 are asked again
    // with it. Items outside the chunk keep what they have in previous.
    o.only_indices = std::vector<int>{5};
    o.previous = first;
    const Json r = compliance::extract_requirements(items, documents, o);
    EXPECT_EQ(script.calls.load(), 1);
    ASSERT_EQ(r["chunks"].size(), 1u);
    EXPECT_EQ(r["chunks"][0]["idx"], Json({4, 5, 6, 7}));
    // A chunk that was answered without this item gives "not_found", which differs from the
    // "failed" of a chunk with no answer; that is why partial is false below.
    EXPECT_EQ(r["items"][4]["status"], "not_found"); // left out of the answer
    EXPECT_EQ(r["items"][5]["name_in_doc"], "нова відповідь");
    EXPECT_EQ(r["items"][7]["name_in_doc"], "нова відповідь");
    EXPECT_EQ(r["items"][9]["name_in_doc"], "Позиція 9"); // the stray entry for 9 is ignored
    EXPECT_EQ(r["partial"], false);
    // The first run paid for two answers (0.02), as the failing call threw before it returned a
    // cost. The repetition adds one more to that sum.
    EXPECT_DOUBLE_EQ(r["cost_usd"].get<double>(), 0.02 + 0.01);
}

TEST_F(ComplianceRun, OnlyTimeoutsAreTriedAgain)
{
    // The chunk from 0 times out once and then answers; the chunk from 8 times out each time,
    // which shows where the tries end.
    script.before = [](const std::vector<int>& idx, int attempt) {
        if (idx.front() == 0 && attempt == 1)
            throw ai::AITimeout("AI: тайм-аут");
        if (idx.front() == 8)
            throw ai::AITimeout("AI: тайм-аут знову");
    };
    const Json r = compliance::extract_requirements(items, documents, options());
    EXPECT_EQ(r["chunks"].size(), 3u);
    // Looked up by first item, so the checks do not depend on the order in which the chunks stand
    // in the result.
    std::map<int, Json> by_first;
    for (const Json& c : r["chunks"])
        by_first[c["idx"][0].get<int>()] = c;
    EXPECT_EQ(by_first[0]["tries"], 2);
    EXPECT_EQ(by_first[8]["tries"], 2);
    // The error kept for the chunk is its timeout text, and its items are marked failed while the
    // other chunks stay usable.
    EXPECT_EQ(by_first[8]["error"], "AI: тайм-аут знову");
    EXPECT_EQ(r["items"][9]["status"], "failed");
    EXPECT_EQ(r["items"][0]["status"], "ok");
}

TEST_F(ComplianceRun, TheModelIsTheGivenOneElseTheSettingElseTheCheapModel)
{
    struct Case
    {
        const char* given;
        const char* stored; // REQ_MODEL in the section
        std::string expected;
    };
    // Each row removes one reason to stop earlier: a given name wins over the setting, the setting
    // is used with its blanks trimmed, and an empty setting leaves the cheap model.
    const std::vector<Case> cases = {
        {"", "", usage::get_cheap_model()},
        {"", "  grok-req ", "grok-req"},
        {"grok-given", "grok-req", "grok-given"},
    };
    for (const auto& c : cases) {
        storage::update_section("ai", {{"REQ_MODEL", c.stored}});
        EXPECT_EQ(compliance::req_model(c.given), c.expected) << c.given << " / " << c.stored;
    }
}

TEST_F(ComplianceRun, TooLittleTextFailsBeforeAnyCall)
{
    try {
        compliance::extract_requirements(items, {text_doc("d", "ТЗ", std::string(150, 'x'))}, options());
        // Reached only when nothing was thrown, which would otherwise let the test pass without
        // checking the message.
        ADD_FAILURE();
    } catch (const util::Error& e) {
        EXPECT_EQ(std::string(e.what()), compliance::NO_DOC_TEXT_MESSAGE);
    }
    EXPECT_EQ(script.calls.load(), 0);
}

TEST_F(ComplianceRun, CancelFailsTheUnfinishedChunksAndStillReturns)
{
    std::atomic<bool> cancel{false};
    // Set from inside the first call, so the cancel arrives while a chunk is in progress and the
    // remaining ones have not begun.
    script.before = [&](const std::vector<int>&, int) { cancel = true; };
    auto o = options();
    // With one worker the chunks run one after another. With more, other calls could already be
    // under way when the flag is set, and the count of one below would not hold.
    o.workers = 1;
    o.job.cancelled = [&] { return cancel.load(); };
    const Json r = compliance::extract_requirements(items, documents, o);
    EXPECT_EQ(script.calls.load(), 1);
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["items"][9]["error"], "Скасовано");
}

TEST(ComplianceBrief, NamesTheModelAndTheCheckedKinds)
{
    // The warranty line is critical and still must not appear in the brief, so the kind decides
    // what is listed; being critical only adds the mark.
    const Json entry = {
        {"model_required", "Hikvision DS-2CD1043"},
        {"equivalent_allowed", false},
        {"requirements",
         {{{"param", "Роздільна здатність"},
           {"value", "не менше 4 Мп"},
           {"kind", "spec"},
           {"critical", true}},
          {{"param", "Гарантія"}, {"value", "24 міс"}, {"kind", "warranty"}, {"critical", true}},
          {{"param", "Сертифікат"}, {"value", "УкрСЕПРО"}, {"kind", "cert"}, {"critical", false}}}}};
    EXPECT_EQ(compliance::req_brief(entry),
              "model: Hikvision DS-2CD1043 (NO equivalent); Роздільна здатність: не "
              "менше 4 Мп [critical]; Сертифікат: УкрСЕПРО");
    // A model name alone gives no brief: without requirements the result is empty.
    EXPECT_EQ(compliance::req_brief({{"model_required", "X"}, {"requirements", Json::array()}}), "");
}

// The real streamed call against a fake AI service whose first answer stalls.
class ComplianceWire : public support::FakeServicesTest
{
protected:
    support::FakeServer ai;
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(ai, {"xai"});
        // With both limits at 0 the requests still go through, as the test below depends on two of
        // them.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }
};

TEST_F(ComplianceWire, AStalledChunkTimesOutOnceThenAnswers)
{
    std::atomic<int> n{0};
    ai.on("POST", "/v1/chat/completions", [&](const support::Recorded& rec) {
        const Json body = Json::parse(rec.body);
        EXPECT_EQ(body.value("stream", false), true);
        EXPECT_EQ(body.value("prompt_cache_key", ""), "req:tk");
        // The first request gets an opening brace and then silence; each later one gets a complete
        // answer. A single try therefore could not succeed.
        if (n++ == 0) {
            support::Reply stall = support::stream_reply({support::delta("{")});
            stall.stall_after_chunks = 1;
            return stall;
        }
        return support::stream_answer(ScriptedCall::found({0, 1}).dump());
    });
    compliance::ExtractOptions o;
    o.tender_key = "tk";
    o.model = "grok-4.20-0309-non-reasoning";
    // The silence limit shortened so the stall ends in a moment.
    o.call = [](const std::string& s, const std::string& u, const Json& schema, const ai::StreamOptions& so) {
        // The options arrive as const, so the shorter limit of half a second goes into a copy and
        // the rest, such as the model and the cache key, is passed on unchanged.
        ai::StreamOptions quick = so;
        quick.read_timeout = 0.5;
        return ai::grok_structured_stream(s, u, schema, quick);
    };
    // Two items fit in one chunk, so the two requests counted below are two tries of the same
    // chunk and not two chunks.
    const std::vector<Json> two = {{{"description", "Камера"}}, {{"description", "Реєстратор"}}};
    const Json r = compliance::extract_requirements(
        two,
        {text_doc("d", "ТЗ", "Вимоги: захист IP67 для всіх камер і реєстраторів. " + std::string(200, '.'))},
        o);
    EXPECT_EQ(n.load(), 2);
    EXPECT_EQ(r["chunks"][0]["tries"], 2);
    EXPECT_EQ(r["items"][1]["status"], "ok");
    EXPECT_EQ(r["items"][1]["requirements"][0]["quote_check"], "exact");
}

} // namespace
