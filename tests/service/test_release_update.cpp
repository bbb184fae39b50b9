// The updater end to end on the real release archive that scripts/package made: the installed
// program folder as the running version, a fake update server on 127.0.0.1 that serves the archive
// under a manifest of a newer version, the verified download, the Linux preparation and the swap
// script run to its end; then the swapped folder's program answers --version.
//
// The archive comes from KORVELIN_RELEASE_ARCHIVE (the test is skipped without it), its manifest
// item as the packaging printed it from KORVELIN_RELEASE_ITEM (else size and SHA-256 are taken
// here), and the installed folder from KORVELIN_INSTALLED_DIR (else the archive is unpacked into
// a temporary folder). scripts/test runs it on a temporary installation.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "core/util.h"
#include "service/updater.h"
#include "support/files.h"
#include "support/data_dir.h"
#include "support/fake_server.h"

namespace fs = std::filesystem;
using support::Reply;

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

struct Ran
{
    int code = -1;
    std::string out;
};

Ran run(const std::string& program, const QStringList& args, const std::string& data_dir,
        int timeout_ms = 60000)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("ZT_DATA_DIR"), QString::fromStdString(data_dir));
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(program), args);
    Ran r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        r.out = "did not run to its end: " + p.errorString().toStdString();
        return r;
    }
    r.out = p.readAll().toStdString();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Entries of `folder` whose names start with `prefix`.
std::vector<std::string> named(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

class ReleaseUpdate : public support::DataDirTest
{
};

} // namespace

TEST_F(ReleaseUpdate, ArchiveFromTheServerReplacesTheInstalledProgram)
{
    const std::string archive = env("KORVELIN_RELEASE_ARCHIVE");
    if (archive.empty())
        GTEST_SKIP() << "KORVELIN_RELEASE_ARCHIVE names no release archive (scripts/test sets it)";
    ASSERT_TRUE(fs::is_regular_file(archive)) << archive;

    QTemporaryDir tmp;
    fs::path target = env("KORVELIN_INSTALLED_DIR");
    if (target.empty()) {
        target = fs::path(tmp.path().toStdString()) / "Korvelin";
        ASSERT_EQ(
            run("tar",
                {QStringLiteral("-xzf"), QString::fromStdString(archive), QStringLiteral("-C"), tmp.path()},
                data_dir())
                .code,
            0);
    }
    target = fs::absolute(target).lexically_normal();
    const fs::path program = target / "Korvelin";
    const Ran before = run(program.string(), {QStringLiteral("--version")}, data_dir());
    ASSERT_EQ(before.code, 0) << before.out;
    const std::string installed = util::trim(before.out);
    // A file of the old folder only: the swap replaces the folder as a whole.
    std::ofstream(target / "left-by-the-old-version.txt") << "old";

    Json item;
    if (const std::string printed = env("KORVELIN_RELEASE_ITEM"); !printed.empty())
        item = Json::parse(printed);
    else
        item = {{"key", "linux"},
                {"file", fs::path(archive).filename().string()},
                {"size", static_cast<std::int64_t>(fs::file_size(archive))},
                {"sha256", updater::sha256_file(archive)}};
    const std::string file = item.at("file").get<std::string>();
    const std::string next = installed + ".1";
    ASSERT_TRUE(updater::newer(next, installed));

    support::FakeServer server;
    server.on("GET", "/downloads/manifest.json",
              Reply::json(Json{{"version", next}, {"items", Json::array({item})}}.dump()));
    server.on("GET", "/downloads/" + file,
              Reply::text(support::file_bytes(archive), 200, "application/gzip"));

    const updater::UpdateInfo info =
        updater::fetch_manifest(server.url() + "/downloads/manifest.json", installed, 10, "linux");
    ASSERT_EQ(info.status, "new") << info.message;
    ASSERT_TRUE(info.asset);
    EXPECT_EQ(info.latest, next);
    const std::string downloaded = updater::download(*info.asset, data_dir() + "/updates", {}, {}, 120);
    EXPECT_EQ(server.count("GET", "/downloads/" + file), 1);
    EXPECT_EQ(updater::sha256_file(downloaded), item.at("sha256").get<std::string>());

    // The program being replaced has already quit: the script's wait ends at once.
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted(10000));
    const long long gone_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(10000));

    const updater::LinuxSwapPlan plan = updater::prepare_linux(downloaded, target.string(), gone_pid);
    EXPECT_EQ(plan.target, target.string());
    const Ran swap = run("/bin/sh", {QString::fromStdString(plan.script)}, data_dir());
    ASSERT_EQ(swap.code, 0) << swap.out;

    EXPECT_FALSE(fs::exists(plan.stage));
    EXPECT_TRUE(named(target.parent_path(), target.filename().string() + ".old-").empty());
    EXPECT_FALSE(fs::exists(target / "left-by-the-old-version.txt"));
    EXPECT_TRUE(fs::is_regular_file(target / "korvelin.installed"));
    for (const char* module : {"korvelin_pdf", "korvelin_http", "korvelin_charts"}) {
        bool found = false;
        for (const auto& e : fs::directory_iterator(target / "plugins"))
            found = found || e.path().filename().string().find(module) != std::string::npos;
        EXPECT_TRUE(found) << module << " in " << (target / "plugins").string();
    }
    const Ran after = run(program.string(), {QStringLiteral("--version")}, data_dir());
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_EQ(util::trim(after.out), installed);
}
