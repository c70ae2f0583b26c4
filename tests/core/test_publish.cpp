// The publisher's messages and its queue, against Debian's mosquitto on
// loopback.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "broker.h"
#include "fixtures.h"
#include "publish/broker_url.h"
#include "publish/payload.h"
#include "publish/publisher.h"

using namespace tarvelo;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Device time of a wall-clock date, as the instrument counts it (no zone).
double deviceMs(int year, int month, int day, int hour, int minute, int second, int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<double>(timegm(&tm)) * 1000.0 + millis;
}

// A German regional format, where printf would write a decimal comma.
class GermanFormat {
public:
    GermanFormat() : saved_(std::setlocale(LC_ALL, nullptr)) {
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    ~GermanFormat() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST(PublishPayload, NumbersReadBackBitForBitWhateverTheRegionalFormat) {
    GermanFormat german;
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.5,
                                  -2.25,
                                  0.1,
                                  1e21,
                                  1e-7,
                                  123456.78901,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min()};
    // Any finite double at all, drawn over the whole bit space.
    std::mt19937_64 random(21);
    while (values.size() < 200000) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.push_back(value);
    }
    for (const double value : values) {
        std::string text;
        publish::appendJsonNumber(text, value);
        ASSERT_EQ(text.find(','), std::string::npos) << text;
        double back = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
        ASSERT_EQ(json::parse(text).get<double>(), value) << text;
    }
    for (const double missing : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        std::string text;
        publish::appendJsonNumber(text, missing);
        EXPECT_EQ(text, "null");
    }
}

TEST(PublishPayload, MessagesAreTheDocumentedJsonObjects) {
    GermanFormat german;
    const double time = deviceMs(2026, 12, 9, 17, 55, 20, 123);
    struct Case {
        acquisition::SampleRow row;
        std::array<bool, 4> connected;
        std::string payload;
    };
    const Case cases[] = {
        {test::makeRow(1.5, -2.25, 7, 4.125, time),
         {true, true, false, true},
         R"({"n": 1234, "time": "2026-12-09T17:55:20.123", "values": [1.5, -2.25, null, 4.125]})"},
        // A field that could not be read is not a number: null, like a
        // channel that is not connected.
        {test::makeRow(std::nan(""), 0, -0.0, 1e-300, time),
         {true, true, true, true},
         R"({"n": 1234, "time": "2026-12-09T17:55:20.123", "values": [null, 0, -0, 1e-300]})"},
        // A time that is no date.
        {test::makeRow(1, 2, 3, 4, -1e300),
         {true, true, true, true},
         R"({"n": 1234, "time": null, "values": [1, 2, 3, 4]})"},
    };
    for (const auto& c : cases) {
        std::string out;
        publish::appendSamplePayload(out, 1234, c.row, c.connected);
        EXPECT_EQ(out, c.payload);
        EXPECT_TRUE(json::accept(out)) << out;
    }

    // Captions and units of any bytes come back as they were.
    publish::Channels channels{{{"Channel 1 (N)", "N"},
                                {"Kanal \"2\" \\ (mm)", "mm"},
                                {"Channel 3 (N.C.)", std::nullopt},
                                {"Channel 4 (\xC2\xB0" "C)\t\x01", "\xC2\xB0" "C"}}};
    const json parsed = json::parse(publish::channelsPayload(channels));
    ASSERT_EQ(parsed.at("channels").size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) {
        const auto& channel = parsed.at("channels")[c];
        EXPECT_EQ(channel.at("caption"), channels[c].caption);
        if (channels[c].unit)
            EXPECT_EQ(channel.at("unit"), *channels[c].unit);
        else
            EXPECT_TRUE(channel.at("unit").is_null());
    }

    publish::Status status;
    status.samples = 12;
    EXPECT_EQ(publish::statusPayload(status), R"({"status": "online", "samples": 12, "dropped": 0})");
    status = {false, "stream closed", 36000, 5, 7};
    EXPECT_EQ(publish::statusPayload(status),
              R"({"status": "offline", "reason": "stream closed", "samples": 36000, )"
              R"("dropped": 5, "undelivered": 7})");
    EXPECT_EQ(json::parse(publish::lastWillPayload()).at("status"), "offline");
}

TEST(PublishBrokerUrl, AcceptsTheDocumentedFormsAndSaysWhatIsWrong) {
    struct Good {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* prefix;
    };
    const Good good[] = {
        {"mqtt://127.0.0.1/line1", false, "127.0.0.1", 1883, "line1"},
        {"mqtts://broker.plant.example:8884/line1/station3/", true, "broker.plant.example", 8884,
         "line1/station3"},
        {"mqtts://localhost/p", true, "localhost", 8883, "p"},
        {"mqtt://[::1]:1884/a/b", false, "::1", 1884, "a/b"},
    };
    for (const auto& g : good) {
        std::string error;
        const auto url = publish::parseBrokerUrl(g.url, error);
        ASSERT_TRUE(url) << g.url << ": " << error;
        EXPECT_EQ(url->tls, g.tls) << g.url;
        EXPECT_EQ(url->host, g.host) << g.url;
        EXPECT_EQ(url->port, g.port) << g.url;
        EXPECT_EQ(url->prefix, g.prefix) << g.url;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"http://127.0.0.1/x", "mqtt://HOST"},
        {"mqtt://127.0.0.1", "topic prefix"},
        {"mqtt://127.0.0.1/", "topic prefix"},
        {"mqtt:///x", "no host"},
        {"mqtt://127.0.0.1:0/x", "port"},
        {"mqtt://127.0.0.1:65536/x", "port"},
        {"mqtt://127.0.0.1:/x", "no port"},
        {"mqtt://127.0.0.1:1x/x", "port"},
        {"mqtt://user:secret@127.0.0.1/x", "--mqtt-user"},
        {"mqtt://127.0.0.1/line/#", "wildcards"},
        {"mqtt://127.0.0.1/a/+/b", "wildcards"},
        {"mqtt://127.0.0.1/a//b", "empty level"},
        {"mqtt://[::1/x", "closing ]"},
    };
    for (const auto& [text, reason] : bad) {
        std::string error;
        EXPECT_FALSE(publish::parseBrokerUrl(text, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
}

publish::Channels testChannels() {
    return {{{"Channel 1 (N)", "N"},
             {"Channel 2 (mm)", "mm"},
             {"Channel 3 (N.C.)", std::nullopt},
             {"Channel 4 (V)", "V"}}};
}

// Samples published while the broker is not yet there wait in the queue;
// a full queue drops the oldest and counts them; once the broker is there,
// the newest arrive in order, every one, and the final status says it all.
TEST(Publisher, QueuesWhileTheBrokerIsAwayAndDropsTheOldestWhenFull) {
    test::TempDir dir;
    test::Broker broker(dir);
    ASSERT_TRUE(broker.start());
    broker.stop();  // its port is now known, and nobody listens on it

    publish::PublisherOptions options;
    std::string error;
    options.url = *publish::parseBrokerUrl(broker.url("queue"), error);
    options.clientId = "publisher-queue-test";
    constexpr std::size_t kRoom = 500;
    options.queueBytes = kRoom * publish::Publisher::kQueuedSampleBytes;
    publish::Publisher publisher(options);
    ASSERT_TRUE(publisher.start(testChannels(), 5s, error)) << error;
    const auto notices = publisher.takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("cannot be reached"), std::string::npos) << notices[0];

    constexpr uint64_t kSamples = 2000;
    for (uint64_t i = 0; i < kSamples; ++i) {
        const auto row =
            test::makeRow(0.5 * static_cast<double>(i), 2, 3, 4, 1.7e12 + static_cast<double>(i));
        publisher.publish(&row, 1);
    }
    auto counts = publisher.counts();
    EXPECT_EQ(counts.samples, kSamples);
    EXPECT_EQ(counts.dropped, kSamples - kRoom);
    EXPECT_EQ(counts.acknowledged, 0u);

    ASSERT_TRUE(broker.start());
    test::Subscriber subscriber(broker.port(), "subscriber-queue-test", {"queue/#"});
    ASSERT_TRUE(subscriber.ready());
    counts = publisher.finish("completed", 60s);
    EXPECT_EQ(counts.acknowledged, kRoom);
    EXPECT_EQ(counts.undelivered, 0u);
    ASSERT_TRUE(subscriber.waitForText("queue/status", "\"undelivered\""));

    const auto samples = test::uniqueSamples(subscriber.json("queue/samples"));
    ASSERT_EQ(samples.size(), kRoom);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const uint64_t n = kSamples - kRoom + 1 + i;  // the newest, in order
        ASSERT_EQ(samples[i].at("n"), n);
        const auto& values = samples[i].at("values");
        EXPECT_EQ(values[0].get<double>(), 0.5 * static_cast<double>(n - 1));
        EXPECT_EQ(values.dump(), "[" + values[0].dump() + ",2,null,4]");
    }
    const auto status = subscriber.json("queue/status").back();
    EXPECT_EQ(status, json::parse(R"({"status": "offline", "reason": "completed", "samples": 2000,
                                      "dropped": 1500, "undelivered": 0})"));
    const auto channels = subscriber.json("queue/channels");
    ASSERT_FALSE(channels.empty());
    EXPECT_EQ(channels.back().at("channels")[2].at("unit"), nullptr);
}

}  // namespace
