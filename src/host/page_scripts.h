#pragma once
// The one path by which the host answers the page: running JavaScript in the current frame.
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::host {

// Runs scripts in the page. The main window's runner implements it; tests may record instead.
class PageScripts {
public:
    virtual ~PageScripts() = default;
    // Runs a script (host code page) in the current frame; does nothing before a frame is known. The
    // main window's runner hands a script of more than a megabyte over in pieces and serves the window's
    // events (not the user's input) while the page catches up, so the text must stay as it is meanwhile.
    virtual void execJs(const std::string& hostScript) = 0;
    // Fills the page variable `name` (default "zq_temp_var") with `value` in escaped pieces of 10240
    // characters, then runs `tmpl` with every `placeholder` replaced by the variable's name.
    virtual void runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                                const QString& name) = 0;
    // Calls the page function `function` in the current frame with text arguments (host code page), as the
    // script `function("arg",...)` does. The runner hands the texts to the page without escaping them a
    // second time; the default runs that script with execJs.
    virtual void callPageFunction(const std::string& function, std::initializer_list<std::string_view> hostArgs);
    // Calls `fn` on the main thread once no more than `limit` of the scripts handed to the page are still
    // waiting to run there: at once when there are that few. A runner that cannot tell calls it at once.
    virtual void whenQueuedAtMost(size_t limit, std::function<void()> fn)
    {
        (void)limit;
        fn();
    }
    // runJsWithValue with host code-page texts. The runner takes the value as it is; the default converts
    // the texts to UTF-16 and calls runJsWithValue.
    virtual void runJsWithValueHost(const std::string& tmpl, const std::string& placeholder, const std::string& value,
                                    const std::string& name);
    // The same with the value held in consecutive parts, each ending on a character boundary (long
    // answers are built this way so they are never copied whole). The parts are consumed.
    virtual void runJsWithValueParts(const std::string& tmpl, const std::string& placeholder,
                                     std::vector<std::string>&& valueParts, const std::string& name);
};

// The script `function("arg",...)`: each argument a double-quoted string of the escaped host text.
std::string pageCallScript(const std::string& function, std::initializer_list<std::string_view> hostArgs);
// Makes a host text safe inside a double-quoted JavaScript string: \ -> \\, " -> \", CR -> \r, LF -> \n,
// in this order; nothing else changes.
std::string escapeJsString(std::string_view hostText);
// Appends escapeJsString(hostText) to `out`.
void appendJsEscaped(std::string& out, std::string_view hostText);
// The same for a text that is converted to UTF-16 next: a byte that stands for no character but would
// make one with the backslash written after it (a double-byte lead byte before a quote, CR or LF) is
// written as "?", as the conversion would have made of it. Converting the result gives what escaping the
// text's UTF-16 form in the code page gives.
void appendJsEscapedForUtf16(std::string& out, std::string_view hostText);
// Replace-all (platform::hostReplaceAll) on UTF-16 texts, done in the host code page (what the code
// page cannot hold becomes "?").
QString wideReplaceAll(const QString& text, const QString& pattern, const QString& replacement);

} // namespace poshost::host
