// Key lookup of console messages on code-page text.
#include "host/console_request.h"

#include <gtest/gtest.h>

using namespace poshost;
using host::getMessageValue;

TEST(GetMessageValue, FindsTheFirstOccurrenceUpToCrLf)
{
    struct Case {
        const char* message;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"cmd=chdir\r\ndir=/tmp\r\n", "dir", "/tmp"},
        {"cx=10\r\nx=5\r\n", "x", "10"},                     // found inside the longer name first
        {"cmd=SQLite_Free\r\nSelect_DB=2", "Select_DB", ""}, // no CR LF after the value
        {"cmd=exec", "cmd", ""},                             // single line without CR LF
        {"a=\r\n", "a", ""},
        {"key=k\r\nsub_key=s\r\n", "key", "k"},
        {"sub_key=s\r\nkey=k\r\n", "key", "s"},
        {"v=1\rstill\n\r\n", "v", "1\rstill\n"}, // lone CR and LF stay in the value
        {"SQL=a#13#10b\r\n", "SQL", "a#13#10b"},
        {"none=1\r\n", "cmd", ""},
        {"val=x=y\r\n", "val", "x=y"},
        {"Cmd=exec\r\n", "cmd", ""}, // names are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(getMessageValue(c.message, c.key), c.expected);
    }
}
