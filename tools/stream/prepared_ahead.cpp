#include "stream/prepared_ahead.h"

#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace vexo::tool {

PreparedAhead::PreparedAhead(PreparedSource source) : source_(std::move(source)) {
#ifdef _WIN32
    thread_ = std::thread([this] { Draw(); });
#else
    // The drawing thread takes no signal sent to the process (Ctrl-C and the like): they
    // stay with the threads that wait for them. It starts with the mask it is created under.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { Draw(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

PreparedAhead::~PreparedAhead() { Stop(); }

void PreparedAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreparedAhead::Draw() {
    try {
        for (bool more = true; more;) {
            std::vector<PreparedItem> batch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || ready_.size() < kBatches; });
                if (stop_) break;
                if (!spare_.empty()) {
                    batch = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            // A batch given back keeps its items, reused as they are drawn into. The items
            // drawn before a failure are handed over before it.
            size_t n = 0;
            std::exception_ptr failure;
            try {
                while (n < kBatchItems) {
                    if (n == batch.size()) batch.emplace_back();
                    if (!(more = source_(batch[n]))) break;
                    ++n;
                }
            } catch (...) {
                failure = std::current_exception();
                more = false;
            }
            batch.resize(n);
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) ready_.push_back(std::move(batch));
            if (failure) failure_ = failure;
            ended_ = !more;
            changed_.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool PreparedAhead::TakeBatch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!current_.empty()) spare_.push_back(std::move(current_));
    current_.clear();
    at_ = 0;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return false;
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
}

bool PreparedAhead::Next(PreparedItem& item) {
    if (at_ >= current_.size() && !TakeBatch()) return false;
    HandOver(current_[at_++], item);
    return true;
}

}  // namespace vexo::tool
