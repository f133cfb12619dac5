#pragma once
// The ".rmf" template file: UTF-8 text, versioned, one keyword per line (docs/template-format.md).
#include "report/model.h"

#include <string>

namespace poshost::report {

// The text of a template (UTF-8); model texts are converted from the host code page.
std::string WriteTemplateText(const ReportTemplate& tpl);
// Reads a template text; throws ReportError naming the line and the fault for a damaged text.
ReportTemplate ReadTemplateText(const std::string& utf8);

} // namespace poshost::report
