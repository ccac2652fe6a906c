// SPDX-License-Identifier: ISC
// Runs the system-call filter that sandbox.h builds on this machine through
// an interpreter of classic BPF, as the kernel runs it, against a table of
// calls with their arguments and the verdict each program must get.  Built
// for every architecture, and run there or under its emulator, it sees the
// filter meet the machine's own call numbers, audit architecture and byte
// order, which an emulator that refuses the filter itself cannot show.
// Prints each wrong verdict and exits 1 when there is one.
#include "sandbox.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

namespace {

enum : unsigned { patlint = 1, chardice = 2, idgap = 4, none = 0, all = 7 };

struct program {
	const char *name;
	unsigned bit, needs;
};

// What each program's main asks for.
constexpr program programs[] = {
	{"patlint", patlint, needs_stdin | needs_stdio_input | needs_memory},
	{"chardice", chardice, needs_stdout | needs_random},
	{"idgap", idgap, needs_stdin | needs_stdout},
};

constexpr uint32_t pid = 4242;

// An argument as the kernel hands it over: an int widened to the
// machine's register, so that -1 has 32 or 64 bits set by its word size.
constexpr uint64_t reg(long v)
{
	return static_cast<unsigned long>(v);
}

struct row {
	const char *what;
	long nr;
	uint64_t args[6];
	unsigned allowed_in;
	uint32_t arch = SANDBOX_ARCH;
};

#if defined(__s390__)
constexpr unsigned anonymous_in = none;	// mmap's arguments are out of the filter's sight
#else
constexpr unsigned anonymous_in = patlint;
#endif
#if defined(SYS_mmap2)
constexpr long mmap_nr = SYS_mmap2;
#else
constexpr long mmap_nr = SYS_mmap;
#endif
constexpr uint64_t rw = PROT_READ | PROT_WRITE;
constexpr uint64_t anon = MAP_PRIVATE | MAP_ANONYMOUS;

const row rows[] = {
	{"write(2)", SYS_write, {2, 0, 1}, all},
	{"write(1)", SYS_write, {1, 0, 1}, chardice | idgap},
	{"write(0)", SYS_write, {0, 0, 1}, none},
	{"write(3)", SYS_write, {3, 0, 1}, none},
	{"write(2) from another architecture", SYS_write, {2, 0, 1}, none, SANDBOX_ARCH ^ 0x10000000},
#if defined(__x86_64__)
	{"write(2) as an i386 call", SYS_write, {2, 0, 1}, none, AUDIT_ARCH_I386},
	{"write(2) as an x32 call", SYS_write | 0x40000000, {2, 0, 1}, none},
#endif
	{"writev(2)", SYS_writev, {2, 0, 1}, all},
	{"writev(1)", SYS_writev, {1, 0, 1}, none},
	{"exit_group", SYS_exit_group, {0}, all},
	{"exit", SYS_exit, {0}, all},
	{"restart_syscall", SYS_restart_syscall, {0}, all},
	{"rt_sigprocmask", SYS_rt_sigprocmask, {SIG_UNBLOCK, 0, 0, 8}, all},
	{"getpid", SYS_getpid, {0}, all},
	{"gettid", SYS_gettid, {0}, all},
	{"tgkill(own pid, SIGABRT)", SYS_tgkill, {pid, pid, SIGABRT}, all},
	{"tgkill(other pid)", SYS_tgkill, {pid + 1, pid + 1, SIGABRT}, none},
	{"read(0)", SYS_read, {0, 0, 1}, patlint | idgap},
	{"read(1)", SYS_read, {1, 0, 1}, none},
	{"read(3)", SYS_read, {3, 0, 1}, none},
	{"ioctl(0, TCGETS)", SYS_ioctl, {0, TCGETS, 0}, patlint},
	{"ioctl(1, TCGETS)", SYS_ioctl, {1, TCGETS, 0}, none},
	{"ioctl(0, TIOCSTI)", SYS_ioctl, {0, TIOCSTI, 0}, none},
	{"ioctl(0, TIOCGWINSZ)", SYS_ioctl, {0, TIOCGWINSZ, 0}, none},
#ifdef SYS_fstat
	{"fstat(0)", SYS_fstat, {0, 0}, patlint},
	{"fstat(3)", SYS_fstat, {3, 0}, none},
#endif
#ifdef SYS_fstat64
	{"fstat64(0)", SYS_fstat64, {0, 0}, patlint},
#endif
#ifdef SYS_newfstatat
	{"newfstatat(0)", SYS_newfstatat, {0, 0, 0, AT_EMPTY_PATH}, patlint},
	{"newfstatat(3)", SYS_newfstatat, {3, 0, 0, AT_EMPTY_PATH}, none},
#endif
#ifdef SYS_statx
	{"statx(0)", SYS_statx, {0, 0, AT_EMPTY_PATH, 0, 0}, patlint},
#endif
	{"lseek(0)", SYS_lseek, {0, 0, SEEK_CUR}, patlint},
	{"lseek(3)", SYS_lseek, {3, 0, SEEK_CUR}, none},
	{"brk", SYS_brk, {0}, patlint},
	{"mmap anonymous, private", mmap_nr, {0, 4096, rw, anon, reg(-1), 0}, anonymous_in},
	{"mmap executable", mmap_nr, {0, 4096, rw | PROT_EXEC, anon, reg(-1), 0}, none},
	{"mmap anonymous, shared", mmap_nr, {0, 4096, rw, MAP_SHARED | MAP_ANONYMOUS, reg(-1), 0}, none},
	{"mmap of stdin, shared", mmap_nr, {0, 4096, rw, MAP_SHARED, 0, 0}, none},
	{"mmap of stdin, private", mmap_nr, {0, 4096, rw, MAP_PRIVATE, 0, 0}, none},
	{"mmap anonymous with descriptor 3", mmap_nr, {0, 4096, rw, anon, 3, 0}, none},
	{"mremap", SYS_mremap, {0, 4096, 8192, 1}, patlint},
	{"munmap", SYS_munmap, {0, 4096}, patlint},
	{"getrandom", SYS_getrandom, {0, 16, 0}, chardice},
	{"mprotect executable", SYS_mprotect, {0, 4096, PROT_READ | PROT_EXEC}, none},
	{"openat", SYS_openat, {reg(AT_FDCWD), 0, O_RDONLY}, none},
	{"execve", SYS_execve, {0, 0, 0}, none},
	{"clone", SYS_clone, {SIGCHLD, 0, 0, 0, 0}, none},
	{"kill", SYS_kill, {1, 0}, none},
	{"ptrace", SYS_ptrace, {16, 1, 0, 0}, none},
	{"landlock_create_ruleset", SYS_landlock_create_ruleset, {0, 0, 1}, none},
#ifdef SYS_socket
	{"socket", SYS_socket, {1, 1, 0}, none},
	{"connect(0)", SYS_connect, {0, 0, 16}, none},
	{"sendto(0)", SYS_sendto, {0, 0, 0, 0, 0, 0}, none},
#endif
};

// The kernel's classic BPF as seccomp takes it: loads of the call's data,
// comparisons with constants, returns of a constant.
bool interpret(const sandbox_detail::filter &f, const seccomp_data &d, uint32_t &verdict, const char *&fault)
{
	uint32_t a = 0;
	for (size_t pc = 0; pc < f.n; pc++) {
		const sock_filter &i = f.code[pc];
		if (BPF_CLASS(i.code) == BPF_JMP && pc + 1 + (i.jt > i.jf ? i.jt : i.jf) >= f.n) {
			fault = "a jump past the end";
			return false;
		}
		switch (i.code) {
		case BPF_LD | BPF_W | BPF_ABS:
			if (i.k % 4 != 0 || i.k + 4 > sizeof d) {
				fault = "a load outside the call's data";
				return false;
			}
			memcpy(&a, reinterpret_cast<const char *>(&d) + i.k, sizeof a);
			break;
		case BPF_JMP | BPF_JEQ | BPF_K:
			pc += a == i.k ? i.jt : i.jf;
			break;
		case BPF_JMP | BPF_JGE | BPF_K:
			pc += a >= i.k ? i.jt : i.jf;
			break;
		case BPF_JMP | BPF_JSET | BPF_K:
			pc += (a & i.k) != 0 ? i.jt : i.jf;
			break;
		case BPF_RET | BPF_K:
			verdict = i.k;
			return true;
		default:
			fault = "an instruction seccomp does not take";
			return false;
		}
	}
	fault = "no return at the end";
	return false;
}

}  // namespace

int main()
{
	if (SANDBOX_ARCH == 0) {
		printf("filtercheck: no filter is installed on this machine\n");
		return 0;
	}
	int wrong = 0;
	printf("filtercheck: %zu instructions for all needs, of %zu slots\n",
	       sandbox_detail::rules(needs_all, pid).n, sandbox_detail::filter_slots);
	for (const program &p : programs) {
		sandbox_detail::filter f = sandbox_detail::rules(p.needs, pid);
		if (f.overflow || f.n > BPF_MAXINSNS) {
			printf("%s: the filter does not fit\n", p.name);
			wrong++;
			continue;
		}
		for (const row &r : rows) {
			seccomp_data d{};
			d.nr = static_cast<int>(r.nr);
			d.arch = r.arch;
			memcpy(d.args, r.args, sizeof d.args);
			uint32_t verdict = 0;
			const char *fault = nullptr;
			if (!interpret(f, d, verdict, fault)) {
				printf("%s, %s: %s\n", p.name, r.what, fault);
				wrong++;
				continue;
			}
			bool allowed = (r.allowed_in & p.bit) != 0;
			uint32_t want = allowed ? SECCOMP_RET_ALLOW : SECCOMP_RET_ERRNO | EPERM;
			if (verdict != want) {
				printf("%s, %s: %s, not %s\n", p.name, r.what,
				       verdict == SECCOMP_RET_ALLOW ? "allowed" : "refused",
				       allowed ? "allowed" : "refused");
				wrong++;
			}
		}
	}
	printf("filtercheck: %zu calls for each of 3 programs, %d wrong\n", sizeof rows / sizeof rows[0], wrong);
	return wrong == 0 ? 0 : 1;
}
