// SPDX-License-Identifier: ISC
// Once a program has checked its arguments it needs nothing but the
// standard streams it already holds, and some memory or random bytes.
// sandbox() gives up the rest before the first byte of input is parsed or
// the first random byte drawn, so that a fault in what follows cannot be
// turned against the system: descriptors above 2 are closed, the kernel's
// Landlock takes every file-system right it knows, TCP bind and connect,
// and signals and abstract sockets beyond the process, and a seccomp
// filter refuses, with EPERM, every system call but those the program
// names.  What a kernel lacks is skipped without a word: the results are
// the same with or without.  Sanitizer runtimes open files and map memory
// as they please, so sanitized builds keep their rights.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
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
#include <sys/syscall.h>
#include <unistd.h>

// What a program still needs, or-ed together.
enum : unsigned {
	needs_stdin = 1,	// read(0)
	needs_stdout = 2,	// write(1); write(2) is always allowed
	needs_stdio_input = 4,	// stdio and isatty on stdin: fstat(0), lseek(0), TCGETS
	needs_memory = 8,	// malloc: brk, mmap, mremap, munmap
	needs_random = 16,	// getrandom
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

namespace sandbox_detail {

// A rule that matches the call number ends in a return, allowed or
// refused, so the accumulator holds the number for every later rule.

// Descriptors the filter compares: the first argument and the ioctl
// request are ints, whose value the kernel takes from the argument's low
// 32 bits, which lie first or last in the 64-bit slot by byte order.
constexpr uint32_t arg_low(int i)
{
	constexpr uint32_t half = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
	return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i + half);
}

struct filter {
	sock_filter code[128];
	unsigned short n = 0;
	bool full = false;

	void put(uint16_t op, uint32_t k, uint8_t jt = 0, uint8_t jf = 0)
	{
		if (n == sizeof code / sizeof code[0]) {
			full = true;
			return;
		}
		code[n++] = sock_filter{op, jt, jf, k};
	}
	void allow() { put(BPF_RET | BPF_K, SECCOMP_RET_ALLOW); }
	void deny() { put(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)); }
	void load(uint32_t at) { put(BPF_LD | BPF_W | BPF_ABS, at); }

	// The call nr, whatever its arguments.
	void call(long nr)
	{
		put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
		allow();
	}
	// The call nr when argument i is one of the values.
	void call(long nr, int i, std::initializer_list<uint32_t> values)
	{
		auto k = static_cast<uint8_t>(values.size());
		put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, static_cast<uint8_t>(k + 3));
		load(arg_low(i));
		uint8_t left = k;
		for (uint32_t v : values)
			put(BPF_JMP | BPF_JEQ | BPF_K, v, left--, 0);
		deny();
		allow();
	}
	// The call nr when argument i has none of the bits.
	void call_without(long nr, int i, uint32_t bits)
	{
		put(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
		load(arg_low(i));
		put(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1);
		deny();
		allow();
	}
};

inline void landlock()
{
	constexpr uint64_t fs_abi1 = (uint64_t{1} << 13) - 1;	// execute .. make symlink
	constexpr uint64_t fs_refer = uint64_t{1} << 13;	// ABI 2
	constexpr uint64_t fs_truncate = uint64_t{1} << 14;	// ABI 3
	constexpr uint64_t fs_ioctl_dev = uint64_t{1} << 15;	// ABI 5
	constexpr uint64_t net_bind_connect_tcp = 3;		// ABI 4
	constexpr uint64_t scope_abstract_unix_signal = 3;	// ABI 6
	struct {
		uint64_t fs, net, scoped;
	} attr{};
	long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
	if (abi < 1)
		return;
	attr.fs = fs_abi1 | (abi >= 2 ? fs_refer : 0) | (abi >= 3 ? fs_truncate : 0) |
		  (abi >= 5 ? fs_ioctl_dev : 0);
	attr.net = abi >= 4 ? net_bind_connect_tcp : 0;
	attr.scoped = abi >= 6 ? scope_abstract_unix_signal : 0;
	// The kernel takes the part of the attribute that its ABI knows.
	size_t size = abi >= 6 ? 24 : abi >= 4 ? 16 : 8;
	long fd = syscall(SYS_landlock_create_ruleset, &attr, size, 0);
	if (fd < 0)
		return;
	syscall(SYS_landlock_restrict_self, fd, 0);
	close(static_cast<int>(fd));
}

inline void seccomp([[maybe_unused]] unsigned needs)
{
#if SANDBOX_ARCH
	filter f;
	// The kernel runs a new filter for every system call number, to cache
	// those it always allows, until it meets a load of an argument: such a
	// load first spares a start some 80 us, for the few calls made here.
	f.load(arg_low(0));
	f.load(offsetof(seccomp_data, arch));
	f.put(BPF_JMP | BPF_JEQ | BPF_K, SANDBOX_ARCH, 1, 0);
	f.deny();
	f.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
	// x32 calls share the architecture and carry this bit in their number.
	f.put(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1);
	f.deny();
#endif

	// Writing the streams, and what any run may end in: an exit, or the
	// C library's report of a fault (writev) and abort, which must still
	// end the process by its signal.
	f.call(SYS_write, 0, (needs & needs_stdout) ? std::initializer_list<uint32_t>{1, 2}
						   : std::initializer_list<uint32_t>{2});
	f.call(SYS_writev, 0, {2});
	f.call(SYS_exit_group);
	f.call(SYS_exit);
	f.call(SYS_restart_syscall);
#ifdef SYS_rt_sigreturn
	f.call(SYS_rt_sigreturn);
#endif
#ifdef SYS_sigreturn
	f.call(SYS_sigreturn);
#endif
	f.call(SYS_rt_sigprocmask);
	f.call(SYS_getpid);
	f.call(SYS_gettid);
	f.call(SYS_tgkill, 0, {static_cast<uint32_t>(getpid())});
	if (needs & needs_stdin)
		f.call(SYS_read, 0, {0});
	if (needs & needs_stdio_input) {
		f.call(SYS_ioctl, 1, {TCGETS});	// isatty
#ifdef SYS_fstat
		f.call(SYS_fstat, 0, {0});
#endif
#ifdef SYS_fstat64
		f.call(SYS_fstat64, 0, {0});
#endif
		// Also the path-name forms, whose path the filter cannot see:
		// a stat of a path name stays possible.
#ifdef SYS_newfstatat
		f.call(SYS_newfstatat, 0, {0});
#endif
#ifdef SYS_fstatat64
		f.call(SYS_fstatat64, 0, {0});
#endif
#ifdef SYS_statx
		f.call(SYS_statx, 0, {0});
#endif
		f.call(SYS_lseek, 0, {0});
#ifdef SYS__llseek
		f.call(SYS__llseek, 0, {0});
#endif
	}
	if (needs & needs_memory) {
		f.call(SYS_brk);
		// No new executable memory.  s390 passes mmap's arguments in
		// memory, where the filter cannot read them; where mmap2 exists,
		// mmap is the old call of that kind and the C library uses mmap2.
#if defined(__s390__)
		f.call(SYS_mmap);
#elif defined(SYS_mmap2)
		f.call_without(SYS_mmap2, 2, PROT_EXEC);
#else
		f.call_without(SYS_mmap, 2, PROT_EXEC);
#endif
		f.call(SYS_mremap);
		f.call(SYS_munmap);
	}
	if (needs & needs_random)
		f.call(SYS_getrandom);
	f.deny();
	if (f.full)
		return;
	sock_fprog prog{f.n, f.code};
	prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
#endif
}

}  // namespace sandbox_detail

inline void sandbox([[maybe_unused]] unsigned needs)
{
#ifndef SANDBOX_SANITIZED
	// The programs inherit no descriptor they use beyond the standard three.
#ifdef SYS_close_range
	syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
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
