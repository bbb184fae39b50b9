#include "support/fake_services.h"

#include <cstdlib>

#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"

namespace support {

namespace {

// The program's own waits between retries, put back after each test.
constexpr double BACKOFF_BASE_S = 0.6;
constexpr double SEARCH_RETRY_WAIT_S = 0.7;
// Short enough that a test of retries takes milliseconds, long enough to be a real wait.
constexpr double QUICK_WAIT_S = 0.01;

} // namespace

void FakeServicesTest::SetUp()
{
    DataDirTest::SetUp();
    ::unsetenv("XAI_API_KEY"); // the key comes from the test's own store only
    net::HttpClient::set_backoff_base(QUICK_WAIT_S);
    prozorro::set_search_retry_wait(QUICK_WAIT_S);
}

void FakeServicesTest::TearDown()
{
    for (const auto& [service, url] : m_previous)
        config::set_base_url(service, url);
    m_previous.clear();
    net::HttpClient::set_backoff_base(BACKOFF_BASE_S);
    prozorro::set_search_retry_wait(SEARCH_RETRY_WAIT_S);
    DataDirTest::TearDown();
}

void FakeServicesTest::serve(const std::string& url, std::initializer_list<std::string> services)
{
    for (const std::string& service : services) {
        m_previous.try_emplace(service, config::base_url(service)); // the first one counts
        config::set_base_url(service, url);
    }
}

} // namespace support
