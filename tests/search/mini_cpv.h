#pragma once
// A fixture for the direction search tests: its own data folder with the small test classifier
// loaded, unloaded again afterwards.

#include "search/cpv.h"
#include "support/data_dir.h"
#include "support/paths.h"

namespace search_fixture {

class MiniCpvTest : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        support::DataDirTest::SetUp();
        cpv::load_classifier(support::test_data("cpv/mini.json"));
    }
    void TearDown() override
    {
        cpv::reset_classifier();
        support::DataDirTest::TearDown();
    }
};

} // namespace search_fixture
