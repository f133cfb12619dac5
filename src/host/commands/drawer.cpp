/*
 * The print system is asked for its destinations, and the default one is picked. The pulse bytes
 * go to it as a one-document raw job. The destination list is freed on every path once it is
 * fetched. Any step that fails, or any exception, ends as Failed.
 */
#include "host/commands/drawer.h"

#include "platform/log.h"

#include <cups/cups.h>

#include <string>

namespace poshost::host {

DrawerResult OpenCashDrawer()
{
    try {
        cups_dest_t* dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        // Zero or fewer destinations means there is no printer. The list is still freed with the
        // count returned.
        if (count <= 0) {
            cupsFreeDests(count, dests);
            return DrawerResult::NoPrinter;
        }
        // A null name asks for the default destination, so a system with printers but no default
        // ends as NoPrinter.
        cups_dest_t* dest = cupsGetDest(nullptr, nullptr, count, dests);
        if (!dest) {
            cupsFreeDests(count, dests);
            return DrawerResult::NoPrinter;
        }
        // The name is copied before the list is freed, because dest points into that list.
        const std::string name = dest->name;
        cupsFreeDests(count, dests);

        static const char* const kJobName = "开钱箱";
        cups_option_t* options = nullptr;
        // The "raw" option keeps the print system from filtering the pulse bytes.
        int optionCount = cupsAddOption("raw", "true", 0, &options);
        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), kJobName, optionCount, options);
        cupsFreeOptions(optionCount, options);
        if (job <= 0) {
            platform::logLine("cash drawer", cupsLastErrorString());
            return DrawerResult::Failed;
        }
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            platform::logLine("cash drawer", cupsLastErrorString());
            // The created job is cancelled, so a job with no document does not stay queued.
            cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
            return DrawerResult::Failed;
        }
        const bool written =
            cupsWriteRequestData(CUPS_HTTP_DEFAULT, kDrawerPulse.data(), kDrawerPulse.size()) == HTTP_STATUS_CONTINUE;
        // Any IPP status up to the successful-status range counts as finished.
        const bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
        if (!written || !finished) {
            platform::logLine("cash drawer", cupsLastErrorString());
            return DrawerResult::Failed;
        }
        return DrawerResult::Sent;
    } catch (...) {
        return DrawerResult::Failed;
    }
}

} // namespace poshost::host
