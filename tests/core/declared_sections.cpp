// The core tests work with the settings sections of the program's areas (the AI key, the bot token,
// the registry keys, the executor sources). The core test program links no area, so it declares
// those sections' credential keys and the legacy import's tables as the areas do at start, and the
// tables whose rows the bug report counts (only their counts are read here).
#include <gtest/gtest.h>

#include "core/credentials.h"
#include "core/schema.h"

#include <string>

namespace {

class DeclaredSections : public ::testing::Environment
{
public:
    void SetUp() override
    {
        schema::declare({
            {"directions",
             "CREATE TABLE IF NOT EXISTS directions (id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, data "
             "TEXT NOT NULL)"},
        });
        for (const char* counted : {"works", "partners", "pipeline", "ai_usage"})
            schema::declare({{counted, std::string("CREATE TABLE IF NOT EXISTS ") + counted +
                                           " (id INTEGER PRIMARY KEY)"}});
        credentials::declare(
            "sources", {"google_key", "olx_client_secret", "olx_access", "olx_refresh", "capture_token"});
        credentials::declare("ai", {"XAI_API_KEY"});
        credentials::declare("ai_billing", {"MGMT_KEY"});
        credentials::declare("notify", {"telegram_token"});
        credentials::declare("counterparty", {"opendatabot_key", "youcontrol_key"});
    }
};

const auto* const declared = ::testing::AddGlobalTestEnvironment(new DeclaredSections);

} // namespace
