#pragma once
// Test helper: a process at its descriptor limit, with an exact number of descriptors left.
//
// Lowers the soft limit on open descriptors just above those in use, fills every free slot with
// duplicates of /dev/null, then gives back `left` of them: the next `left` descriptors the
// process makes succeed and the one after fails with EMFILE. The destructor releases the fillers
// and restores the limit. Nothing else in the process may make descriptors meanwhile.
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

class DescriptorLimit {
public:
    explicit DescriptorLimit(int left)
    {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0)
            throw std::runtime_error("getrlimit");
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            throw std::runtime_error("no /dev/null");
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(probe) + 64; // above every descriptor in use
        ::close(probe);
        if (lowered.rlim_cur < saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("setrlimit");
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                if (errno != EMFILE)
                    throw std::runtime_error("filling the descriptor table");
                break;
            }
            fillers_.push_back(fd);
        }
        for (int i = 0; i < left && !fillers_.empty(); ++i) {
            ::close(fillers_.back());
            fillers_.pop_back();
        }
    }
    ~DescriptorLimit()
    {
        for (int fd : fillers_)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;

    // How many descriptors the process could still make (taken and given back at once).
    static int Free()
    {
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        for (int fd : taken)
            ::close(fd);
        return static_cast<int>(taken.size());
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};
