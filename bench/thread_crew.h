// Worker threads kept for a whole benchmark: each run starts one job on
// every thread at once and returns when all have finished, so no thread is
// started inside the timed part.
#pragma once

#include <atomic>
#include <barrier>
#include <functional>
#include <thread>
#include <vector>

namespace bench {

class ThreadCrew {
public:
    // job(i) runs on thread i and answers false on a failure.
    ThreadCrew(int threads, std::function<bool(int)> job)
        : job_(std::move(job)), start_(threads + 1), finish_(threads + 1) {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this, i] {
                for (;;) {
                    start_.arrive_and_wait();
                    if (stopping_) return;
                    if (!job_(i)) failed_ = true;
                    finish_.arrive_and_wait();
                }
            });
        }
    }
    ~ThreadCrew() {
        stopping_ = true;
        start_.arrive_and_wait();
        for (std::thread& thread : threads_) thread.join();
    }
    ThreadCrew(const ThreadCrew&) = delete;
    ThreadCrew& operator=(const ThreadCrew&) = delete;

    // One job on every thread; false when any failed.
    bool Run() {
        failed_ = false;
        start_.arrive_and_wait();
        finish_.arrive_and_wait();
        return !failed_;
    }

private:
    std::function<bool(int)> job_;
    std::barrier<> start_;
    std::barrier<> finish_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace bench
