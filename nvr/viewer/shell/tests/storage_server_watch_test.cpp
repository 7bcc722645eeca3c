// The storage servers' connections watched against a scripted access engine:
// one question per outage however often the connection fails in it, a new
// outage after the connection was set up again, and nothing once the watch is
// gone. The engine is made to fail by refusing its keep-alives and setups and
// ending the data connection.
#include "nvr/viewer/shell/storage_server_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/shell/viewer_strings.h"

namespace {

using namespace std::chrono_literals;

// The questions posted, from the connections' command threads.
class PostedQuestions {
  public:
    bool Post(std::u16string_view text) {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
        changed_.notify_all();
        return true;
    }
    bool WaitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return texts_.size() >= n; });
    }
    std::vector<std::u16string> Texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::u16string> texts_;
};

TEST(StorageServerWatch, OneQuestionPerOutageUntilTheConnectionIsSetUpAgain) {
    ASSERT_TRUE(RegisterModelClasses());
    vsptest::FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    std::atomic<bool> down{false};
    fake.set_handler([&down](const vsptest::FakeRequest& r) -> std::optional<vsptest::FakeReply> {
        if (down && (r.command == "setup" || r.command == "keepalive"))
            return vsptest::FakeReply{500, vsptest::reply_line(500, "Down")};
        return std::nullopt;
    });
    // The server is reached at its own address, whatever master server an earlier test logged into.
    VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(u"");
    VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(u"");
    ConfigSystem config;
    auto* server = new StorageServer(u"store");
    server->SetHost(vsptest::kHost);
    server->SetPort(fake.port_text());
    server->SetUser(vsptest::kUser);
    server->SetPassword(vsptest::kPassword);
    config.AddStorageServer(server);

    PostedQuestions posted;
    auto watch = std::make_unique<CUI_StorageServerWatch>(
        config, [&posted](std::u16string_view text) { return posted.Post(text); });
    ASSERT_EQ(watch->WatchedCount(), 1u);
    ASSERT_TRUE(fake.wait_count("data", 1));

    // An outage: the data connection ends (when it is open already) and every keep-alive and
    // new setup is refused.
    const auto outage = [&](size_t setups) {
        down = true;
        fake.drop_data();
        // A refused setup: the connection was down and failed again within the outage.
        ASSERT_TRUE(fake.wait_count("setup", setups + 2));
    };
    outage(1);
    ASSERT_TRUE(posted.WaitFor(1));
    const std::u16string question = CUI_TextWithInsert(143, u"store");
    EXPECT_EQ(posted.Texts(), std::vector<std::u16string>{question});

    // Set up again, then a second outage: a second question.
    down = false;
    ASSERT_TRUE(fake.wait_count("data", 2));
    outage(fake.requests("setup").size());
    ASSERT_TRUE(posted.WaitFor(2));
    EXPECT_EQ(posted.Texts(), (std::vector<std::u16string>{question, question}));

    // Gone: the connection (held by another stream) keeps failing, nothing more is posted.
    VSP_Connect* other = VSP_Mgr::vm_GetInstance()->vm_Connect(
        vsptest::kHost, fake.port_text(), vsptest::kUser, vsptest::kPassword, nullptr, nullptr);
    watch.reset();
    const size_t after = fake.requests("setup").size();
    ASSERT_TRUE(fake.wait_count("setup", after + 1));
    EXPECT_EQ(posted.Texts().size(), 2u);
    VSP_Mgr::vm_GetInstance()->vm_Release(other);
}

}  // namespace
