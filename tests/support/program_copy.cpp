/*
 * Places the running executable in another folder, runs one test there as a child process and
 * hands back its output and exit code; the other functions supply the running test's name and the
 * bytes of a module altered to need another library. A copy that cannot be placed or started is
 * reported in the output, with the exit code left at -1.
 */
#include "support/program_copy.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace support {

namespace fs = std::filesystem;

ChildRun run_copy(const std::string& folder, const std::string& test, const std::vector<std::string>& env,
                  int timeout_ms)
{
    ChildRun out;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = fs::path(folder) / self.filename();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A file left by an earlier run would make create_hard_link fail. An error from the removal
    // itself is not looked at, as the link call sets ec anew.
    fs::remove(copy, ec);
    fs::create_hard_link(self, copy, ec);
    if (ec) {
        // Hard links cannot cross file systems, so a real copy is the fallback.
        ec.clear();
        fs::copy_file(self, copy, ec);
    }
    if (ec) {
        out.output = "cannot place " + copy.string() + ": " + ec.message();
        return out;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string& entry : env) {
        // Split at the first equals sign only: "A=b=c" sets A to "b=c".
        const auto eq = entry.find('=');
        environment.insert(QString::fromStdString(entry.substr(0, eq)),
                           eq == std::string::npos ? QString()
                                                   : QString::fromStdString(entry.substr(eq + 1)));
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(copy.string()),
                QStringList{QString::fromStdString("--gtest_filter=" + test)});
    if (!child.waitForStarted(10000)) {
        out.output = "cannot start " + copy.string() + ": " + child.errorString().toStdString();
        return out;
    }
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished(5000);
        out.output = child.readAll().toStdString() + "\n(no end within the time)";
        return out;
    }
    out.output = child.readAll().toStdString();
    // A crashed child also gives -1, as its exit code means nothing then.
    out.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return out;
}

std::string module_needing(const std::string& file, const std::string& soname, const std::string& missing)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An equal length keeps every later offset in the binary valid; with another length the bytes
    // come back unchanged.
    if (missing.size() != soname.size())
        return bytes;
    for (std::size_t at; (at = bytes.find(soname)) != std::string::npos;)
        bytes.replace(at, soname.size(), missing);
    return bytes;
}

std::string current_test()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

} // namespace support
