// SPDX-License-Identifier: ISC
// Once a program has checked its arguments it needs nothing but the
// standard streams it already holds, and some memory or random bytes.
// sandbox() gives up the rest before the first byte of input is parsed or
// the first random byte drawn, so that a fault in what follows cannot be
// turned against the system: descriptors above 2 are closed, the kernel's
// Landlock takes every file-system right it knows, TCP bind and connect,
// and signals and abstract sockets beyond the process, and a seccomp
// filter refuses, with EPERM, every system call but those the program
// needs (the table in rules() below).  What a kernel lacks is skipped
// without a word: the results are the same with or without.  Sanitizer
// runtimes open files and map memory as they please, so sanitized builds
// keep their rights.
#pragma once

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
// The kernel's TCGETS, which isatty sends: on some machines its number
// holds the size of the kernel's struct termios, not of the C library's.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// What a program still needs, or-ed together; rules() below gives the
// calls that each need keeps, and why.  patlint asks for stdin, stdio_input
// and memory, chardice for stdout and random, idgap for stdin and stdout.
enum : unsigned {
	needs_stdin = 1,	// read(0)
	needs_stdout = 2,	// write(1); write(2) is always allowed
	needs_stdio_input = 4,	// stdio and isatty on stdin: fstat(0), lseek(0), TCGETS
	needs_memory = 8,	// malloc: brk, and anonymous private memory
	needs_random = 16,	// getrandom
	needs_all = 31,
};

#if defined(__SANITIZE_ADDRESS__)
#define SANDBOX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANDBOX_SANITIZED 1
#endif
#endif

// The audit architecture whose system call numbers <sys/syscall.h> gives;
// 0 where the filter is not known to be right.
#if defined(__x86_64__) && !defined(__ILP32__)
#define SANDBOX_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define SANDBOX_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && !defined(__AARCH64EB__) && !defined(__ILP32__)
#define SANDBOX_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && !defined(__ARMEB__)
#define SANDBOX_ARCH AUDIT_ARCH_ARM
#elif defined(__s390x__)
#define SANDBOX_ARCH AUDIT_ARCH_S390X
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SANDBOX_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__powerpc64__)
#define SANDBOX_ARCH AUDIT_ARCH_PPC64
#elif defined(__mips__) && defined(_ABIO32) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SANDBOX_ARCH AUDIT_ARCH_MIPSEL
#elif defined(__mips__) && defined(_ABIO32)
#define SANDBOX_ARCH AUDIT_ARCH_MIPS
#elif defined(__mips__) && defined(_ABI64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SANDBOX_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__mips__) && defined(_ABI64)
#define SANDBOX_ARCH AUDIT_ARCH_MIPS64
#elif defined(__riscv) && __riscv_xlen == 64
#define SANDBOX_ARCH AUDIT_ARCH_RISCV64
#else
#define SANDBOX_ARCH 0
#endif

// Debian 12's <linux/landlock.h> knows Landlock up to its ABI 2.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace sandbox_detail {

// The offset of the low 32 bits of argument i, which lie first or last in
// its 64-bit slot by byte order.  Descriptors, ioctl requests and mmap's
// protection and flags are ints to the kernel, which looks at no more.
constexpr uint32_t arg_low(int i)
{
	constexpr uint32_t half = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
	return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(i) + half);
}

// A condition on the low 32 bits of one argument: one of up to four
// values, or none of some bits.
struct check {
	int arg = 0;
	bool without = false;
	std::array<uint32_t, 4> values{};
	unsigned count = 0;
};

constexpr check arg_in(int arg, std::initializer_list<uint32_t> values)
{
	check c;
	c.arg = arg;
	for (uint32_t v : values)
		c.values[c.count++] = v;
	return c;
}

constexpr check arg_without(int arg, uint32_t bits)
{
	check c;
	c.arg = arg;
	c.without = true;
	c.values[0] = bits;
	c.count = 1;
	return c;
}

// The slots of the largest filter, which rules() for needs_all must fit.
constexpr size_t filter_slots = 128;

// A classic BPF program.  A rule that matches the call number ends in a
// return, allowed or refused, so the accumulator holds the number for
// every later rule.
struct filter {
	std::array<sock_filter, filter_slots> code{};
	size_t n = 0;
	bool overflow = false;

	constexpr void put(uint16_t op, uint32_t k, uint8_t jt = 0, uint8_t jf = 0)
	{
		if (n == code.size()) {
			overflow = true;
			return;
		}
		code[n++] = sock_filter{op, jt, jf, k};
	}
	constexpr void load(uint32_t at) { put(BPF_LD | BPF_W | BPF_ABS, at); }
	constexpr void allow() { put(BPF_RET | BPF_K, SECCOMP_RET_ALLOW); }
	constexpr void refuse() { put(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)); }

	// The call nr, whatever its arguments.
	constexpr void allow(long nr)
	{
		put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
		allow();
	}

	// The call nr when its arguments pass every check; refused otherwise.
	template <typename... Checks> constexpr void allow_when(long nr, Checks... checks)
	{
		size_t start = n;
		put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr));
		std::array<size_t, sizeof...(checks)> to_refuse{};	// one jump a check
		size_t jumps = 0;
		for (const check &c : {checks...}) {
			load(arg_low(c.arg));
			if (c.without) {
				to_refuse[jumps++] = n;
				put(BPF_JMP | BPF_JSET | BPF_K, c.values[0]);
				continue;
			}
			// A match skips the values left; the last value's miss refuses.
			for (unsigned i = 0; i < c.count; i++) {
				auto left = static_cast<uint8_t>(c.count - 1 - i);
				if (left == 0)
					to_refuse[jumps++] = n;
				put(BPF_JMP | BPF_JEQ | BPF_K, c.values[i], left, 0);
			}
		}
		allow();
		size_t refusal = n;
		refuse();
		if (overflow)
			return;
		code[start].jf = static_cast<uint8_t>(n - start - 1);
		for (size_t j = 0; j < jumps; j++) {
			sock_filter &jump = code[to_refuse[j]];
			auto to = static_cast<uint8_t>(refusal - to_refuse[j] - 1);
			(BPF_OP(jump.code) == BPF_JSET ? jump.jt : jump.jf) = to;
		}
	}
};

// stdio sizes its buffer by the status of stdin, and hands unread input
// back with a seek at exit.  The path-name forms of stat are there for
// fstat's sake; their path the filter cannot see, so the status of a file
// named by an absolute path stays open.
constexpr long stdin_status_calls[] = {
#ifdef SYS_fstat
	SYS_fstat,
#endif
#ifdef SYS_fstat64
	SYS_fstat64,
#endif
#ifdef SYS_newfstatat
	SYS_newfstatat,
#endif
#ifdef SYS_fstatat64
	SYS_fstatat64,
#endif
#ifdef SYS_statx
	SYS_statx,
#endif
	SYS_lseek,
#ifdef SYS__llseek
	SYS__llseek,
#endif
};

// The calls each program keeps, by what it needs, and why; pid is the
// program's own.
constexpr filter rules(unsigned needs, uint32_t pid)
{
	filter f;
	// The kernel runs a new filter for every system call number, to cache
	// those it always allows, until it meets a load of an argument: such a
	// load first spares a start some 80 us, for the few calls made here.
	f.load(arg_low(0));
	f.load(offsetof(seccomp_data, arch));
	f.put(BPF_JMP | BPF_JEQ | BPF_K, SANDBOX_ARCH, 1, 0);
	f.refuse();
	f.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
	// x32 calls share the architecture and carry this bit in their number.
	f.put(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
	f.refuse();
#endif

	// Every program: its messages, and what any run may end in, an exit or
	// the C library's report of a fault (writev) and abort(), which must
	// still end the process by its signal even when the caller blocked it.
	if (needs & needs_stdout)
		f.allow_when(SYS_write, arg_in(0, {1, 2}));
	else
		f.allow_when(SYS_write, arg_in(0, {2}));
	f.allow_when(SYS_writev, arg_in(0, {2}));
	f.allow(SYS_exit_group);
	f.allow(SYS_exit);
	f.allow(SYS_restart_syscall);
#ifdef SYS_rt_sigreturn
	f.allow(SYS_rt_sigreturn);
#endif
#ifdef SYS_sigreturn
	f.allow(SYS_sigreturn);
#endif
	f.allow(SYS_rt_sigprocmask);
	f.allow(SYS_getpid);
	f.allow(SYS_gettid);
	f.allow_when(SYS_tgkill, arg_in(0, {pid}));

	if (needs & needs_stdin)
		f.allow_when(SYS_read, arg_in(0, {0}));

	if (needs & needs_stdio_input) {
		f.allow_when(SYS_ioctl, arg_in(0, {0}), arg_in(1, {TCGETS}));	// isatty
		for (long nr : stdin_status_calls)
			f.allow_when(nr, arg_in(0, {0}));
	}

	if (needs & needs_memory) {
		// The allocator's memory: the heap, and the anonymous private
		// mappings it makes for large blocks, never executable and never
		// of a descriptor.  s390 passes mmap's arguments in memory, where
		// the filter cannot read them: there mmap is refused and the
		// allocator grows the heap alone.  Where mmap2 exists, mmap is the
		// old call of that kind and the C library uses mmap2.
		f.allow(SYS_brk);
#if defined(SYS_mmap2)
		f.allow_when(SYS_mmap2, arg_without(2, PROT_EXEC), arg_in(3, {MAP_PRIVATE | MAP_ANONYMOUS}),
			     arg_in(4, {~0U}));
#elif !defined(__s390__)
		f.allow_when(SYS_mmap, arg_without(2, PROT_EXEC), arg_in(3, {MAP_PRIVATE | MAP_ANONYMOUS}),
			     arg_in(4, {~0U}));
#endif
		f.allow(SYS_mremap);
		f.allow(SYS_munmap);
	}

	if (needs & needs_random)
		f.allow(SYS_getrandom);
	f.refuse();
	return f;
}

// Every need together makes the largest filter: it must fit its slots.
static_assert(!rules(needs_all, 0).overflow, "the system-call filter outgrew filter_slots");

// Debian 12's struct landlock_ruleset_attr ends after handled_access_fs.
struct ruleset_attr {
	uint64_t handled_access_fs, handled_access_net, scoped;
};

// What each Landlock ABI adds, from 1 on.
constexpr ruleset_attr abi_rights[] = {
	{LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
		 LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
		 LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
		 LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
		 LANDLOCK_ACCESS_FS_MAKE_SYM,
	 0, 0},
	{LANDLOCK_ACCESS_FS_REFER, 0, 0},
	{LANDLOCK_ACCESS_FS_TRUNCATE, 0, 0},
	{0, LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP, 0},
	{LANDLOCK_ACCESS_FS_IOCTL_DEV, 0, 0},
	{0, 0, LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL},
};
constexpr long abi_known = sizeof abi_rights / sizeof abi_rights[0];

inline void landlock()
{
	long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
	// A kernel may claim an ABI and still refuse one of its rights (a
	// backport): then the rights of the ABI below are tried.
	for (long level = abi < abi_known ? abi : abi_known; level >= 1; level--) {
		ruleset_attr attr{};
		for (long i = 0; i < level; i++) {
			attr.handled_access_fs |= abi_rights[i].handled_access_fs;
			attr.handled_access_net |= abi_rights[i].handled_access_net;
			attr.scoped |= abi_rights[i].scoped;
		}
		// The kernel takes an attribute longer than its own when the part
		// it does not know is zero (E2BIG otherwise), so one size serves.
		long fd = syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
		if (fd >= 0) {
			syscall(SYS_landlock_restrict_self, fd, 0);
			close(static_cast<int>(fd));
			return;
		}
	}
}

inline void seccomp([[maybe_unused]] unsigned needs)
{
#if SANDBOX_ARCH
	filter f = rules(needs, static_cast<uint32_t>(getpid()));
	sock_fprog prog{static_cast<unsigned short>(f.n), f.code.data()};
	prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
#endif
}

// Every descriptor above 2.  Before Linux 5.9 there is no close_range:
// then those that /proc lists, and without /proc every one below the limit.
inline void close_inherited()
{
#ifdef SYS_close_range
	if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
		return;
#endif
	int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) {
		rlimit lim{};
		rlim_t top = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
		for (rlim_t fd = 3; fd < top && fd < INT32_MAX; fd++)
			close(static_cast<int>(fd));
		return;
	}
	// Closing the descriptors listed does not move those still to come.
	alignas(8) char names[4096];
	for (long got; (got = syscall(SYS_getdents64, dir, names, sizeof names)) > 0;) {
		for (long at = 0; at < got;) {
			const char *entry = names + at;
			unsigned short reclen;
			memcpy(&reclen, entry + 16, sizeof reclen);	// d_reclen of linux_dirent64
			int fd = 0;
			const char *p = entry + 19;			// d_name
			for (; *p >= '0' && *p <= '9'; p++)
				fd = fd * 10 + (*p - '0');
			if (*p == '\0' && p != entry + 19 && fd > 2 && fd != dir)
				close(fd);
			at += reclen;
		}
	}
	close(dir);
}

}  // namespace sandbox_detail

inline void sandbox([[maybe_unused]] unsigned needs)
{
#ifndef SANDBOX_SANITIZED
	// The programs inherit no descriptor they use beyond the standard three.
	sandbox_detail::close_inherited();
	// A process without privilege may restrict itself only once it has
	// given up gaining any; root gives it up too, so that both run alike.
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return;
	// The test suite builds each layer alone as well, to see it hold by itself.
#ifndef SANDBOX_SECCOMP_ONLY
	sandbox_detail::landlock();
#endif
#ifndef SANDBOX_LANDLOCK_ONLY
	sandbox_detail::seccomp(needs);
#endif
#endif
}
