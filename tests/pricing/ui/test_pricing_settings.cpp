// The logistics and customs settings pages, driven offscreen: the tariff table checked whole
// before anything is stored, the fees of the estimate, the reset; the duty table line, the rate
// look-up, the own rates stored at once, and the WITS refresh in its background job against a
// fake tariff service.
#include "pricing/ui/pricing_settings.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "pricing/customs.h"
#include "pricing/estimate.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"
#include "support/wits.h"

namespace {

using pricing_settings::CustomsSettingsWidget;
using pricing_settings::LogisticsSettingsWidget;
using support::Reply;

// Test fixture shared by the logistics and customs pages. It records the prompts the pages raise
// instead of showing them, so a click on save, reset or refresh returns without a dialog waiting
// for a person.
class SettingsPage : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first; the fake service, the duty table and the prompt hook are
        // then laid on top of it and must be in place before a test builds a page.
        FakeServicesTest::SetUp();
        serve(fake, {"wits"});
        // The duty table is process-wide state in customs, so what an earlier test loaded is
        // dropped before this one starts.
        customs::reset_table();
        // Questions are answered from answer_yes as it stands when the prompt is raised, so a test
        // can flip it between two clicks on the same page. Other kinds are only recorded and get
        // an empty QVariant. The hook that was there before is kept for TearDown.
        m_previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("question"))
                return answer_yes;
            return {};
        });
    }
    void TearDown() override
    {
        // The installed hook captures this, so it has to be taken out before the fixture is
        // destroyed; otherwise a later prompt would write into a dead object.
        common::set_prompt_hook(m_previous);
        FakeServicesTest::TearDown();
        customs::reset_table();
    }
    // Finds a widget by object name at any depth of the page, so the tests depend on those names
    // and not on the layout. The type must match as well: a name held by another widget class
    // counts as not found.
    template <class T> static T* child(QWidget& w, const char* name)
    {
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Edits an existing cell as a user would, by text. The cell must already have an item, because
    // QTableWidget::item gives null for an empty one.
    static void set_cell(QTableWidget* t, int row, int col, const QString& text)
    {
        t->item(row, col)->setText(text);
    }
    // Finds a row by the texts shown at the moment of the call, the first match winning. Once a
    // test changes a group or mode cell the old texts no longer find that row, so the index has to
    // be taken beforehand.
    static int row_of(QTableWidget* t, const QString& group, const QString& mode)
    {
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text() == group && t->item(r, 1)->text() == mode)
                return r;
        ADD_FAILURE() << "no row " << group.toStdString() << " / " << mode.toStdString();
        // Row 0 keeps the caller's next cell access valid after the failure has been recorded.
        return 0;
    }
    // The last message of a kind, with its title.
    std::pair<QString, QString> last(const QString& kind) const
    {
        // Searched from the newest prompt back. A pair of empty strings means no prompt of that
        // kind was raised, which the tests use to assert silence.
        for (auto it = prompts.rbegin(); it != prompts.rend(); ++it)
            if (it->kind == kind)
                return {it->title, it->text};
        return {};
    }

    support::FakeServer fake;
    // Prompts in the order raised. Tests that repeat an action clear it first, so that an old
    // message cannot satisfy a new check.
    std::vector<common::Prompt> prompts;
    bool answer_yes = true;

private:
    common::PromptHook m_previous;
};

// ---- Logistics ---------------------------------------------------------------------------------

TEST_F(SettingsPage, LogisticsShowsTheTariffsInForceAndTheFees)
{
    LogisticsSettingsWidget w;
    auto* t = child<QTableWidget>(w, "tariffs");
    // The table is flat, with one row per group and mode, so the expected row count is the sum of
    // the modes over the groups.
    std::size_t modes = 0;
    for (const auto& [group, list] : estimate::LOGISTICS_RATES)
        modes += list.size();
    // Asserted, not just expected, since the checks below index into the rows.
    ASSERT_EQ(t->rowCount(), static_cast<int>(modes));
    QStringList first;
    for (int c = 0; c < t->columnCount(); ++c)
        first << t->item(0, c)->text();
    EXPECT_EQ(first, (QStringList{QStringLiteral("CN — Китай"), QStringLiteral("Море (LCL)"),
                                  QStringLiteral("190"), QStringLiteral("т/м³"), QStringLiteral("0"),
                                  QStringLiteral("300"), QStringLiteral("45")}));
    EXPECT_EQ(t->item(t->rowCount() - 1, 0)->text(), QStringLiteral("UA — Україна"));
    EXPECT_EQ(t->item(row_of(t, QStringLiteral("PL — Польща"), QStringLiteral("Авто (збірний)")), 2)->text(),
              QStringLiteral("0.22"));
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), QStringLiteral("База тарифу"));
    // The basis column shows a word for the stored code: «кг» stands for "kg" and «т/м³» for "wm".
    EXPECT_EQ(t->item(row_of(t, QStringLiteral("EU — ЄС"), QStringLiteral("Авіа")), 3)->text(),
              QStringLiteral("кг"));
    EXPECT_EQ(t->horizontalHeaderItem(4)->text(), QStringLiteral("Об'ємний коеф., кг/м³"));
    EXPECT_EQ(child<QDoubleSpinBox>(w, "broker_fee_uah")->value(), 9000);
    EXPECT_EQ(child<QDoubleSpinBox>(w, "bank_fee_pct")->value(), 1.0);
    EXPECT_EQ(child<QDoubleSpinBox>(w, "insurance_pct")->value(), 0.3);
    EXPECT_TRUE(child<QCheckBox>(w, "vat_payer")->isChecked());
}

TEST_F(SettingsPage, LogisticsSavesANewRowAndTheTypedForms)
{
    LogisticsSettingsWidget w;
    auto* t = child<QTableWidget>(w, "tariffs");
    child<QPushButton>(w, "add_row")->click();
    // Read after the click, so it is the index of the appended row. That row is left as it came,
    // and its defaults are checked in the stored JSON below.
    const int added = t->rowCount() - 1;
    EXPECT_EQ(t->item(added, 1)->text(), QStringLiteral("Новий спосіб"));

    // A group typed in lower case, a basis as its stored code in upper case, a decimal comma,
    // fractional days; the bases shown as words are stored as their codes.
    const int eu = row_of(t, QStringLiteral("EU — ЄС"), QStringLiteral("Авіа"));
    // From here on row_of would not find this row under «EU — ЄС», which is why its index is held
    // in eu. The save must map "eu" to the key EU.
    set_cell(t, eu, 0, QStringLiteral("eu"));
    set_cell(t, eu, 3, QStringLiteral("KG"));
    set_cell(t, row_of(t, QStringLiteral("PL — Польща"), QStringLiteral("Авто (збірний)")), 3,
             QStringLiteral("Т/М³"));
    // Tests the decimal comma: "0,35" has to be stored as the number 0.35.
    set_cell(t, eu, 2, QStringLiteral("0,35"));
    // Days are stored whole and cut, not rounded: 7.9 becomes 7, both in the JSON and in the
    // reloaded cell.
    set_cell(t, eu, 6, QStringLiteral("7.9"));
    // A later row of the same group and mode replaces the earlier one.
    child<QPushButton>(w, "add_row")->click();
    // PL already has a mode «Експрес», so this row duplicates it. The later price of 2.5 wins, and
    // PL still holds two modes after the save.
    set_cell(t, t->rowCount() - 1, 0, QStringLiteral("PL"));
    set_cell(t, t->rowCount() - 1, 1, QStringLiteral("Експрес"));
    set_cell(t, t->rowCount() - 1, 2, QStringLiteral("2.5"));
    // A row without a mode is dropped: its group, emptied, is not stored.
    set_cell(t, row_of(t, QStringLiteral("UA — Україна"), QStringLiteral("Доставка по Україні")), 1,
             QStringLiteral(" "));
    child<QDoubleSpinBox>(w, "broker_fee_uah")->setValue(12500);
    child<QCheckBox>(w, "vat_payer")->setChecked(false);

    child<QPushButton>(w, "save")->click();
    // An empty text means the save raised no warning; if it did, the warning is printed as the
    // reason.
    EXPECT_TRUE(last(QStringLiteral("warning")).second.isEmpty())
        << last(QStringLiteral("warning")).second.toStdString();
    // The saved count equals the built-in count. With N built-in modes the table has N + 2 rows;
    // the duplicate «Експрес» folds into one and the row with a blank mode is dropped, leaving N.
    std::size_t modes = 0;
    for (const auto& [group, list] : estimate::LOGISTICS_RATES)
        modes += list.size();
    // One mode added, the UA one dropped.
    EXPECT_EQ(child<QLabel>(w, "status")->text(), QStringLiteral("Збережено: %1 тарифів").arg(modes));

    const Json stored = storage::get_setting("logistics_rates");
    // The stored form is group, then mode, then an array in the order of table columns 2 to 6:
    // price, basis code, kg/m³ factor, column 5 and days.
    EXPECT_EQ(stored["CN"]["Новий спосіб"], Json::parse(R"([1.0, "kg", 167.0, 50.0, 10])"));
    EXPECT_EQ(stored["EU"]["Авіа"], Json::parse(R"([0.35, "kg", 167.0, 120.0, 7])"));
    EXPECT_EQ(stored["PL"]["Експрес"][0], 2.5);
    EXPECT_EQ(stored["PL"]["Авто (збірний)"][1], "wm");
    EXPECT_EQ(stored["CN"]["Море (LCL)"][1], "wm"); // shown as «т/м³», stored as it was
    // Would be 3 if the duplicate had been added beside the first one instead of replacing it.
    EXPECT_EQ(stored["PL"].size(), 2u);
    EXPECT_FALSE(stored.contains("UA"));
    const Json defaults = estimate::get_estimate_defaults();
    EXPECT_EQ(defaults["broker_fee_uah"], 12500.0);
    EXPECT_EQ(defaults["vat_payer"], false);
    EXPECT_EQ(defaults["pref_ua_pct"], 7.0); // the other settings stay

    // On reload the emptied group comes back with its built-in mode.
    EXPECT_EQ(
        t->item(row_of(t, QStringLiteral("UA — Україна"), QStringLiteral("Доставка по Україні")), 2)->text(),
        QStringLiteral("0.1"));
    EXPECT_EQ(t->item(row_of(t, QStringLiteral("EU — ЄС"), QStringLiteral("Авіа")), 6)->text(),
              QStringLiteral("7"));
}

TEST_F(SettingsPage, LogisticsRefusesABadRowAndStoresNothing)
{
    // Each case spoils one cell of the row with index 2, which the messages count from one as
    // «Рядок 3». The cases cover an unknown and an empty group, an unknown basis, a price that is
    // not a number, a negative value and an empty number.
    const struct
    {
        int col;
        QString text;
        QString message;
    } cases[] = {
        {0, QStringLiteral("XX — Марс"),
         QStringLiteral(
             "Рядок 3: невідомий напрям «XX — Марс» (допустимо: CN, ASIA, TR, EU, PL, OTHER, UA)")},
        {0, QString(),
         QStringLiteral("Рядок 3: невідомий напрям «» (допустимо: CN, ASIA, TR, EU, PL, OTHER, UA)")},
        {3, QStringLiteral("kgs"), QStringLiteral("Рядок 3: база тарифу має бути «кг» або «т/м³»")},
        {2, QStringLiteral("дорого"), QStringLiteral("Рядок 3: «дорого» не є числом ≥ 0")},
        {5, QStringLiteral("-5"), QStringLiteral("Рядок 3: «-5» не є числом ≥ 0")},
        {6, QString(), QStringLiteral("Рядок 3: «» не є числом ≥ 0")},
    };
    for (const auto& c : cases) {
        // Without this, a case that raised no warning could pass on the one left by the case
        // before.
        prompts.clear();
        // A new page for each case, so the bad cell of the previous one is gone and only one fault
        // is present.
        LogisticsSettingsWidget w;
        auto* t = child<QTableWidget>(w, "tariffs");
        set_cell(t, 0, 2, QStringLiteral("999")); // a good change in an earlier row is not stored either
        set_cell(t, 2, c.col, c.text);
        // The fees sit outside the table, yet a refused table must hold them back too: the stored
        // fee is checked to be still 9000 and not 1.
        child<QDoubleSpinBox>(w, "broker_fee_uah")->setValue(1);
        child<QPushButton>(w, "save")->click();
        EXPECT_EQ(last(QStringLiteral("warning")), std::make_pair(QStringLiteral("Логістика"), c.message));
        // Null means the setting was never written, which is stronger than finding the old tariffs
        // in it.
        EXPECT_TRUE(storage::get_setting("logistics_rates").is_null()) << c.message.toStdString();
        EXPECT_EQ(estimate::get_estimate_defaults()["broker_fee_uah"], 9000.0);
        EXPECT_EQ(child<QLabel>(w, "status")->text(), QString());
    }
}

TEST_F(SettingsPage, LogisticsResetBringsBackTheDefaults)
{
    // Values other than the defaults are stored before the page is built, because it fills its
    // fields from storage on construction. The three pref_ values are included to show that reset
    // restores them along with the broker fee.
    storage::update_section(
        "estimate_defaults",
        {{"broker_fee_uah", 500.0}, {"pref_ua_pct", 12.0}, {"pref_eu_pct", 1.0}, {"pref_official_pct", 0.0}});
    // One CN mode whose name is not built in, so the first row tells whether stored or default
    // tariffs are showing.
    estimate::set_logistics_rates({{"CN", {{"Тільки авіа", 5, "kg", 167, 10, 7}}}});
    LogisticsSettingsWidget w;
    auto* t = child<QTableWidget>(w, "tariffs");
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("Тільки авіа"));
    EXPECT_EQ(child<QDoubleSpinBox>(w, "broker_fee_uah")->value(), 500);

    // A refusal first: the question is asked, but the stored fee stays 500.
    answer_yes = false;
    child<QPushButton>(w, "reset")->click();
    EXPECT_EQ(last(QStringLiteral("question")),
              std::make_pair(QStringLiteral("Логістика"),
                             QStringLiteral("Повернути стандартні тарифи і параметри?")));
    EXPECT_EQ(estimate::get_estimate_defaults()["broker_fee_uah"], 500.0);

    answer_yes = true;
    child<QPushButton>(w, "reset")->click();
    // Storage is read first, then the widgets, since a reset could do one without the other. The
    // pointer t stays usable because the same table is refilled.
    const Json d = estimate::get_estimate_defaults();
    EXPECT_EQ(d["broker_fee_uah"], 9000.0);
    EXPECT_EQ(d["pref_ua_pct"], 7.0);
    EXPECT_EQ(d["pref_eu_pct"], 3.0);
    EXPECT_EQ(d["pref_official_pct"], 3.0);
    EXPECT_EQ(child<QDoubleSpinBox>(w, "broker_fee_uah")->value(), 9000);
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("Море (LCL)"));
    EXPECT_EQ(child<QLabel>(w, "status")->text(), QStringLiteral("Скинуто до стандартних"));
}

// ---- Customs -----------------------------------------------------------------------------------

// A refreshed duty table in the data folder: `n` filler codes plus 847130 at 10 %, 940360 whose
// subcodes range from 0 to 10 %, and group 4202 of 10, 15 and 12 %.
void install_table(std::size_t n)
{
    Json t = Json::object();
    for (std::size_t i = 0; i < n; ++i)
        t[std::to_string(100000 + i)] = {5, 5, 5};
    t["847130"] = {10, 10, 10};
    t["940360"] = {5, 0, 10};
    t["420211"] = {10, 10, 10};
    t["420212"] = {15, 15, 15};
    t["420219"] = {12, 12, 12};
    // Not a duty code and not part of the table's size: 1999 fillers give 2004 codes, not 2005.
    t["_meta"] = {{"year", "2024"}};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reset below.
    std::ofstream(std::filesystem::path(config::DATA_DIR) / customs::TABLE_FILE) << t.dump();
    // Drops any table held in memory, so that the next use takes the new file.
    customs::reset_table();
}

TEST_F(SettingsPage, CustomsShowsTheTableAndLooksUpRates)
{
    // 5383 fillers and the five named codes make the 5 388 in the line, where thousands are set
    // apart by a space. The table must be installed before the page is built, as the line is
    // filled then.
    install_table(5383);
    CustomsSettingsWidget w;
    // The label holds rich text, so the source is compared in its HTML-escaped form.
    const QString line = child<QLabel>(w, "table_line")->text();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Таблиця базових ставок мита: <b>5 388</b> шестизначних кодів "
                                               "товарів • джерело: ") +
                                QString::fromStdString(util::html_escape(customs::table_source())) +
                                QStringLiteral(". Для ЄС/ЕАВТ/")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(") і додавайте нижче."))) << line.toStdString();
    // The abbreviations the page uses are explained once, in the line's tool-tip.
    const QString tip = child<QLabel>(w, "table_line")->toolTip();
    for (const char* term : {"MFN", "HS6", "WITS", "ЗВТ", "ЕАВТ", "EUR.1"})
        EXPECT_TRUE(tip.contains(QString::fromUtf8(term))) << term;
    EXPECT_EQ(child<QPushButton>(w, "wits")->text(), QStringLiteral("Оновити зі Світового банку"));

    auto* code = child<QLineEdit>(w, "code");
    auto* country = child<QLineEdit>(w, "country");
    auto* result = child<QLabel>(w, "result");
    // Runs a look-up through the widgets, as a user would. The answer is in the label as soon as
    // click() returns, so no waiting is needed.
    const auto look = [&](const QString& c, const QString& cc) {
        code->setText(c);
        country->setText(cc);
        child<QPushButton>(w, "lookup")->click();
        return result->text().toStdString();
    };
    // Dereferences the result, so it may only be used with codes that have a rate. Taking the
    // source text from customs keeps these checks on the page's own formatting.
    const auto info = [](const char* hs, const char* cc) { return *customs::duty_rate(hs, cc); };
    // From Germany the free-trade zero; from China the table's rate.
    EXPECT_EQ(look(QStringLiteral("847130"), QStringLiteral(" de ")),
              "<b>0 %</b> • " + util::html_escape(info("847130", "DE").source) + " • код 847130");
    EXPECT_EQ(look(QStringLiteral("847130"), QStringLiteral("cn")),
              "<b>10 %</b> • " + util::html_escape(info("847130", "CN").source) + " • код 847130");
    // A code whose subcodes differ shows their range; it and a group's average are marked as not
    // exact.
    EXPECT_EQ(look(QStringLiteral("940360"), QStringLiteral("CN")),
              "<b>5 %</b> • " + util::html_escape(info("940360", "CN").source) +
                  " • код 940360 • діапазон у групі 0–10 % • (середнє по групі — уточніть код)");
    // A four-digit code gets the mean of its six-digit ones: (10 + 15 + 12) / 3 = 12.33. Only the
    // start and end are compared, leaving the source text between them open.
    const std::string group = look(QStringLiteral("4202"), QStringLiteral("CN"));
    EXPECT_TRUE(group.starts_with("<b>12.33 %</b> • ")) << group;
    EXPECT_TRUE(group.ends_with(" • код 4202 • (середнє по групі — уточніть код)")) << group;
    // No installed code begins with 0101, so the page explains what the estimate falls back on
    // instead of showing a rate.
    EXPECT_EQ(look(QStringLiteral("0101"), QStringLiteral("CN")),
              "Код не знайдено в таблиці — автосмета використає оцінку AI або 5 %.");
}

// The country box of the rate lookup shows its hint whole beside the long code box at a 1,280 px
// window.
TEST_F(SettingsPage, CustomsCountryBoxShowsItsHintWhole)
{
    CustomsSettingsWidget w;
    w.resize(1240, 600);
    w.show();
    // Widths are final only once the window has been shown and laid out, so measuring has to wait
    // for the exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* country = child<QLineEdit>(w, "country");
    const int hint = country->fontMetrics().horizontalAdvance(country->placeholderText());
    // horizontalAdvance measures the text alone, while the box also spends width on its frame and
    // margins, so the text width by itself would not be enough.
    EXPECT_GE(country->width(), hint + 16) << country->width() << " for " << hint;
}

TEST_F(SettingsPage, CustomsStoresOwnRatesAtOnce)
{
    CustomsSettingsWidget w;
    auto* table = child<QTableWidget>(w, "overrides");
    auto* prefix = child<QLineEdit>(w, "prefix");
    auto* origin = child<QLineEdit>(w, "origin");
    auto* rate = child<QDoubleSpinBox>(w, "rate");
    auto* note = child<QLineEdit>(w, "note");
    EXPECT_EQ(origin->text(), QStringLiteral("*"));
    // Fills all four inputs each time, so nothing carries over from the previous call, and clears
    // the prompts so that last() sees only what this click raised.
    const auto add = [&](const QString& p, const QString& o, double r, const QString& n = {}) {
        prompts.clear();
        prefix->setText(p);
        origin->setText(o);
        rate->setValue(r);
        note->setText(n);
        child<QPushButton>(w, "add_override")->click();
    };

    // A prefix of one digit, or with letters, is refused; two digits are enough.
    for (const QString& bad : {QStringLiteral("8"), QStringLiteral("84a1"), QStringLiteral("84713000001")}) {
        // The third bad prefix has eleven digits, one above the limit of ten.
        add(bad, QStringLiteral("*"), 5);
        EXPECT_EQ(last(QStringLiteral("warning")),
                  std::make_pair(QStringLiteral("Мито"), QStringLiteral("Префікс — від 2 до 10 цифр.")))
            << bad.toStdString();
    }
    // None of the refused prefixes may have been stored on the way.
    EXPECT_TRUE(customs::get_overrides().empty());
    // The spaces around the prefix are trimmed before it is checked; otherwise it would be refused
    // like the ones above.
    add(QStringLiteral(" 84 "), QStringLiteral("CN"), 1);
    // An empty origin is stored as "*", and the note loses its outer spaces but keeps the inner
    // ones.
    add(QStringLiteral("8471"), QString(), 7.5, QStringLiteral("  з декларації №1  "));
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("8471"));
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("*"));
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("7.5"));
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("з декларації №1"));
    // The own rate with "*" applies to every origin but Ukraine.
    EXPECT_EQ(customs::duty_rate("847130", "US")->rate, 7.5);
    EXPECT_EQ(customs::duty_rate("847130", "US")->basis, "user");
    // Ukraine still gets a result, though no duty table is installed in this test; it must come
    // from some basis other than the own rate.
    EXPECT_NE(customs::duty_rate("847130", "UA")->basis, "user");

    // The same prefix and origin replace the stored rate.
    add(QStringLiteral("8471"), QStringLiteral("*"), 2);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("2"));

    // Deleting the current row needs no question.
    table->setCurrentCell(0, 2);
    child<QPushButton>(w, "delete_override")->click();
    EXPECT_TRUE(last(QStringLiteral("question")).first.isEmpty());
    ASSERT_EQ(customs::get_overrides().size(), 1u);
    EXPECT_EQ(customs::get_overrides()[0]["prefix"], "8471");
    EXPECT_EQ(table->rowCount(), 1);
}

TEST_F(SettingsPage, CustomsRefreshRunsOneJobAndReloads)
{
    // The reply carries just the smallest number of codes a refresh accepts, the 1000 that the
    // final message reports. The delay keeps the job running long enough for the checks on the
    // busy state.
    Reply slow = Reply::text(support::wits_sdmx(customs::MIN_REFRESH_CODES), 200, "application/xml");
    slow.delay_ms = 400;
    fake.on("GET", support::wits_path(2026), slow);
    CustomsSettingsWidget w;
    auto* button = child<QPushButton>(w, "wits");
    auto* line = child<QLabel>(w, "table_line");
    // No table yet: said in words, with the button that brings one.
    EXPECT_TRUE(line->text().startsWith(QStringLiteral(
        "Таблиці базових ставок мита ще немає — завантажте її кнопкою «Оновити зі Світового банку».")))
        << line->text().toStdString();

    button->click();
    // These three checks run straight after the click, so the page must enter its busy state
    // before click() returns, not when the job first reports back.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(w.worker);
    EXPECT_TRUE(line->text().startsWith(
        QStringLiteral("Завантаження ставок зі Світового банку (може тривати 1–2 хв)…")));
    // A second start while the first runs does nothing.
    QMetaObject::invokeMethod(button, "clicked");
    // The button is enabled again when the job is over, which makes it the signal that the message
    // and the table line can be checked.
    ASSERT_TRUE(support::wait_until([&] { return button->isEnabled(); }, 10000));
    // One request proves the second start was ignored. The clicked signal was raised directly
    // because click() does nothing on a disabled button, and so would not have tested the page's
    // own guard.
    EXPECT_EQ(fake.count("GET", support::wits_path(2026)), 1);
    EXPECT_EQ(last(QStringLiteral("info")),
              std::make_pair(QStringLiteral("Мито"), QStringLiteral("Оновлено: 1000 кодів, рік 2026")));
    EXPECT_TRUE(
        line->text().startsWith(QStringLiteral("Таблиця базових ставок мита: <b>1 000</b> шестизначних")))
        << line->text().toStdString();
}

TEST_F(SettingsPage, CustomsRefreshFailureSaysWhyAndKeepsTheTable)
{
    // 1999 fillers and the five named codes give the 2004 that must survive the failed refresh.
    install_table(1999);
    // The refresh meets a 404 here, as this test registers no tariff reply of its own.
    fake.otherwise([](const support::Recorded&) { return Reply::text("Not found", 404); });
    CustomsSettingsWidget w;
    auto* button = child<QPushButton>(w, "wits");
    button->click();
    ASSERT_TRUE(support::wait_until([&] { return button->isEnabled(); }, 10000));
    const auto [title, message] = last(QStringLiteral("warning"));
    EXPECT_EQ(title, QStringLiteral("Мито"));
    // Only the fixed opening is compared; the reason after it comes from the failed request.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Не вдалося оновити ставки з WITS: ")))
        << message.toStdString();
    EXPECT_TRUE(child<QLabel>(w, "table_line")
                    ->text()
                    .startsWith(QStringLiteral("Таблиця базових ставок мита: <b>2 004</b>")));
    // The label could be stale, so the table in customs is checked as well.
    EXPECT_EQ(customs::table_size(), 2004u);
}

} // namespace
