/*
 * Checks the about box and the secret entry row through the widgets they build. The box's labels
 * are looked up by object name and compared with the configured addresses and the data folder, so
 * those settings are written before the dialog is constructed. The secret row is driven by mouse
 * clicks, and its echo mode is read after each one.
 */
#include <memory>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/config.h"
#include "core/ui/about.h"
#include "core/ui/forms.h"
#include "support/data_dir.h"

namespace {

class AboutBox : public support::DataDirTest
{
};

TEST_F(AboutBox, NamesTheConfiguredHostsTheDataFolderAndTheNotice)
{
    config::set_base_url("portal", "http://127.0.0.1:5501");
    config::set_base_url("prozorro_api", "https://api.example.test");
    config::set_base_url("xai", "https://ai.example.test/");
    about::AboutDialog box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Про програму Корвелін"));
    EXPECT_GE(box.minimumWidth(), 560);

    const QString sources = box.findChild<QLabel*>(QStringLiteral("about_sources"))->text();
    EXPECT_TRUE(sources.contains(QStringLiteral("(127.0.0.1:5501, api.example.test)")));
    EXPECT_TRUE(sources.contains(QStringLiteral("xAI (ai.example.test) — лише з вашим власним ключем")));

    // The folder in force, here the one ZT_DATA_DIR points at.
    const QString folder = box.findChild<QLabel*>(QStringLiteral("about_data_dir"))->text();
    EXPECT_EQ(folder,
              QString::fromStdString("Ваші дані зберігаються лише на цьому комп'ютері: " + data_dir()));

    const QString notice = box.findChild<QLabel*>(QStringLiteral("disclaimer"))->text();
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Корвелін — незалежна програма.")));
    EXPECT_TRUE(
        box.findChild<QLabel*>(QStringLiteral("about_name"))->text().contains(QStringLiteral("6.1.2")));
}

TEST_F(AboutBox, MissingIconGivesAnEmptyIcon)
{
    config::RESOURCE_DIR = data_dir(); // a folder without the icon file
    EXPECT_TRUE(about::app_icon().isNull());
    about::AboutDialog box;
    // With no icon the dialog leaves this label out instead of showing a blank one, so a lookup by
    // that name can give nullptr.
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("about_icon")), nullptr);
    about::set_windows_app_id(); // nothing to do outside Windows
}

TEST(SettingsHelpers, EyeButtonShowsAndMasksTheSecret)
{
    auto [edit, row] = forms::secret_row("xai-secret", "ключ");
    // The test owns the row; deleting it also deletes the eye button, which is its child.
    std::unique_ptr<QWidget> owner(row);
    auto* eye = row->findChild<QPushButton*>();
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("ключ"));
    EXPECT_EQ(eye->width(), 34);
    row->show();
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    // Echo mode changes only what is displayed; text() returns the real secret in either mode.
    EXPECT_EQ(edit->text(), QStringLiteral("xai-secret"));
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

} // namespace
