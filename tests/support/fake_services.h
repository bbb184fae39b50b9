#pragma once
// A test's own data folder with the outside services on fakes. A fixture derives from
// FakeServicesTest, starts its fake servers as members, and in its SetUp (after this one's)
// points the services at them: `serve(fake, {"xai", "xai_mgmt"})`. Retries then wait only
// milliseconds and an AI key from the developer's environment is ignored. TearDown puts the base
// addresses and the retry waits back, so a later test in the same program never reaches a fake
// that has stopped. Each test scripts its fakes' answers itself.

#include <initializer_list>
#include <map>
#include <string>

#include "support/data_dir.h"
#include "support/fake_server.h"
#include "support/raw_server.h"

namespace support {

class FakeServicesTest : public DataDirTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the base address of each of `services` (config::base_url names: "prozorro_api",
    // "portal", "xai", "xai_mgmt", ...) at `url` until the test ends.
    void serve(const std::string& url, std::initializer_list<std::string> services);
    // The same for a fake server.
    void serve(const FakeServer& server, std::initializer_list<std::string> services)
    {
        serve(server.url(), services);
    }
    void serve(const RawServer& server, std::initializer_list<std::string> services)
    {
        serve(server.url(), services);
    }

private:
    std::map<std::string, std::string> m_previous; // service → base address before the test
};

} // namespace support
