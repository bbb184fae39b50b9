#include <gtest/gtest.h>

#include <QComboBox>

#include "core/storage.h"
#include "search/mini_cpv.h"
#include "search/ui/search.h"

namespace {

QComboBox* region_box(QWidget& page)
{
    for (auto* box : page.findChildren<QComboBox*>())
        if (box->findText(QStringLiteral("Уся Україна")) >= 0)
            return box;
    return nullptr;
}

class SearchRegions : public search_fixture::MiniCpvTest
{
};

// A compound region name keeps the capital of each part, and a state saved with the earlier
// spelling still selects its region.
TEST_F(SearchRegions, CompoundNamesKeepTheirCapitalsAndOldStatesStillSelect)
{
    storage::set_setting(search::UI_STATE_KEY, Json{{"region", "Івано-франківська обл."}});
    search::TenderSearchWidget page;
    QComboBox* box = region_box(page);
    ASSERT_NE(box, nullptr);
    EXPECT_GE(box->findText(QStringLiteral("Івано-Франківська обл."), Qt::MatchExactly), 0);
    EXPECT_EQ(box->findText(QStringLiteral("Івано-франківська обл."), Qt::MatchExactly), -1);
    EXPECT_EQ(box->currentText(), QStringLiteral("Івано-Франківська обл."));
    EXPECT_EQ(box->currentData().toString(), QStringLiteral("76-78"));
}

} // namespace
