// nogetrandom PROGRAM ARGV0 [ARG...]: runs PROGRAM with getrandom(2) failing with ENOSYS.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define ARCH AUDIT_ARCH_AARCH64
#else
#error "unknown architecture"
#endif

int main(int argc, char **argv)
{
	// The third argument becomes the program's own argv[0], so a program and a name are both
	// required.
	if (argc < 3) {
		fprintf(stderr, "usage: nogetrandom program argv0 [arg...]\n");
		return 127;
	}
	// The architecture is checked before the number, since call numbers differ between
	// architectures. Jump offsets count instructions to skip: a matching ARCH skips the kill, and
	// a number other than getrandom's skips the ENOSYS return to reach the allow.
	sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
	// Without no_new_privs the kernel refuses a filter from an unprivileged process. The filter
	// stays in force across execv.
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog)) {
		perror("nogetrandom: seccomp");
		return 127;
	}
	execv(argv[1], argv + 2);
	perror("nogetrandom: exec");
	return 127;
}
