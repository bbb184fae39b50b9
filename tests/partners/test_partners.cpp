// The partners database: the name's comparison key, finding and completing partners, editing,
// deleting, and the requests for offers and quotes kept beside them.
#include "partners/partners.h"

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/clock.h"
#include "support/data_dir.h"

namespace {

// The fixture adds nothing of its own. It groups the tests that touch the partners storage, while
// the comparison key is a pure function of the text and is tested below with a plain TEST.
class Partners : public support::DataDirTest
{
};

// Counts the rows by SQL and not through the module's own listing, so that an extra row left by an
// upsert shows up whatever the listing returns.
long long partner_count()
{
    return storage::query("SELECT COUNT(*) FROM partners")[0][0].get<long long>();
}

// The names keep the order of the list, so comparing the result checks the sorting as well as
// which partners were found.
std::vector<std::string> names(const std::vector<partners::Partner>& list)
{
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p.name);
    return out;
}

TEST(NormName, LegalFormsGoOnlyAsWholeWordsAndOnlyLettersAndDigitsStay)
{
    // The key is what is left once legal forms are dropped as whole words and the rest is joined
    // without blanks or signs. In «АТ-Буд 2» the hyphen ends the word, so АТ goes and БУД and 2
    // join into БУД2, while АТПП is one longer word and stays. A name made of nothing but legal
    // forms gives the empty key, the same as an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ТОВ «Альфа-Буд»", "АЛЬФАБУД"},
        {"Альфа Буд ТОВ", "АЛЬФАБУД"},
        {"альфа-буд", "АЛЬФАБУД"},
        {"Товариство з обмеженою відповідальністю «Лан»", "ЛАН"},
        {"Приватне підприємство «Їжак»", "ЇЖАК"},
        {"ПРАТ «Сигма»", "СИГМА"},
        {"ТДВ Мрія", "МРІЯ"},
        {"ФОП Іваненко Є.Ґ.", "ІВАНЕНКОЄҐ"},
        {"Alpha LLC", "ALPHA"},
        {"АТ-Буд 2", "БУД2"},
        // Cyrillic letters are word letters: a form inside a longer word stays.
        {"ТОВАРИСТВО Товар", "ТОВАРИСТВОТОВАР"},
        {"АТПП", "АТПП"},
        {"ППТОВ", "ППТОВ"},
        {"ТОВ", ""},
        {"ТОВ ПП «»", ""},
        {"", ""},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(partners::_norm_name(name), key) << name;
}

TEST_F(Partners, UpsertStoresTheCodeDigitsAndCompletesAFoundPartner)
{
    // The clock is fixed so that the created and updated times can be compared exactly, and moved
    // by hand between the calls to show which of them wrote.
    support::FixedClock clock(1765000000);
    // The name is trimmed but keeps its legal form and quotes, while the code is reduced to its
    // digits: "12 345 678" is stored as "12345678".
    const auto id = partners::upsert_partner({{"name", "  ТОВ «Альфа»  "},
                                              {"code", "12 345 678"},
                                              {"region", "Київ"},
                                              {"work_types", {"електрика"}}});
    auto p = partners::get_partner(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->code, "12345678");
    EXPECT_EQ(p->name, "ТОВ «Альфа»");
    EXPECT_EQ(p->created, 1765000000);
    // A list that was not given is stored as the text "[]", but a text field that was not given is
    // NULL. Both count as empty for a later upsert, which fills the email below.
    EXPECT_EQ(storage::query("SELECT sources, licenses, email FROM partners")[0]["sources"], "[]");
    EXPECT_TRUE(storage::query("SELECT email FROM partners")[0][0].is_null());

    clock.set(1765000100);
    // This record has no code, so the names decide: «Альфа» and «ТОВ «Альфа»» share the key АЛЬФА
    // and the same id comes back. A found partner is completed, not overwritten: Київ stays
    // although Львів is given, the missing email is filled, and the empty code and phone erase
    // nothing.
    EXPECT_EQ(partners::upsert_partner({{"name", "Альфа"},
                                        {"code", ""},
                                        {"region", "Львів"},
                                        {"email", "office@alfa.ua"},
                                        {"phone", ""},
                                        {"work_types", {"монтаж", "електрика", ""}}}),
              id);
    p = partners::get_partner(id);
    EXPECT_EQ(p->name, "ТОВ «Альфа»");
    EXPECT_EQ(p->code, "12345678");
    EXPECT_EQ(p->region, "Київ");
    EXPECT_EQ(p->email, "office@alfa.ua");
    // Lists are merged. The stored entries come first, new ones are added after them, and
    // duplicates and empty strings are dropped, so "електрика" plus "монтаж", "електрика", ""
    // gives two entries.
    EXPECT_EQ(p->work_types, (std::vector<std::string>{"електрика", "монтаж"}));
    EXPECT_EQ(p->updated, 1765000100);

    // A list that brings nothing new is still written and moves the time; filled fields and no
    // lists write nothing at all.
    clock.set(1765000200);
    partners::upsert_partner({{"name", "Альфа"}, {"work_types", {"монтаж"}}});
    EXPECT_EQ(partners::get_partner(id)->updated, 1765000200);
    clock.set(1765000300);
    // Region and email are already filled and an empty array does not count as a list, so there is
    // nothing to write: the time stays at 1765000200 although the clock now reads 1765000300.
    partners::upsert_partner(
        {{"name", "Альфа"}, {"region", "Одеса"}, {"email", "x@y.ua"}, {"work_types", Json::array()}});
    p = partners::get_partner(id);
    EXPECT_EQ(p->updated, 1765000200);
    EXPECT_EQ(p->email, "office@alfa.ua");
    EXPECT_EQ(partner_count(), 1);
}

TEST_F(Partners, UpsertRefusesAnEmptyNameAndRewritesABrokenList)
{
    // A blank name, a missing name and a record that is not an object at all end in the same
    // error. A code alone is not enough to create a partner.
    for (const Json& record : {Json{{"name", "   "}, {"code", "1"}}, Json{{"code", "1"}}, Json("Альфа")}) {
        try {
            partners::upsert_partner(record);
            // Reached only when no exception was thrown, so a record that is wrongly accepted
            // fails the test and is printed.
            ADD_FAILURE() << record.dump();
        } catch (const util::ValueError& e) {
            EXPECT_STREQ(e.what(), "Потрібна назва партнера");
        }
    }
    // The refusal comes before anything is written, so no half-filled row stays behind.
    EXPECT_EQ(partner_count(), 0);

    const auto id = partners::upsert_partner({{"name", "Бета"}, {"licenses", {"ліцензія 1"}}});
    // The broken text is put in by SQL, past the module. Reading it gives an empty list and no
    // exception, and the next upsert starts from that empty list, so "ліцензія 1" is gone and only
    // the new entry is stored.
    storage::execute("UPDATE partners SET licenses='[не json' WHERE id=?", {id});
    EXPECT_TRUE(partners::get_partner(id)->licenses.empty());
    partners::upsert_partner({{"name", "Бета"}, {"licenses", {"ліцензія 2"}}});
    EXPECT_EQ(partners::get_partner(id)->licenses, std::vector<std::string>{"ліцензія 2"});
}

// A partner with a code is matched only by its code; the name decides where one side has none,
// so two firms of one name and different codes stay apart.
TEST_F(Partners, CodeDecidesWhereBothSidesHaveOne)
{
    struct Case
    {
        const char* what;
        std::vector<Json> stored;
        Json incoming;
        int match; // index into stored, or -1 for a new partner
        // The code of the partner whose id the upsert returned, be it a found one or a new one;
        // the other stored rows are not looked at.
        const char* code_after;
    };
    // In "code over name" the digits of "1-1-1" equal 111, so the partner is found although the
    // names differ. In "the one without code" both stored names match, but the first holds another
    // code and is passed over; the second has none, is taken and receives 222.
    const std::vector<Case> cases = {
        {"same name, other code",
         {{{"name", "Альфа"}, {"code", "111"}}},
         {{"name", "ТОВ Альфа"}, {"code", "222"}},
         -1,
         "222"},
        {"stored without code", {{{"name", "Альфа"}}}, {{"name", "ТОВ Альфа"}, {"code", "222"}}, 0, "222"},
        {"incoming without code", {{{"name", "Альфа"}, {"code", "111"}}}, {{"name", "альфа"}}, 0, "111"},
        {"code over name",
         {{{"name", "Альфа"}, {"code", "111"}}},
         {{"name", "Бета"}, {"code", "1-1-1"}},
         0,
         "111"},
        {"the one without code",
         {{{"name", "Альфа"}, {"code", "111"}}, {{"name", "Альфа"}}},
         {{"name", "Альфа"}, {"code", "222"}},
         1,
         "222"},
        {"nothing alike", {{{"name", "Альфа"}}}, {{"name", "Гамма"}}, -1, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty table, since the counts below are compared with the
        // number of rows stored for that case alone.
        storage::execute("DELETE FROM partners");
        std::vector<std::int64_t> ids;
        // The rows go in by SQL because an upsert would already apply the rule under test: in the
        // case with two partners named «Альфа», the second has no code and would be merged into
        // the first. The ids keep the order of the stored records, so that match can index them.
        for (const Json& s : c.stored)
            ids.push_back(storage::execute("INSERT INTO partners(name, code) VALUES(?, ?)",
                                           {s["name"], util::text_field(s, "code")})
                              .last_id);
        // The lookup has to run before the upsert. Afterwards the incoming partner exists in any
        // case, and the lookup would find it even where no match is expected.
        const auto found = partners::find_partner(util::text_field(c.incoming, "code"),
                                                  util::text_field(c.incoming, "name"));
        const auto id = partners::upsert_partner(c.incoming);
        // Without a match the lookup is empty, the returned id is none of the stored ones, and the
        // table has grown by exactly one row.
        if (c.match < 0) {
            EXPECT_FALSE(found) << c.what;
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << c.what;
            EXPECT_EQ(partner_count(), static_cast<long long>(c.stored.size()) + 1) << c.what;
        } else {
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(found->id, ids[c.match]) << c.what;
            EXPECT_EQ(id, ids[c.match]) << c.what;
            EXPECT_EQ(partner_count(), static_cast<long long>(c.stored.size())) << c.what;
        }
        EXPECT_EQ(partners::get_partner(id)->code, c.code_after) << c.what;
    }
}

TEST_F(Partners, UpdateReplacesExactlyTheFieldsGiven)
{
    support::FixedClock clock(1765000000);
    const auto id = partners::upsert_partner({{"name", "Альфа"},
                                              {"code", "111"},
                                              {"email", "a@alfa.ua"},
                                              {"rating", 4},
                                              {"work_types", {"монтаж"}}});
    clock.set(1765000050);
    // Unlike an upsert, an update overwrites: an empty string, an empty list and a null clear what
    // was stored. The code is kept as typed, "11 1", without the reduction to digits, and the id
    // and the creation time in the record are ignored.
    partners::update_partner(id, {{"email", ""},
                                  {"code", "11 1"},
                                  {"work_types", Json::array()},
                                  {"rating", nullptr},
                                  {"created", 1},
                                  {"id", 99}});
    auto p = partners::get_partner(id);
    EXPECT_EQ(p->email, "");
    EXPECT_EQ(p->code, "11 1");
    EXPECT_TRUE(p->work_types.empty());
    EXPECT_EQ(storage::query("SELECT work_types FROM partners")[0][0], "[]");
    EXPECT_FALSE(p->rating);
    EXPECT_EQ(p->created, 1765000000);
    EXPECT_EQ(p->updated, 1765000050);

    clock.set(1765000090);
    // Neither field can be edited, so nothing is written and the updated time stays at 1765000050
    // instead of moving to 1765000090.
    partners::update_partner(id, {{"created", 1}, {"unknown", "x"}});
    EXPECT_EQ(partners::get_partner(id)->updated, 1765000050);
}

TEST_F(Partners, ListOrdersByNocaseNameAndFiltersOverEveryField)
{
    partners::upsert_partner({{"name", "beta"}, {"region", "Київ"}});
    partners::upsert_partner({{"name", "Alpha"}, {"rating", 4.5}});
    partners::upsert_partner({{"name", "арка"}, {"licenses", {"Будівельна ліцензія"}}});
    partners::upsert_partner({{"name", "Ящик"}, {"code", "3344"}});
    partners::upsert_partner({{"name", "Арка Плюс"}});
    // NOCASE folds Latin letters only: lower-case Cyrillic sorts after the capitals.
    EXPECT_EQ(names(partners::list_partners()),
              (std::vector<std::string>{"Alpha", "beta", "Арка Плюс", "Ящик", "арка"}));

    // The filter ignores case for Cyrillic too, unlike the sorting: «київ» and «КИЇВ» find the
    // same partner. It also looks into numbers written as text (4.5) and into list entries
    // («будівельна»), and the hits keep the order of the full list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> filters = {
        {"київ", {"beta"}},
        {"КИЇВ", {"beta"}},
        {"4.5", {"Alpha"}},
        {"будівельна", {"арка"}},
        {"арка", {"Арка Плюс", "арка"}},
        {"3344", {"Ящик"}},
        {"нікого", {}}};
    for (const auto& [text, expected] : filters)
        EXPECT_EQ(names(partners::list_partners(text)), expected) << text;
}

TEST_F(Partners, CandidateBecomesAPartnerFromItsContacts)
{
    // Where the contact has both a telephone and a phone, the telephone wins, so the "0" is not
    // used. The single source becomes a list of one, the "what" text goes to the notes, and the
    // work type comes from the second argument.
    const Json candidate{{"name", "ФОП Петренко"},
                         {"code", "1234567890"},
                         {"region", "Дніпро"},
                         {"website", "https://site.ua"},
                         {"source", "Браузер: olx.ua"},
                         {"what", "монтаж вікон"},
                         {"contact", {{"telephone", "+380501112233"}, {"phone", "0"}, {"name", "Петро"}}}};
    const auto p = partners::get_partner(partners::candidate_to_partner(candidate, "вікна"));
    EXPECT_EQ(p->phone, "+380501112233");
    EXPECT_EQ(p->website, "https://site.ua");
    EXPECT_EQ(p->contact_name, "Петро");
    EXPECT_EQ(p->sources, std::vector<std::string>{"Браузер: olx.ua"});
    EXPECT_EQ(p->work_types, std::vector<std::string>{"вікна"});
    EXPECT_EQ(p->notes, "монтаж вікон");

    // With no second argument no work type is made up, and a candidate that already brings a list
    // of sources has it taken as it is.
    const auto q =
        partners::get_partner(partners::candidate_to_partner({{"name", "Бета"}, {"sources", {"Партнер"}}}));
    EXPECT_TRUE(q->work_types.empty());
    EXPECT_EQ(q->sources, std::vector<std::string>{"Партнер"});
}

TEST_F(Partners, DeletingAPartnerKeepsItsRequestsAndQuotes)
{
    const auto id = partners::upsert_partner({{"name", "Альфа"}});
    const auto other = partners::upsert_partner({{"name", "Бета"}});
    // The staffing row is the one record here that goes away with its partner; the quote and the
    // request added next must outlive it.
    storage::execute("INSERT INTO partner_staffing(partner_id, data, ts) VALUES(?, '{}', 0)", {id});
    partners::add_quote("t1", "UA-1", "w1", id, 1000.0, true, 10);
    partners::add_quote("t1", "UA-1", "w2", other, 500.0, false, std::nullopt);
    partners::add_rfq("t1", "UA-1", "w1", id, "Запит", "Текст", "2026-12-20");

    partners::delete_partner(id);
    EXPECT_FALSE(partners::get_partner(id));
    EXPECT_TRUE(storage::query("SELECT 1 FROM partner_staffing").empty());
    const auto quotes = partners::list_quotes("t1");
    // A fatal check, because the entries are read by index below. The quote of «Бета», added later
    // and cheaper, comes first, so index 1 is the quote of the deleted partner.
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].partner_name, "Бета");
    // The quote keeps its partner's id, but the name is empty once the partner's row is gone. Code
    // that shows quotes has to cope with an id that has no name.
    EXPECT_FALSE(quotes[1].partner_name);
    EXPECT_EQ(quotes[1].partner_id, id);
    // The empty tender id means no filter by tender, so the request is found by its partner alone.
    EXPECT_EQ(partners::list_rfqs("", id).size(), 1u);
}

TEST_F(Partners, RequestsAndQuotesKeepTheirTimesAndChecks)
{
    support::FixedClock clock(support::FixedClock::local_ts(QDate(2026, 12, 16), QTime(10, 0)));
    const double now = util::now_ts();
    // Creating the request with the status "sent" also records the time of sending. The next one
    // takes the default, a draft, and has no such time.
    const auto sent =
        partners::add_rfq("t1", "UA-1", "w1", std::nullopt, "Запит", "Текст", "2026-12-20", "email", "sent");
    // No partner 7 was ever created here, yet the request is stored: it does not need an existing
    // partner's row.
    partners::add_rfq("t2", "UA-2", "w1", 7, "Запит", "Текст", "2026-12-21");
    const auto rfqs = partners::list_rfqs();
    ASSERT_EQ(rfqs.size(), 2u);
    // Both requests were made at the same clock time, and still the one added later comes first.
    EXPECT_EQ(rfqs[0].status, "draft");
    EXPECT_FALSE(rfqs[0].sent);
    EXPECT_EQ(rfqs[1].id, sent);
    EXPECT_EQ(rfqs[1].sent, now);
    EXPECT_FALSE(rfqs[1].partner_id);
    // The two filters apply together: the right tender with the wrong partner, 8 instead of 7,
    // finds nothing.
    EXPECT_EQ(partners::list_rfqs("t2", 7).size(), 1u);
    EXPECT_TRUE(partners::list_rfqs("t2", 8).empty());

    // A zero, a negative and a missing price are refused with one message; the missing one is not
    // treated as a quote still to be priced.
    for (const std::optional<double>& price :
         {std::optional<double>(0.0), std::optional<double>(-5.0), std::optional<double>()}) {
        try {
            partners::add_quote("t1", "UA-1", "w1", 1, price, false, 5);
            ADD_FAILURE();
        } catch (const util::ValueError& e) {
            EXPECT_STREQ(e.what(), "Ціна має бути > 0");
        }
    }
    // A term of 0 days is stored as no term at all, while the 14 days of the next quote are kept.
    // The day of receipt is not passed in and comes from the clock as 2026-12-16.
    const auto first = partners::add_quote("t1", "UA-1", "w1", 1, 1200.5, true, 0, "до 31.12");
    const auto second = partners::add_quote("t1", "UA-1", "w2", 1, 800.0, false, 14);
    auto quotes = partners::list_quotes("t1");
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].id, second);
    EXPECT_EQ(quotes[0].term_days, 14);
    EXPECT_FALSE(quotes[1].term_days);
    EXPECT_TRUE(quotes[1].vat);
    EXPECT_EQ(quotes[1].received, "2026-12-16");
    EXPECT_EQ(quotes[1].status, "received");

    clock.set(now + 60);
    partners::set_quote_status(first, "done");
    try {
        // The status is the fixed word "done" and not its translation. The error text is just the
        // refused value, and the refused call leaves the stored status as it was.
        partners::set_quote_status(first, "виконано");
        ADD_FAILURE();
    } catch (const util::ValueError& e) {
        EXPECT_STREQ(e.what(), "виконано");
    }
    quotes = partners::list_quotes("t1");
    EXPECT_EQ(quotes[1].status, "done");
    // The change of status moves the quote's updated time, here by the 60 seconds the clock was
    // set forward.
    EXPECT_EQ(quotes[1].updated, now + 60);
    partners::delete_quote(first);
    // Called without a tender, the list covers all quotes, and the second one is still there after
    // the first is deleted.
    EXPECT_EQ(partners::list_quotes().size(), 1u);
}

} // namespace
