#pragma once
// The template market runs in a program of its own, "poshost_market", beside the host. The designer is
// opened from inside the page's dialog callback, and while the host is in there the browser runs no
// task of its own for any view: a market view in the host would never load its page. The market's own
// process has a browser of its own; the host starts it, waits for it with a local event loop and reads
// back what was chosen.
#include "print/template_market.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace poshost::print {

// The program's file name; it is looked for beside the running executable, then in the app folder.
inline constexpr const char* kMarketProgramName = "poshost_market";

// Full path of the market program, or empty when it is in neither place.
QString MarketProgramPath();

// Shows the market window in the market program and returns when it has closed. `blocked` (the
// designer) takes no input meanwhile. A program that is missing, fails or ends abnormally counts as a
// window closed without a download (logged).
MarketChoice RunTemplateMarket(const MarketRequest& request, QWidget* blocked);

// The market program: reads the request from standard input, shows the market window, writes the
// choice to standard output and returns the exit code. Makes the application object itself.
int MarketProgramMain(int argc, char** argv);

// The texts passed between host and market program: each as its length in decimal, ":", the bytes
// and ",". Decoding fails (nullopt) on anything else.
std::string EncodeMarketFields(const std::vector<std::string>& fields);
std::optional<std::vector<std::string>> DecodeMarketFields(const std::string& bytes);

} // namespace poshost::print
