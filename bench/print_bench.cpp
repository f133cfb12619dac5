// Print service figures: template digest, JSON data binding with a walk over the rows, and the
// worst case of the bounded repeated replacement. See bench/README.md ("Print service").
#include "platform/codepage.h"
#include "print/file_md5.h"
#include "print/print_form.h"
#include "print/user_functions.h"
#include "report/variables.h"
#include "support/test_support.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace poshost;

static void BM_GetFileMD5(benchmark::State& state)
{
    test::TempDir dir;
    const std::string path = dir.file("big.rmf");
    test::writeFile(path, std::string(size_t(state.range(0)), 'x'));
    for (auto _ : state) {
        std::string digest;
        print::GetFileMD5(path, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetFileMD5)->Arg(64 << 10)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

static std::string body(int rows)
{
    std::string s = R"({"单号":"A0001","合计":1234.56,"明细":[)";
    for (int i = 0; i < rows; ++i)
        s += std::string(i ? "," : "") + R"({"品名":"商品)" + std::to_string(i) + R"(","数量":)" +
             std::to_string(i % 7 + 1) + R"(,"单价":12.5,"条码":"6901234567890"})";
    return H(s + "]}");
}

// Create_userData on a fresh form, then the walk a data band makes (four fields per row).
static void BM_BindAndWalk(benchmark::State& state)
{
    const std::string data = body(int(state.range(0)));
    const std::string fields[] = {H("品名"), H("数量"), H("单价"), H("条码")};
    for (auto _ : state) {
        report::globalVariables().Clear();
        print::PrintForm form;
        form.Create_userData(1, print::UserData{"", data, "JSON"});
        auto& ds = form.datasets[0];
        size_t n = 0;
        for (ds.First(); !ds.Eof(); ds.Next())
            for (const auto& f : fields) n += ds.GetFieldDisplayText(f).size();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BindAndWalk)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// A rewrite that keeps going until the round bound: "ab" -> "bba" over 14 "a"s and one "b".
static void BM_ReplacingAtTheBound(benchmark::State& state)
{
    const std::string text = std::string(14, 'a') + "b";
    for (auto _ : state) benchmark::DoNotOptimize(print::replacing(text, "ab", "bba"));
}
BENCHMARK(BM_ReplacingAtTheBound)->Unit(benchmark::kMillisecond);

static void BM_MoneyCn(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(print::MoneyCn(100005000.07));
}
BENCHMARK(BM_MoneyCn);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
