// The verified download of an update file and its installation on each platform.
#include "service/updater.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <archive.h>
#include <archive_entry.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include "core/journal.h"
#include "core/net.h"
#include "core/util.h"
#include "service/log.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace updater {

namespace {

std::string mib(std::int64_t bytes)
{
    return util::fmt_fixed(static_cast<double>(bytes) / 1048576.0, 1);
}

// What a system error code means, in a few Ukrainian words; empty for a code not listed.
std::string os_reason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return "немає прав доступу";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "на диску забракло місця";
    case EROFS:
        return "диск доступний лише для читання";
    case EISDIR:
        return "на цьому місці є папка";
    case ENOTDIR:
        return "частина шляху не є папкою";
    case EEXIST:
    case ENOTEMPTY:
        return "на цьому місці вже щось є";
    case ENOENT:
        return "файл або папку не знайдено";
    case EBUSY:
    case ETXTBSY:
        return "файл або папку зайнято іншою програмою";
    case ENAMETOOLONG:
        return "шлях задовгий";
    case EXDEV:
        return "папки лежать на різних дисках";
    case EIO:
        return "збій читання або запису диска";
    case EMFILE:
    case ENFILE:
        return "відкрито забагато файлів";
    case ENOMEM:
        return "забракло пам'яті";
    default:
        return {};
    }
}

// `what` could not be done, followed by the Ukrainian reason of the system's code `err`, or by a
// pointer to the journal when the code has none.
std::string failure_text(const std::string& what, int err)
{
    const std::string why = os_reason(err);
    return what + (why.empty() ? ". Деталі записано в журнал помилок." : ": " + why + ".");
}

// A failure the user reads in Ukrainian (failure_text); the system's or library's own text
// `details` goes to the journal.
[[noreturn]] void failed(const std::string& what, int err, const std::string& details)
{
    journal::write(lc_service(), what + ": " + details, "[оновлення]");
    throw UpdateError(failure_text(what, err));
}

[[noreturn]] void failed(const std::string& what, const fs::filesystem_error& e)
{
    failed(what, e.code().value(), e.what());
}

void remove_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove_all(p, ec);
}

// ---- Starting processes

#ifdef _WIN32
void system_launch(const Launch& l)
{
    QStringList args;
    for (const auto& a : l.args)
        args << util::qs(a);
    // A detached process on Windows inherits none of the program's handles.
    if (!QProcess::startDetached(util::qs(l.program), args))
        throw util::Error("Не вдалося запустити " + l.program);
}
#else
// A new session leader without a controlling terminal, through a double fork so no zombie is
// left; every inherited descriptor is closed and the standard streams go to /dev/null.
void system_launch(const Launch& l)
{
    std::vector<std::string> argv_store{l.program};
    argv_store.insert(argv_store.end(), l.args.begin(), l.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw util::Error("Не вдалося запустити " + l.program);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw util::Error("Не вдалося запустити " + l.program);
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        // The error pipe goes to descriptor 3 (closed by exec), every other inherited one is closed.
        const int null = ::open("/dev/null", O_RDWR);
        const int report = ::dup(fds[1]);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(report, 3);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
#ifdef __linux__
        ::close_range(4, ~0U, 0);
#else
        for (int fd = 4; fd < 65536; ++fd)
            ::close(fd);
#endif
        ::execvp(argv[0], argv.data());
        const int err = errno;
        (void)!::write(3, &err, sizeof err);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int err = 0;
    const auto n = ::read(fds[0], &err, sizeof err);
    ::close(fds[0]);
    if (n > 0)
        failed("Не вдалося запустити " + l.program, err, std::strerror(err));
}
#endif

std::mutex g_launch_mutex;
Launcher& launcher()
{
    static Launcher l = system_launch;
    return l;
}

void launch(const Launch& l)
{
    Launcher run;
    {
        std::lock_guard lock(g_launch_mutex);
        run = launcher();
    }
    run(l);
}

// ---- Safe extraction

// The archive's path of a member, or nothing when it is absolute or steps up with "..".
std::optional<fs::path> member_path(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..")
            return std::nullopt;
        if (part != "." && !part.empty())
            out /= part;
    }
    return out;
}

using Links = std::map<fs::path, std::string>; // the archive's symbolic links and their targets

// The most symbolic links an update archive may hold, and how deeply links may lead through one
// another (the system's own limit for one path).
constexpr std::size_t MAX_LINKS = 1000;
constexpr int MAX_LINK_DEPTH = 40;

// Where paths (relative to the staging folder) end up once ".." and the archive's own links are
// resolved. Each link is followed once and its end kept: a link named again (a chain of links each
// passing through the one before twice) costs a look-up, not another pass down the chain.
class Resolver
{
public:
    explicit Resolver(const Links& links) : m_links(links) {}

    // The links have changed (one was added): the ends of those followed are found afresh.
    void forget() { m_done.clear(); }

    // Where `p` ends up; nothing when it leaves the folder, or passes a link that is absolute,
    // leaves the folder, leads back to itself or nests links deeper than MAX_LINK_DEPTH.
    std::optional<fs::path> inside(const fs::path& p)
    {
        auto r = walk(p, 0);
        if (!r)
            return std::nullopt;
        return std::move(r->path);
    }

private:
    struct Resolved
    {
        fs::path path;
        int depth = 0; // the longest run of links, each reached through the one before
    };

    // `p` resolved part by part, within links already `level` deep.
    std::optional<Resolved> walk(const fs::path& p, int level)
    {
        Resolved out;
        for (const auto& part : p) {
            if (part == "." || part.empty())
                continue;
            if (part == "..") {
                if (out.path.empty())
                    return std::nullopt;
                out.path = out.path.parent_path();
                continue;
            }
            out.path /= part;
            if (!m_links.count(out.path))
                continue;
            const auto to = follow(out.path, level);
            if (!to)
                return std::nullopt;
            out.path = to->path;
            out.depth = std::max(out.depth, to->depth);
        }
        return out;
    }

    // The end of the link `at` met `level` links deep.
    std::optional<Resolved> follow(const fs::path& at, int level)
    {
        if (const auto done = m_done.find(at); done != m_done.end()) {
            if (level + done->second.depth > MAX_LINK_DEPTH)
                return std::nullopt;
            return done->second;
        }
        const std::string& target = m_links.at(at);
        if (level + 1 > MAX_LINK_DEPTH || target.empty() || target.front() == '/' ||
            !m_open.insert(at).second)
            return std::nullopt;
        auto r = walk(at.parent_path() / target, level + 1);
        m_open.erase(at);
        if (!r)
            return std::nullopt; // the vetting stops at its first refusal: nothing to keep
        ++r->depth;
        m_done.emplace(at, *r);
        return r;
    }

    const Links& m_links;
    std::map<fs::path, Resolved> m_done; // links followed, with where they end
    std::set<fs::path> m_open;           // links being followed: meeting one again is a loop
};

// libarchive's code of a file in no format it reads, or cut short (EFTYPE where the system has it).
#ifdef EFTYPE
constexpr int FORMAT_ERRNO = EFTYPE;
#else
constexpr int FORMAT_ERRNO = EILSEQ;
#endif

// libarchive's own text of its last failure, for the journal.
std::string archive_details(archive* a)
{
    const char* e = archive_error_string(a);
    return e ? e : "libarchive: " + std::to_string(archive_errno(a));
}

// Reading the archive failed: it is cut short, broken or of another format.
[[noreturn]] void unreadable(const std::string& details)
{
    journal::write(lc_service(), "Архів оновлення не прочитано: " + details, "[оновлення]");
    throw UpdateError("Архів оновлення пошкоджено або це не архів .tar.gz — оновлення скасовано.");
}

[[noreturn]] void read_failed(archive* a)
{
    unreadable(archive_details(a));
}

struct ArchiveReader
{
    archive* a = archive_read_new();
    explicit ArchiveReader(const std::string& path)
    {
        archive_read_support_filter_gzip(a);
        archive_read_support_format_tar(a);
        if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
            const int err = archive_errno(a);
            const std::string details = archive_details(a);
            archive_read_free(a);
            // The file's own first bytes were refused (not gzip, not tar), or the file could not be opened.
            if (err == FORMAT_ERRNO || err <= 0)
                unreadable(details);
            failed("Не вдалося відкрити архів оновлення " + path, err, details);
        }
    }
    ~ArchiveReader() { archive_read_free(a); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;
};

// Writing a member into the staging folder failed.
[[noreturn]] void write_failed(archive* a)
{
    failed("Не вдалося розпакувати архів оновлення", archive_errno(a), archive_details(a));
}

// Tests every member before anything is written: it lands inside the folder, it is no device or
// FIFO, and a link's target stays inside too. A member lands where its parent leads through the
// links unpacked before it (`Korvelin/d/e` after a link `Korvelin/d → .` lands at `Korvelin/e`),
// and a link is known by where it lands; its target is resolved through every link of the
// archive, as the unpacked folder holds them all. An archive of more than MAX_LINKS symbolic links
// is refused as it is read.
void vet_members(const std::string& path)
{
    struct Entry
    {
        std::string name;
        unsigned type;
        std::string symlink;
        std::optional<std::string> hardlink;
        std::optional<fs::path> lands; // where it lands once the links before it are in place
        bool hardlink_inside = true;
    };
    std::vector<Entry> entries;
    std::size_t link_count = 0;
    {
        ArchiveReader r(path);
        archive_entry* e = nullptr;
        int rc;
        while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
            Entry entry{archive_entry_pathname(e) ? archive_entry_pathname(e) : "",
                        archive_entry_filetype(e),
                        {},
                        {},
                        {},
                        true};
            if (entry.type == AE_IFLNK) {
                if (++link_count > MAX_LINKS)
                    throw UpdateError("В архіві оновлення забагато посилань (понад " +
                                      std::to_string(MAX_LINKS) + ") — оновлення скасовано.");
                entry.symlink = archive_entry_symlink(e) ? archive_entry_symlink(e) : "";
            }
            if (const char* h = archive_entry_hardlink(e))
                entry.hardlink = h;
            entries.push_back(std::move(entry));
        }
        if (rc != ARCHIVE_EOF)
            read_failed(r.a);
    }
    // In the archive's order: where each member lands, through the links before it (nothing when
    // its parent leads out of the folder), and whether a hard link's target is inside then.
    Links links;
    {
        Resolver placed(links);
        for (Entry& e : entries) {
            const auto rel = member_path(e.name);
            const auto parent = rel ? placed.inside(rel->parent_path()) : std::nullopt;
            if (parent)
                e.lands = rel->empty() ? *rel : *parent / rel->filename();
            if (e.hardlink) {
                const auto target = member_path(*e.hardlink);
                e.hardlink_inside = target && placed.inside(*target);
            }
            if (e.type == AE_IFLNK && e.lands) {
                links[*e.lands] = e.symlink;
                placed.forget();
            }
        }
    }
    // The first member that fails stops the extraction; a link's target is resolved through every
    // link of the archive, as the unpacked folder holds them all.
    Resolver resolver(links);
    for (const Entry& e : entries) {
        if (!e.lands || (e.lands->empty() && e.type != AE_IFDIR) || e.type == AE_IFCHR ||
            e.type == AE_IFBLK || e.type == AE_IFIFO)
            throw UpdateError("Небезпечний шлях в архіві: " + e.name);
        if (e.type == AE_IFLNK && !resolver.inside(*e.lands))
            throw UpdateError("Небезпечне посилання в архіві: " + e.name + " → " + e.symlink);
        if (!e.hardlink_inside)
            throw UpdateError("Небезпечне посилання в архіві: " + e.name + " → " + *e.hardlink);
    }
}

// The permissions kept of a stored mode: no set-id or sticky bits, no write for group and others;
// a regular file is readable and writable by its owner and executable by others only when it is
// by its owner.
unsigned file_perm(unsigned mode)
{
    unsigned p = mode & 0755;
    p |= 0600;
    if (!(p & 0100))
        p &= ~0011u;
    return p;
}

void extract(const std::string& path, const fs::path& stage)
{
    vet_members(path);
    ArchiveReader r(path);
    archive* out = archive_write_disk_new();
    // No owners, no stored permissions beyond the ones set below, and libarchive's own refusals
    // of ".." and of paths through links on disk as a second guard (the names written are the
    // vetted ones made absolute under the staging folder).
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    struct Closer
    {
        archive* a;
        ~Closer() { archive_write_free(a); }
    } closer{out};
    archive_entry* e = nullptr;
    int rc;
    while ((rc = archive_read_next_header(r.a, &e)) == ARCHIVE_OK) {
        const fs::path rel = *member_path(archive_entry_pathname(e));
        if (rel.empty())
            continue; // the folder itself
        archive_entry_set_pathname(e, (stage / rel).c_str());
        if (const char* h = archive_entry_hardlink(e))
            archive_entry_set_hardlink(e, (stage / *member_path(h)).c_str());
        // Without ARCHIVE_EXTRACT_PERM the user's umask applies and set-id bits are dropped.
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR)
            archive_entry_set_perm(e, 0777);
        else if (type == AE_IFREG)
            archive_entry_set_perm(e, file_perm(archive_entry_perm(e)));
        if (archive_write_header(out, e) != ARCHIVE_OK)
            write_failed(out);
        if (archive_entry_size(e) > 0) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int d;
            while ((d = archive_read_data_block(r.a, &buf, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
                    write_failed(out);
            if (d != ARCHIVE_EOF)
                read_failed(r.a);
        }
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            write_failed(out);
    }
    if (rc != ARCHIVE_EOF)
        read_failed(r.a);
    if (archive_write_close(out) != ARCHIVE_OK)
        write_failed(out);
}

std::string random_suffix()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i)
        s += alphabet[QRandomGenerator::system()->bounded(36)];
    return s;
}

std::string executable_name()
{
    if (QCoreApplication::instance())
        return fs::path(QCoreApplication::applicationFilePath().toStdString()).filename().string();
    std::error_code ec;
    const auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? config::APP_NAME_LATIN : p.filename().string();
}

} // namespace

std::string updates_dir()
{
    return (fs::path(config::DATA_DIR) / "updates").string();
}

std::string sha256_file(const std::string& path)
{
    QFile f(util::qs(path));
    if (!f.open(QIODevice::ReadOnly))
        throw util::Error("Не вдалося прочитати файл " + path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    while (!f.atEnd()) {
        const QByteArray piece = f.read(CHUNK);
        if (piece.isEmpty() && f.error() != QFileDevice::NoError)
            throw util::Error("Не вдалося прочитати файл " + path);
        h.addData(piece);
    }
    return h.result().toHex().toStdString();
}

std::string download(const UpdateAsset& asset, const std::string& dest,
                     const std::function<void(int, const std::string&)>& progress,
                     const std::function<bool()>& cancelled, double timeout)
{
    auto report = [&](int pct, const std::string& msg) {
        if (progress)
            progress(pct, msg);
    };
    if (!safe_url(asset.url))
        throw UpdateError("Файл оновлення доступний лише через https — завантаження скасовано.");
    const std::string name = fs::path(asset.file).filename().string();
    if (!safe_file_name(name))
        throw UpdateError("Недопустима назва файлу оновлення: " + asset.file);
    const fs::path folder = dest.empty() ? fs::path(updates_dir()) : fs::path(dest);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        failed("Не вдалося створити папку " + folder.string(), ec.value(), ec.message());
    const fs::path final_path = folder / name;
    if (fs::is_regular_file(final_path, ec)) {
        std::string have;
        try {
            have = sha256_file(final_path.string());
        } catch (const util::Error&) {
        }
        if (have == asset.sha256) {
            report(100, "Файл уже завантажено й перевірено");
            return final_path.string();
        }
    }
    const fs::path part = fs::path(final_path.string() + ".part");
    std::int64_t total = asset.size;
    std::int64_t count = 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    try {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            throw UpdateError("Не вдалося записати файл " + part.string());
        net::Request req = net::get_request(asset.url, {}, timeout);
        req.redirect_allowed = safe_url;
        req.cancelled = cancelled;
        req.on_head = [&](const net::Response& r) {
            if (total == 0)
                total = util::parse_number(r.header("Content-Length")).value_or(0);
        };
        // A failure inside the reader stops the transfer and is raised once libcurl has returned.
        std::exception_ptr stopped;
        req.on_data = [&](const std::string& data) {
            try {
                // A piece from libcurl may be any length; it is handled in CHUNK pieces at most.
                for (std::size_t at = 0; at < data.size(); at += CHUNK) {
                    if (cancelled && cancelled())
                        throw UpdateError("Завантаження скасовано.");
                    const std::string_view piece(data.data() + at,
                                                 std::min<std::size_t>(CHUNK, data.size() - at));
                    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                    if (!out)
                        throw UpdateError("Не вдалося записати файл " + part.string());
                    hash.addData(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
                    count += static_cast<std::int64_t>(piece.size());
                    if (total > 0 && count > total + CHUNK)
                        throw UpdateError("Файл більший за очікуваний — завантаження зупинено.");
                    report(total > 0 ? static_cast<int>(count * 100 / total) : 0,
                           mib(count) + " / " + mib(total) + " МБ");
                }
                return true;
            } catch (...) {
                stopped = std::current_exception();
                return false;
            }
        };
        const net::Response r = net::http().send(req);
        if (stopped)
            std::rethrow_exception(stopped);
        if (r.status >= 400)
            throw net::TransportError(net::TransportError::Kind::Status, config::host_of(asset.url),
                                      "HTTP " + std::to_string(r.status), r.status);
        out.close();
        if (!out)
            throw UpdateError("Не вдалося записати файл " + part.string());
        if (asset.size != 0 && count != asset.size)
            throw UpdateError("Розмір не збігається (" + std::to_string(count) + " ≠ " +
                              std::to_string(asset.size) + " байт) — файл пошкоджено.");
        if (hash.result().toHex().toStdString() != asset.sha256)
            throw UpdateError("Контрольна сума SHA-256 не збігається — файл пошкоджено або підмінено. "
                              "Встановлення скасовано.");
        fs::rename(part, final_path, ec);
        if (ec)
            failed("Не вдалося зберегти файл оновлення " + final_path.string(), ec.value(),
                   "rename " + part.string() + ": " + ec.message());
    } catch (const util::SearchCancelled&) {
        remove_quietly(part);
        throw UpdateError("Завантаження скасовано.");
    } catch (const fs::filesystem_error& e) {
        remove_quietly(part);
        failed("Не вдалося зберегти файл оновлення " + final_path.string(), e);
    } catch (...) {
        remove_quietly(part);
        throw;
    }
    report(100, "SHA-256 перевірено ✓");
    return final_path.string();
}

Launcher set_launcher(Launcher l)
{
    std::lock_guard lock(g_launch_mutex);
    Launcher previous = launcher();
    launcher() = l ? std::move(l) : Launcher(system_launch);
    return previous;
}

std::string install_dir()
{
    if (config::FROZEN)
        return fs::absolute(config::APP_DIR).lexically_normal().string();
    // A development run: the folder of the built program that is running.
    std::error_code ec;
    const fs::path exe = QCoreApplication::instance()
                             ? fs::path(QCoreApplication::applicationFilePath().toStdString())
                             : fs::read_symlink("/proc/self/exe", ec);
    return fs::absolute(exe.parent_path()).lexically_normal().string();
}

std::string shell_quote(const std::string& text)
{
    return "'" + util::replace_all(text, "'", "'\\''") + "'";
}

std::string swap_script(const LinuxSwapPlan& plan, long long pid, const std::string& old_dir,
                        const std::string& exe_name)
{
    const std::string target = shell_quote(plan.target);
    const std::string old = shell_quote(old_dir);
    const std::string start =
        "nohup " + shell_quote((fs::path(plan.target) / exe_name).string()) + " >/dev/null 2>&1 &";
    std::string s = "#!/bin/sh\n";
    s += "# Swaps the unpacked new version in once the program has quit.\n";
    s += "pid=" + std::to_string(pid) + "\n";
    s += "n=0\n";
    s += "while kill -0 \"$pid\" 2>/dev/null && [ \"$n\" -lt 120 ]; do\n  sleep 1\n  n=$((n + 1))\ndone\n";
    // When the install folder cannot be moved aside, nothing is started (the user was told the new
    // version would start): what was staged goes, and the next start says why from a note in the
    // data folder, with the stage (should it not go) and mv's own words for the journal.
    const std::string marker = swap_failure_file();
    const std::string message =
        "Оновлення не встановлено: папку програми " + plan.target +
        " не вдалося перейменувати після закриття програми. Перевірте права на папку " +
        fs::path(plan.target).parent_path().string() + " або розпакуйте архів оновлення вручну.";
    s += "if ! err=$(mv -- " + target + " " + old + " 2>&1); then\n";
    s += "  rm -rf -- " + shell_quote(plan.stage) + "\n";
    s += "  mkdir -p -- " + shell_quote(fs::path(marker).parent_path().string()) + "\n";
    s += "  printf '%s\\n%s\\n%s\\n' " + shell_quote(message) + " " + shell_quote(plan.stage) +
         " \"$err\" > " + shell_quote(marker + ".part") + " && mv -f -- " + shell_quote(marker + ".part") +
         " " + shell_quote(marker) + "\n";
    s += "  exit 1\nfi\n";
    s += "if mv -- " + shell_quote(plan.new_dir) + " " + target + "; then\n";
    s += "  rm -rf -- " + old + "\nelse\n";
    s += "  mv -- " + old + " " + target + "\nfi\n";
    s += "rm -rf -- " + shell_quote(plan.stage) + "\n";
    s += start + "\n";
    return s;
}

std::string swap_failure_file()
{
    return (fs::path(updates_dir()) / "swap-failed.txt").string();
}

std::optional<std::string> take_swap_failure()
{
    const std::string marker = swap_failure_file();
    std::ifstream in(marker, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string message, stage, line, detail;
    std::getline(in, message);
    std::getline(in, stage);
    while (std::getline(in, line))
        detail += (detail.empty() ? "" : " ") + line;
    in.close();
    std::error_code ec;
    fs::remove(marker, ec);
    journal::write(lc_service(), "swap: " + detail, "[оновлення]");
    // The script removes what it staged; where the folder could not go then, it goes now.
    if (fs::path(stage).filename().string().rfind(".qx-update-", 0) == 0)
        remove_tree_quietly(stage);
    if (message.empty())
        message = "Оновлення не встановлено: папку програми не вдалося замінити.";
    return message;
}

LinuxSwapPlan prepare_linux(const std::string& archive_path, const std::string& install_folder,
                            std::optional<long long> pid)
{
    const fs::path target =
        fs::absolute(install_folder.empty() ? install_dir() : install_folder).lexically_normal();
    const fs::path folder = target.filename().empty() ? target.parent_path() : target;
    const fs::path parent = folder.parent_path();
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        throw UpdateError("Немає прав на запис у " + parent.string() + " — розпакуйте архів вручну.");
    const std::string old_dir =
        folder.string() + ".old-" + std::to_string(static_cast<long long>(util::now_ts()));
    std::error_code ec;
    if (fs::exists(old_dir, ec))
        throw UpdateError("Не вдалося підготувати заміну: " + old_dir + " уже існує.");
    fs::path stage;
    for (int tries = 0; tries < 20; ++tries) {
        stage = parent / (".qx-update-" + random_suffix());
        if (::mkdir(stage.c_str(), 0700) == 0)
            break;
        if (const int err = errno; err != EEXIST || tries == 19)
            failed("Не вдалося створити тимчасову папку в " + parent.string(), err, std::strerror(err));
    }
    try {
        extract(archive_path, stage);
        const fs::path new_dir = stage / config::APP_NAME_LATIN;
        if (!fs::is_regular_file(fs::symlink_status(new_dir / config::APP_NAME_LATIN, ec)))
            throw UpdateError("В архіві немає " + config::APP_NAME_LATIN + "/" + config::APP_NAME_LATIN +
                              " — оновлення скасовано.");
        // The script's first rename must succeed once the program has quit: it is tried now and
        // undone, so a folder that cannot be moved is reported before the program closes.
        if (std::rename(folder.c_str(), old_dir.c_str()) != 0) {
            const int err = errno;
            journal::write(lc_service(), "rename " + folder.string() + ": " + std::strerror(err),
                           "[оновлення]");
            const std::string why = os_reason(err);
            throw UpdateError("Не вдалося підготувати заміну " + folder.string() +
                              (why.empty() ? "" : ": " + why) + " — розпакуйте архів вручну.");
        }
        if (std::rename(old_dir.c_str(), folder.c_str()) != 0) {
            const int err = errno;
            failed("Папку програми перейменовано на " + old_dir + " і не повернуто", err, std::strerror(err));
        }
        LinuxSwapPlan plan{(stage / "swap.sh").string(), stage.string(), folder.string(), new_dir.string()};
        {
            std::ofstream out(plan.script, std::ios::binary | std::ios::trunc);
            out << swap_script(plan, pid ? *pid : static_cast<long long>(::getpid()), old_dir,
                               executable_name());
            out.close();
            if (!out)
                throw UpdateError("Не вдалося записати " + plan.script);
        }
        fs::permissions(plan.script, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec)
            failed("Не вдалося підготувати " + plan.script, ec.value(), ec.message());
        return plan;
    } catch (const fs::filesystem_error& e) {
        remove_tree_quietly(stage);
        failed("Не вдалося підготувати оновлення в " + parent.string(), e);
    } catch (...) {
        remove_tree_quietly(stage);
        throw;
    }
}

Launch installer_launch(const std::string& path, const std::string& key)
{
    if (key == "windows")
        return {path, {"/SP-", "/CLOSEAPPLICATIONS"}};
    return {"open", {path}};
}

InstallResult install(const std::string& path, const std::string& key_in, const std::string& install_folder)
{
    const std::string key = key_in.empty() ? platform_key() : key_in;
    if (key == "windows") {
        launch(installer_launch(path, key));
        return {true, "Запущено інсталятор нової версії. Програма закриється — дані збережуться."};
    }
    if (key.rfind("macos", 0) == 0) {
        launch(installer_launch(path, key));
        return {false, "Відкрито образ .dmg. Закрийте Корвелін і перетягніть нову програму в «Програми» із "
                       "заміною. Ваші дані збережуться."};
    }
    if (!config::FROZEN)
        throw UpdateError("Автозаміна працює лише у зібраній програмі. Розпакуйте архів вручну: " + path);
    const LinuxSwapPlan plan = prepare_linux(path, install_folder);
    try {
        launch({"/bin/sh", {plan.script}});
    } catch (...) {
        remove_tree_quietly(plan.stage);
        throw;
    }
    return {true, "Нову версію розпаковано. Програма перезапуститься за кілька секунд."};
}

} // namespace updater
