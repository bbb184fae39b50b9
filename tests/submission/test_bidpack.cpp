/*
 * Checks how a submission pack is built, kept and exported, from the checklist lines to the files
 * on disk. An analysis, tender documents and an estimate go through build_checklist; the lines it
 * returns are put in a pack, which add_manual, save_pack and export_pack then work on. The tests
 * in the BidPack fixture touch the store or the disk, while those in the BidPackChecklist suite
 * stay in memory. One of the exports is read back with Python, so the real contents of the letter
 * and the workbook are compared, not just their names. The small builders in the unnamed namespace
 * give the tests their lines, documents and company.
 */
#include "submission/bidpack.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/data_dir.h"
#include "support/python.h"

namespace fs = std::filesystem;

namespace {

docs::DocumentRecord pack_doc(const std::string& title, const std::string& text)
{
    docs::DocumentRecord d;
    d.title = title;
    d.text = text;
    return d;
}

// The sentence about experience stands between a heading and a sentence about equipment. A quote
// that ran over either border would fail the exact comparison in the first test.
const std::vector<docs::DocumentRecord> DOCS = {
    pack_doc(
        "Тендерна документація.pdf",
        "Розділ 3.\nУчасник подає довідку про досвід виконання аналогічного договору за формою додатка 2. "
        "Довідка про наявність обладнання та техніки подається у довільній формі.\nІнше речення без змісту."),
};

// An analysis with a duplicate across groups (case and punctuation only), an entry of 3 characters
// and entries for several templates.
const Json ANALYSIS = {
    {"required_documents", {"  Довідка про досвід виконання ", "abc", "Статут підприємства"}},
    {"qualification_criteria", {"довідка про «досвід» виконання!", "Наявність обладнання та техніки"}},
    {"participant_requirements", {"Відсутність підстав для відмови (ст. 17 Закону)"}},
};

// Items with empty, absent and full requirement records; one requirement repeated over two items.
const Json ESTIMATE = {
    {"rows",
     {{{"item", {{"description", "Світильник"}, {"requirements", Json::object()}}}},
      {{"item", {{"description", "Кабель"}}}},
      {{"note", "рядок без позиції"}},
      {{"item",
        {{"requirements",
          {{"requirements",
            {{{"param", ""},
              {"value", "IP67"},
              {"kind", "cert"},
              {"quote", "ступінь захисту IP67"},
              {"doc", "ТЗ.docx"}},
             {{"param", "Гарантійний строк"}, {"value", "24 міс"}, {"kind", "warranty"}},
             {{"param", "Потужність"}, {"value", "40 Вт"}, {"kind", "spec"}}}}}}}}},
      {{"item",
        {{"requirements",
          {{"requirements",
            {{{"param", "Гарантійний строк"}, {"value", "24 міс"}, {"kind", "warranty"}}}}}}}}}}},
};

std::vector<std::string> titles(const std::vector<bidpack::BidPackItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.title);
    return out;
}

// The reference points into the given vector, so the vector must outlive it and must not grow
// meanwhile. A missing title throws, which fails the calling test at once instead of letting it
// read a wrong line.
const bidpack::BidPackItem& by_title(const std::vector<bidpack::BidPackItem>& items, const std::string& title)
{
    for (const auto& i : items)
        if (i.title == title)
            return i;
    throw std::runtime_error("no line " + title);
}

// Builds a line as the checklist would identify it, with the id and the template both taken from
// the title. There is no quote, so the template can't come from one here.
bidpack::BidPackItem line(const std::string& title, const std::string& status = "todo")
{
    bidpack::BidPackItem i;
    i.id = bidpack::item_id(title);
    i.group = bidpack::DEFAULT_GROUP;
    i.title = title;
    i.template_key = bidpack::detect_template(title);
    i.status = status;
    return i;
}

// All fields that missing_company_fields reports are filled. The VAT flag is set to false because
// an empty profile counts as a payer, so a "ні" in a letter proves the flag was read.
profiles::CompanyProfile full_company()
{
    profiles::CompanyProfile p;
    p.name = "ТОВ «Світло Плюс»";
    p.edrpou = "12345678";
    p.legal_address = "м. Київ, вул. Лісова, 1";
    p.iban = "UA213223130000026007233566001";
    p.bank = "АТ «Банк»";
    p.director = "Іваненко І. І.";
    p.director_position = "Директор";
    p.contact_person = "Петренко П.";
    p.phone = "+380441234567";
    p.email = "office@example.com";
    p.vat_payer = false;
    p.equipment = {"Автовишка", "Зварювальний апарат"};
    return p;
}

// Inside its tests the plain name BidPack means this fixture, which is why the pack type is
// written there as bidpack::BidPack.
class BidPack : public support::DataDirTest
{
};

} // namespace

TEST(BidPackChecklist, LinesFromTheAnalysisAndTheEstimate)
{
    const auto items = bidpack::build_checklist(ANALYSIS, DOCS, ESTIMATE);
    // The order is part of the contract: the three analysis groups first, then the estimate's
    // rows. "abc" is dropped as too short while "IP67" with its four characters stays, and the
    // power requirement is missing because its kind is "spec".
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Довідка про досвід виконання", "Статут підприємства",
                                                       "Наявність обладнання та техніки",
                                                       "Відсутність підстав для відмови (ст. 17 Закону)",
                                                       "IP67", "Гарантійний строк: 24 міс"}));
    const auto& experience = items[0];
    EXPECT_EQ(experience.group, "Документи"); // the first group wins the duplicate
    EXPECT_EQ(experience.id, "85c66077af1c"); // MD5 of "довідка про досвід виконання"
    // The title says "Довідка" and the sentence "довідку", so the search has to bear inflected
    // words. The quote is the whole sentence with its full stop, without the heading before it or
    // the sentence after it.
    EXPECT_EQ(experience.quote, "Учасник подає довідку про досвід виконання аналогічного договору за формою "
                                "додатка 2.");
    EXPECT_EQ(experience.doc, "Тендерна документація.pdf");
    EXPECT_EQ(experience.template_key, "experience");
    EXPECT_EQ(experience.status, "todo");
    EXPECT_FALSE(experience.manual);

    // A title that no sentence matches still gives a line, with an empty quote and no template.
    EXPECT_EQ(by_title(items, "Статут підприємства").quote, "");
    EXPECT_EQ(by_title(items, "Статут підприємства").template_key, "");
    EXPECT_EQ(by_title(items, "Наявність обладнання та техніки").group, "Кваліфікація");
    EXPECT_EQ(by_title(items, "Наявність обладнання та техніки").template_key, "equipment");
    EXPECT_EQ(by_title(items, "Відсутність підстав для відмови (ст. 17 Закону)").group, "Вимоги до учасника");
    EXPECT_EQ(by_title(items, "Відсутність підстав для відмови (ст. 17 Закону)").template_key, "no_grounds");

    // A certificate line keeps its own quote and document; the repeated warranty stands once.
    const auto& ip = by_title(items, "IP67");
    // This requirement has an empty "param", so its title is the value alone. The warranty has
    // both parts and becomes "param: value".
    EXPECT_EQ(ip.group, "Сертифікати / технічні");
    EXPECT_EQ(ip.id, "698187168c13");
    EXPECT_EQ(ip.quote, "ступінь захисту IP67");
    EXPECT_EQ(ip.doc, "ТЗ.docx");
    EXPECT_EQ(by_title(items, "Гарантійний строк: 24 міс").template_key, "guarantee");

    // Without documents no quotes are looked for; without sources nothing is an error.
    EXPECT_EQ(bidpack::build_checklist(ANALYSIS, {}, nullptr)[0].quote, "");
    // A null analysis adds no lines, and documents alone add none either: they only supply quotes
    // for lines that come from elsewhere.
    EXPECT_TRUE(bidpack::build_checklist(nullptr).empty());
    EXPECT_TRUE(bidpack::build_checklist(nullptr, DOCS, Json{{"rows", {{{"item", {{"requirements", {}}}}}}}})
                    .empty());
}

TEST(BidPackChecklist, TemplateDetectionTakesTheFirstTemplateInTableOrder)
{
    // Each pair is a title and the key expected for it. Neither letter case nor word order may
    // matter: "Копія ДОГОВОРУ аналогічного" is still met as experience. Where two templates match,
    // the earlier one in the table wins, so moving a template there can change these results.
    const std::pair<const char*, const char*> cases[] = {
        {"Довідка про досвід виконання аналогічного договору", "experience"},
        {"Копія ДОГОВОРУ аналогічного", "experience"},
        {"Наявність працівників відповідної кваліфікації", "staff"},
        {"Гарантійний лист виробника", "guarantee"},
        {"Проект договору (підписаний)", "contract_terms"},
        {"Відомості про учасника", "info"},
        {"Лист про залучення субпідрядника", "subcontract"},
        {"Заходи захисту довкілля", "environment"},
        {"Згода на обробку персональних даних працівника", "staff"}, // staff comes before consent
        // The staff's "персонал" is no part of "персональних".
        {"Згода на обробку персональних даних", "consent"},
        {"Персонал і персональні дані", "staff"},
        {"Документи згідно п. 47 Особливостей", "no_grounds"},
        {"Статут", ""},
        // A fragment of several words is met in the forms users write its words in.
        {"Лист-згода з умовами проєкту договору", "contract_terms"},
        {"Згода з умовами проекту договору", "contract_terms"},
        {"Довідка про відсутність підстав для відмови", "no_grounds"},
        {"Декларація щодо статті 17 Закону", "no_grounds"},
        {"Інформація про учасника торгів", "info"},
        {"Довідка щодо застосування заходів захисту навколишнього природного середовища", "environment"},
    };
    for (const auto& [text, key] : cases)
        EXPECT_EQ(bidpack::detect_template(text), key) << text;
}

// The title names the document a line asks for; its quote picks the template only for a title that
// names none. A consent whose quote speaks of the staff's data stays a consent.
TEST_F(BidPack, TheTitleDecidesTheTemplateBeforeTheQuote)
{
    // Each of the three sentences is the quote meant for one title. The first and the third
    // mention the staff on purpose: if title and quote were searched together, the staff template
    // would win over consent, as it does in the detection cases above.
    const std::vector<docs::DocumentRecord> documents = {
        pack_doc("ТД.pdf", "Учасник надає згоду на обробку персональних даних працівників учасника.\n"
                           "Довідка за формою додатка 2 про досвід виконання аналогічного договору.\n"
                           "Лист-згода з умовами договору щодо працівників учасника.")};
    const Json analysis = {{"required_documents",
                            {"Згода на обробку персональних даних (Додаток 3)", "Довідка за формою додатка 2",
                             "Лист-згода з умовами проєкту договору"}}};
    const auto items = bidpack::build_checklist(analysis, documents);
    ASSERT_EQ(items.size(), 3u);
    // Its quote may speak of the staff; the title names the letter of consent to the contract.
    EXPECT_EQ(items[2].quote, "Лист-згода з умовами договору щодо працівників учасника.");
    EXPECT_EQ(items[2].template_key, "contract_terms");
    EXPECT_EQ(items[0].quote, "Учасник надає згоду на обробку персональних даних працівників учасника.");
    EXPECT_EQ(items[0].template_key, "consent");
    EXPECT_EQ(items[1].quote, "Довідка за формою додатка 2 про досвід виконання аналогічного договору.");
    EXPECT_EQ(items[1].template_key, "experience"); // the title names none: the quote's

    // Filling the certificates writes the consent for it, not the staff list.
    bidpack::BidPack pack;
    pack.items = items;
    const std::string folder = path("docs/t/Пакет подання");
    // The tender is an empty object and no company was saved in this test, yet the letters are
    // still written. The pack is passed by reference and is changed by the export.
    const auto r = bidpack::export_pack(Json::object(), pack, folder);
    // The names come from the template's title and not from the line's: "Довідка за формою додатка
    // 2" is written under the full name of the experience certificate. The workbook has no number
    // and stands last in the list.
    EXPECT_EQ(
        r.files,
        (std::vector<std::string>{
            folder + "/01 Згода на обробку персональних даних.docx",
            folder + "/02 Довідка про досвід виконання аналогічного (аналогічних) договору (договорів).docx",
            folder + "/03 Лист-згода з умовами проєкту договору.docx",
            folder + "/" + bidpack::CHECKLIST_FILE}));
    EXPECT_EQ(pack.items[0].file, r.files[0]);
    EXPECT_EQ(pack.items[0].status, "draft");
}

TEST(BidPackChecklist, RebuildKeepsStateByIdAndTheLinesAddedByHand)
{
    bidpack::BidPack pack;
    pack.items = bidpack::build_checklist(ANALYSIS, DOCS, ESTIMATE);
    // Status, note and file are what a user's work leaves on a line. They must survive a rebuild,
    // and the id derived from the title is what finds them again.
    pack.items[0].status = "ready";
    pack.items[0].note = "оригінал у сейфі";
    pack.items[0].file = "/tmp/01.docx";
    bidpack::add_manual(pack, "Витяг з ЄДР");
    bidpack::add_manual(pack, "Наявність обладнання та техніки!!");   // the same key: nothing added
    bidpack::add_manual(pack, "Статут підприємства", "Кваліфікація"); // named by the analysis too
    // Six lines come from the sources and only one of the three additions is new. The comparison
    // ignores the group: the charter is refused even though another group is asked for.
    ASSERT_EQ(pack.items.size(), 7u);
    EXPECT_EQ(pack.items.back().title, "Витяг з ЄДР");
    EXPECT_EQ(pack.items.back().group, "Документи");
    EXPECT_TRUE(pack.items.back().manual);
    // Called only for its throw, which would show that the refused addition had cost the existing
    // line.
    by_title(pack.items, "Статут підприємства");
    pack.items[1].manual = true; // as the user's own line that the analysis also lists

    // A line that is both manual and listed by the analysis must come out once, so the count stays
    // at seven. The purely manual one goes to the end, after the lines from the sources.
    const auto rebuilt = bidpack::build_checklist(ANALYSIS, DOCS, ESTIMATE, pack);
    ASSERT_EQ(rebuilt.size(), 7u);
    EXPECT_EQ(rebuilt[0].status, "ready");
    EXPECT_EQ(rebuilt[0].note, "оригінал у сейфі");
    EXPECT_EQ(rebuilt[0].file, "/tmp/01.docx");
    EXPECT_EQ(rebuilt.back().title, "Витяг з ЄДР");

    // The analysis is gone: only the lines added by hand stay, in the saved order.
    bidpack::BidPack saved;
    // The rebuilt lines are the saved state here, so this also shows that the manual mark passed
    // through the previous rebuild. Without it the charter would vanish together with the
    // analysis.
    saved.items = rebuilt;
    const auto bare = bidpack::build_checklist(nullptr, DOCS, nullptr, saved);
    EXPECT_EQ(titles(bare), (std::vector<std::string>{"Статут підприємства", "Витяг з ЄДР"}));
    EXPECT_TRUE(bare[0].manual);
}

TEST(BidPackChecklist, ProgressLeavesOutTheLinesNotNeeded)
{
    struct Case
    {
        std::vector<std::string> statuses;
        int total, ready, draft, todo, pct;
    };
    // Lines marked "na" leave the total: in the first case 2 ready of 3 needed is 66.7, shown as
    // 67. When nothing is needed the share is 0, with no division by zero. An exact half goes to
    // the even number, and a status that isn't known, as "odd" in the last case, counts in the
    // total but in none of the three counters.
    const Case cases[] = {
        {{"ready", "ready", "todo", "na"}, 3, 2, 0, 1, 67},
        {{"na", "na"}, 0, 0, 0, 0, 0},
        {{}, 0, 0, 0, 0, 0},
        {{"ready", "draft", "todo", "draft", "ready", "todo", "todo", "todo"}, 8, 2, 2, 4, 25},
        {{"ready", "todo", "todo", "todo", "todo", "todo", "todo", "todo"}, 8, 1, 0, 7, 12},   // 12.5 to even
        {{"ready", "ready", "ready", "todo", "todo", "todo", "todo", "todo"}, 8, 3, 0, 5, 38}, // 37.5 to even
        {{"ready", "odd"}, 2, 1, 0, 0, 50},
    };
    for (const Case& c : cases) {
        std::vector<bidpack::BidPackItem> items;
        // The running number makes the titles differ, so the lines get different ids.
        for (const auto& s : c.statuses)
            items.push_back(line("Рядок " + std::to_string(items.size()), s));
        const auto p = bidpack::progress(items);
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.ready, c.ready);
        EXPECT_EQ(p.draft, c.draft);
        EXPECT_EQ(p.todo, c.todo);
        EXPECT_EQ(p.pct, c.pct) << c.ready << "/" << c.total;
    }
}

TEST(BidPackChecklist, CompanyFieldsFillTheTemplates)
{
    const profiles::CompanyProfile empty{};
    // The names are listed in a fixed order and in the user's language, so the result can be shown
    // as it is.
    EXPECT_EQ(bidpack::missing_company_fields(empty),
              (std::vector<std::string>{"назва", "ЄДРПОУ", "адреса", "підписант", "IBAN"}));
    EXPECT_TRUE(bidpack::missing_company_fields(full_company()).empty());

    const auto blank = bidpack::company_fields(empty);
    // Adding a placeholder for the templates changes this count, so it has to be raised together
    // with the new field.
    EXPECT_EQ(blank.size(), 13u);
    // Blanks to be filled in by hand stand in for absent data. An empty equipment list still gives
    // one dashed line, so the letter keeps a place to write.
    EXPECT_EQ(blank.at("equipment_list"), "– ____________");
    EXPECT_EQ(blank.at("name"), "____________");
    EXPECT_EQ(blank.at("vat"), "так");
    EXPECT_EQ(bidpack::company_fields(full_company()).at("equipment_list"),
              "– Автовишка\n– Зварювальний апарат");

    const Json tender = {{"tenderID", "UA-2026-01-15-000123-a"},
                         {"title", "  Поставка світильників  "},
                         {"procuringEntity", {{"name", "КП «Київсвітло»"}}}};
    const auto info = bidpack::fill_template("info", tender, full_company());
    EXPECT_EQ(info.title, "Інформація про учасника (реквізити)");
    // The blanks around the tender's title are trimmed before it is joined to the number.
    EXPECT_EQ(info.head,
              "Замовнику: КП «Київсвітло»\nЗакупівля: UA-2026-01-15-000123-a — Поставка світильників");
    // The body is plain text with one paragraph per line, so the tests pick paragraphs by index; a
    // line inserted above these shifts the indexes.
    EXPECT_EQ(util::split(info.body, '\n')[3],
              "Банківські реквізити: IBAN UA213223130000026007233566001, АТ «Банк»");
    EXPECT_EQ(util::split(info.body, '\n')[4], "Платник ПДВ: ні");
    const auto sign = util::split(info.sign, '\n');
    ASSERT_EQ(sign.size(), 2u);
    EXPECT_EQ(sign[0], "Директор ТОВ «Світло Плюс»  ____________ /Іваненко І. І./");
    // The year is taken from the clock during the run, so the expected text doesn't age.
    EXPECT_EQ(sign[1], "«___» __________ " + util::local_time_text("yyyy") + " р.");

    const auto equipment = bidpack::fill_template("equipment", nullptr, empty);
    // With no tender the buyer and the number become blanks to fill in, but the title is simply
    // empty, which leaves the dash and a blank at the end of the line.
    EXPECT_EQ(equipment.head, "Замовнику: ____________\nЗакупівля: ____________ — ");
    EXPECT_EQ(util::split(equipment.body, '\n'),
              (std::vector<std::string>{
                  "____________ (код ЄДРПОУ ____________) має в наявності обладнання, "
                  "матеріально-технічну базу та технології, необхідні для виконання договору:",
                  "– ____________", "Підстава користування (власність / оренда / інше): ______"}));
    EXPECT_THROW(bidpack::fill_template("no_such", nullptr, empty), util::ValueError);
}

TEST(BidPackChecklist, FileNamesLoseTheCharactersNoFileSystemTakes)
{
    // The slash becomes one blank and the blanks on both sides of it stay, which makes three in a
    // row.
    EXPECT_EQ(bidpack::safe("08 Інформація про субпідрядника / співвиконавця"),
              "08 Інформація про субпідрядника   співвиконавця");
    // A run of forbidden characters gives one blank, not one for each: the seven between "b" and
    // "c" shrink to a single blank. The blanks at both ends are then trimmed.
    EXPECT_EQ(bidpack::safe(" a\\b:*?\"<>|c/ "), "a b c");
    // The limit is counted in characters, not bytes. A hundred of these letters take 200 bytes in
    // UTF-8, and a cut by bytes could split a letter.
    EXPECT_EQ(util::char_len(bidpack::safe(util::replace_all(std::string(100, 'x'), "x", "ж"))), 80u);
}

TEST_F(BidPack, StoredPackKeepsItsLinesAndUnknownKeys)
{
    // An empty key and a key never saved both give an empty pack instead of an error.
    EXPECT_TRUE(bidpack::load_pack("").items.empty());
    EXPECT_TRUE(bidpack::load_pack("t1").items.empty());
    bidpack::BidPack pack;
    pack.items = {line("Довідка про досвід виконання", "ready")};
    bidpack::add_manual(pack, "Витяг з ЄДР");
    // Stands for a key written by some other version of the program: it must be carried through
    // saving and loading, not dropped.
    pack.items[0].extra["later_field"] = 5;
    // Saving stamps the pack with the current time, so the clock is fixed around it and released
    // at once to leave later tests alone.
    util::set_fixed_time(1767225600); // 2026-01-01 00:00 UTC
    bidpack::save_pack("t1", pack);
    util::set_fixed_time(std::nullopt);
    // The stamp is in local time, so midnight UTC falls on the previous day in zones west of
    // Greenwich. Both dates are accepted.
    EXPECT_TRUE(util::re_search(pack.updated, R"(^2026-01-01 \d\d:\d\d$|^2025-12-31 \d\d:\d\d$)"))
        << pack.updated;

    const Json stored = *storage::cache_get("bidpack", "tender_key", "t1");
    // The stored key is "template" while the field is template_key. Packs already saved depend on
    // the stored spelling.
    EXPECT_EQ(stored["items"][0]["template"], "experience");
    EXPECT_FALSE(stored["items"][0].contains("manual")); // stored only on lines added by hand
    EXPECT_EQ(stored["items"][1]["manual"], true);
    const auto back = bidpack::load_pack("t1");
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0].status, "ready");
    EXPECT_EQ(back.items[0].extra["later_field"], 5);
    EXPECT_EQ(back.updated, pack.updated);
    bidpack::save_pack("", pack); // nothing for an empty key
    EXPECT_TRUE(storage::query("SELECT 1 FROM bidpack WHERE tender_key=''").empty());
}

TEST_F(BidPack, ExportWritesEachTemplateOnceAndTheWholeChecklist)
{
    // Python only reads the results back here. The skip comes before anything is written.
    if (!support::run_python("import docx, openpyxl"))
        GTEST_SKIP() << "python3 with python-docx and openpyxl is not available";
    // The export isn't handed a profile; it finds the saved company itself, so this must come
    // before it.
    profiles::save_company(Json(full_company()));

    bidpack::BidPack pack;
    // The mix covers the cases that matter: a line without a template, one already "ready", three
    // that share the experience template with the last of them "draft", and one that isn't needed.
    pack.items = {line("Статут підприємства"),
                  line("Гарантійний лист виробника", "ready"),
                  line("Довідка про досвід виконання аналогічного договору"),
                  line("Копії аналогічних договорів"),
                  line("Відгук за аналогічним договором", "draft"),
                  line("Інформація про субпідрядника / співвиконавця", "na")};
    pack.items[0].quote = "Учасник подає статут.";
    pack.items[0].doc = "ТД.pdf";
    const Json tender = {{"tenderID", "UA-2026-01-15-000123-a"},
                         {"title", "Поставка світильників"},
                         {"procuringEntity", {{"name", "КП «Київсвітло»"}}}};
    const std::string folder = path("docs/UA-2026-01-15-000123-a/Пакет подання");
    const auto r = bidpack::export_pack(tender, pack, folder);

    EXPECT_EQ(r.folder, folder);
    // Numbers count written letters, not lines. The charter comes first but has no template, so
    // the guarantee letter gets 01.
    const std::string guarantee = folder + "/01 Гарантійний лист.docx";
    const std::string experience =
        folder + "/02 Довідка про досвід виконання аналогічного (аналогічних) договору (договорів).docx";
    const std::string book = folder + "/Чек-лист подання.xlsx";
    EXPECT_EQ(r.files, (std::vector<std::string>{guarantee, experience, book}));
    for (const auto& f : r.files) {
        EXPECT_TRUE(fs::exists(f)) << f;
        // No half-written file with this suffix may stay beside a finished one.
        EXPECT_FALSE(fs::exists(f + ".part")) << f;
    }
    EXPECT_EQ(pack.items[0].file, "");
    EXPECT_EQ(pack.items[0].status, "todo"); // no template
    // A line the user has already marked ready is not set back to "draft", though it does receive
    // the path.
    EXPECT_EQ(pack.items[1].status, "ready");
    EXPECT_EQ(pack.items[1].file, guarantee);
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(pack.items[i].file, experience);
        EXPECT_EQ(pack.items[i].status, "draft");
    }
    // A line not needed has a matching template, but neither a letter nor a new status comes of
    // it.
    EXPECT_EQ(pack.items[5].file, "");
    EXPECT_EQ(pack.items[5].status, "na");

    const auto docx = support::run_python(R"PY(
import docx, json, sys
d = docx.Document(sys.argv[1])
normal = d.styles['Normal'].font
print(json.dumps({
  'font': normal.name, 'size': normal.size.pt,
  'paras': [[p.text, str(p.alignment), [r.bold for r in p.runs]] for p in d.paragraphs]}, ensure_ascii=False))
)PY",
                                          {experience});
    ASSERT_TRUE(docx);
    const Json d = Json::parse(*docx);
    EXPECT_EQ(d["font"], "Times New Roman");
    EXPECT_EQ(d["size"], 12.0);
    const Json& p = d["paras"];
    // The terms are the parts of the letter in order: heading, title, body, an empty paragraph and
    // the signature. The indexes below follow from it: 3 to 6 are the body, 7 is the gap and 8
    // starts the signature.
    ASSERT_EQ(p.size(), 2u + 1u + 4u + 1u + 2u);
    EXPECT_EQ(p[0][0], "Замовнику: КП «Київсвітло»");
    EXPECT_EQ(p[0][1], "RIGHT (2)");
    EXPECT_EQ(p[1][0], "Закупівля: UA-2026-01-15-000123-a — Поставка світильників");
    EXPECT_EQ(p[2][0], "ДОВІДКА ПРО ДОСВІД ВИКОНАННЯ АНАЛОГІЧНОГО (АНАЛОГІЧНИХ) ДОГОВОРУ (ДОГОВОРІВ)");
    EXPECT_EQ(p[2][1], "CENTER (1)");
    EXPECT_EQ(p[2][2], Json::array({true}));
    EXPECT_EQ(p[3][0],
              "ТОВ «Світло Плюс» (код ЄДРПОУ 12345678) має документально підтверджений досвід виконання "
              "аналогічного (аналогічних) за предметом закупівлі договору (договорів):");
    // "None" means the paragraph sets no alignment of its own and takes the one of its style.
    EXPECT_EQ(p[3][1], "None");
    EXPECT_EQ(p[5][0], "1 | ______ | ______ | ______ | ______ | виконано");
    EXPECT_EQ(p[7][0], "");
    EXPECT_EQ(p[8][0], "Директор ТОВ «Світло Плюс»  ____________ /Іваненко І. І./");

    const auto xlsx = support::run_python(R"PY(
import openpyxl, json, sys
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
rows = [[c.value for c in r] for r in ws.iter_rows()]
print(json.dumps({
  'sheets': wb.sheetnames, 'rows': rows,
  'a1': [ws['A1'].font.b, ws['A1'].font.sz],
  'head_bold': [ws.cell(2, c).font.b for c in range(1, 7)],
  'widths': [ws.column_dimensions[c].width for c in 'ABCDEF'],
  'body': [[ws.cell(r, c).alignment.wrap_text, ws.cell(r, c).alignment.vertical]
           for r in range(3, ws.max_row + 1) for c in range(1, 7)]}, ensure_ascii=False))
)PY",
                                          {book});
    ASSERT_TRUE(xlsx);
    const Json x = Json::parse(*xlsx);
    EXPECT_EQ(x["sheets"], Json::array({"Чек-лист"}));
    const Json& rows = x["rows"];
    // One title row, one header row and six lines. The first line is therefore rows[2], and
    // pack.items[i] is found at rows[i + 2].
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0][0], "Пакет подання: UA-2026-01-15-000123-a Поставка світильників");
    EXPECT_EQ(x["a1"], Json::array({true, 13}));
    EXPECT_EQ(rows[1],
              Json::array({"Статус", "Група", "Документ / вимога", "Цитата з ТД", "Документ ТД", "Файл"}));
    EXPECT_EQ(x["head_bold"], Json::array({true, true, true, true, true, true}));
    // The last cell is null because an empty path leaves the cell empty.
    EXPECT_EQ(rows[2], Json::array({"☐ треба", "Документи", "Статут підприємства", "Учасник подає статут.",
                                    "ТД.pdf", nullptr}));
    EXPECT_EQ(rows[3][0], "✓ готово");
    // Only the file name is written, not the full path, so the workbook stays correct when its
    // folder is moved.
    EXPECT_EQ(rows[3][5], "01 Гарантійний лист.docx");
    EXPECT_EQ(rows[4][0], "✎ чернетка");
    EXPECT_EQ(rows[7][0], "— не потрібно"); // kept in the workbook
    EXPECT_EQ(rows[7][2], "Інформація про субпідрядника / співвиконавця");
    const Json& w = x["widths"];
    const double expected[] = {14, 22, 60, 70, 28, 40};
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(w[c].get<double>(), expected[c], 1.0) << c; // openpyxl adds the cell padding
    for (const Json& cell : x["body"])
        EXPECT_EQ(cell, Json::array({true, "top"}));

    // A second export replaces the files in place and numbers the same way.
    const auto again = bidpack::export_pack(tender, pack, folder);
    EXPECT_EQ(again.files, r.files);
}

TEST_F(BidPack, SubcontractFileKeepsThreeBlanksWhereTheSlashWas)
{
    bidpack::BidPack pack;
    pack.items = {line("Залучення субпідрядників")};
    const auto r = bidpack::export_pack(Json::object(), pack, path("pack"));
    ASSERT_EQ(r.files.size(), 2u);
    // The name passes through the same cleaning as above, so the slash in the template's title
    // can't be taken for a folder.
    EXPECT_EQ(fs::path(r.files[0]).filename().string(),
              "01 Інформація про субпідрядника   співвиконавця.docx");
    EXPECT_TRUE(fs::exists(r.files[0]));
    EXPECT_EQ(bidpack::pack_folder(Json{{"tenderID", "UA-1/../x"}}),
              (fs::path(docs::tender_folder(Json{{"tenderID", "UA-1/../x"}})) / "Пакет подання").string());
    // Each slash of the number becomes an underscore, so the whole number stays one folder name
    // and the dots in it no longer lead upwards.
    EXPECT_EQ(
        fs::path(bidpack::pack_folder(Json{{"tenderID", "UA-1/../x"}})).parent_path().filename().string(),
        "UA-1_.._x");
}
