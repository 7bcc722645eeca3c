// Atomic replacement, moves, hole punching and whole-count positional I/O.
#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <vector>

#include "temp_root.h"

namespace fs = platform::fs;

namespace {

// Tries the file functions on real files in a fresh folder per test: atomic replacement, moves,
// bounded reads, positional I/O and the zeroing of ranges. The replacement tests provoke one
// outcome, then check the content through slurp() and, through others(), that no stray name stayed
// in the folder. Failures that need a lowered process limit or another account run in a forked
// child, so the test process keeps its own. HoleTest holds one descriptor on a file without zero
// bytes, so that a zeroed range can be told exactly from its surroundings.
std::string slurp(const std::filesystem::path& p) {
    std::string s;
    EXPECT_FALSE(fs::read_file(p, s)) << p;
    return s;
}

// Names in `dir` other than `keep`: the leftovers of a failed replace.
std::vector<std::string> others(const std::filesystem::path& dir, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().filename() != keep) names.push_back(e.path().filename());
    }
    return names;
}

// Runs `body` in a child process and returns its exit status (or 128+signal).
template <typename F>
int in_child(F body) {
    const pid_t pid = ::fork();
    // _exit() skips destructors, exit handlers and stdio flushing, so the child neither removes
    // the fixture's folder nor prints inherited output twice.
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A body that returns 2 gives 2 and a death by SIGKILL (9) gives 137, so a crashed child
    // cannot pass for the 0 the callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

class FileIoTest : public TempRoot {};

TEST_F(FileIoTest, AtomicReplaceWritesContentAndExactMode) {
    const auto target = root_ / "re.cfg";
    // Under this mask a plain create with 0644 would end up as 0600, so the mode check below shows
    // that the requested mode is set in full.
    const mode_t old_mask = ::umask(077);
    ASSERT_FALSE(fs::write_file_atomic(target, "first", 0644));
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // not narrowed by the umask
    EXPECT_EQ(slurp(target), "first");

    // The target now exists with 0644; the mode asked for must win over the one already there.
    ASSERT_FALSE(fs::write_file_atomic(target, "credentials", 0600));
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(target), "credentials");
    EXPECT_TRUE(others(root_, "re.cfg").empty());
}

TEST_F(FileIoTest, UncommittedFileLeavesOldAndNoTemporary) {
    const auto target = root_ / "cameras.cfg";
    ASSERT_FALSE(fs::write_file_atomic(target, "old"));
    {
        // Nothing commits f before this block ends, so its destructor has run by the time the
        // checks below look for leftovers.
        fs::AtomicFile f;
        ASSERT_FALSE(f.open(target));
        ASSERT_FALSE(f.write("half of the new"));
        EXPECT_TRUE(std::filesystem::exists(f.temp_path()));
        // A rename is atomic only within one file system, which is why the temporary has to sit
        // beside its target.
        EXPECT_EQ(f.temp_path().parent_path(), root_);
    }
    EXPECT_EQ(slurp(target), "old");
    EXPECT_TRUE(others(root_, "cameras.cfg").empty());
}

TEST_F(FileIoTest, FailedWriteLeavesOldFile) {
    const auto target = root_ / "re.cfg";
    ASSERT_FALSE(fs::write_file_atomic(target, "old"));
    // A file-size limit makes the write fail half-way, whoever runs the test.
    const int rc = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the child.
        // The hard limit drops as well, which an ordinary process cannot undo, so this belongs in
        // a child.
        struct rlimit lim {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const auto ec = fs::write_file_atomic(target, std::string(100000, 'n'));
        return ec == std::errc::file_too_large ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_TRUE(others(root_, "re.cfg").empty());
}

TEST_F(FileIoTest, UnwritableFolderLeavesOldFile) {
    const auto dir = root_ / "conf";
    std::filesystem::create_directories(dir);
    const auto target = dir / "re.cfg";
    ASSERT_FALSE(fs::write_file_atomic(target, "old"));
    // Other accounts need search permission here, so that the refusal comes from the missing write
    // bit of conf and not from the folder above it.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    // Root ignores folder modes: the child then drops to an ordinary account.
    const int rc = in_child([&] {
        // The group goes first, since setgid() is refused once root is given up. Status 2 tells a
        // failed drop from a wrong error code, which gives 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
        const auto ec = fs::write_file_atomic(target, "new");
        return ec == std::errc::permission_denied ? 0 : 1;
    });
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_TRUE(others(dir, "re.cfg").empty());
}

TEST_F(FileIoTest, MoveReplacesTarget) {
    ASSERT_FALSE(fs::write_file_atomic(root_ / "a.tmp", "data"));
    ASSERT_FALSE(fs::write_file_atomic(root_ / "a.mp4", "stale"));
    ASSERT_FALSE(fs::move_file(root_ / "a.tmp", root_ / "a.mp4"));
    EXPECT_EQ(slurp(root_ / "a.mp4"), "data");
    EXPECT_FALSE(std::filesystem::exists(root_ / "a.tmp"));
    // The first move took the source away, so the same move again has nothing to find.
    EXPECT_EQ(fs::move_file(root_ / "a.tmp", root_ / "b"), std::errc::no_such_file_or_directory);
}

TEST_F(FileIoTest, MoveAcrossFileSystemsCopies) {
    const std::filesystem::path shm = "/dev/shm";
    struct stat a {
    }, b{};
    // Different st_dev values mean different file systems, where rename(2) fails with EXDEV and
    // only a copy can work.
    if (::stat(shm.c_str(), &b) != 0 || ::stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "no second file system beside the temporary folder";
    }
    // /dev/shm is shared by the whole machine; the process id keeps parallel runs apart.
    const auto src = shm / ("nvr-move-" + std::to_string(::getpid()));
    ASSERT_FALSE(fs::write_file_atomic(src, "across", 0640));
    ASSERT_FALSE(fs::move_file(src, root_ / "dst"));
    EXPECT_EQ(slurp(root_ / "dst"), "across");
    EXPECT_FALSE(std::filesystem::exists(src));
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileIoTest, ReadFileRefusesOversizedFile) {
    ASSERT_FALSE(fs::write_file_atomic(root_ / "big", std::string(5000, 'x')));
    // The earlier content shows that a refused read leaves the output string alone: 5000 bytes are
    // over the 4096 allowed.
    std::string out = "kept";
    EXPECT_EQ(fs::read_file(root_ / "big", out, 4096), std::errc::file_too_large);
    EXPECT_EQ(out, "kept");
}

TEST_F(FileIoTest, PositionalReadStopsAtEndOfFile) {
    const int fd = ::open((root_ / "f").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Ten bytes at offset 100 make a file of 110 bytes whose first 100 read as zeros.
    ASSERT_FALSE(fs::pwrite_full(fd, "0123456789", 10, 100));
    char buf[32] = {};
    size_t got = 0;
    // Asks for 32 bytes at 104 where only 110 - 104 = 6 are left: a short count at the end of the
    // file is success, not an error.
    ASSERT_FALSE(fs::pread_full(fd, buf, sizeof buf, 104, got));
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, got), "456789");
    ASSERT_FALSE(fs::pread_full(fd, buf, 4, 0, got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    // Offset plus length would wrap around 64 bits here, and must be refused before it reaches the
    // system call.
    EXPECT_EQ(fs::pread_full(fd, buf, 4, UINT64_MAX - 1, got), std::errc::invalid_argument);
    ::close(fd);
    EXPECT_EQ(fs::pread_full(fd, buf, 4, 0, got), std::errc::bad_file_descriptor);
}

class HoleTest : public TempRoot {
  protected:
    static constexpr size_t kSize = 1 << 20;
    void SetUp() override {
        TempRoot::SetUp();
        fd_ = ::open((root_ / "clip").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd_, 0);
        std::vector<uint8_t> data(kSize);
        // The fixed seed gives the same bytes in each run; setting the low bit turns a 0 into a 1,
        // so zeros can come only from the calls under test.
        std::mt19937 rng(7);
        for (auto& b : data) b = static_cast<uint8_t>(rng() | 1);  // never zero
        ASSERT_FALSE(fs::pwrite_full(fd_, data.data(), data.size(), 0));
        // File systems may put off allocating blocks; the sync settles st_blocks before a test
        // notes it.
        ASSERT_EQ(::fsync(fd_), 0);
    }
    void TearDown() override {
        ::close(fd_);
        TempRoot::TearDown();
    }
    // True when [off, off+len) reads as zeros and the bytes around it do not.
    bool zeros_exactly(uint64_t off, uint64_t len) {
        std::vector<uint8_t> buf(kSize);
        size_t got = 0;
        // A file that became shorter fails here. One that grew would go unnoticed, so the tests
        // check st_size as well.
        if (fs::pread_full(fd_, buf.data(), buf.size(), 0, got) || got != kSize) return false;
        for (uint64_t i = 0; i < kSize; ++i) {
            const bool in = i >= off && i < off + len;
            if ((buf[i] == 0) != in) return false;
        }
        return true;
    }
    struct stat st() {
        struct stat s {};
        EXPECT_EQ(::fstat(fd_, &s), 0);
        return s;
    }
    int fd_ = -1;
};

TEST_F(HoleTest, PunchedRangeReadsZerosAndFreesBlocks) {
    const auto before = st().st_blocks;
    fs::ZeroMethod how{};
    ASSERT_FALSE(fs::punch_hole(fd_, 256 << 10, 512 << 10, &how));
    EXPECT_EQ(st().st_size, static_cast<off_t>(kSize));
    EXPECT_TRUE(zeros_exactly(256 << 10, 512 << 10));
    if (how == fs::ZeroMethod::Punched) {
        // st_blocks counts units of 512 bytes, so a 512 KiB hole must give back at least 1024 of
        // them.
        EXPECT_LE(st().st_blocks, before - (512 << 10) / 512);
    } else {
        std::cout << "file system refused the hole; zeros were written\n";
    }
}

TEST_F(HoleTest, WrittenZerosStopAtEndOfFile) {
    // Only 100 of the 1000 bytes lie before the end; the rest must not make the file longer.
    ASSERT_FALSE(fs::write_zeros(fd_, kSize - 100, 1000));
    EXPECT_EQ(st().st_size, static_cast<off_t>(kSize));
    EXPECT_TRUE(zeros_exactly(kSize - 100, 100));
    ASSERT_FALSE(fs::write_zeros(fd_, kSize + 10, 10));  // past the end: nothing
    EXPECT_EQ(st().st_size, static_cast<off_t>(kSize));
}
