// Fuzz target over report templates: reading a template text, preparing its pages, and parsing and
// evaluating the input as one expression.
#include "platform/codepage.h"
#include "report/expression.h"
#include "report/report.h"
#include "report/template_file.h"
#include "report/variables.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

using namespace poshost;
using namespace poshost::report;

namespace {

// Names answer nothing; functions are the engine's own.
class Context : public ExpressionContext {
public:
    Value GetIdentifier(const std::string&, bool& found) override
    {
        found = false;
        return {};
    }
    Value CallFunction(const FunctionCall& call) override
    {
        for (const auto& lib : functionLibraries())
            if (lib->HasFunction(call.Name)) return lib->DoFunction(call);
        return {};
    }
};

} // namespace

// fontconfig keeps what it matched for a font name in caches of its own that the leak checker cannot
// see into; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "template_fuzz";
        static char* argv[] = {name, nullptr};
        platform::setHostCodePage(936);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    const std::string text(reinterpret_cast<const char*>(data), size);

    try {
        Report report;
        report.Template = ReadTemplateText(text);
        globalVariables().Clear();
        globalVariables().Set("_v", Value::text("1"));
        report.PrepareReport();
    } catch (const std::exception&) {}

    try {
        Context context;
        EvaluateExpression(*ParseExpression(text), context);
    } catch (const std::exception&) {}
    return 0;
}
