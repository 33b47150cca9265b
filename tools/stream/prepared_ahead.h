// A prepared path drawn on a thread of its own, a few batches of items ahead of the one who
// takes them: reading and preparing a file runs on one core while the generator plans and
// makes points on the other. The items and their order are the source's; only a bounded
// number waits in between, whatever the path's length.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/look_feed.h"

namespace vexo::tool {

class PreparedAhead {
public:
    // Items handed over at a time, and batches that may wait: enough that neither side
    // waits on the other often, few enough to stay small.
    static constexpr size_t kBatchItems = 256;
    static constexpr size_t kBatches = 4;

    // Starts drawing from `source` at once. What the source touches belongs to the drawing
    // thread until Stop.
    explicit PreparedAhead(PreparedSource source);
    // Stops the drawing where it stands.
    ~PreparedAhead();
    PreparedAhead(const PreparedAhead&) = delete;
    PreparedAhead& operator=(const PreparedAhead&) = delete;

    // The source's next item; false at its end. Rethrows what the source threw.
    bool Next(PreparedItem& item);
    // The items as a source for the feeder.
    PreparedSource Source() {
        return [this](PreparedItem& item) { return Next(item); };
    }
    // Stops the drawing (at the source's end, or where it stands) and waits for its thread:
    // what the source wrote may be read after it.
    void Stop();

private:
    void Draw();
    bool TakeBatch();

    PreparedSource source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_: the batches drawn and not yet taken, the batches given back for reuse,
    // and how the drawing ended.
    std::deque<std::vector<PreparedItem>> ready_;
    std::vector<std::vector<PreparedItem>> spare_;
    bool ended_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    // The taker's batch and where it stands in it.
    std::vector<PreparedItem> current_;
    size_t at_ = 0;
    std::thread thread_;
};

}  // namespace vexo::tool
