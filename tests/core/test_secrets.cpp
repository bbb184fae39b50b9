// Masking of secrets: the values the process knows, then the known forms.
#include "core/secrets.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct SecretCase
{
    std::string in;
    std::string out;
};

TEST(Secrets, MasksEveryRememberedValueLongerFirst)
{
    secrets::forget_all();
    for (const std::string v :
         {"mgmt7Q2Z9pLkW", "  tok-9Xr77  ", "sk-live-Q7w9", "sk-live-Q7w9E2r4", "пароль12", "abc12", "пар"})
        secrets::remember(v);
    const std::vector<SecretCase> cases = {
        // A management key without any usual prefix, echoed back by a service.
        {"xAI Management API: HTTP 400: echo mgmt7Q2Z9pLkW", "xAI Management API: HTTP 400: echo ***"},
        {"twice mgmt7Q2Z9pLkWmgmt7Q2Z9pLkW.", "twice ******."},
        // Trimmed when remembered, and masked inside a longer word.
        {"x tok-9Xr77y", "x ***y"},
        // A value that holds another is masked whole.
        {"sk-live-Q7w9E2r4 and sk-live-Q7w9", "*** and ***"},
        {"ключ пароль12 тут", "ключ *** тут"},
        // Values shorter than six characters are not kept.
        {"abc12 and пар stay", "abc12 and пар stay"},
        // The known forms still apply.
        {"key xai-PlantedKey0123456789 used", "key *** used"},
        {"password=Hunter2Planted next", "password=*** next"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secrets::mask(c.in), c.out) << c.in;

    // Values given for one text are masked there only.
    EXPECT_EQ(secrets::mask("sent Zq81-once-key", {"Zq81-once-key", "shrt"}), "sent ***");
    EXPECT_EQ(secrets::mask("sent Zq81-once-key"), "sent Zq81-once-key");

    secrets::forget_all();
    EXPECT_EQ(secrets::mask("echo mgmt7Q2Z9pLkW"), "echo mgmt7Q2Z9pLkW");
}

TEST(Secrets, RemembersAndMasksFromManyThreadsAtOnce)
{
    secrets::forget_all();
    constexpr int THREADS = 8;
    constexpr int VALUES = 100;
    auto value = [](int t, int i) { return "thread" + std::to_string(t) + "-secret-" + std::to_string(i); };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &value] {
            for (int i = 0; i < VALUES; ++i) {
                secrets::remember(value(t, i));
                EXPECT_EQ(secrets::mask("[" + value(t, i) + "]"), "[***]");
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(secrets::mask(value(t, VALUES - 1)), "***");
    secrets::forget_all();
}

} // namespace
