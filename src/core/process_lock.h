#pragma once
// A lock held by one holder at a time across threads and processes, kept in a file. The file holds
// the owner's process id and stays locked by the operating system while it is held, so a lock
// whose process has ended is known at once and taken over; a file nobody holds that names a live
// process counts as held until it is `stale_s` seconds old. A lock file that cannot be opened,
// checked or written (a folder or a dangling link in its place, no access, a file system without
// locks) is a file-system error: acquire() then lets the caller go on as if it held the lock and
// error() tells why; what is in its place is left as it is, and a link is never followed. Release
// removes the file only while this object holds it; the destructor releases.
//
//   process_lock::ProcessLock lock(path, 3600);
//   if (!lock.acquire()) return;        // another holder has it
//   if (!lock.error().empty()) warn(...); // running without the lock

#include <memory>
#include <string>

class QLockFile;

namespace process_lock {

class ProcessLock
{
public:
    ProcessLock(std::string path, int stale_s);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // True when the caller may go on: the lock is held, or the lock file cannot be used (error()).
    // False only when another holder has it.
    bool acquire();
    void release();
    bool held() const;
    const std::string& path() const { return m_path; }
    // Why the last acquire() could not use the lock file ("на його місці тека", "немає доступу",
    // ...); empty when it took the lock or found it held.
    const std::string& error() const { return m_error; }

private:
    bool unusable(const std::string& reason);

    std::string m_path;
    int m_stale_s;
    std::string m_error;
    int m_fd = -1;                   // the locked file, where the system has file locks
    std::unique_ptr<QLockFile> m_qt; // elsewhere
};

} // namespace process_lock
