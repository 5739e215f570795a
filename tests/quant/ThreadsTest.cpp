// The shared loops over rows and items finish their work, with the same results, when the system
// refuses every new thread.

#include "imaging/Parallel.h"
#include "quant/QuantizerState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <seccomp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

/// Runs `body` in a child process in which creating a thread fails as under a thread limit; true
/// when the child ended normally and `body` returned true.
template <typename F> bool WithoutThreads(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        // glibc tries clone3 first and falls back to clone.
        if (!ctx || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0 ||
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EAGAIN), SCMP_SYS(clone), 0) != 0 || seccomp_load(ctx) != 0)
            ::_exit(2);
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            // a failure to start a thread that escaped the loop
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Threads, EveryItemIsDoneWhenNoThreadCanStart) {
    constexpr size_t kCount = 1000;
    auto squares = [] {
        std::vector<uint64_t> v(kCount, 0);
        zerimo::ParallelFor(4, kCount, [&](size_t i) { v[i] = uint64_t(i) * i; });
        return v;
    };
    auto rows = [] {
        std::vector<int> v(kCount, 0);
        imaging::ParallelRows(int(kCount), uint64_t(1) << 30, [&](int first, int last) {
            for (int i = first; i < last; ++i) v[size_t(i)] = i + 1;
        });
        return v;
    };
    const std::vector<uint64_t> expectedSquares = squares();
    const std::vector<int> expectedRows = rows();
    EXPECT_EQ(std::accumulate(expectedRows.begin(), expectedRows.end(), int64_t(0)),
              int64_t(kCount) * (kCount + 1) / 2);
    EXPECT_TRUE(WithoutThreads([&] { return squares() == expectedSquares; }));
    EXPECT_TRUE(WithoutThreads([&] { return rows() == expectedRows; }));
}

} // namespace
