#pragma once
// Gives each test its own empty data folder: ZT_DATA_DIR points at a fresh temporary folder and
// the configuration is resolved again, an empty in-memory credential store is installed (and the
// secrets remembered by earlier tests forgotten) and the store is loaded on the new folder, so no
// test touches the user's data or another test's.

#include <string>

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace support {

class DataDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    std::string data_dir() const;
    std::string path(const std::string& name) const; // a file inside the data folder

private:
    QTemporaryDir m_dir;
};

// Points ZT_DATA_DIR at `dir` and resolves the configuration again.
void use_data_dir(const std::string& dir);

} // namespace support
