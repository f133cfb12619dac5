// Code-page conversion of large values (whole result tables pass through here) and the character
// boundary scan used by replace-all.
#include "host/page_scripts.h"
#include "host/script_runner.h"
#include "platform/codepage.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace poshost::platform;

namespace {

constexpr size_t kSize = 4 << 20; // 4 MiB

std::string asciiText()
{
    std::string s;
    while (s.size() < kSize) s += "{\"id\":\"12345\",\"name\":\"item\",\"price\":\"9.90\"},";
    return s;
}

std::string mixedUtf8()
{
    std::string s;
    while (s.size() < kSize) s += "{\"id\":\"12345\",\"name\":\"商品名称\",\"price\":\"9.90\"},";
    return s;
}

void BM_Utf8ToHost_Ascii(benchmark::State& state)
{
    setHostCodePage(936);
    const std::string text = asciiText();
    for (auto _ : state) benchmark::DoNotOptimize(utf8ToHost(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Utf8ToHost_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    const std::string text = mixedUtf8();
    for (auto _ : state) benchmark::DoNotOptimize(utf8ToHost(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_HostToUtf8_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    const std::string host = utf8ToHost(mixedUtf8());
    for (auto _ : state) benchmark::DoNotOptimize(hostToUtf8(host));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.size()));
}

void BM_FromHost_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    const std::string host = utf8ToHost(mixedUtf8());
    for (auto _ : state) benchmark::DoNotOptimize(fromHost(host));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.size()));
}

void BM_HostCharLengthScan_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    const std::string host = utf8ToHost(mixedUtf8());
    for (auto _ : state) {
        size_t chars = 0;
        for (size_t pos = 0; pos < host.size(); pos += hostCharLength(host, pos)) ++chars;
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.size()));
}

void BM_ToHost_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    const QString text = QString::fromUtf8(mixedUtf8());
    for (auto _ : state) benchmark::DoNotOptimize(toHost(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
}

// Escaping for a double-quoted script string (every answer piece and MQTT event goes through it); the
// figure includes the output string's allocation.
void escapeBench(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) benchmark::DoNotOptimize(poshost::host::escapeJsString(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_EscapeJsString_Ascii(benchmark::State& state)
{
    setHostCodePage(936);
    escapeBench(state, asciiText());
}

void BM_EscapeJsString_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    escapeBench(state, utf8ToHost(mixedUtf8()));
}

// Text like the MQTT messages of the answer path: ASCII with a quote or backslash about every 6 bytes and
// two Chinese characters about every 100.
std::string mqttLikeUtf8()
{
    std::string s;
    while (s.size() < kSize)
        s += "{\"topic\":\"pos/till/7/events/sale\",\"amount\":\"129.90\",\"path\":\"C:\\\\pos\\\\data\\\\x\","
             "\"memo\":\"会员 card ok\"},";
    return s;
}

void BM_EscapeJsString_MqttLike(benchmark::State& state)
{
    setHostCodePage(936);
    escapeBench(state, utf8ToHost(mqttLikeUtf8()));
}

// The pieces of a transfer: cut, escaped and converted to UTF-16 in one pass (code page 936).
void piecesBench(benchmark::State& state, const std::string& host)
{
    QString piece;
    for (auto _ : state) {
        poshost::host::HostValuePieces pieces(host);
        while (pieces.next(piece)) piece.clear();
        benchmark::DoNotOptimize(piece);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(host.size()));
}

void BM_HostValuePieces_Mixed(benchmark::State& state)
{
    setHostCodePage(936);
    piecesBench(state, utf8ToHost(mixedUtf8()));
}

void BM_HostValuePieces_Chinese(benchmark::State& state)
{
    setHostCodePage(936);
    std::string utf8;
    while (utf8.size() < kSize) utf8 += "商品名称会员价格数量合计";
    piecesBench(state, utf8ToHost(utf8));
}

// Escaping a whole UTF-16 script into a string literal (every script handed to the page goes through it),
// on scripts of the size of one statement of a transfer.
void jsLiteralBench(benchmark::State& state, const QString& text)
{
    const QString script = text.left(2 * qsizetype(poshost::host::HostValuePieces::kMaxUnits));
    for (auto _ : state) benchmark::DoNotOptimize(poshost::host::jsStringLiteral(script));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(script.size()) * 2);
}

void BM_JsStringLiteral_Ascii(benchmark::State& state) { jsLiteralBench(state, QString::fromStdString(asciiText())); }

void BM_JsStringLiteral_Mixed(benchmark::State& state) { jsLiteralBench(state, QString::fromUtf8(mixedUtf8())); }

} // namespace

BENCHMARK(BM_ToHost_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapeJsString_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapeJsString_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscapeJsString_MqttLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostValuePieces_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostValuePieces_Chinese)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsStringLiteral_Ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsStringLiteral_Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Utf8ToHost_Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToHost_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostToUtf8_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromHost_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCharLengthScan_Mixed)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
