// The window's update check 8 s after start, against a fake update server: a new version is
// announced in the status bar's update news, whose button opens the update dialog for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "app/ui/main_window.h"
#include "app/ui/update_notice.h"
#include "core/storage.h"
#include "service/ui/update.h"
#include "service/updater.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

using support::Reply;

namespace {

class StartCheck : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(server, {"update"});
        storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    }
    support::FakeServer server;
};

} // namespace

TEST_F(StartCheck, ANewVersionReachesTheUpdateNewsAndItsButtonOpensTheDialog)
{
    server.on("GET", "/downloads/manifest.json", Reply::json(R"({"version": "6.3", "notes": "Швидше"})"));
    main_window::MainWindow w;
    w.show();
    update_notice::UpdateNotice* notice = w.update_notice();
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(support::wait_until([&] { return !notice->isHidden(); }, 15000));
    EXPECT_TRUE(
        notice->label()->text().startsWith(QStringLiteral("⬆ Доступна нова версія 6.3 (у вас 6.1.2).")));
    EXPECT_EQ(server.count("GET", "/downloads/manifest.json"), 1);

    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<update_ui::UpdateDialog*>(QApplication::activeModalWidget())) {
            shown = d->browser()->toPlainText().trimmed();
            d->reject();
        }
    });
    closer.start(50);
    notice->button()->click(); // returns once the modal dialog is closed
    closer.stop();
    EXPECT_EQ(shown, QStringLiteral("Швидше"));
    updater::hold_update(updater::UpdateInfo());
}
