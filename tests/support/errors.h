#pragma once
// What a call throws, as text: the message of an E, "other error: " and the message of any other
// exception, or "no error". Lets one EXPECT_EQ name both the kind and the text of a failure.
#include <exception>
#include <functional>
#include <string>

namespace support {

template <typename E> std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

} // namespace support
