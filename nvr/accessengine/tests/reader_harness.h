// The stream's side of a reader thread in the access engine's tests: the
// stream and master-reader queues a reader talks to, and what arrives there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/lib/support/malloc_ptr.h"

namespace aetest {

class ReaderHarness {
  public:
    // `start` is the reader to run (the video reader unless told); `going_to_sleep`
    // runs on the reader's thread each time it is about to sleep.
    explicit ReaderHarness(const AeTask& task, AeReaderStart start = ae_reader_start,
                           std::function<void()> going_to_sleep = {}) {
        stream_ = MQueue::create();
        mreader_ = MQueue::create();
        auto p = std::make_unique<AeReaderParams>();
        p->queue = MQueue::create();
        reader_ = p->queue.get();
        p->stream_queue = stream_.get();
        p->mreader_queue = mreader_.get();
        p->task = task;
        p->going_to_sleep = std::move(going_to_sleep);
        uint32_t id = 0;
        started_ = start(p, &id) == 1;
    }
    ~ReaderHarness() {
        if (started_ && !exited_) (void)end();
    }
    ReaderHarness(const ReaderHarness&) = delete;
    ReaderHarness& operator=(const ReaderHarness&) = delete;

    bool started() const { return started_; }
    void post(uint32_t code, void* data = nullptr, uint32_t size = 0) {
        ASSERT_EQ(reader_->post(stream_.get(), code, data, size), MQ_OK);
    }
    void post_copy(uint32_t code, const void* data, uint32_t size) {
        ASSERT_EQ(reader_->post_copy(stream_.get(), code, data, size), MQ_OK);
    }
    void fetch(uint32_t n) { post(AEM_FETCH_FRAMES, reinterpret_cast<void*>(uintptr_t(n))); }
    // The next message for the stream (code AEM_NO_TYPE when none came within `bound`).
    MqMessage next(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        MqMessage m;
        while (stream_->take(m) != MQ_OK) {
            if (std::chrono::steady_clock::now() > deadline) return MqMessage{nullptr, AEM_NO_TYPE, nullptr, 0};
            (void)stream_->wait_for(std::chrono::milliseconds(20));
        }
        if (m.code == AEM_FRAME) {
            owned_.emplace_back(m.data, ReleaseDeleter{aef_frame_release_payload});
        } else if (m.size) {
            owned_.emplace_back(m.data);
        }
        if (m.code == AEM_STREAM_EXIT) exited_ = true;
        return m;
    }
    // Frames of one fetch, up to the one marked last; stops at any other message.
    std::vector<const AEF_Frame*> frames(uint32_t* other) {
        std::vector<const AEF_Frame*> out;
        *other = AEM_NO_TYPE;
        for (;;) {
            MqMessage m = next();
            if (m.code != AEM_FRAME) {
                *other = m.code;
                return out;
            }
            const auto* f = static_cast<const AEF_Frame*>(m.data);
            out.push_back(f);
            if (f->remaining == 1) return out;
        }
    }
    // Ends the reader; true when both the stream and the master reader heard of it.
    bool end() {
        if (reader_->post(stream_.get(), AEM_END_VIDEO, nullptr, 0) != MQ_OK) return false;
        bool stream_told = exited_;
        for (int i = 0; i < 200 && !stream_told; ++i) stream_told = next().code == AEM_STREAM_EXIT;
        MqMessage m;
        for (int i = 0; i < 400 && mreader_->take(m) != MQ_OK; ++i)
            (void)mreader_->wait_for(std::chrono::milliseconds(50));
        exited_ = true;
        return stream_told && m.code == AEM_END_VIDEO && m.sender == reader_;
    }

  private:
    std::unique_ptr<MQueue> stream_, mreader_;
    MQueue* reader_ = nullptr;  // owned by the reader thread
    std::vector<PayloadPtr> owned_;
    bool started_ = false;
    bool exited_ = false;
};

}  // namespace aetest
