// The page channels' queue that both web-view hosts carry: which arguments are channels, the
// numbering per document and channel, and one batch per document for each loop turn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/channel_queue.h"

namespace halvorns {
namespace {

TEST(ChannelQueue, OnlyAStampedChannelArgumentIsAChannel) {
    struct Case {
        const char* arg;
        bool channel;
    };
    const Case cases[] = {
        {R"({"__channel":4,"__doc":"d"})", true},
        {R"({"__doc":"d","__channel":0})", true},
        {R"({"__channel":4})", false},  // not stamped by the bridge
        {R"({"__channel":4,"__doc":"d","x":1})", false},
        {R"({"__channel":"4","__doc":"d"})", false},
        {R"({"__channel":4.5,"__doc":"d"})", false},
        {R"({"__channel":4,"__doc":7})", false},
        {R"({"__channel":null,"__doc":"d"})", false},
        {R"({"channel":4,"doc":"d"})", false},
        {R"([4,"d"])", false},
        {R"("__channel")", false},
        {"null", false},
    };
    ChannelQueue queue([] {});
    for (const Case& c : cases) {
        const Json arg = *parse_json(c.arg);
        EXPECT_EQ(parse_channel_arg(arg).has_value(), c.channel) << c.arg;
        EXPECT_EQ(queue.channel_from_arg(arg) != nullptr, c.channel) << c.arg;
    }
    const std::optional<ChannelAddress> to =
        parse_channel_arg(*parse_json(R"({"__channel":-3,"__doc":"tok"})"));
    ASSERT_TRUE(to);
    EXPECT_EQ(to->document, "tok");
    EXPECT_EQ(to->channel, -3);
}

TEST(ChannelQueue, BatchesKeepOrderAndNumberPerDocumentAndChannel) {
    struct Send {
        const char* document;
        std::int64_t channel;
        const char* message;
    };
    struct Turn {
        std::vector<Send> sends;
        std::vector<std::pair<const char*, const char*>> batches;  // document, items
    };
    const std::vector<Turn> turns = {
        // One document, two channels: one batch, each channel numbered from zero.
        {{{"a", 1, "\"x\""}, {"a", 2, "{\"n\":1}"}, {"a", 1, "\"y\""}},
         {{"a", R"([[1,0,"x"],[2,0,{"n":1}],[1,1,"y"]])"}}},
        // The numbering goes on in a later turn; the same channel id of another document is
        // another channel; documents alternating keep their order.
        {{{"a", 1, "\"z\""}, {"b", 1, "1"}, {"b", 1, "2"}, {"a", 2, "null"}},
         {{"a", R"([[1,2,"z"]])"}, {"b", R"([[1,0,1],[1,1,2]])"}, {"a", R"([[2,1,null]])"}}},
        // A turn with nothing queued posts nothing.
        {{}, {}},
        // A document that is gone still gets its own batch, never merged into the one on top:
        // the page drops it by its token.
        {{{"b", 1, "3"}, {"gone", 1, "\"late\""}, {"c", 1, "0"}},
         {{"b", R"([[1,2,3]])"}, {"gone", R"([[1,0,"late"]])"}, {"c", R"([[1,0,0]])"}}},
    };
    int scheduled = 0;
    ChannelQueue queue([&] { ++scheduled; });
    for (std::size_t t = 0; t < turns.size(); ++t) {
        scheduled = 0;
        for (const Send& s : turns[t].sends) queue.push({s.document, s.channel}, s.message);
        // The first message of a turn asks for the turn, the others wait for it.
        EXPECT_EQ(scheduled, turns[t].sends.empty() ? 0 : 1) << "turn " << t;
        const std::vector<ChannelBatch> batches = queue.take();
        ASSERT_EQ(batches.size(), turns[t].batches.size()) << "turn " << t;
        for (std::size_t i = 0; i < batches.size(); ++i) {
            EXPECT_EQ(batches[i].document, turns[t].batches[i].first) << "turn " << t;
            EXPECT_EQ(batches[i].items, turns[t].batches[i].second) << "turn " << t;
            EXPECT_TRUE(parse_json(batches[i].items)) << batches[i].items;
        }
    }
}

TEST(ChannelQueue, AChannelSendsItsMessagesAsJsonText) {
    ChannelQueue queue([] {});
    ChannelPtr channel = queue.channel_from_arg(Json{{"__channel", 9}, {"__doc", "d"}});
    ASSERT_TRUE(channel);
    channel->send(Json{{"text", "line \"1\"\n"}, {"n", 1}});
    const std::vector<ChannelBatch> batches = queue.take();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(*parse_json(batches[0].items),
              Json::array({Json::array({9, 0, Json{{"text", "line \"1\"\n"}, {"n", 1}}})}));
}

TEST(ChannelQueue, SendersOnManyThreadsAskForOneTurnAndLoseNothing) {
    std::atomic<int> scheduled{0};
    ChannelQueue queue([&] { ++scheduled; });
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < kMessages; ++i) queue.push({"d", t}, std::to_string(i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(scheduled.load(), 1);
    const std::vector<ChannelBatch> batches = queue.take();
    ASSERT_EQ(batches.size(), 1u);
    // Each channel's messages come in the order sent, numbered as they come.
    std::vector<int> next(kThreads, 0);
    const std::optional<Json> items = parse_json(batches[0].items);
    ASSERT_TRUE(items);
    for (const Json& item : *items) {
        const int channel = item[0].get<int>();
        EXPECT_EQ(item[1].get<int>(), next[channel]);
        EXPECT_EQ(item[2].get<int>(), next[channel]);
        ++next[channel];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kMessages));
}

}  // namespace
}  // namespace halvorns
