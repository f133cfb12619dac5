#pragma once
// The engine's global list of report variables: names compared without regard to ASCII case; setting
// a name that exists replaces its value and keeps the name as first stored; new names are appended.
#include "report/value.h"

#include <string>
#include <utility>
#include <vector>

namespace poshost::report {

class Variables {
public:
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Contains(const std::string& name) const { return IndexOf(name) >= 0; }
    int IndexOf(const std::string& name) const;
    // The value of a variable, or a null value when there is none.
    Value Get(const std::string& name) const;
    void Set(const std::string& name, const Value& value);
    const std::string& Name(int index) const { return items_.at(index).first; }
    const Value& ValueAt(int index) const { return items_.at(index).second; }

private:
    std::vector<std::pair<std::string, Value>> items_;
};

// The process-wide list (main thread only).
Variables& globalVariables();

} // namespace poshost::report
