#include "host/command_set.h"
#include "host/main_window.h"

namespace poshost::host {

void installHotkeys(MainWindow& window)
{
    (void)window;
}

} // namespace poshost::host
