// The page-script runner through the real browser: what the page receives.
#include "e2e/host_fixture.h"
#include "host/script_runner.h"

#include <QTimer>
#include <QWebEnginePage>

using namespace poshost;
using poshost::test::HostFixture;

namespace {

class PageScriptsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        window->scripts().statementObserver = [this](const QString& s) { statements.push_back(s); };
    }
    int appendCount() const
    {
        int n = 0;
        for (const QString& s : statements)
            if (s.startsWith(QLatin1String("__poshost_fill_")) && s.contains(QLatin1String("+=\""))) ++n;
        return n;
    }
    std::vector<QString> statements;
};

TEST_F(PageScriptsTest, ValuesArriveUnchangedInPieces)
{
    struct Case {
        const char* name;
        QString value;
        int appends;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), 0},
        {"exactly one piece", QString(10240, QLatin1Char('a')), 1},
        {"one unit more", QString(10241, QLatin1Char('b')), 2},
        {"25000 units", QString(25000, QLatin1Char('c')), 3},
        {"specials", QStringLiteral("a\\b\"c\rd\ne'f\tg\\\\\"end\\"), 1},
        {"chinese", QStringLiteral("中文价格\\合计\"行\r\n"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statements.clear();
        window->scripts().runJsWithValue(QStringLiteral("show([val])"), QStringLiteral("[val]"), c.value,
                                         QStringLiteral("v1"));
        ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
        EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), c.value);
        EXPECT_EQ(eval(QStringLiteral("typeof v1")).toString(), QStringLiteral("string"));
        EXPECT_EQ(appendCount(), c.appends);
        EXPECT_EQ(statements.front(), QStringLiteral("var v1=\"\";"));
        EXPECT_EQ(statements.back(), QStringLiteral("show(v1)"));
    }
}

TEST_F(PageScriptsTest, PlaceholderIsReplacedEverywhereAndCaseSensitively)
{
    window->scripts().runJsWithValue(QStringLiteral("show([val]+'|'+[val]+'|'+[val]+'|[VAL]')"),
                                     QStringLiteral("[val]"), QStringLiteral("x"), QString());
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
    EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), QStringLiteral("x|x|x|[VAL]"));
    // The empty variable name is the default variable.
    EXPECT_EQ(eval(QStringLiteral("zq_temp_var")).toString(), QStringLiteral("x"));
    EXPECT_EQ(statements.front(), QStringLiteral("var zq_temp_var=\"\";"));
}

TEST_F(PageScriptsTest, TemplateWithoutPlaceholderStillFillsTheVariable)
{
    window->scripts().runJsWithValue(QStringLiteral("show('plain')"), QStringLiteral("[val]"), QStringLiteral("y"),
                                     QStringLiteral("v2"));
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
    EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), QStringLiteral("plain"));
    EXPECT_EQ(eval(QStringLiteral("v2")).toString(), QStringLiteral("y"));
}

TEST_F(PageScriptsTest, NestedTransferIntoTheSameVariableDoesNotMixIn)
{
    // A second transfer starts while the first lets events run between its pieces.
    bool nested = false;
    QTimer::singleShot(0, [&] {
        nested = true;
        window->scripts().runJsWithValue(QStringLiteral("show('inner:'+[val])"), QStringLiteral("[val]"),
                                         QStringLiteral("INNER"), QStringLiteral("v3"));
    });
    const QString outer(30000, QLatin1Char('o'));
    window->scripts().runJsWithValue(QStringLiteral("show('outer:'+[val])"), QStringLiteral("[val]"), outer,
                                     QStringLiteral("v3"));
    ASSERT_TRUE(nested);
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length >= 2")));
    EXPECT_EQ(eval(QStringLiteral("calls[0]")).toString(), QStringLiteral("inner:INNER"));
    EXPECT_EQ(eval(QStringLiteral("calls[1]")).toString(), QStringLiteral("outer:") + outer);
}

TEST_F(PageScriptsTest, ScriptsFollowTheSubFrameLastNavigated)
{
    eval(QStringLiteral("document.getElementById('sub').src = '%1'; true")
             .arg(QString::fromStdString(pageUrl("sub.html"))));
    ASSERT_TRUE(waitJs(QStringLiteral("window.frames[0].inSub === true")));
    window->scripts().execJs("var where = 'here';");
    ASSERT_TRUE(waitJs(QStringLiteral("window.frames[0].where === 'here'")));
    EXPECT_EQ(eval(QStringLiteral("typeof where")).toString(), QStringLiteral("undefined"));
}

TEST(PageScriptRunnerNoFrame, NothingReachesThePageBeforeTheFirstAddressChange)
{
    QWebEnginePage page;
    host::PageScriptRunner runner(&page);
    std::vector<QString> seen;
    runner.statementObserver = [&](const QString& s) { seen.push_back(s); };
    runner.execJs("var early = 1;");
    runner.runJsWithValue(QStringLiteral("show([val])"), QStringLiteral("[val]"), QStringLiteral("v"), QString());
    EXPECT_TRUE(seen.empty());
    runner.frameAddressChanged(QUrl(QStringLiteral("about:blank")), true);
    runner.execJs("var later = 1;");
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace
