#include "decoder/Sandbox.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zerimo::decoder {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The largest frame the program accepts (2^28 pixels of four bytes), the library's own planes and
// the encoded bytes fit well inside this.
constexpr rlim_t kAddressSpace = rlim_t(6) << 30;
// A backstop behind the program's 30 s wait: that much time on every core.
constexpr rlim_t kCpuSecondsPerCore = 30;

bool Limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return ::setrlimit(resource, &limit) == 0;
}

} // namespace

bool LockDown() {
    // The address-space bound would stop the sanitizers' shadow memory at start-up.
    if (!kSanitized && !Limit(RLIMIT_AS, kAddressSpace)) return false;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (!Limit(RLIMIT_CPU, kCpuSecondsPerCore * rlim_t(cores > 0 ? cores : 1)) || !Limit(RLIMIT_CORE, 0))
        return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx) return false;
    bool ok = true;
    auto allow = [&](int call) { ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0) == 0; };
    auto refuse = [&](int call, int error) {
        ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(uint32_t(error)), call, 0) == 0;
    };

    for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(write), SCMP_SYS(writev),
                     SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(ftruncate), SCMP_SYS(close),
                     SCMP_SYS(recvmsg), SCMP_SYS(sendmsg), SCMP_SYS(recvfrom), SCMP_SYS(sendto)})
        allow(call);
    for (int call : {SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
                     SCMP_SYS(madvise), SCMP_SYS(brk)})
        allow(call);
    for (int call : {SCMP_SYS(futex),
                     SCMP_SYS(set_robust_list),
                     SCMP_SYS(rseq),
                     SCMP_SYS(sched_yield),
                     SCMP_SYS(sched_getaffinity),
                     SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigaction),
                     SCMP_SYS(rt_sigreturn),
                     SCMP_SYS(sigaltstack),
                     SCMP_SYS(getpid),
                     SCMP_SYS(gettid),
                     SCMP_SYS(tgkill),
                     SCMP_SYS(exit),
                     SCMP_SYS(exit_group),
                     SCMP_SYS(getrandom),
                     SCMP_SYS(clock_gettime),
                     SCMP_SYS(clock_nanosleep),
                     SCMP_SYS(nanosleep),
                     SCMP_SYS(gettimeofday),
                     SCMP_SYS(prlimit64),
                     SCMP_SYS(sysinfo),
                     SCMP_SYS(membarrier)})
        allow(call);
    // fstat as the C library makes it: on a descriptor, with an empty name.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                                SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH)) == 0;
    // Threads, not processes: clone only with CLONE_THREAD; clone3's flags sit in memory the filter
    // cannot read, so it reports itself missing and the C library falls back to clone.
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    refuse(SCMP_SYS(clone3), ENOSYS);
    // The address sanitizer checks whether memory is readable by writing it into a pipe of its own.
    if (kSanitized)
        for (int call : {SCMP_SYS(pipe), SCMP_SYS(pipe2)}) allow(call);
    // Libraries that probe for a file or a socket get a refusal they can handle.
    for (int call : {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(openat2), SCMP_SYS(socket), SCMP_SYS(stat),
                     SCMP_SYS(lstat), SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
                     SCMP_SYS(readlink), SCMP_SYS(statx), SCMP_SYS(prctl)})
        refuse(call, EACCES);

    ok = ok && seccomp_load(ctx) == 0;
    seccomp_release(ctx);
    return ok;
}

} // namespace zerimo::decoder
