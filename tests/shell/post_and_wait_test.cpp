// Waiting for an answer from another thread, with or without a limit.
#include "shell/post_and_wait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace halvorns {
namespace {

using namespace std::chrono_literals;

TEST(PostAndWait, AnswersWhatTheWorkReturns) {
    std::vector<std::thread> threads;
    auto post = [&](std::function<void()> task) { threads.emplace_back(std::move(task)); };
    EXPECT_EQ(post_and_wait<int>(post, [] { return 7; }), 7);
    EXPECT_EQ(post_and_wait_for<int>(
                  post, [] { return 8; }, 60s),
              8);
    for (auto& t : threads) t.join();
}

// The waiter gives up at the limit; the work still finishes later on its own state, with nothing
// of the waiter's left to touch.
TEST(PostAndWait, GivesUpAtTheLimitWhileTheWorkFinishesOnItsOwn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> finished;
    std::thread worker;
    auto post = [&](std::function<void()> task) { worker = std::thread(std::move(task)); };
    {
        auto answer = post_and_wait_for<std::string>(
            post,
            [released, &finished] {
                released.wait();
                finished.set_value();
                return std::string("late");
            },
            10ms);
        EXPECT_FALSE(answer);
    }
    release.set_value();
    finished.get_future().wait();
    worker.join();
}

}  // namespace
}  // namespace halvorns
