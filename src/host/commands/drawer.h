#pragma once
// The cash drawer, wired to the receipt printer: the printer's pulse command is sent as a raw job to
// the default print destination.
#include <string>

namespace poshost::host {

// ESC "p", drawer pin 0, on time 255, off time 255.
inline const std::string kDrawerPulse{"\x1b\x70\x00\xff\xff", 5};

enum class DrawerResult {
    NoPrinter, // no print destination, or none is the default
    Sent,      // the job was handed to the print system
    Failed,    // a step of the job failed
};

// Sends the pulse to the default destination as a raw job named "开钱箱". Never throws.
DrawerResult OpenCashDrawer();

} // namespace poshost::host
