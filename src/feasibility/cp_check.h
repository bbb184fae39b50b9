#pragma once
// The counterparty results of this run, shared by every page that shows them, so a code checked
// on one page is shown on the others without asking the registries again. The map is read and
// changed only in the window's thread: a check runs in a worker and its plain result is merged
// when it arrives.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QString>

#include "core/util.h"

class QObject;
class Worker;

namespace cp_check {

using Results = std::map<std::string, Json>;

// Code → result for the whole run; entries are never dropped.
Results& CP_RESULTS();

struct Handlers
{
    std::function<void(const Results&)> on_done;
    // Called with false when the check starts and with true when it ends (a page's button).
    std::function<void(bool)> set_enabled{};
    std::function<void(int, const QString&)> progress{};
    std::function<void(const QString&)> on_error{};
};

// Checks in the background the given codes not yet in CP_RESULTS, then hands on_done every given
// code found there. With nothing to ask, on_done runs before this returns and no job starts
// (nullptr). The running worker otherwise; its handlers run only while `owner` lives.
Worker* start_check(QObject* owner, const std::vector<std::string>& codes, Handlers handlers);

// "Перевірено {n} контрагентів: критично {bad}, ризики {warn}" and the first source.
std::string summary(const Results& results);

} // namespace cp_check
