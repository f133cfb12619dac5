// The expression builder: the function tree with the host's categories, descriptions split into
// call form and explanation, argument fields by parameter letter, and the inserted call.
#include "platform/codepage.h"
#include "report/report.h"
#include "report/ui/expression_builder.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace poshost::report;
using poshost::H;

namespace {

// A report with descriptions registered the way the print service registers its functions.
struct HostReport {
    Report report;
    HostReport()
    {
        // The leading space of this description is kept in the heading the builder shows.
        report.AddUserFunctionDesc("MoneyCn", H("字符串"), H(" MoneyCn(mmje: Double):string;|小写金额转大写的函数"),
                                   "N");
        // Three parameter letters give three string argument fields.
        report.AddUserFunctionDesc("INI", H("字符串"), H("INI(STR,S,E:STRING): String;|截取字符串，S开头符,E结束符"),
                                   "SSS");
        report.AddUserFunctionDesc("CreateQRCode", H("二维码"),
                                   H("CreateQRCode(ACode: string): string;|生成二维码图片文件"), "S");
    }
};

QStringList children(QTreeWidgetItem* item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
    return out;
}

QStringList items(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

} // namespace

TEST(ExpressionBuilderText, DescriptionSplitsAtTheFirstBar)
{
    struct Case {
        std::string description;
        QString heading, explanation;
    } cases[] = {
        {"F(a)|does a", "F(a)", "does a"},
        {"F(a)|x|y", "F(a)", "x|y"},
        {"no bar at all", "", "no bar at all"},
        {"|only text", "", "only text"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto s = splitFunctionDescription(c.description);
        EXPECT_EQ(s.Heading, c.heading) << c.description;
        EXPECT_EQ(s.Explanation, c.explanation) << c.description;
    }
    // The explanation is cut at 1000 characters (Chinese characters count once each).
    const std::string longText = H("G|") + H(std::string(1200 * 3, 'x').replace(0, 3, "汉"));
    EXPECT_EQ(splitFunctionDescription(longText).Explanation.size(), 1000);
    EXPECT_TRUE(splitFunctionDescription(longText).Explanation.startsWith(QStringLiteral("汉")));
}

TEST(ExpressionBuilderText, CallIsNameAndArgumentsJoinedByCommas)
{
    // An empty argument still leaves its comma, so three arguments with an empty last one end in
    // ",)"; with no arguments and false the result is just the name.
    EXPECT_EQ(buildFunctionCall("INI", {"a", "'['", ""}, true), "INI(a,'[',)");
    EXPECT_EQ(buildFunctionCall("NOW", {}, false), "NOW");
}

TEST(ExpressionBuilder, TreeShowsHostCategoriesAmongTheEngines)
{
    HostReport host;
    ExpressionBuilderDialog builder(&host.report);
    auto* tree = builder.findChild<QTreeWidget*>("FunctionTree");
    ASSERT_NE(tree, nullptr);
    // A single root holds every category.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("所有函数"));
    const QStringList categories = children(root);
    // The host's category has the same name as one of the engine's and appears once, merged.
    EXPECT_EQ(categories.count(QStringLiteral("字符串")), 1); // shared with the engine's text functions
    EXPECT_EQ(categories.count(QStringLiteral("二维码")), 1);

    auto* list = builder.findChild<QListWidget*>("FunctionList");
    builder.SelectCategory(QStringLiteral("字符串"));
    const QStringList strings = items(list);
    EXPECT_TRUE(strings.contains("MoneyCn"));
    EXPECT_TRUE(strings.contains("INI"));
    EXPECT_TRUE(strings.contains("LENGTH")); // the engine's own
    EXPECT_FALSE(strings.contains("CreateQRCode"));
    builder.SelectCategory(QStringLiteral("二维码"));
    EXPECT_EQ(items(list), QStringList{"CreateQRCode"});
    builder.SelectCategory(QStringLiteral("所有函数"));
    const QStringList all = items(list);
    EXPECT_TRUE(all.contains("CreateQRCode"));
    EXPECT_TRUE(all.contains("NOW"));

    // Without a designed report the host's categories are absent.
    ExpressionBuilderDialog plain(nullptr);
    EXPECT_FALSE(
        children(plain.findChild<QTreeWidget*>("FunctionTree")->topLevelItem(0)).contains(QStringLiteral("二维码")));
}

TEST(ExpressionBuilder, FunctionShowsHeadingExplanationAndArgumentFields)
{
    HostReport host;
    ExpressionBuilderDialog builder(&host.report);
    builder.SelectCategory(QStringLiteral("所有函数"));
    builder.SelectFunction("MoneyCn");
    // The heading is the part before the bar, leading space included; the explanation is the rest.
    EXPECT_EQ(builder.findChild<QLabel*>("FunctionHeading")->text(), QStringLiteral(" MoneyCn(mmje: Double):string;"));
    EXPECT_EQ(builder.findChild<QPlainTextEdit*>("FunctionExplanation")->toPlainText(),
              QStringLiteral("小写金额转大写的函数"));
    ASSERT_EQ(builder.ArgumentEdits().size(), 1u);
    QLineEdit* number = builder.ArgumentEdits()[0];
    // Each argument field carries its parameter letter; the numeric letter accepts a decimal such
    // as 12.5.
    EXPECT_EQ(number->property("paramLetter").toString(), "N");
    number->setText("12.5");
    EXPECT_TRUE(number->hasAcceptableInput());
    builder.InsertFunction();
    EXPECT_EQ(builder.Expression(), "MoneyCn(12.5)");

    // Cleared so each check sees only the one call inserted after it.
    builder.SetExpression("");
    builder.SelectFunction("INI");
    ASSERT_EQ(builder.ArgumentEdits().size(), 3u);
    const char* args[] = {"_note", "'<'", "'>'"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(builder.ArgumentEdits()[size_t(i)]->property("paramLetter").toString(), "S");
        builder.ArgumentEdits()[size_t(i)]->setText(args[i]);
    }
    builder.InsertFunction();
    EXPECT_EQ(builder.Expression(), "INI(_note,'<','>')");

    // A function without parameters is inserted as its name.
    builder.SetExpression("");
    builder.SelectFunction("NOW");
    // No parameter letters means no argument fields.
    EXPECT_TRUE(builder.ArgumentEdits().empty());
    builder.InsertFunction();
    EXPECT_EQ(builder.Expression(), "NOW");
}

TEST(ExpressionBuilder, CategoryInOtherLetterCaseStillListsItsFunctions)
{
    Report report;
    // Two categories differing only in case.
    report.AddUserFunctionDesc("Ab", "Misc", "Ab()|x", "");
    report.AddUserFunctionDesc("Cd", "misc", "Cd()|y", "");
    ExpressionBuilderDialog builder(&report);
    QTreeWidgetItem* root = builder.findChild<QTreeWidget*>("FunctionTree")->topLevelItem(0);
    // Category names are matched without regard to case; the tree keeps the first spelling
    // registered.
    EXPECT_EQ(children(root).count("Misc"), 1);
    EXPECT_EQ(children(root).count("misc"), 0);
    // Selecting in yet another case lists the functions of both registrations, in registration
    // order.
    builder.SelectCategory("MISC");
    EXPECT_EQ(items(builder.findChild<QListWidget*>("FunctionList")), (QStringList{"Ab", "Cd"}));
}
