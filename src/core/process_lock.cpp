#include "core/process_lock.h"

#include <cmath>
#include <filesystem>
#include <optional>

#include <QLockFile>

#if !defined(_WIN32)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/util.h"

namespace process_lock {

ProcessLock::ProcessLock(std::string path, int stale_s) : m_path(std::move(path)), m_stale_s(stale_s) {}

ProcessLock::~ProcessLock()
{
    release();
}

bool ProcessLock::unusable(const std::string& reason)
{
    m_error = reason;
    return true;
}

#if defined(_WIN32)

bool ProcessLock::acquire()
{
    m_error.clear();
    if (held())
        return true;
    try {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
        auto lock = std::make_unique<QLockFile>(util::qs(m_path));
        lock->setStaleLockTime(m_stale_s * 1000);
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                return false;
            return unusable(lock->error() == QLockFile::PermissionError ? "немає доступу"
                                                                        : "помилка файлової системи");
        }
        m_qt = std::move(lock);
        return true;
    } catch (...) {
        return unusable("помилка файлової системи");
    }
}

void ProcessLock::release()
{
    if (m_qt) {
        m_qt->unlock();
        m_qt.reset();
    }
}

bool ProcessLock::held() const
{
    return m_qt && m_qt->isLocked();
}

#else

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process id a lock file names, when its whole content is one.
std::optional<long long> pid_in(int fd)
{
    char buf[64];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return std::nullopt;
    const std::string text = util::trim(std::string(buf, static_cast<std::size_t>(n)));
    const auto v = util::parse_number(text);
    if (!v || *v <= 0 || *v != std::floor(*v) || text.find('.') != std::string::npos)
        return std::nullopt;
    return static_cast<long long>(*v);
}

bool process_alive(long long pid)
{
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Why the lock file could not be used, from the error of the call that failed.
std::string fs_reason(int err)
{
    if (err == EISDIR)
        return "на його місці тека";
    if (err == ELOOP)
        return "на його місці символьне посилання";
    if (err == EACCES || err == EPERM)
        return "немає доступу";
    if (err == EROFS)
        return "файлова система лише для читання";
    if (err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP)
        return "файлова система не підтримує блокування файлів";
    return "помилка файлової системи, код " + std::to_string(err);
}

} // namespace

bool ProcessLock::acquire()
{
    m_error.clear();
    if (held())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ec);
    // A holder that releases between our open and our lock leaves us a removed file: open again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A link in the file's place is never followed: the pid is written into no other file.
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return unusable(fs_reason(errno));
        auto give_up = [fd] {
            ::close(fd);
            return false;
        };
        auto fail = [&](const std::string& reason) {
            ::close(fd);
            return unusable(reason);
        };
        struct stat own
        {
        };
        if (::fstat(fd, &own) != 0)
            return fail(fs_reason(errno));
        if (!S_ISREG(own.st_mode))
            return fail("на його місці не звичайний файл");
        // Held by a running pass (of any process, or of this one through another object).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK)
                return give_up();
            return fail(fs_reason(err));
        }
        struct stat now
        {
        };
        if (::stat(m_path.c_str(), &now) != 0 || !same_file(own, now)) {
            ::close(fd);
            continue;
        }
        // Nobody holds it: a file left by an ended pass, or by a holder that does not lock. One
        // that names another live process is respected until it is old.
        const auto pid = pid_in(fd);
        const double age = util::now_ts() - static_cast<double>(own.st_mtime);
        if (own.st_size > 0 && age < m_stale_s) {
            if (!pid)
                return give_up();
            if (*pid != ::getpid() && process_alive(*pid))
                return give_up();
        }
        // The lock itself is the system's file lock taken above: a process id that cannot be
        // written (a full disk) only leaves a file that the next pass takes over once this one ends.
        const std::string text = std::to_string(::getpid());
        [[maybe_unused]] const bool written =
            ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
        m_fd = fd;
        return true;
    }
    return false;
}

void ProcessLock::release()
{
    if (m_fd < 0)
        return;
    // Removed only while it is still this object's file; the lock ends with the descriptor.
    struct stat own
    {
    }, now{};
    if (::fstat(m_fd, &own) == 0 && ::stat(m_path.c_str(), &now) == 0 && same_file(own, now))
        ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

bool ProcessLock::held() const
{
    return m_fd >= 0;
}

#endif

} // namespace process_lock
