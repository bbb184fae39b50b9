// Outside text on screen reads as written: the tooltip and label helpers, the charts' category
// labels and the program's message boxes, fed text that looks like HTML (a bold tag, an image of an
// endless file, a script link, a 48-px span), under a memory cap so that no image is read.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "support/outside_text.h"

namespace {

// Outside texts that look like HTML, and some that Qt would take for HTML only in part: an escaped
// character on the first line, markup after a line break, runs of spaces.
std::vector<QString> samples()
{
    std::vector<QString> out;
    for (const std::string& s : support::HOSTILE_TEXTS)
        out.push_back(QString::fromStdString(s));
    out.push_back(QStringLiteral("ТОВ «Роги &lt; Копита»"));
    out.push_back(QStringLiteral("<b>перший</b>  рядок\nдругий   <i>рядок</i>"));
    out.push_back(QStringLiteral("звичайна назва\n<img src=\"/dev/zero\">"));
    out.push_back(QStringLiteral("ТОВ \"Лапки\" & Ко"));
    return out;
}

TEST(PlainText, TooltipsAndLabelsReadAsWritten)
{
    support::MemoryCap cap;
    for (const QString& text : samples()) {
        EXPECT_EQ(support::shown_tip(plain_text::tip(text)).toStdString(), text.toStdString());
        EXPECT_EQ(support::shown_tip(plain_text::tip(text.toStdString())).toStdString(), text.toStdString());
        QLabel label;
        plain_text::label(&label)->setText(text);
        EXPECT_EQ(support::shown(&label).toStdString(), text.toStdString());
        // A part of rich text the program composes (where, as in any rich text, runs of blanks
        // and line breaks read as one space).
        if (!text.contains(u'\n') && !text.contains(QStringLiteral("  "))) {
            QLabel rich;
            rich.setTextFormat(Qt::RichText);
            rich.setText(QStringLiteral("<b>Назва:</b> ") + plain_text::html(text));
            EXPECT_EQ(support::shown(&rich).toStdString(), "Назва: " + text.toStdString());
        }
    }
    // A plain text stays as it is, so Qt shows it as before.
    EXPECT_EQ(plain_text::tip(QStringLiteral("Остання зміна: Петро")),
              QStringLiteral("Остання зміна: Петро"));
}

// Long outside text never sizes a window: a tooltip of a 10,000-character buyer's name stays on the
// screen (wrapped, cut with "…"), and a 600-character note without blanks wraps in a word-wrapped
// label of the page's width.
TEST(PlainText, LongTextsWrapWithinTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QString buyer;
    while (buyer.size() < 10000)
        buyer += QStringLiteral("Комунальне некомерційне підприємство охорони здоров'я ");
    for (const QString& text : {buyer, QString(10000, QChar(0x0416))}) {
        QToolTip::showText(screen.center(), plain_text::tip(text));
        QLabel* shown = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* label = qobject_cast<QLabel*>(top);
                label && label->objectName() == QStringLiteral("qtooltip_label") && label->isVisible())
                shown = label;
        ASSERT_TRUE(shown);
        EXPECT_LE(shown->sizeHint().width(), screen.width());
        EXPECT_LE(shown->sizeHint().height(), screen.height());
        const QString read = support::shown(shown).remove(QChar(0x200B));
        EXPECT_TRUE(read.startsWith(text.left(300))) << read.left(80).toStdString();
        EXPECT_TRUE(read.endsWith(QChar(0x2026)));
        QToolTip::hideText();
    }

    const QString note = QString(600, QLatin1Char('x'));
    QWidget page;
    auto* lay = new QVBoxLayout(&page);
    auto* label = plain_text::label(new QLabel);
    label->setWordWrap(true);
    label->setText(plain_text::wrappable(note));
    lay->addWidget(label);
    EXPECT_LT(page.minimumSizeHint().width(), 500);
    EXPECT_EQ(label->text().remove(QChar(0x200B)), note);
    // Text with its own blanks is left as it is.
    EXPECT_EQ(plain_text::wrappable(buyer.left(500)), buyer.left(500));
}

TEST(PlainText, ChartCategoriesReadAsWritten)
{
    support::MemoryCap cap;
    std::vector<std::string> labels = support::HOSTILE_TEXTS;
    const std::string named = "ТОВ «Лапки & Ко»";
    labels.push_back(named);
    std::unique_ptr<common::BarPlot> plot(common::make_plot());
    ASSERT_TRUE(plot->has_chart());
    common::draw_hbars(plot.get(), labels,
                       {{"Сума", std::vector<Json>(labels.size(), 10.0), QColor(Qt::blue)}}, {}, true, {},
                       60);
    plot->resize(1200, 600);
    plot->show();
    const QStringList drawn = support::drawn_texts(plot.get());
    const QStringList categories = plot->categories();
    ASSERT_EQ(categories.size(), static_cast<qsizetype>(labels.size()));
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const QString label = QString::fromStdString(labels[i]);
        EXPECT_TRUE(drawn.contains(label)) << labels[i] << "\ndrawn: " << drawn.join(u'|').toStdString();
        EXPECT_EQ(categories[static_cast<qsizetype>(i)].toStdString(), labels[i]);
    }
}

// A message box of the program's seam shows its message as written: it often quotes a server or
// a name from outside.
TEST(PlainText, MessageBoxesShowTheMessageAsWritten)
{
    support::MemoryCap cap;
    for (const std::string& s : support::HOSTILE_TEXTS) {
        const QString message = QStringLiteral("Помилка: ") + QString::fromStdString(s);
        for (int kind = 0; kind < 3; ++kind) {
            QString read;
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                for (QLabel* label : box->findChildren<QLabel*>())
                    if (label->objectName() == QStringLiteral("qt_msgbox_label"))
                        read = support::shown(label);
                box->done(0);
            });
            if (kind == 0)
                common::warn(nullptr, QStringLiteral("Тест"), message);
            else if (kind == 1)
                common::inform(nullptr, QStringLiteral("Тест"), message);
            else
                common::ask(nullptr, QStringLiteral("Тест"), message);
            EXPECT_EQ(read.toStdString(), message.toStdString()) << kind;
        }
    }
}

} // namespace
