/*
 * Keeps function libraries as tables of rows looked up by ASCII case-insensitive name, and answers
 * the designer's questions about categories, names and descriptions. A process-wide list starts
 * with the built-in library and grows by registration. Calls dispatch to a row's Routine, while a
 * row without one is an aggregate and refuses direct calls. Listings walk every registered library
 * in order, then the designed report's own user functions, and compare with the locale's
 * case-insensitive order.
 */
#include "report/functions.h"

#include "platform/codepage.h"
#include "report/expression.h"
#include "report/report.h"
#include "report/text_util.h"

#include <QString>

#include <algorithm>

namespace poshost::report {

// The span is kept, not copied, so the rows must outlive the library; category and description
// pass through H, while name and parameter letters are copied as they are.
FunctionLibrary::FunctionLibrary(std::span<const FunctionRow> rows) : rows_(rows)
{
    for (const FunctionRow& row : rows_)
        descriptions_.push_back(
            {std::string(row.Name), H(row.Category), H(row.Description), std::string(row.ParamLetters)});
}

const FunctionRow* FunctionLibrary::find(const std::string& name) const
{
    // A linear search in which the first row whose name matches wins.
    for (const FunctionRow& row : rows_)
        if (SameTextAscii(row.Name, name)) return &row;
    return nullptr;
}

bool FunctionLibrary::HasFunction(const std::string& name) const { return find(name) != nullptr; }

bool FunctionLibrary::IsAggregate(const std::string& name) const
{
    const FunctionRow* row = find(name);
    return row && !row->Routine;
}

Value FunctionLibrary::DoFunction(const FunctionCall& call) const
{
    const FunctionRow* row = find(call.Name);
    if (!row) throw ReportError(call.Name + ": no such function");
    if (!row->Routine) throw ReportError(call.Name + ": an aggregate is computed by its band");
    return row->Routine(call);
}

static std::vector<std::shared_ptr<FunctionLibrary>>& globalLibraries()
{
    // Built on first use with the built-in library at the front, so registered libraries follow it
    // in every walk.
    static std::vector<std::shared_ptr<FunctionLibrary>> libraries{builtinFunctionLibrary()};
    return libraries;
}

void registerFunctionLibrary(std::shared_ptr<FunctionLibrary> library)
{
    globalLibraries().push_back(std::move(library));
}

const std::vector<std::shared_ptr<FunctionLibrary>>& functionLibraries() { return globalLibraries(); }

namespace {

// The locale's case-insensitive comparison.
int compareText(const std::string& a, const std::string& b)
{
    QString qa = platform::fromHost(a).toCaseFolded();
    QString qb = platform::fromHost(b).toCaseFolded();
    return QString::localeAwareCompare(qa, qb);
}

template <typename F>
void forEachDesc(const Report* report, F f)
{
    for (const auto& lib : functionLibraries())
        for (const auto& d : lib->Descriptions()) f(d);
    if (report)
        for (const auto& d : report->UserFunctionLibrary) f(d);
}

} // namespace

std::vector<std::string> ListFunctionCategories(const Report* designedReport)
{
    std::vector<std::string> list;
    forEachDesc(designedReport, [&](const FunctionDescription& d) {
        auto it = std::lower_bound(list.begin(), list.end(), d.Category,
                                   [](const std::string& a, const std::string& b) { return compareText(a, b) < 0; });
        // Sorted insertion keeps the list unique: a category equal under compareText to one
        // already listed is dropped, and the first spelling stays.
        if (it == list.end() || compareText(*it, d.Category) != 0) list.insert(it, d.Category);
    });
    return list;
}

std::vector<std::string> ListCategoryFunctions(const std::string& category, const Report* designedReport)
{
    std::vector<std::string> names;
    bool all = category.empty() || category == H("所有函数");
    forEachDesc(designedReport, [&](const FunctionDescription& d) {
        if (all || compareText(d.Category, category) == 0) names.push_back(d.FunctionName);
    });
    // The stable sort keeps walk order among names equal under compareText; a name present in two
    // libraries is listed twice.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return compareText(a, b) < 0; });
    return names;
}

static const FunctionDescription* findDesc(const std::string& name, const Report* report)
{
    const FunctionDescription* found = nullptr;
    forEachDesc(report, [&](const FunctionDescription& d) {
        // The first match in walk order wins, so a registered library's description takes
        // precedence over a report's user function of the same name.
        if (!found && compareText(d.FunctionName, name) == 0) found = &d;
    });
    return found;
}

std::string FindFunctionDescription(const std::string& name, const Report* designedReport)
{
    const auto* d = findDesc(name, designedReport);
    return d ? d->Description : std::string();
}

std::string FindFunctionParamLetters(const std::string& name, const Report* designedReport)
{
    const auto* d = findDesc(name, designedReport);
    return d ? d->ParamLetters : std::string();
}

} // namespace poshost::report
