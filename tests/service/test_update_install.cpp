// The verified download against a fake update server, the safe extraction of the Linux archive
// (archives built here with libarchive), the swap script, and the installation on each platform
// with the process starter replaced.
#include "service/updater.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include "core/config.h"
#include "core/maintenance.h"
#include "support/files.h"
#include "support/data_dir.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/raw_server.h"

namespace fs = std::filesystem;
using support::Reply;
using updater::UpdateAsset;
using updater::UpdateError;

namespace {

// The expected checksums are computed with Qt, as lower-case hex, so they don't rest on
// updater::sha256_file, which is itself checked against them.
std::string sha(const std::string& data)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Replaces the file's content. The temporary stream is closed at the end of the statement, so the
// bytes can be read back at once. The parent folder must exist; a path that cannot be opened is
// passed over without an exception.
void write(const fs::path& p, const std::string& data)
{
    std::ofstream(p, std::ios::binary) << data;
}

// Every path under a folder, relative to it.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> out;
    std::error_code ec;
    // With the error code a missing root yields the end iterator and so an empty set. Links to
    // folders are listed but not entered.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

// Accepts every std::exception, because failures of the transport and the file system are compared
// here as well as the updater's own. An empty result means that nothing was thrown, or that the
// text was empty.
std::string message_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// 600 KB of varied bytes: several pieces of the download.
std::string payload()
{
    std::string s;
    // i * 7 alone repeats every 256 bytes; adding i / 1000 shifts the pattern after each thousand.
    // Byte 1 is 7, and byte 1000 is 7001 & 0xff = 89 instead of 88. A piece that is lost or
    // misplaced therefore changes the checksum.
    for (int i = 0; i < 600000; ++i)
        s += static_cast<char>((i * 7 + i / 1000) & 0xff);
    return s;
}

// Shared ground for the download tests: a local server, the target folder and the progress reports
// in the order they came. The folder is only named here, so a test that puts a file there
// beforehand has to create it.
class Download : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        dest = fs::path(data_dir()) / "updates";
    }
    // The checksum is the true one for the data, while the size is passed separately, so a test
    // can announce a wrong size, or 0 for an unknown one.
    UpdateAsset asset(const std::string& file, const std::string& data, std::int64_t size)
    {
        return {file, sha(data), size, server.url() + "/downloads/" + file};
    }
    // Appends each progress call to reports. The list is not emptied between calls, so a test that
    // compares it whole after a second download clears it first.
    std::string fetch(const UpdateAsset& a, const std::function<bool()>& cancelled = {})
    {
        return updater::download(
            a, dest.string(), [this](int p, const std::string& m) { reports.emplace_back(p, m); }, cancelled);
    }
    // Nothing but the download folder's own files changed in the data folder.
    void expect_only_in_dest(const std::set<std::string>& before)
    {
        // Both sets pass the same filter, and the slash in "updates/" matters: a neighbour such as
        // updates.keep still counts as outside. The comparison is by name and looks for paths that
        // have appeared.
        std::set<std::string> after;
        for (const auto& p : tree(data_dir()))
            if (p != "updates" && p.rfind("updates/", 0) != 0)
                after.insert(p);
        std::set<std::string> kept;
        for (const auto& p : before)
            if (p != "updates" && p.rfind("updates/", 0) != 0)
                kept.insert(p);
        // The store's journal files come and go; nothing else may appear.
        for (const auto& p : after) {
            if (!kept.count(p)) {
                EXPECT_EQ(p.rfind("prozorro.db", 0), 0u) << "written outside the download folder: " << p;
            }
        }
    }

    support::FakeServer server;
    fs::path dest;
    std::vector<std::pair<int, std::string>> reports;
};

} // namespace

TEST_F(Download, StreamsWithContentLengthChecksAndRenamesOnlyAfterTheCheck)
{
    const std::string data = payload();
    server.on("GET", "/downloads/k.tar.gz", Reply::text(data, 200, "application/gzip"));
    const std::string path = fetch(asset("k.tar.gz", data, 0)); // size 0: the Content-Length is the total
    EXPECT_EQ(path, (dest / "k.tar.gz").string());
    EXPECT_EQ(support::file_bytes(path), data);
    EXPECT_FALSE(fs::exists(path + ".part"));
    // Stops here if there are too few reports, because the next lines index from the end of the
    // list.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.back(), std::make_pair(100, std::string("SHA-256 перевірено ✓")));
    // The report before the last belongs to the final piece: 600,000 of 600,000 bytes gives 100
    // percent and 0.6 on both sides. The checksum's own report comes after it.
    EXPECT_EQ(reports[reports.size() - 2].second, "0.6 / 0.6 МБ");
    EXPECT_EQ(reports[reports.size() - 2].first, 100);
    EXPECT_EQ(updater::sha256_file(path), sha(data));

    // The same file again: proved on disk, not fetched.
    reports.clear();
    // This time the size is announced too. The request count stays at 1, and the cleared list
    // holds a single report, so the checksum of the file on disk was enough.
    EXPECT_EQ(fetch(asset("k.tar.gz", data, static_cast<std::int64_t>(data.size()))), path);
    EXPECT_EQ(server.count("GET", "/downloads/k.tar.gz"), 1);
    EXPECT_EQ(reports,
              (std::vector<std::pair<int, std::string>>{{100, "Файл уже завантажено й перевірено"}}));
}

TEST_F(Download, WithoutContentLengthAndSizeTheChecksumAloneDecides)
{
    const std::string data = payload();
    // A reply sent in chunks has no Content-Length, and the asset's size is 0, so the total stays
    // unknown: the percentage remains 0 and the total reads 0.0 until the checksum is reported.
    Reply r;
    r.content_type = "application/octet-stream";
    r.chunks = {data.substr(0, 300000), data.substr(300000)};
    server.on("GET", "/downloads/k.tar.gz", r);
    write(dest.parent_path() / "updates.keep", ""); // unrelated file beside the folder
    fs::create_directories(dest);
    // The bytes differ from the asset's checksum, so this file must not pass as already
    // downloaded.
    write(dest / "k.tar.gz", "an older download");
    const std::string path = fetch(asset("k.tar.gz", data, 0));
    EXPECT_EQ(support::file_bytes(path), data); // the stale file was replaced
    // Leaves out the last report, which is the checksum's. Writing the bound as i + 1 < size()
    // also holds for an empty list, where size() - 1 would wrap round to a huge number.
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, 0);
        EXPECT_TRUE(reports[i].second.ends_with(" / 0.0 МБ")) << reports[i].second;
    }
}

TEST_F(Download, EveryFailureLeavesNoPartAndAnEarlierFileUntouched)
{
    const std::string data = payload();
    // Two payloads make 1,200,000 bytes against an announced 1,000, so the limit is passed while
    // the body is still arriving.
    Reply oversize;
    oversize.chunks = {data, data};
    server.on("GET", "/downloads/over.bin", oversize);
    server.on("GET", "/downloads/k.bin", Reply::text(data, 200, "application/octet-stream"));
    server.on("GET", "/downloads/gone.bin", Reply::text("nope", 404));
    // k.bin is served whole and correct, so in its rows the asset is what is wrong: its checksum,
    // its size or its address. For example, 600,000 bytes arrive where 600,010 were announced. The
    // last two rows have names that must be refused.
    const struct
    {
        const char* rule;
        UpdateAsset asset;
        std::string message; // whole, or its beginning when it ends with ": "
    } cases[] = {
        {"wrong checksum",
         {"k.bin", std::string(64, '0'), 0, server.url() + "/downloads/k.bin"},
         "Контрольна сума SHA-256 не збігається — файл пошкоджено або підмінено. Встановлення скасовано."},
        {"shorter than announced", asset("k.bin", data, static_cast<std::int64_t>(data.size()) + 10),
         "Розмір не збігається (600000 ≠ 600010 байт) — файл пошкоджено."},
        {"longer than announced plus a piece", asset("over.bin", data, 1000),
         "Файл більший за очікуваний — завантаження зупинено."},
        {"an error status", asset("gone.bin", data, 0), ""},
        {"plain http to an outside host",
         {"k.bin", sha(data), 0, "http://upd.example/k.bin"},
         "Файл оновлення доступний лише через https — завантаження скасовано."},
        {"a drive-relative name", asset("C:x.exe", data, 0), "Недопустима назва файлу оновлення: C:x.exe"},
        {"a name that is only ..", asset("..", data, 0), "Недопустима назва файлу оновлення: .."},
    };
    // The earlier file is written before the first download, so the folder cannot be left for the
    // updater to create.
    fs::create_directories(dest);
    for (const auto& c : cases) {
        const auto before = tree(data_dir());
        // Plays the earlier download. Its checksum differs from the asset's, so it is not taken
        // for the finished file. For the name ".." the path is a folder, the stream does not open
        // and nothing is written.
        write(dest / c.asset.file, "kept");
        std::string message;
        EXPECT_THROW(
            {
                try {
                    // The inner try only keeps the text; the exception is thrown on so that
                    // EXPECT_THROW still sees it.
                    fetch(c.asset);
                } catch (const std::exception& e) {
                    message = e.what();
                    throw;
                }
            },
            std::exception)
            << c.rule;
        // An empty message leaves the wording open: for the error status it is enough that
        // something is thrown.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.rule;
        }
        // A refused name has no file of its own to look at; dest / "..", for one, is the data
        // folder itself.
        if (updater::safe_file_name(c.asset.file)) {
            EXPECT_FALSE(fs::exists(dest / (c.asset.file + ".part"))) << c.rule;
            EXPECT_EQ(support::file_bytes((dest / c.asset.file).string()), "kept") << c.rule;
        }
        expect_only_in_dest(before);
    }
    // The name is refused before the request, so the server has not seen it.
    EXPECT_EQ(server.count("GET", "/downloads/C:x.exe"), 0);
}

TEST_F(Download, ANameClimbingUpLandsInTheDownloadFolder)
{
    server.on("GET", "/downloads/x", Reply::text("payload", 200, "application/octet-stream"));
    const auto before = tree(data_dir());
    // Built by hand because asset() would put the "../" into the address too. Only the last part
    // of the name is used, so the result is dest / "x" and not a file beside the folder.
    const std::string path = fetch({"../x", sha("payload"), 7, server.url() + "/downloads/x"});
    EXPECT_EQ(path, (dest / "x").string());
    EXPECT_FALSE(fs::exists(fs::path(data_dir()) / "x"));
    expect_only_in_dest(before);
}

TEST_F(Download, ATruncatedBodyIsATransportFailure)
{
    // Raw bytes are needed for a reply that contradicts itself: the header promises 1000 bytes, 11
    // follow, and the connection closes.
    support::RawServer raw([](const support::RawRequest&) -> std::optional<std::string> {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly a part");
    });
    // The announced size equals the Content-Length, so only the body falls short. The wording is
    // left open and the type is just std::exception.
    EXPECT_THROW(updater::download({"t.bin", sha("x"), 1000, raw.url() + "/t.bin"}, dest.string(), {}, {}, 1),
                 std::exception);
    EXPECT_FALSE(fs::exists(dest / "t.bin.part"));
    EXPECT_FALSE(fs::exists(dest / "t.bin"));
}

TEST_F(Download, CancelStopsAtTheNextPieceWithItsMessage)
{
    const std::string data = payload();
    Reply slow;
    // Pieces of 100,000, 100,000 and 400,000 bytes with a pause between them give the download a
    // chance to ask about cancelling before the body is complete.
    slow.chunks = {data.substr(0, 100000), data.substr(100000, 100000), data.substr(200000)};
    slow.chunk_delay_ms = 150;
    server.on("GET", "/downloads/k.bin", slow);
    bool cancel = false;
    const std::string message = message_of([&] {
        // Called directly because fetch() has its own progress callback. Here the first report
        // sets the flag, and the download finds it set the next time it asks.
        updater::download(
            asset("k.bin", data, 0), dest.string(), [&](int, const std::string&) { cancel = true; },
            [&] { return cancel; });
    });
    EXPECT_EQ(message, "Завантаження скасовано.");
    EXPECT_FALSE(fs::exists(dest / "k.bin.part"));
    EXPECT_FALSE(fs::exists(dest / "k.bin"));
}

// The file's address is on the update server: a redirect of it to an address outside the
// server's rule is refused before the file is asked for there.
TEST_F(Download, ARedirectOffTheUpdateServersRuleIsRefusedBeforeTheFileIsAskedThere)
{
    support::FakeServer outside(false, "127.0.0.2");
    const std::string data = payload();
    // The other server would deliver the right file with the right checksum, so only the rule for
    // redirects can stop the download.
    outside.on("GET", "/downloads/k.bin", Reply::text(data, 200, "application/octet-stream"));
    Reply moved = Reply::text("", 302);
    moved.headers = {{"Location", outside.url() + "/downloads/k.bin"}};
    server.on("GET", "/downloads/k.bin", moved);
    EXPECT_EQ(message_of([&] { fetch(asset("k.bin", data, 0)); }),
              "Сервер 127.0.0.1:" + std::to_string(server.port()) + " переспрямовує на недозволену адресу");
    // No request at all may reach the other address; a refusal after asking there would come too
    // late.
    EXPECT_EQ(outside.total(), 0);
    EXPECT_FALSE(fs::exists(dest / "k.bin.part"));
    EXPECT_FALSE(fs::exists(dest / "k.bin"));
}

// A file-system failure reads in Ukrainian; the system's own words go to the journal.
TEST_F(Download, AFolderInTheFilesPlaceIsToldInUkrainianWithTheDetailsInTheJournal)
{
    const std::string data = payload();
    server.on("GET", "/downloads/k.bin", Reply::text(data, 200, "application/octet-stream"));
    // A file cannot be renamed over a folder, so the failure comes at the last step, when the body
    // is already complete. The file inside shows that the folder is not cleared to make room.
    fs::create_directories(dest / "k.bin");
    write(dest / "k.bin" / "inside", "kept");
    EXPECT_EQ(message_of([&] { fetch(asset("k.bin", data, 0)); }), "Не вдалося зберегти файл оновлення " +
                                                                       (dest / "k.bin").string() +
                                                                       ": на цьому місці є папка.");
    EXPECT_FALSE(fs::exists(dest / "k.bin.part"));
    EXPECT_EQ(support::file_bytes((dest / "k.bin" / "inside").string()), "kept");
    const std::string journal = maintenance::read_error_log();
    EXPECT_NE(journal.find("Не вдалося зберегти файл оновлення"), std::string::npos) << journal;
    // The system's English text for this error belongs in the journal; the exact comparison above
    // shows that the user's message does not contain it.
    EXPECT_NE(journal.find("Is a directory"), std::string::npos) << journal;
}

// ---- Linux archive, swap script and installation

namespace {

// One archive entry as plain data, so that a test can list a whole archive in its table. make_tgz
// turns the list into a file and the helpers below fill in the fields that go together.
struct Member
{
    std::string name;
    unsigned type = AE_IFREG;
    std::string data;
    unsigned mode = 0644;
    std::string link;  // symbolic link target
    bool hard = false; // `link` is a hard link's target
};

Member reg(const std::string& name, const std::string& data = "", unsigned mode = 0644)
{
    return {name, AE_IFREG, data, mode, "", false};
}
Member folder(const std::string& name)
{
    return {name, AE_IFDIR, "", 0755, "", false};
}
Member soft(const std::string& name, const std::string& target)
{
    return {name, AE_IFLNK, "", 0777, target, false};
}
// Tar stores a hard link as an entry without data that names an earlier member, hence the regular
// type with the flag set. The target is a path from the archive's top, unlike a symbolic link's,
// which starts at the link's own folder.
Member hard(const std::string& name, const std::string& target)
{
    return {name, AE_IFREG, "", 0644, target, true};
}
Member special(const std::string& name, unsigned type)
{
    return {name, type, "", 0644, "", false};
}

// Writes the members in the given order, which matters for links and for what is placed through
// them. ASSERT_EQ leaves only this helper when the file cannot be opened; the calling test goes on
// with a failure recorded.
void make_tgz(const fs::path& path, const std::vector<Member>& members)
{
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, m.hard ? AE_IFREG : m.type);
        // The mode goes in unchanged, set-id bits included, so that the updater is the one that
        // has to remove them.
        archive_entry_set_perm(e, m.mode);
        if (m.type == AE_IFLNK)
            archive_entry_set_symlink(e, m.link.c_str());
        if (m.hard)
            archive_entry_set_hardlink(e, m.link.c_str());
        // The header carries the size, so it has to be set before the header is written; data
        // beyond it would be cut off.
        if (m.type == AE_IFREG && !m.hard)
            archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        archive_write_header(a, e);
        if (m.type == AE_IFREG && !m.hard)
            archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    // Closing writes the archive's end and flushes the gzip stream; without it the file would be
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

// The links Korvelin/e1 … Korvelin/e<n>, each leading to the one before through it twice
// ("e3" → "e2/../e2"), ending at the folder Korvelin/e0: every link of the chain stays inside.
std::vector<Member> link_chain(int n)
{
    std::vector<Member> out{reg("Korvelin/Korvelin", "new", 0755), folder("Korvelin/e0")};
    // e1 leads to e0/../e0, e2 to e1/../e1, and so on. Code that walked every mention anew would
    // double its work at each link: 2^40 - 1 visits, about a trillion, for e40. Remembering each
    // link's result keeps it at one visit per link.
    for (int i = 1; i <= n; ++i) {
        const std::string before = "e" + std::to_string(i - 1);
        out.push_back(soft("Korvelin/e" + std::to_string(i), before + "/../" + before));
    }
    return out;
}

// `n` links Korvelin/l<i>, each to the program beside it.
std::vector<Member> many_links(int n)
{
    // n counts the links alone; the program is an extra member, because an archive without it is
    // refused for that reason.
    std::vector<Member> out{reg("Korvelin/Korvelin", "new", 0755)};
    for (int i = 0; i < n; ++i)
        out.push_back(soft("Korvelin/l" + std::to_string(i), "Korvelin"));
    return out;
}

// Takes the list by value and appends the further members in argument order, so the extra link
// comes after the whole chain.
template <typename... More> std::vector<Member> with(std::vector<Member> members, More... more)
{
    (members.push_back(more), ...);
    return members;
}

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the set-id
// and sticky bits beside the permissions. For a missing path the zeroed structure gives 0, which
// matches no expected mode.
unsigned mode_of(const fs::path& p)
{
    struct stat st
    {
    };
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Finds the staging folders by the start of their name, directly in the given folder. An empty
// list after a failure means that the updater cleaned up.
std::vector<std::string> stages_in(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".qx-update-", 0) == 0)
            out.push_back(e.path().string());
    return out;
}

// Gives each test an installed program folder under a temporary root and a launcher that records
// starts instead of making them. The archive is only a path here: a test builds its own before
// calling the updater.
class LinuxInstall : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so nothing is written under
        // an empty path.
        ASSERT_TRUE(tmp.isValid());
        root = fs::path(tmp.path().toStdString());
        // The quote and the space in the folder's name put the script's quoting to the test
        // wherever the script is run.
        install = root / "apps" / "Korv'elin app";
        fs::create_directories(install);
        write(install / "Korvelin", "old program");
        archive = root / "k.tar.gz";
        // The launcher outlives a single test and this one captures the fixture, so the earlier
        // one is kept and put back in TearDown.
        previous = updater::set_launcher([this](const updater::Launch& l) { launches.push_back(l); });
    }
    void TearDown() override
    {
        updater::set_launcher(previous);
        DataDirTest::TearDown();
    }

    QTemporaryDir tmp;
    fs::path root, install, archive;
    updater::Launcher previous;
    std::vector<updater::Launch> launches;
};

} // namespace

TEST_F(LinuxInstall, UnpacksBesideTheInstallFolderWithSafePermissions)
{
    // Write permission for group and others is dropped, as are set-id bits, and execute stays only
    // where the owner has it. So 04775 becomes 0755, 0666 becomes 0644, and 0677 loses the write
    // bits to 0655 and then, without the owner's execute, ends as 0644.
    make_tgz(archive,
             {folder("Korvelin"), reg("Korvelin/Korvelin", "new program", 04775),
              reg("Korvelin/lib/a.so", "lib", 0666), reg("Korvelin/notes.txt", "n", 0677),
              soft("Korvelin/liba.so", "lib/a.so"), hard("Korvelin/copy.txt", "Korvelin/notes.txt")});
    const auto plan = updater::prepare_linux(archive.string(), install.string(), 4242);
    EXPECT_EQ(plan.target, install.string());
    // The stage shares the install folder's parent, so the swap can be done by renaming instead of
    // copying across file systems.
    EXPECT_EQ(fs::path(plan.stage).parent_path(), install.parent_path());
    EXPECT_EQ(fs::path(plan.stage).filename().string().rfind(".qx-update-", 0), 0u);
    EXPECT_EQ(mode_of(plan.stage), 0700u);
    EXPECT_EQ(plan.new_dir, (fs::path(plan.stage) / "Korvelin").string());
    EXPECT_EQ(support::file_bytes((fs::path(plan.new_dir) / "Korvelin").string()), "new program");
    EXPECT_EQ(mode_of(fs::path(plan.new_dir) / "Korvelin"), 0755u); // no set-id, no group write
    EXPECT_EQ(mode_of(fs::path(plan.new_dir) / "lib/a.so"), 0644u);
    EXPECT_EQ(mode_of(fs::path(plan.new_dir) / "notes.txt"), 0644u); // no execute without the owner's
    EXPECT_EQ(fs::read_symlink(fs::path(plan.new_dir) / "liba.so"), "lib/a.so");
    EXPECT_EQ(support::file_bytes((fs::path(plan.new_dir) / "copy.txt").string()), "n");
    EXPECT_EQ(mode_of(plan.script), 0700u);
    EXPECT_EQ(support::file_bytes((install / "Korvelin").string()),
              "old program"); // the install folder is as it was
    const std::string script = support::file_bytes(plan.script);
    // The line end is part of the search, so a longer number that begins with 4242 would not
    // match.
    EXPECT_NE(script.find("pid=4242\n"), std::string::npos);
    // A single-quoted shell string cannot hold a quote: it is closed, an escaped quote follows,
    // and it is opened again.
    EXPECT_NE(script.find("'" + root.string() + "/apps/Korv'\\''elin app'"), std::string::npos);
}

TEST_F(LinuxInstall, TheSwapScriptSwapsFoldersWhosePathsHoldAQuote)
{
    make_tgz(archive, {reg("Korvelin/Korvelin", "new program", 0755)});
    // The process id is above the highest that Linux gives out, so no running process can have it.
    auto plan = updater::prepare_linux(archive.string(), install.string(), 999999999);
    // The script the program writes, run by the shell with a process id that is gone: it must
    // not wait, and it starts a program name that the fixture does not have.
    write(plan.script, updater::swap_script(plan, 999999999, install.string() + ".old-1", "absent-program"));
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QString::fromStdString(plan.script)});
    ASSERT_TRUE(sh.waitForFinished(20000));
    // Status 0 although the named program is absent: the result tells of the swap and not of the
    // start that follows it.
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    EXPECT_EQ(support::file_bytes((install / "Korvelin").string()), "new program");
    EXPECT_FALSE(fs::exists(plan.stage));
    EXPECT_FALSE(fs::exists(install.string() + ".old-1"));
}

// When the install folder cannot be moved aside once the program has quit, the script starts
// nothing, removes what it staged and ends with status 1; the next start says so and the journal
// keeps mv's own words.
TEST_F(LinuxInstall, AFailedFirstRenameStartsNothingCleansTheStageAndIsToldAtTheNextStart)
{
    make_tgz(archive, {reg("Korvelin/Korvelin", "new program", 0755)});
    // The preparation runs with a folder that can be moved, so it succeeds; only the script
    // written next gets a name that makes mv fail.
    const auto plan = updater::prepare_linux(archive.string(), install.string(), 999999999);
    // The old folder's name under a folder that does not exist: the first mv fails.
    write(plan.script, updater::swap_script(plan, 999999999, (root / "gone" / "old-1").string(), "Korvelin"));
    QProcess sh;
    // With -x the shell prints each command to standard error, so the absence of nohup there shows
    // that the script never came to starting a program.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-x"), QString::fromStdString(plan.script)});
    ASSERT_TRUE(sh.waitForFinished(20000));
    const std::string trace = sh.readAllStandardError().toStdString();
    EXPECT_EQ(sh.exitCode(), 1) << trace;
    EXPECT_EQ(trace.find("nohup"), std::string::npos) << trace;
    EXPECT_FALSE(fs::exists(plan.stage));
    EXPECT_EQ(support::file_bytes((install / "Korvelin").string()), "old program");

    const auto told = updater::take_swap_failure();
    // The text is dereferenced next, so an empty result has to end the test here.
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "Оновлення не встановлено: папку програми " + install.string() +
                         " не вдалося перейменувати після закриття програми. Перевірте права на папку " +
                         install.parent_path().string() + " або розпакуйте архів оновлення вручну.");
    // Taking the failure also removes its file, which is why the second call has nothing to tell.
    EXPECT_FALSE(fs::exists(updater::swap_failure_file()));
    EXPECT_FALSE(updater::take_swap_failure()) << "said once";
    const std::string journal = maintenance::read_error_log();
    EXPECT_NE(journal.find("swap: mv:"), std::string::npos) << journal;
}

TEST_F(LinuxInstall, AnUnsafeMemberStopsEverythingBeforeAnythingIsWritten)
{
    // Each case but the last holds the expected program, so the refusal is due to the member that
    // the rule names. The message quotes that member as it stands in the archive, with its target
    // if it is a link.
    const struct
    {
        const char* rule;
        // Links have to be judged by where they really lead. With d → ".", d is Korvelin itself,
        // so d/../.. ends one level above the archive's top, although by its text it would stop at
        // the top. In one case d is listed after the link that uses it, so a link cannot be judged
        // before the later members are known.
        std::vector<Member> members;
        // For the chains, e40 ends at the folder Korvelin/e0, so e40/../../.. climbs to Korvelin,
        // to the top and then out. e41 stays inside but passes through 40 links below it and is
        // refused for the length. In the loop a and b lead into each other, and the first of them
        // is named.
        std::string message;
    } cases[] = {
        {"a name climbing up",
         {reg("Korvelin/Korvelin"), reg("../evil", "x")},
         "Небезпечний шлях в архіві: ../evil"},
        {"an absolute name",
         {reg("Korvelin/Korvelin"), reg("/tmp/evil", "x")},
         "Небезпечний шлях в архіві: /tmp/evil"},
        {"an absolute link",
         {reg("Korvelin/Korvelin"), soft("Korvelin/etc", "/etc")},
         "Небезпечне посилання в архіві: Korvelin/etc → /etc"},
        {"a link climbing out",
         {reg("Korvelin/Korvelin"), soft("Korvelin/up", "../../evil")},
         "Небезпечне посилання в архіві: Korvelin/up → ../../evil"},
        {"a link climbing out through another link",
         {reg("Korvelin/Korvelin"), soft("Korvelin/e", "d/../.."), soft("Korvelin/d", ".")},
         "Небезпечне посилання в архіві: Korvelin/e → d/../.."},
        {"a link placed through an earlier link, pointing out from where it lands",
         {reg("Korvelin/Korvelin"), soft("Korvelin/d", "."), soft("Korvelin/d/e", "../..")},
         "Небезпечне посилання в архіві: Korvelin/d/e → ../.."},
        {"a link out at the end of a long chain of links",
         with(link_chain(40), soft("Korvelin/out", "e40/../../..")),
         "Небезпечне посилання в архіві: Korvelin/out → e40/../../.."},
        {"links leading through more than 40 others", link_chain(41),
         "Небезпечне посилання в архіві: Korvelin/e41 → e40/../e40"},
        {"a link loop",
         {reg("Korvelin/Korvelin"), soft("Korvelin/a", "b/x"), soft("Korvelin/b", "a/y")},
         "Небезпечне посилання в архіві: Korvelin/a → b/x"},
        {"more links than an update holds", many_links(1001),
         "В архіві оновлення забагато посилань (понад 1000) — оновлення скасовано."},
        {"a hard link out",
         {reg("Korvelin/Korvelin"), hard("Korvelin/h", "../../etc/passwd")},
         "Небезпечне посилання в архіві: Korvelin/h → ../../etc/passwd"},
        {"a character device",
         {reg("Korvelin/Korvelin"), special("Korvelin/tty", AE_IFCHR)},
         "Небезпечний шлях в архіві: Korvelin/tty"},
        {"a FIFO",
         {reg("Korvelin/Korvelin"), special("Korvelin/pipe", AE_IFIFO)},
         "Небезпечний шлях в архіві: Korvelin/pipe"},
        {"another top folder",
         {reg("Other/Korvelin")},
         "В архіві немає Korvelin/Korvelin — оновлення скасовано."},
    };
    for (const auto& c : cases) {
        make_tgz(archive, c.members);
        // Taken after the archive is written, so the comparison below finds only what the updater
        // itself added or removed.
        const auto before = tree(root);
        EXPECT_EQ(message_of([&] { updater::prepare_linux(archive.string(), install.string(), 1); }),
                  c.message)
            << c.rule;
        EXPECT_TRUE(stages_in(install.parent_path()).empty()) << c.rule;
        EXPECT_EQ(tree(root), before) << c.rule;
        // The absolute name points outside the temporary root, where the comparison of trees
        // cannot see it.
        EXPECT_FALSE(fs::exists("/tmp/evil")) << c.rule;
    }
}

// Each link is followed once however often the archive's other links pass through it: a chain
// of 40 links that each pass through the one before twice is vetted at once and unpacked.
TEST_F(LinuxInstall, LinksThroughLinksAreFollowedOnceEach)
{
    // Both cases sit exactly on a limit: 40 links in a chain and 1000 in all are accepted, while
    // 41 and 1001 are refused in the cases above.
    const struct
    {
        const char* rule;
        std::vector<Member> members;
    } cases[] = {
        {"a chain of 40 links", link_chain(40)},
        {"as many links as an update holds", many_links(1000)},
    };
    for (const auto& c : cases) {
        make_tgz(archive, c.members);
        const auto plan = updater::prepare_linux(archive.string(), install.string(), 1);
        const fs::path dir(plan.new_dir);
        // Member names begin with Korvelin/, which is new_dir itself, so they are joined to its
        // parent, the stage. The link's text has to be the archive's own, not a resolved path.
        for (const Member& m : c.members)
            if (m.type == AE_IFLNK) {
                EXPECT_EQ(fs::read_symlink(dir.parent_path() / m.name), m.link) << c.rule;
            }
        // The script is not run here, so nothing else would remove the stage before the next case.
        fs::remove_all(plan.stage);
    }
}

// An archive that cannot be read or unpacked is told in Ukrainian; libarchive's own words go to
// the journal.
TEST_F(LinuxInstall, ArchiveFailuresAreToldInUkrainianWithTheDetailsInTheJournal)
{
    const std::string unreadable =
        "Архів оновлення пошкоджено або це не архів .tar.gz — оновлення скасовано.";
    const struct
    {
        const char* rule;
        // A function and not a list of members, because one case cuts the finished file and
        // another writes no archive at all.
        std::function<void()> make;
        std::string message;
        std::string details; // in the journal
    } cases[] = {
        {"a truncated archive",
         [&] {
             make_tgz(archive, {reg("Korvelin/Korvelin", payload(), 0755)});
             // Half of the file is gone, so the gzip stream breaks off before its end.
             fs::resize_file(archive, fs::file_size(archive) / 2);
         },
         unreadable, "Архів оновлення не прочитано: "},
        {"not an archive", [&] { write(archive, "plain text, not an archive at all"); }, unreadable,
         "Unrecognized archive format"},
        {"a member written through a link",
         [&] {
             // Each link here stays inside, so the check of links passes and the refusal comes
             // only while unpacking, when x would be written through lnk. That is why this case
             // has its own message.
             make_tgz(archive, {reg("Korvelin/Korvelin", "new", 0755), folder("Korvelin/real"),
                                soft("Korvelin/lnk", "real"), reg("Korvelin/lnk/x", "x")});
         },
         "Не вдалося розпакувати архів оновлення. Деталі записано в журнал помилок.",
         "Cannot extract through symlink"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so a match cannot come from the case before.
        maintenance::clear_error_log();
        c.make();
        EXPECT_EQ(message_of([&] { updater::prepare_linux(archive.string(), install.string(), 1); }),
                  c.message)
            << c.rule;
        EXPECT_NE(maintenance::read_error_log().find(c.details), std::string::npos)
            << c.rule << ": " << maintenance::read_error_log();
        // The last case fails after unpacking has begun, so the stage has to be removed on that
        // path too.
        EXPECT_TRUE(stages_in(install.parent_path()).empty()) << c.rule;
    }
}

TEST_F(LinuxInstall, AFolderThatCannotBeMovedAsideIsReportedBeforeTheProgramCloses)
{
    make_tgz(archive, {reg("Korvelin/Korvelin", "new", 0755)});
    // The parent folder exists but this one does not, so there is nothing that could be moved
    // aside.
    const fs::path missing = root / "apps" / "gone";
    const std::string message =
        message_of([&] { updater::prepare_linux(archive.string(), missing.string(), 1); });
    // Only the beginning is compared; the text after the path is left open.
    EXPECT_EQ(message.rfind("Не вдалося підготувати заміну " + missing.string(), 0), 0u) << message;
    EXPECT_TRUE(stages_in(install.parent_path()).empty());
}

TEST_F(LinuxInstall, InstallStartsTheScriptDetachedOnlyInAPackagedBuild)
{
    make_tgz(archive, {reg("Korvelin/Korvelin", "new", 0755)});
    // FROZEN is a global that other tests read too, so its value is kept and put back.
    const bool frozen = config::FROZEN;
    config::FROZEN = false;
    EXPECT_EQ(message_of([&] { updater::install(archive.string(), "linux", install.string()); }),
              "Автозаміна працює лише у зібраній програмі. Розпакуйте архів вручну: " + archive.string());
    EXPECT_TRUE(launches.empty());
    // The refusal comes before anything is unpacked.
    EXPECT_TRUE(stages_in(install.parent_path()).empty());

    config::FROZEN = true;
    const auto result = updater::install(archive.string(), "linux", install.string());
    // Put back before the first ASSERT, which would leave the test at once and keep the changed
    // value.
    config::FROZEN = frozen;
    // The program is told to quit because the script waits for its process to end before it swaps
    // the folders.
    EXPECT_TRUE(result.quit);
    EXPECT_EQ(result.message, "Нову версію розпаковано. Програма перезапуститься за кілька секунд.");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "/bin/sh");
    ASSERT_EQ(launches[0].args.size(), 1u);
    // The launcher only recorded the start, so the script has not run and its file is still there.
    EXPECT_TRUE(fs::exists(launches[0].args[0]));
    EXPECT_EQ(fs::path(launches[0].args[0]).filename(), "swap.sh");
}

TEST_F(LinuxInstall, WindowsAndMacosStartTheirInstallerAsTheySay)
{
    // The raw string keeps the backslashes as they are. The path has an apostrophe, blanks and
    // Cyrillic letters, which would show up any splitting or quoting on the way to the launcher.
    const std::string exe = R"(C:\Users\Ім'я Прізвище\AppData\Roaming\Korvelin\updates\setup 6.2.exe)";
    const auto win = updater::install(exe, "windows");
    EXPECT_TRUE(win.quit);
    EXPECT_EQ(win.message, "Запущено інсталятор нової версії. Програма закриється — дані збережуться.");
    const auto mac =
        updater::install("/Users/me/Library/Application Support/Korvelin/updates/K 6.2.dmg", "macos-arm64");
    // On macOS the user replaces the program by hand after the image is opened, so the program is
    // not told to quit.
    EXPECT_FALSE(mac.quit);
    EXPECT_EQ(mac.message,
              "Відкрито образ .dmg. Закрийте Корвелін і перетягніть нову програму в «Програми» із заміною. "
              "Ваші дані збережуться.");
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].program, exe); // one argument each: the path is never split or re-quoted
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/SP-", "/CLOSEAPPLICATIONS"}));
    EXPECT_EQ(launches[1].program, "open");
    EXPECT_EQ(launches[1].args,
              (std::vector<std::string>{"/Users/me/Library/Application Support/Korvelin/updates/K 6.2.dmg"}));

    // A failure to start reaches the caller with its own text, so no result that asks the program
    // to quit is returned. TearDown still puts back the launcher saved in SetUp.
    updater::set_launcher([](const updater::Launch&) { throw util::Error("не запустився"); });
    EXPECT_EQ(message_of([&] { updater::install(exe, "windows"); }), "не запустився");
}
