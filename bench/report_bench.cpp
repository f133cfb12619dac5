// Report engine: prepare a 1000-row report (about 25 A4 pages, text and a QR code per page), render
// its pages and encode them as JPEG; memory held by the prepared report.
#include "report/jpeg_export.h"
#include "report/render.h"
#include "report/report.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost::report;

namespace {

// Feeds the rows dataset through callbacks. rec is the current record, and EOF comes once it
// reaches 1000, so a report reads records 0 to 999. The lambdas hold this object's address, so a
// Rows must stay where it was built while a report uses it.
struct Rows {
    UserDataset ds;
    int rec = 0;
    Rows()
    {
        ds.AliasName = "rows";
        ds.OnFirst = [this](UserDataset&) { rec = 0; };
        ds.OnNext = [this](UserDataset&) { ++rec; };
        ds.OnPrior = [this](UserDataset&) { --rec; };
        ds.OnCheckEOF = [this](UserDataset&, bool& eof) { eof = rec >= 1000; };
        // Values come from rec. Record 3 gives name "Item number 4", qty "4" (rec % 7 + 1, always
        // 1 to 7) and price "12.5", so its line total is 50.00. Other field names leave v
        // unchanged.
        ds.OnGetFieldValue = [this](UserDataset&, const std::string& f, Value& v) {
            if (f == "name")
                v = Value::text("Item number " + std::to_string(rec + 1));
            else if (f == "qty")
                v = Value::text(std::to_string(rec % 7 + 1));
            else if (f == "price")
                v = Value::text("12.5");
        };
    }
};

// Adds a memo of height 6 with a bottom frame line. The band owns it through a unique_ptr, so the
// returned pointer stays valid after the band is moved, and callers use it to set alignment.
MemoObject* memo(Band& b, double x, double w, const std::string& text)
{
    auto m = std::make_unique<MemoObject>();
    m->Left = x;
    m->Width = w;
    m->Height = 6;
    m->Memo = {text};
    m->FrameLines = rmftBottom;
    auto* raw = m.get();
    b.Objects.push_back(std::move(m));
    return raw;
}

// Clears the template and rebuilds it as one page with three bands: a header with the page text
// and a QR code whose text carries the page number, a data band with four columns over the rows
// dataset, and a summary with the grand total.
void build(Report& report, Rows& rows)
{
    report.Template.Pages.clear();
    Page page;
    Band header;
    header.Type = BandType::PageHeader;
    header.Height = 25;
    memo(header, 0, 150, "Sales list, page [PAGE#] of [TOTALPAGES]");
    auto qr = std::make_unique<QRCodeObject>();
    qr->Left = 165;
    qr->Width = qr->Height = 24;
    qr->Memo = {"https://example.invalid/list?page=[PAGE#]"};
    header.Objects.push_back(std::move(qr));
    page.Bands.push_back(std::move(header));
    Band data;
    data.Type = BandType::MasterData;
    data.DataSet = "rows";
    data.Height = 6;
    memo(data, 0, 15, "[LINE#]");
    memo(data, 15, 90, "[rows.name]");
    memo(data, 105, 20, "[rows.qty]")->HAlign = HorizontalAlign::Right;
    memo(data, 125, 30, "[FORMATFLOAT('#,##0.00', rows.qty * rows.price)]")->HAlign = HorizontalAlign::Right;
    page.Bands.push_back(std::move(data));
    Band summary;
    summary.Type = BandType::ReportSummary;
    summary.Height = 8;
    memo(summary, 0, 155, "Total [FORMATFLOAT('#,##0.00', SUM(rows.qty * rows.price))]");
    page.Bands.push_back(std::move(summary));
    report.Template.Pages.push_back(std::move(page));
    // The dataset is added only while the report has none, so building the same report again does
    // not register it twice.
    report.Datasets().empty() ? report.AddDataset(&rows.ds) : void();
}

// The second field of /proc/self/statm counts resident pages; multiplying by the page size in kB
// turns 1000 pages of 4096 bytes into 4000 kB.
long rssKb()
{
    std::ifstream f("/proc/self/statm");
    long size = 0, resident = 0;
    f >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_Prepare(benchmark::State& state)
{
    Rows rows;
    Report report;
    build(report, rows);
    // The template is built once, and each iteration prepares it again.
    for (auto _ : state) report.PrepareReport();
    state.counters["pages"] = static_cast<double>(report.Prepared.pages.size());
    // An iteration-invariant rate multiplies the page count by the iterations and divides by the
    // elapsed time, giving pages per second.
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(report.Prepared.pages.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Render(benchmark::State& state)
{
    Rows rows;
    Report report;
    build(report, rows);
    // Preparing before the loop leaves only the rendering of every page inside the timing.
    report.PrepareReport();
    for (auto _ : state)
        for (const auto& p : report.Prepared.pages) benchmark::DoNotOptimize(RenderPageImage(p, 96, 96));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(report.Prepared.pages.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeOnly(benchmark::State& state)
{
    Rows rows;
    Report report;
    build(report, rows);
    report.PrepareReport();
    std::vector<QImage> images;
    // Every page is rendered once up front, so the loop times JPEG encoding alone.
    for (const auto& p : report.Prepared.pages) images.push_back(RenderPageImage(p, 96, 96));
    for (auto _ : state)
        for (const auto& img : images) benchmark::DoNotOptimize(EncodeJPEG(img, 100, true));
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(images.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PrepareAndExport(benchmark::State& state)
{
    Rows rows;
    Report report;
    build(report, rows);
    std::string dir = "/tmp/report_bench_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    for (auto _ : state) {
        report.PrepareReport();
        report.ExportToJPEG(dir + "/page.jpg");
    }
    // Page files are numbered from 1. Removing each one lets rmdir succeed, since it removes only
    // an empty folder.
    for (size_t i = 1; i <= report.Prepared.pages.size(); ++i)
        unlink(JPEGPageFileName(dir + "/page.jpg", static_cast<int>(i)).c_str());
    rmdir(dir.c_str());
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(report.Prepared.pages.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PreparedMemory(benchmark::State& state)
{
    Rows rows;
    long before = 0, after = 0;
    size_t pages = 0;
    // Timing is paused while the report is built and while RSS is read, so the clock covers
    // PrepareReport.
    for (auto _ : state) {
        state.PauseTiming();
        auto report = std::make_unique<Report>();
        build(*report, rows);
        before = rssKb();
        state.ResumeTiming();
        report->PrepareReport();
        state.PauseTiming();
        after = rssKb();
        pages = report->Prepared.pages.size();
        state.ResumeTiming();
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["rss_growth_kB"] = static_cast<double>(after - before);
    // Bytes the prepared pages hold: items, their texts and symbol modules.
    Rows rows2;
    Report r;
    build(r, rows2);
    r.PrepareReport();
    double bytes = 0;
    for (const auto& p : r.Prepared.pages)
        for (const auto& it : p.items) {
            bytes += sizeof it + it.modules.capacity() + it.font.Name.capacity();
            for (const auto& l : it.lines) bytes += sizeof l + l.capacity();
        }
    state.counters["held_kB"] = bytes / 1024;
}

} // namespace

BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareAndExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparedMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // This is set before the application object is made, so Qt uses the offscreen platform and the
    // benchmarks need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
