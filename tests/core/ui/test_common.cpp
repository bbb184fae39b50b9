// Shared widgets as a user sees them: number cells, the text window, bar charts, hint labels, the
// export path question, opening addresses, the wheel over unfocused fields, Qt's own texts in
// Ukrainian, the disabled look and the fonts of the texts' emoji.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QDoubleSpinBox>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QRawFont>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "support/data_dir.h"
#include "support/url_catcher.h"

namespace {

TEST(NumItem, ShowsGroupedNumbersAndSortsByValue)
{
    EXPECT_EQ(common::NumItem(1234567.891).text(), QStringLiteral("1 234 567.89"));
    EXPECT_EQ(common::NumItem(1234567.891, 0).text(), QStringLiteral("1 234 568"));
    EXPECT_EQ(common::NumItem(-1234.5, 1).text(), QStringLiteral("-1 234.5"));
    EXPECT_EQ(common::NumItem(std::nullopt).text(), QString());
    EXPECT_TRUE(common::NumItem(5).textAlignment() & Qt::AlignRight);

    QTableWidget table(4, 1);
    table.setItem(0, 0, new common::NumItem(10));
    table.setItem(1, 0, new common::NumItem(std::nullopt));
    table.setItem(2, 0, new common::NumItem(9));
    table.setItem(3, 0, new common::NumItem(-2000));
    table.sortItems(0, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < 4; ++r)
        order << table.item(r, 0)->text();
    EXPECT_EQ(order, (QStringList{QString(), QStringLiteral("-2 000.00"), QStringLiteral("9.00"),
                                  QStringLiteral("10.00")}));

    // Against a plain text cell the text comparison holds.
    const common::NumItem num(10);
    const QTableWidgetItem text(QStringLiteral("9"));
    EXPECT_TRUE(num < text); // "10.00" < "9"
}

TEST(TextDialog, RendersTheTextAndCopiesItsSource)
{
    const QString source = QStringLiteral("# Заголовок\n\n**жирний** текст");
    QString title, shown;
    QSize size;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        title = dlg->windowTitle();
        size = dlg->size();
        shown = dlg->findChild<QTextBrowser*>()->toPlainText();
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Копіювати"))
                QTest::mouseClick(b, Qt::LeftButton);
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Закрити"))
                QTest::mouseClick(b, Qt::LeftButton);
    });
    common::show_text_dialog(nullptr, QStringLiteral("Аналіз"), source);
    EXPECT_EQ(title, QStringLiteral("Аналіз"));
    // 900 × 700, or less within a smaller screen, with room for the window's frame.
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(size, QSize(std::min(900, room.width() - 16), std::min(700, room.height() - 48)));
    EXPECT_TRUE(shown.contains(QStringLiteral("Заголовок")));
    EXPECT_FALSE(shown.contains(QStringLiteral("**")));
    EXPECT_EQ(QApplication::clipboard()->text(), source);
}

TEST(Bars, EmptyChartSaysSo)
{
    std::unique_ptr<common::BarPlot> plot(common::make_plot(QStringLiteral("Ціни")));
    ASSERT_TRUE(plot->has_chart());
    common::draw_hbars(plot.get(), {}, {});
    EXPECT_EQ(plot->texts(), QStringList{QStringLiteral("Немає даних")});
    EXPECT_TRUE(plot->bar_sets().empty());
    EXPECT_TRUE(plot->categories().isEmpty());
    EXPECT_EQ(plot->minimumHeight(), 180);
    EXPECT_EQ(plot->title(), QStringLiteral("Ціни"));
}

TEST(Bars, StackedSeriesWithTotalsNotesLegendAndCutLabels)
{
    std::unique_ptr<common::BarPlot> plot(common::make_plot());
    ASSERT_TRUE(plot->has_chart());
    const std::string long_label(40, 'a');
    const std::vector<std::string> labels = {"Товари", long_label, "Мито",  "Послуги", "Інше",
                                             "Ще",     "Сім",      "Вісім", "Дев",     "Десять"};
    std::vector<Json> goods(10, 1000.0), logistics(10, 500.0);
    goods[2] = -300.0;      // negative draws as 0
    logistics[3] = nullptr; // missing counts as 0
    std::vector<std::string> notes(10);
    notes[0] = "(3 пропозиції)";
    common::draw_hbars(plot.get(), labels,
                       {{"Товари", goods, common::PALETTE.at("goods")},
                        {"Логістика", logistics, common::PALETTE.at("logistics")}},
                       {}, true, notes);

    // The bars as the chart holds them, the first label at the top.
    const std::vector<chart_module::BarSet> sets = plot->bar_sets();
    ASSERT_EQ(sets.size(), 2u);
    ASSERT_EQ(sets[0].values.size(), 10u);
    EXPECT_EQ(sets[0].values[2], 0.0);
    EXPECT_EQ(sets[1].values[3], 0.0);
    EXPECT_EQ(sets[0].values[0], 1000.0);
    EXPECT_EQ(std::accumulate(sets[0].values.begin(), sets[0].values.end(), 0.0), 9000.0);
    EXPECT_EQ(sets[0].name, QStringLiteral("Товари"));
    EXPECT_EQ(sets[0].color, QColor(QStringLiteral("#0b5ed7")));
    EXPECT_TRUE(plot->legend_visible());

    plot->resize(700, 500);
    plot->show();
    QApplication::processEvents();
    // The chart is drawn in the plot: the bars of both series show in their colours, far more of
    // them than the legend's markers.
    const QImage shot = plot->grab().toImage();
    std::map<QRgb, int> shown;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ++shown[shot.pixel(x, y) & 0xffffff];
    EXPECT_GT(shown[common::PALETTE.at("goods").rgb() & 0xffffff], 2000);
    EXPECT_GT(shown[common::PALETTE.at("logistics").rgb() & 0xffffff], 2000);
    // Each total sits beside its own bar, as the chart maps the bars: the first category at the top.
    const std::vector<double> texts_at = plot->text_centres();
    const std::vector<double> bars_at = plot->category_centres();
    ASSERT_EQ(texts_at.size(), 10u);
    ASSERT_EQ(bars_at.size(), 10u);
    EXPECT_LT(bars_at[0], bars_at[9]);
    for (int i : {0, 9})
        EXPECT_NEAR(texts_at[static_cast<std::size_t>(i)], bars_at[static_cast<std::size_t>(i)], 3) << i;

    const QStringList texts = plot->texts();
    ASSERT_EQ(texts.size(), 10);
    EXPECT_EQ(texts[0], QStringLiteral("2 тис  (3 пропозиції)"));
    EXPECT_EQ(texts[2], QStringLiteral("500"));

    const QStringList cats = plot->categories();
    ASSERT_EQ(cats.size(), 10);
    EXPECT_EQ(cats[0], QStringLiteral("Товари"));
    EXPECT_EQ(cats[1], QString(33, QLatin1Char('a')) + QStringLiteral("…"));
    EXPECT_EQ(plot->minimumHeight(), 34 * 10 + 70);

    // Drawing again with one series replaces everything and shows no legend; equal labels are
    // told apart.
    common::draw_hbars(plot.get(), {"a", "a"}, {{"Сума", {1.0, 2.0}, common::PALETTE.at("sum")}}, {}, false);
    ASSERT_EQ(plot->bar_sets().size(), 1u);
    EXPECT_EQ(plot->bar_sets()[0].values, (std::vector<double>{1.0, 2.0}));
    ASSERT_EQ(plot->categories().size(), 2);
    EXPECT_NE(plot->categories()[0], plot->categories()[1]);
    EXPECT_FALSE(plot->legend_visible());
    EXPECT_TRUE(plot->texts().isEmpty());
    EXPECT_EQ(plot->minimumHeight(), 180);
}

// The numbers a plot writes along its value axis, as shown.
std::vector<double> axis_numbers(common::BarPlot* plot)
{
    std::vector<double> out;
    auto* view = plot->findChild<QGraphicsView*>();
    if (!view || !view->scene())
        return out;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item)) {
            bool ok = false;
            const double v = text->toPlainText().toDouble(&ok);
            if (ok && text->isVisible())
                out.push_back(v);
        }
    std::sort(out.begin(), out.end());
    return out;
}

// A value axis has round ticks: whole numbers for counts, round steps for percentages, never
// fractions of the range such as 0.32 or 19.6923.
TEST(Bars, ValueAxisTicksAreRound)
{
    struct Case
    {
        const char* what;
        std::vector<Json> values;
        double step; // the ticks are multiples of it
    };
    const std::vector<Case> cases = {
        {"counts", {3.0, 1.0, 0.0, 2.0}, 1},
        {"one count", {1.0, 0.0}, 1},
        {"percentages", {66.67, 12.5, 40.0}, 10},
    };
    for (const Case& c : cases) {
        std::unique_ptr<common::BarPlot> plot(common::make_plot({}, false));
        ASSERT_TRUE(plot->has_chart());
        std::vector<std::string> labels;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            labels.push_back("Рядок " + std::to_string(i));
        common::draw_hbars(plot.get(), labels, {{"Тендерів", c.values, common::PALETTE.at("count")}}, {},
                           false, {}, 34, false);
        plot->resize(500, 300);
        plot->show();
        QApplication::processEvents();
        const std::vector<double> ticks = axis_numbers(plot.get());
        ASSERT_GE(ticks.size(), 2u) << c.what;
        for (double t : ticks)
            EXPECT_DOUBLE_EQ(std::fmod(t, c.step), 0.0) << c.what << ": " << t;
    }
}

// Without the charts module a plot shows a note in the chart's place, and drawing on it and reading
// it back do nothing. The module is looked for in "plugins" beside the program and, in a development
// run, in the build's plugins folder, so this test program runs the test again from a fresh folder,
// where no plugins folder is: a hard link of itself there (a copy where links are refused), told by
// the environment to check the note as a packaged program.
TEST(Bars, WithoutTheModuleANoteStandsInTheChartsPlace)
{
    if (qEnvironmentVariableIsSet("KORVELIN_TEST_WITHOUT_CHARTS")) {
        config::FROZEN = true;
        common::BarPlot plot(QStringLiteral("Ціни"), true);
        EXPECT_FALSE(plot.has_chart());
        const auto* note = plot.findChild<QLabel*>(QStringLiteral("chart_unavailable"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text(), QStringLiteral("Графіки недоступні: модуль не знайдено (korvelin_charts)"));
        common::draw_hbars(&plot, {"Товари"}, {{"Сума", {5.0}, common::PALETTE.at("sum")}});
        common::draw_hbars(&plot, {}, {});
        plot.resize(400, 300);
        plot.show();
        QApplication::processEvents();
        EXPECT_TRUE(plot.texts().isEmpty());
        EXPECT_TRUE(plot.bar_sets().empty());
        EXPECT_TRUE(plot.categories().isEmpty());
        EXPECT_TRUE(plot.title().isEmpty());
        EXPECT_FALSE(plot.legend_visible());
        EXPECT_EQ(plot.minimumHeight(), 180);
        return;
    }
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir(QFileInfo(self).absolutePath() + QStringLiteral("/no_charts-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bin/data")));
    const QString child = dir.filePath(QStringLiteral("bin/") + QFileInfo(self).fileName());
    if (::link(QFile::encodeName(self).constData(), QFile::encodeName(child).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(self, child));
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVELIN_TEST_WITHOUT_CHARTS"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZT_DATA_DIR"), dir.filePath(QStringLiteral("bin/data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(child, {QStringLiteral("--gtest_filter=Bars.WithoutTheModuleANoteStandsInTheChartsPlace")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST(Hints, ShortTextWithMarkAndFullTextAsTooltip)
{
    std::unique_ptr<QLabel> plain(common::hint_label(QStringLiteral("Коротко")));
    EXPECT_EQ(plain->text(), QStringLiteral("Коротко"));
    EXPECT_TRUE(plain->toolTip().isEmpty());
    std::unique_ptr<QLabel> full(
        common::hint_label(QStringLiteral("Коротко"), QStringLiteral("Довге пояснення")));
    EXPECT_EQ(full->text(), QStringLiteral("Коротко  ⓘ"));
    EXPECT_EQ(full->toolTip(), QStringLiteral("<p>Довге пояснення</p>"));
    EXPECT_THAT(full->styleSheet().toStdString(), ::testing::HasSubstr("#6c757d"));
}

// The seam remembers the folder of a chosen path in the store: each test has its own data folder.
class Prompts : public support::DataDirTest
{
};

// A text colour of its own holds in every state, and taken back the widget follows its parent's
// palette again, also when that changes later.
TEST(TextColour, OwnColourInEveryStateAndTakenBackFollowsTheParent)
{
    QWidget parent;
    auto* label = new QLabel(QStringLiteral("Текст"), &parent);
    const QColor grey(0x6c, 0x75, 0x7d);
    common::set_text_colour(label, grey);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(label->palette().color(group, QPalette::WindowText), grey);
    common::set_text_colour(label, QColor());
    QPalette red = parent.palette();
    red.setColor(QPalette::WindowText, Qt::red);
    parent.setPalette(red);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// A text button takes the size a style sheet of "border:none; text-align:left" with its padding
// gives a flat button, and draws its checked fill only when checked.
TEST(TextButton, SizedAsItsStyleSheetAndFilledWhenChecked)
{
    struct Case
    {
        const char* what;
        common::TextLook look;
        QString sheet;
    };
    const QColor fill(0xe7, 0xf1, 0xff);
    const std::vector<Case> cases = {
        {"padded",
         {.padding = QMargins(8, 4, 8, 4), .checked_fill = fill, .checked_text = Qt::blue, .radius = 4},
         QStringLiteral(
             "QPushButton { text-align:left; padding:4px 8px; border:none; } QPushButton:checked { "
             "background:#e7f1ff; color:#0000ff; font-weight:bold; border-radius:4px; }")},
        {"underlined",
         {.underline = true},
         QStringLiteral("QPushButton { text-decoration:underline; border:none; text-align:left; }")},
    };
    for (const auto& c : cases) {
        for (const QString& text :
             {QStringLiteral("Нові з останнього входу"), QStringLiteral("Дедлайн ≤ 3 дні")}) {
            common::TextButton button(text, c.look);
            QPushButton reference(text);
            reference.setFlat(true);
            reference.setStyleSheet(c.sheet);
            reference.ensurePolished();
            EXPECT_EQ(button.sizeHint(), reference.sizeHint()) << c.what;
            EXPECT_EQ(button.minimumSizeHint(), reference.minimumSizeHint()) << c.what;
        }
    }
    common::TextButton button(QStringLiteral("Усі"), cases[0].look);
    button.setCheckable(true);
    button.resize(200, button.sizeHint().height());
    const auto right_edge = [&] { return button.grab().toImage().pixelColor(190, button.height() / 2); };
    EXPECT_NE(right_edge(), fill);
    button.setChecked(true);
    EXPECT_EQ(right_edge(), fill);
}

// A filled label paints its padding in its fill.
TEST(WrapLabel, FillLiesUnderTheText)
{
    common::WrapLabel label(QStringLiteral("Аналіз: документи"));
    label.setContentsMargins(6, 6, 6, 6);
    label.set_fill(QColor(0xf1, 0xf3, 0xf5), 6);
    label.resize(200, 40);
    EXPECT_EQ(label.grab().toImage().pixelColor(100, 2), QColor(0xf1, 0xf3, 0xf5));
}

// A word-wrapped label that keeps its heights answers as a plain label would, after each change
// that moves its text's lines.
TEST(WrapLabel, HeightsFollowEveryChangeOfTheText)
{
    const QString words = QStringLiteral("Тут — головне про тендер і одна кнопка аналізу, ще кілька слів");
    struct Case
    {
        const char* what;
        std::function<void(QLabel&)> change;
    };
    const std::vector<Case> cases = {
        {"as made", [](QLabel&) {}},
        {"a longer text", [](QLabel& l) { l.setText(l.text() + QStringLiteral(" і ще рядок пояснень")); }},
        {"rich text",
         [](QLabel& l) { l.setText(QStringLiteral("<b>Жирний заголовок</b> і звичайні слова")); }},
        {"a larger font",
         [](QLabel& l) {
             QFont f = l.font();
             f.setPixelSize(19);
             l.setFont(f);
         }},
        {"a style sheet's font",
         [](QLabel& l) { l.setStyleSheet(QStringLiteral("font-size:17px; font-weight:bold;")); }},
        {"margins", [](QLabel& l) { l.setContentsMargins(20, 4, 30, 4); }},
        {"an indent", [](QLabel& l) { l.setIndent(25); }},
        {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
    };
    common::WrapLabel kept(words);
    QLabel plain(words);
    plain.setWordWrap(true);
    for (const auto& c : cases) {
        c.change(kept);
        c.change(plain);
        for (const int width : {60, 120, 200, 120, 60, 400})
            EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << c.what << " at " << width;
    }
}

// Blanks between two digits become no-break spaces, in plain and rich text alike; every other
// blank and the inside of tags stay as they are.
TEST(KeepNumbersWhole, JoinsDigitGroupsAndLeavesTheRest)
{
    const auto nb = [](const char* text) { return QString::fromUtf8(text).replace(u'_', QChar::Nbsp); };
    const std::vector<std::pair<const char*, QString>> cases = {
        {"14 984 321.90 грн", nb("14_984_321.90 грн")},
        {"-2 500 000", nb("-2_500_000")},
        {"Сума: <b>1 234.00 UAH</b> (з ПДВ)", nb("Сума: <b>1_234.00 UAH</b> (з ПДВ)")},
        {"<span style=\"width:1 2\">5 000</span> <a href='x?a=1 2'>3 4</a>",
         nb("<span style=\"width:1 2\">5_000</span> <a href='x?a=1 2'>3_4</a>")},
        {"<td title=\"a > 1 2\">7 8</td>", nb("<td title=\"a > 1 2\">7_8</td>")},
        {"< 5 000 і 3 дн.", nb("< 5_000 і 3 дн.")},
        {"рядок 7 з 9, 1  234, 12 тис", nb("рядок 7 з 9, 1  234, 12 тис")},
        {"", QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(common::keep_numbers_whole(QString::fromUtf8(in)), out) << in;
}

// Laid out as a wrapped label lays out its rich text, at a width too narrow for the amount and
// the words around it, the amount still stands whole on one line.
TEST(KeepNumbersWhole, WrappedAmountStaysOnOneLine)
{
    const QString amount = QStringLiteral("14 984 321.90");
    const QString html =
        QStringLiteral("Бюджет: <b>") + amount + QStringLiteral(" грн</b> • маржа 1 250.00 грн");
    const QLabel label;
    QFont bold = label.font();
    bold.setBold(true);
    // Room for "Бюджет: 14 984" but not for the whole amount behind the word; the amount alone fits.
    const int width = QFontMetrics(bold).horizontalAdvance(QStringLiteral("Бюджет: 14 984 32"));
    const auto lines_of = [&](const QString& text) {
        QTextDocument doc;
        doc.setDocumentMargin(0);
        doc.setDefaultFont(label.font());
        QTextOption option = doc.defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        doc.setDefaultTextOption(option);
        doc.setHtml(text);
        doc.setTextWidth(width);
        static_cast<void>(doc.size()); // lays the text out
        QStringList lines;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (int i = 0; i < b.layout()->lineCount(); ++i) {
                const QTextLine line = b.layout()->lineAt(i);
                lines << b.text().mid(line.textStart(), line.textLength()).trimmed();
            }
        return lines;
    };
    // Plain blanks let the amount break between its groups; the joined text keeps it whole.
    const QStringList plain = lines_of(html);
    ASSERT_GT(plain.size(), 1);
    EXPECT_FALSE(plain.join(u'|').contains(amount)) << plain.join(u'|').toStdString();
    const QStringList lines = lines_of(common::keep_numbers_whole(html));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
        return l.contains(QString(amount).replace(u' ', QChar::Nbsp));
    })) << lines.join(u'|').toStdString();
}

TEST_F(Prompts, ExportPathIsAskedThroughTheSeam)
{
    const QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("x.xlsx"));
    std::vector<common::Prompt> asked;
    auto previous = common::set_prompt_hook([&](const common::Prompt& p) -> QVariant {
        asked.push_back(p);
        return p.kind == QStringLiteral("question") ? QVariant(true) : QVariant(chosen);
    });
    EXPECT_EQ(common::ask_export_path(nullptr, QStringLiteral("Експорт"), QStringLiteral("тендери")), chosen);
    EXPECT_TRUE(common::ask(nullptr, QStringLiteral("Питання"), QStringLiteral("Замінити?")));
    common::set_prompt_hook(previous);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, QStringLiteral("save_path"));
    EXPECT_EQ(asked[0].text, QStringLiteral("тендери.xlsx"));
    EXPECT_EQ(asked[0].filters, QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));
    EXPECT_EQ(asked[1].text, QStringLiteral("Замінити?"));
}

// A file dialog never opens in the program's working folder: at first in the user's documents
// folder, then in the folder the last dialog was answered in, while that folder exists.
class FileDialogs : public support::DataDirTest
{
};

TEST_F(FileDialogs, StartInTheLastFolderUsedElseTheDocumentsFolder)
{
    // The documents folder, or the home folder on a system without one.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString documents = QFileInfo(docs).isDir() ? docs : QDir::homePath();
    QTemporaryDir chosen_dir;
    QString answer;
    std::vector<common::Prompt> asked;
    auto previous = common::set_prompt_hook([&](const common::Prompt& p) -> QVariant {
        asked.push_back(p);
        return answer.isEmpty() ? QVariant() : QVariant(answer);
    });
    common::ask_save_path(nullptr, QStringLiteral("Кошторис у PDF"), QStringLiteral("k.pdf"),
                          QStringLiteral("PDF (*.pdf)"));
    answer = chosen_dir.filePath(QStringLiteral("k.xlsx"));
    common::ask_export_path(nullptr, QStringLiteral("Експорт"), QStringLiteral("tenders"));
    answer.clear();
    common::ask_open_path(nullptr, QStringLiteral("Імпорт закупівель"), QString(),
                          QStringLiteral("CSV (*.csv)"));
    common::ask_save_path(nullptr, QStringLiteral("Шаблон"), QStringLiteral("t.csv"),
                          QStringLiteral("CSV (*.csv)"));
    common::set_prompt_hook(previous);

    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].initial, documents); // nothing chosen yet
    EXPECT_EQ(asked[0].text, QStringLiteral("k.pdf"));
    EXPECT_EQ(asked[1].initial, documents); // a cancel remembers nothing
    EXPECT_EQ(asked[2].initial, chosen_dir.path());
    EXPECT_EQ(asked[3].initial, chosen_dir.path());
    EXPECT_NE(asked[3].initial, QDir::currentPath());

    // A remembered folder that is gone counts as none.
    storage::set_setting("last_folder", (chosen_dir.path() + QStringLiteral("/gone")).toStdString());
    EXPECT_EQ(common::start_folder(), documents);
}

// Decimal boxes write and read their numbers as the program's formatters do under every locale:
// a decimal point and blanks between digit groups, never the locale's decimal comma.
TEST(DecimalBoxes, WriteAndReadNumbersAsTheFormattersDo)
{
    const struct
    {
        double value;
        int decimals;
        const char* suffix;
        const char* shown;
    } cases[] = {
        {5, 1, "", "5.0"},
        {1, 2, " %", "1.00 %"},
        {9000, 0, " грн", "9 000 грн"},
        {1234567.5, 2, "", "1 234 567.50"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QDoubleSpinBox> box(forms::spin(0, 1e7, c.value, c.decimals, 1, c.suffix));
        box->setLocale(QLocale(QLocale::Ukrainian, QLocale::Ukraine)); // writes a decimal comma
        box->setValue(c.value);
        EXPECT_EQ(box->text(), QString::fromUtf8(c.shown)) << c.shown;
    }
    std::unique_ptr<QDoubleSpinBox> box(forms::spin(0, 1e6, 0, 2, 1, " %"));
    box->setLocale(QLocale(QLocale::Ukrainian, QLocale::Ukraine));
    box->show();
    for (const auto& [typed, value] :
         std::vector<std::pair<QString, double>>{{QStringLiteral("0,35"), 0.35},
                                                 {QStringLiteral("12 500.5"), 12500.5},
                                                 {QStringLiteral("7"), 7}}) {
        auto* edit = box->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        box->interpretText();
        EXPECT_DOUBLE_EQ(box->value(), value) << typed.toStdString();
    }
    QString letters = QStringLiteral("abc");
    int pos = 0;
    EXPECT_EQ(box->validate(letters, pos), QValidator::Invalid);
}

TEST(OpenUrl, WithoutABrowserTheAddressIsOfferedToCopy)
{
    std::vector<common::Prompt> asked;
    auto previous = common::set_prompt_hook([&](const common::Prompt& p) -> QVariant {
        asked.push_back(p);
        return {};
    });
    // The offscreen platform starts no browser.
    EXPECT_FALSE(common::open_url(nullptr, QStringLiteral("https://prozorro.gov.ua/tender/UA-1")));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, QStringLiteral("address"));
    EXPECT_EQ(asked[0].initial, QStringLiteral("https://prozorro.gov.ua/tender/UA-1"));
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Не вдалося запустити браузер")));

    // A desktop that takes the address: no message.
    asked.clear();
    support::UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    EXPECT_TRUE(common::open_url(nullptr, QStringLiteral("https://prozorro.gov.ua/tender/UA-2")));
    // Only http and https addresses are ever opened.
    for (const char* other : {"file:///etc/passwd", "javascript:alert(1)", "https://", ""})
        EXPECT_FALSE(common::open_url(nullptr, QString::fromLatin1(other))) << other;
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    common::set_prompt_hook(previous);
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("https://prozorro.gov.ua/tender/UA-2"));
}

TEST(WheelGuard, UnfocusedSpinBoxesAndListsKeepTheirValue)
{
    common::install_wheel_guard();
    common::install_wheel_guard(); // once is enough; a second call changes nothing
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* spin = new QSpinBox;
    spin->setRange(5, 500);
    spin->setSingleStep(5);
    spin->setValue(100);
    auto* decimal = new QDoubleSpinBox;
    decimal->setValue(12.5);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("перший"), QStringLiteral("другий"), QStringLiteral("третій")});
    auto* editable = new QComboBox;
    editable->setEditable(true);
    editable->addItems({QStringLiteral("а"), QStringLiteral("б")});
    auto* other = new QLineEdit;
    for (QWidget* w : std::initializer_list<QWidget*>{spin, decimal, combo, editable, other})
        layout->addWidget(w);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    other->setFocus();

    // A turn of the wheel towards the user (smaller values, later entries).
    auto turn = [](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
        return wheel.isAccepted();
    };
    for (QWidget* w : std::initializer_list<QWidget*>{spin, decimal, combo, editable}) {
        // No focus from the wheel itself, and the turn is left to the page around the field.
        EXPECT_EQ(w->focusPolicy(), Qt::StrongFocus) << w->metaObject()->className();
        EXPECT_FALSE(turn(w)) << w->metaObject()->className();
    }
    EXPECT_EQ(spin->value(), 100);
    EXPECT_DOUBLE_EQ(decimal->value(), 12.5);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(editable->currentIndex(), 0);

    // A field the user clicked into takes the wheel as usual.
    spin->setFocus();
    combo->setFocus();
    ASSERT_TRUE(combo->hasFocus());
    turn(combo);
    EXPECT_EQ(combo->currentIndex(), 1);
    spin->setFocus();
    ASSERT_TRUE(spin->hasFocus());
    turn(spin);
    EXPECT_EQ(spin->value(), 95);
}

TEST(QtTexts, StandardButtonsAndFileDialogsReadUkrainian)
{
    QTranslator* translator = common::load_qt_translations();
    ASSERT_NE(translator, nullptr) << "Qt's Ukrainian translation (qt6-translations-l10n) is missing";
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
                  QStringLiteral("Скасувати"));
        EXPECT_EQ(box.button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')),
                  QStringLiteral("Зберегти"));
        const QString ok = box.button(QDialogButtonBox::Ok)->text();
        EXPECT_EQ(ok, QCoreApplication::translate("QPlatformTheme", "OK")) << ok.toStdString();
    }
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("File &name:"));
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QDialogButtonBox plain(QDialogButtonBox::Cancel);
    EXPECT_EQ(plain.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')),
              QStringLiteral("Cancel"));
}

TEST(WindowPalette, DisabledControlsLookDisabled)
{
    QWidget page;
    page.setPalette(common::window_palette(page.palette()));
    auto* layout = new QVBoxLayout(&page);
    auto* button = new QPushButton(QStringLiteral("Стоп"));
    auto* edit = new QLineEdit(QStringLiteral("Назва напряму"));
    layout->addWidget(button);
    layout->addWidget(edit);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (QWidget* w : std::initializer_list<QWidget*>{button, edit}) {
        w->setEnabled(true);
        const QImage enabled = w->grab().toImage();
        w->setEnabled(false);
        const QImage disabled = w->grab().toImage();
        EXPECT_NE(enabled, disabled) << w->metaObject()->className();
    }
    const QPalette pal = page.palette();
    for (auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText, QPalette::Base})
        EXPECT_NE(pal.color(QPalette::Disabled, role), pal.color(QPalette::Active, role)) << role;
    EXPECT_EQ(pal.color(QPalette::Active, QPalette::Text), QColor(0x1f, 0x1f, 0x1f));
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Text), QColor(0x1f, 0x1f, 0x1f));
}

TEST(Fonts, EmojiOfTheTextsHaveGlyphs)
{
    // Each symbol is shaped with some installed font (Qt falls back across fonts); a glyph
    // index 0 is the empty box.
    for (const char* symbol : {"👋", "ⓘ", "🔒", "👁", "💳"}) {
        QTextLayout layout(QString::fromUtf8(symbol), QApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty()) << symbol;
        for (const QGlyphRun& run : runs)
            for (quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << symbol << " in " << run.rawFont().familyName().toStdString();
    }
}

} // namespace
