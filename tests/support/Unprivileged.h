#pragma once

// Permission checks as an ordinary user sees them, also when the tests run
// as root: while an Unprivileged lives, the calling thread has no right to
// read, write or search past a file's permission bits (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH and CAP_FOWNER leave its effective set; they stay
// permitted and come back at the end). Threads of their own are not affected.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cobaltrow::test {

class Unprivileged {
public:
    Unprivileged()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~Unprivileged()
    {
        if (!m_dropped)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    // Whether permission bits now hold for this thread.
    bool ok() const { return ::geteuid() != 0 || m_dropped; }

private:
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

} // namespace cobaltrow::test
