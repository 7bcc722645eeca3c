// The clip export's test doubles: a caption formatter writing the C locale's
// long date and 24-hour time, and a dialog host that queues the writer's posts
// (from any thread) and hands them back on the test's thread, keeping what the
// dialog was told.
#pragma once

#include <algorithm>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/events/export/clip_export_writer.h"

namespace clip_testing {

// Long date and time as the C locale writes them; the separator as told.
struct ClipTestFormatter final : CaptionFormatter {
    std::string separator = ".";
    std::string LongDate(const std::tm& t) const override {
        char b[80];
        std::strftime(b, sizeof b, "%A, %d %B %Y", &t);
        return b;
    }
    std::string Time24(const std::tm& t) const override {
        char b[16];
        std::strftime(b, sizeof b, "%H:%M:%S", &t);
        return b;
    }
    std::string DecimalSeparator() const override { return separator; }
};

// The dialog: posts queued (from any thread) and handed back on the test's thread.
struct ClipTestHost final : ClipExportHost {
    ClipExportWriter* writer = nullptr;
    mutable std::mutex mutex;
    std::deque<std::pair<uint32_t, int64_t>> queue;
    std::vector<uint32_t> posted;  // every message in posting order
    std::vector<std::string> logs, texts;
    std::vector<double> fractions;
    std::vector<int32_t> errors, captions;
    std::vector<std::pair<std::string, bool>> finished;  // each ShowFinished: path, without sound
    struct Cut {
        int32_t id;
        int hour, minute, second;
    };
    std::vector<Cut> cuts;
    int ended = 0;

    // Runs first in every post, on the poster's thread (the writer's lock held there).
    std::function<void(uint32_t)> on_post;

    void Post(uint32_t m, int64_t w) override {
        if (on_post) on_post(m);
        std::lock_guard lock(mutex);
        queue.emplace_back(m, w);
        posted.push_back(m);
    }
    void ShowPosition(const std::string& text, double fraction) override {
        texts.push_back(text);
        fractions.push_back(fraction);
    }
    void ShowError(int32_t id) override { errors.push_back(id); }
    void ShowCut(int32_t id, int h, int m, int s) override { cuts.push_back({id, h, m, s}); }
    void SetCaption(int32_t id) override { captions.push_back(id); }
    void ShowFinished(const std::string& path, bool without_sound) override {
        finished.emplace_back(path, without_sound);
    }
    void EndDialog() override { ++ended; }
    void Log(const std::string& line) override {
        std::lock_guard lock(mutex);
        logs.push_back(line);
    }
    size_t Queued() {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    void Run() {
        for (;;) {
            std::pair<uint32_t, int64_t> p;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) return;
                p = queue.front();
                queue.pop_front();
            }
            writer->OnMessage(p.first, p.second);
        }
    }
    size_t Count(uint32_t m) const {
        std::lock_guard lock(mutex);
        return size_t(std::count(posted.begin(), posted.end(), m));
    }
    bool Logged(const std::string& line) const {
        std::lock_guard lock(mutex);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
};

}  // namespace clip_testing
