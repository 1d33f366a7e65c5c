// The host's default job count is the number of processors the process may
// run on, not the number the machine has.
#include <sched.h>

#include <vector>

#include <gtest/gtest.h>

#include "host/parallel.h"

namespace {

// The calling thread's affinity, put back at the end.
class AffinityScope {
public:
    AffinityScope() { ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0; }
    AffinityScope(const AffinityScope&) = delete;
    AffinityScope& operator=(const AffinityScope&) = delete;
    ~AffinityScope() {
        if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool ok() const { return ok_; }
    std::vector<int> allowed() const {
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) cpus.push_back(cpu);
        return cpus;
    }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

bool restrictTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

TEST(ProcessorCount, IsTheNumberOfProcessorsTheProcessMayRunOn) {
    AffinityScope scope;
    ASSERT_TRUE(scope.ok());
    const std::vector<int> cpus = scope.allowed();
    EXPECT_EQ(pcdhost::processorCount(), cpus.size());
    ASSERT_TRUE(restrictTo({cpus[0]}));
    EXPECT_EQ(pcdhost::processorCount(), 1u);
    if (cpus.size() < 3) GTEST_SKIP() << "fewer than three processors to choose from";
    // Two that are not the first two, as under taskset -c 1,2.
    ASSERT_TRUE(restrictTo({cpus[1], cpus[2]}));
    EXPECT_EQ(pcdhost::processorCount(), 2u);
}

}  // namespace
