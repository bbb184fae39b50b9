#include "support/data_dir.h"

#include <cstdlib>

#include "core/config.h"
#include "core/credentials.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "core/worker.h"

namespace support {

void use_data_dir(const std::string& dir)
{
    ::setenv("ZT_DATA_DIR", dir.c_str(), 1);
    ::setenv("ZT_LEGACY_DIR", "", 1); // no legacy import unless a test asks for one
    ::setenv("ZT_V4_DB", "", 1);      // no seeding unless a test asks for it
    config::load();
}

void DataDirTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    use_data_dir(data_dir());
    credentials::install_backend(credentials::memory_backend()); // a fresh, empty store per test
    secrets::forget_all();                                       // and no secret of an earlier test
    storage::load();
}

void DataDirTest::TearDown()
{
    // A job a test left running (a page's fetch) would go on against a stopped fake server and a
    // removed data folder, and could still be running when the program ends.
    Worker::stop_all(10000);
    storage::close();
}

std::string DataDirTest::data_dir() const
{
    return m_dir.path().toStdString();
}

std::string DataDirTest::path(const std::string& name) const
{
    return data_dir() + "/" + name;
}

} // namespace support
