#pragma once
// Settings sections as tables. A module lists the keys of its section once, each with its stored
// name, the kind of value it holds and its default; read() gives the stored section merged over
// those defaults, and get() reads one key by its kind. The logic and the page that edits the
// section use the same table, so a default is written in one place.
//
//   namespace ai_keys { inline const settings_table::Number DAILY_LIMIT_USD{"daily_limit_usd", 5.0}; }
//   const settings_table::Section AI_SETTINGS{"ai", {ai_keys::DAILY_LIMIT_USD, ...}};
//   const double limit = settings_table::get(AI_SETTINGS.read(), ai_keys::DAILY_LIMIT_USD);
//
// A setting kept whole under its own name (a list, a table by group) is a Setting with its default.

#include <initializer_list>
#include <optional>
#include <string>

#include "core/util.h"

namespace settings_table {

// Keys by the kind of value they hold. A default keeps its JSON type in the merged section:
// a Number is stored as a decimal (5.0), a Whole as an integer (60).
struct Flag
{
    const char* name;
    bool fallback;
};
struct Number
{
    const char* name;
    double fallback;
    bool whole_default = false; // the default is stored as an integer (a time stamp's 0)
};
struct Whole
{
    const char* name;
    long long fallback;
};
struct Text
{
    const char* name;
    std::string fallback;
};
// Lists, and keys whose default is null.
struct Value
{
    const char* name;
    Json fallback;
};

// One row of a section's table: a key of any kind, by its name and default.
struct Entry
{
    Entry(const Flag& k) : name(k.name), fallback(k.fallback) {}
    Entry(const Number& k)
        : name(k.name),
          fallback(k.whole_default ? Json(static_cast<long long>(k.fallback)) : Json(k.fallback))
    {
    }
    Entry(const Whole& k) : name(k.name), fallback(k.fallback) {}
    Entry(const Text& k) : name(k.name), fallback(k.fallback) {}
    Entry(const Value& k) : name(k.name), fallback(k.fallback) {}
    const char* name;
    Json fallback;
};

// A settings section: its stored name and its keys in stored order.
class Section
{
public:
    Section(std::string name, std::initializer_list<Entry> keys);
    const std::string& name() const { return m_name; }
    // {key: default} in table order.
    const Json& defaults() const { return m_defaults; }
    // The stored section (and its credentials) merged over the defaults.
    Json read() const;

private:
    std::string m_name;
    Json m_defaults;
};

// A setting stored whole under its name rather than as keys of a section. `stored()` gives the
// stored value when it has the default's JSON type and is not empty; `read()` that, else the
// default. The default comes from a function, so it may be built from other tables.
class Setting
{
public:
    Setting(std::string name, Json (*fallback)());
    const std::string& name() const { return m_name; }
    Json fallback() const { return m_fallback(); }
    std::optional<Json> stored() const;
    Json read() const;
    void write(const Json& value) const;

private:
    std::string m_name;
    Json (*m_fallback)();
};

// One key of a section read with read() (any object will do): the stored value when it has the
// key's kind, else the key's default.
bool get(const Json& cfg, const Flag& key);         // true or false
double get(const Json& cfg, const Number& key);     // a number, or a text that reads as one
long long get(const Json& cfg, const Whole& key);   // the same, fraction dropped
std::string get(const Json& cfg, const Text& key);  // a text
const Json& get(const Json& cfg, const Value& key); // anything but null

} // namespace settings_table
