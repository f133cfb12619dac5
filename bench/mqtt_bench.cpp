// MQTT client figures against mosquitto's own clients, on one loopback broker started here:
//   publish throughput: N QoS 0 messages through MqttClient vs mosquitto_pub -l, each counted by the same
//                       mosquitto_sub -C N;
//   receive throughput: N messages from mosquitto_pub -l, received as events on the main thread vs by
//                       mosquitto_sub -C N;
//   latency: broker publish to the event on the main thread (median, 99th percentile);
//   receive of 10 KB messages through the page bridge: the bridge's page call built on the main thread
//                       and made into the runner's UTF-16 statement (the browser left out), vs mosquitto_sub;
//                       five runs of each, taking turns.
// Usage: mqtt_bench [N] [--10k-only]   (default 100000; --10k-only runs the 10 KB bridge figure alone)
#include "bench_support.h"
#include "host/commands/mqtt_bridge.h"
#include "host/main_thread_runner.h"
#include "host/page_scripts.h"
#include "host/script_runner.h"
#include "mqtt/mqtt_client.h"
#include "platform/codepage.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <functional>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace poshost;
using bench::Broker;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// mosquitto_sub that exits after n messages; started and subscribed before the timer starts.
std::unique_ptr<QProcess> startCounter(const Broker& b, const char* topic, int n)
{
    auto p = std::make_unique<QProcess>();
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start("mosquitto_sub", b.args(topic) << "-C" << QString::number(n));
    p->waitForStarted();
    QThread::msleep(500);
    return p;
}

void waitFinished(QProcess& p)
{
    while (p.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents();
        p.waitForFinished(1);
    }
}

std::string linesFile(const test::TempDir& dir, int n)
{
    std::string path = dir.file("lines.txt");
    std::ofstream out(path);
    for (int i = 0; i < n; ++i) out << "message " << i << " 0123456789abcdef\n";
    return path;
}

// Turns the event loop as the host's main loop does (no polling sleeps) until pred() holds.
void spin(const std::function<bool()>& pred, int timeoutMs = 600000)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QTimer tick; // wakes the loop now and then to look at pred() and the deadline
    tick.start(50);
    while (!pred() && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<mqtt::MqttClient> connectedClient(const Broker& b, const char* id, int& accepted)
{
    auto c = std::make_unique<mqtt::MqttClient>(std::make_unique<host::QtMainThreadRunner>());
    c->SetPort(b.port());
    c->SetClientID(id);
    c->OnConnAck = [&accepted](const std::string& t) { accepted += t == "连接已接受"; };
    c->SetActive(true);
    spin([&] { return accepted > 0; }, 10000);
    return c;
}

// Takes each page script as the runner does before it reaches the browser: converted to UTF-16 and made
// into the statement that runs it in the current frame.
class ConvertingPage : public host::PageScripts {
public:
    void execJs(const std::string& script) override
    {
        const QString wide = platform::fromHost(script);
        const QString statement = runner.statementFor(wide);
        if (statement.isEmpty()) return;
        if (wide.startsWith(QLatin1String("MQTT_Publish("))) ++published;
        if (wide.startsWith(QLatin1String("MQTT_ConnAck("))) ++connected;
    }
    void callPageFunction(const std::string& function, std::initializer_list<std::string_view> args) override
    {
        const QString statement = runner.callStatementFor(function, args);
        if (statement.isEmpty()) return;
        if (function == "MQTT_Publish") ++published;
        if (function == "MQTT_ConnAck") ++connected;
    }
    host::PageScriptRunner runner{nullptr};
    void runJsWithValue(const QString&, const QString&, const QString&, const QString&) override {}
    int published = 0;
    int connected = 0;
};

// Lines of about 10 KB of JSON-like text with Chinese, quotes and backslashes (UTF-8).
std::string bigLinesFile(const test::TempDir& dir, int n)
{
    std::string line;
    while (line.size() < 10 * 1024) line += R"({"id":"12345","name":"商品名称","note":"a \"quoted\" C:\\pos"},)";
    const std::string path = dir.file("big.txt");
    std::ofstream out(path);
    for (int i = 0; i < n; ++i) out << i << line << "\n";
    return path;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const bool only10k = argc > 2 && std::string(argv[2]) == "--10k-only";
    Broker broker;
    const std::string lines = linesFile(broker.dir(), n);

    // Publish throughput.
    double pubOurs = 0, pubTheirs = 0, rxOurs = 0, rxTheirs = 0;
    std::vector<double> lat;
    if (!only10k) {
        auto counter = startCounter(broker, "bench/pub", n);
        int accepted = 0;
        auto c = connectedClient(broker, "bench-pub", accepted);
        auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) c->MQTTPublish("bench/pub", "message " + std::to_string(i) + " 0123456789abcdef");
        waitFinished(*counter);
        pubOurs = n / seconds(Clock::now() - t0);
    }
    if (!only10k) {
        auto counter = startCounter(broker, "bench/pub", n);
        QProcess pub;
        pub.setStandardInputFile(QString::fromStdString(lines));
        auto t0 = Clock::now();
        pub.start("mosquitto_pub", broker.args("bench/pub") << "-l");
        waitFinished(*counter);
        pubTheirs = n / seconds(Clock::now() - t0);
        pub.waitForFinished();
    }

    // Receive throughput.
    if (!only10k) {
        int accepted = 0, got = 0;
        auto c = connectedClient(broker, "bench-rx", accepted);
        c->OnPublish = [&got](const std::string&, const std::string&) { ++got; };
        c->MQTTSubscribe("bench/rx");
        QThread::msleep(300);
        QProcess pub;
        pub.setStandardInputFile(QString::fromStdString(lines));
        auto t0 = Clock::now();
        pub.start("mosquitto_pub", broker.args("bench/rx") << "-l");
        spin([&] { return got >= n; });
        rxOurs = got / seconds(Clock::now() - t0);
        pub.waitForFinished();
    }
    if (!only10k) {
        auto counter = startCounter(broker, "bench/rx", n);
        QProcess pub;
        pub.setStandardInputFile(QString::fromStdString(lines));
        auto t0 = Clock::now();
        pub.start("mosquitto_pub", broker.args("bench/rx") << "-l");
        waitFinished(*counter);
        rxTheirs = n / seconds(Clock::now() - t0);
        pub.waitForFinished();
    }

    // Latency: a second client publishes its send time; the event on the main thread takes the difference.
    if (!only10k) {
        int accepted = 0;
        auto rx = connectedClient(broker, "bench-lat-rx", accepted);
        auto tx = connectedClient(broker, "bench-lat-tx", accepted);
        rx->OnPublish = [&lat](const std::string&, const std::string& p) {
            auto sent = Clock::time_point(Clock::duration(std::stoll(p)));
            lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        };
        rx->MQTTSubscribe("bench/lat");
        QThread::msleep(300);
        for (int i = 0; i < 2000; ++i) {
            tx->MQTTPublish("bench/lat", std::to_string(Clock::now().time_since_epoch().count()));
            spin([&] { return lat.size() > static_cast<size_t>(i); }, 5000);
            // spread the messages, so each one meets an idle reader
            auto until = Clock::now() + std::chrono::milliseconds(2);
            while (Clock::now() < until) QCoreApplication::processEvents();
        }
    }
    // 10 KB messages through the page bridge, against mosquitto_sub; five runs each, taking turns.
    const int big = 5000;
    const std::string bigLines = bigLinesFile(broker.dir(), big);
    std::vector<double> bridgeRates, subRates;
    for (int run = 0; run < 5; ++run) {
        {
            ConvertingPage page;
            host::MqttBridge bridge(page);
            bridge.ConnectMQTT("bench-rx10k-" + std::to_string(run), "127.0.0.1", std::to_string(broker.port()), "", "",
                               true, 60);
            spin([&] { return page.connected > 0; }, 10000);
            bridge.client()->MQTTSubscribe("bench/rx10k");
            QThread::msleep(300);
            QProcess pub;
            pub.setStandardInputFile(QString::fromStdString(bigLines));
            auto t0 = Clock::now();
            pub.start("mosquitto_pub", broker.args("bench/rx10k") << "-l");
            spin([&] { return page.published >= big; });
            bridgeRates.push_back(page.published / seconds(Clock::now() - t0));
            pub.waitForFinished();
        }
        {
            auto counter = startCounter(broker, "bench/rx10k", big);
            QProcess pub;
            pub.setStandardInputFile(QString::fromStdString(bigLines));
            auto t0 = Clock::now();
            pub.start("mosquitto_pub", broker.args("bench/rx10k") << "-l");
            waitFinished(*counter);
            subRates.push_back(big / seconds(Clock::now() - t0));
            pub.waitForFinished();
        }
    }

    std::sort(lat.begin(), lat.end());

    if (!only10k) {
        std::printf("messages: %d\n", n);
        std::printf("publish  MqttClient %.0f msg/s, mosquitto_pub %.0f msg/s, ratio %.2f\n", pubOurs, pubTheirs,
                    pubOurs / pubTheirs);
        std::printf("receive  MqttClient %.0f msg/s, mosquitto_sub %.0f msg/s, ratio %.2f\n", rxOurs, rxTheirs,
                    rxOurs / rxTheirs);
    }
    {
        std::vector<double> ratios;
        for (size_t i = 0; i < bridgeRates.size(); ++i) ratios.push_back(bridgeRates[i] / subRates[i]);
        const auto [bMin, bMax] = std::minmax_element(bridgeRates.begin(), bridgeRates.end());
        const auto [sMin, sMax] = std::minmax_element(subRates.begin(), subRates.end());
        const auto [rMin, rMax] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("receive 10 KB (%d messages, 5 runs, min/median/max): bridge %.0f/%.0f/%.0f msg/s, "
                    "mosquitto_sub %.0f/%.0f/%.0f msg/s, ratio per run %.2f/%.2f/%.2f\n",
                    big, *bMin, medianOf(bridgeRates), *bMax, *sMin, medianOf(subRates), *sMax, *rMin, medianOf(ratios),
                    *rMax);
    }
    if (!lat.empty())
        std::printf("latency  broker publish to main-thread event: median %.3f ms, p99 %.3f ms (%zu messages)\n",
                    lat[lat.size() / 2], lat[lat.size() * 99 / 100], lat.size());
    return 0;
}
