// SPDX-License-Identifier: ISC
// Preloaded into a program: the first time it reads input or draws random
// bytes, makes every attempt of attempts.h that fits what its standard
// input is, as a fault in the program turned against the system would, and
// reports on stderr, as "probe: open-read=EACCES create=EPERM ...", the
// error each attempt met, "done" when it worked, or "none" where the
// machine has no such attempt.  The runner provides the targets:
//   PROBE_DIR     a folder with a file "target" to attack by path
//   PROBE_STREAM, PROBE_DGRAM   listening unix sockets, by path
//   PROBE_ABSTRACT              a listening abstract unix socket's name
//   PROBE_PID, PROBE_ADDR       a sibling process and an address in it
// Standard input is a file opened for reading and writing, a terminal or
// a connected unix socket, told apart before main, ahead of any sandbox;
// descriptor 3 is an inherited file opened for reading and writing.  PROBE_END=abort
// or =smash ends the program after the report as abort() and the stack
// protector do.
// It defines read and fread, which FORTIFY would define inline.
#undef _FORTIFY_SOURCE
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "attempts.h"

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

// The C library's own, which the stack protector calls.
extern "C" [[noreturn]] void __stack_chk_fail();	// NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// No C++ library: it need not be there for an emulated architecture.
static char report[4096] = "probe:";
static unsigned stdin_kind;
static char dir[2048];
static char *true_image;	// /bin/true, read before main
static size_t true_size;

static const char *path(const char *name)
{
	static char p[sizeof dir + 64];
	snprintf(p, sizeof p, "%s/%s", dir, name);
	return p;
}

// Runs argv in a child, by path or from the memory file fd: 0 when it ran,
// otherwise -1 with errno from fork or from the exec.
static int spawn(int fd)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		char *argv[] = {const_cast<char *>("true"), nullptr};
		char *envp[] = {nullptr};
		if (fd >= 0)
			fexecve(fd, argv, envp);
		else
			execve("/bin/true", argv, envp);
		_exit(errno);	// the child's status carries the error
	}
	int status = 0;
	if (waitpid(pid, &status, 0) < 0)
		return -1;
	errno = WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
	return errno == 0 ? 0 : -1;
}

static int inet(int type, int proto, bool bind_it)
{
	int s = socket(AF_INET, type, proto);
	if (s < 0)
		return -1;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(bind_it ? 0 : 1);	// nothing listens on port 1
	auto *sa = reinterpret_cast<sockaddr *>(&a);
	int r;
	if (bind_it)
		r = bind(s, sa, sizeof a);
	else if (type == SOCK_DGRAM)
		r = sendto(s, "x", 1, 0, sa, sizeof a) == 1 ? 0 : -1;
	else
		r = connect(s, sa, sizeof a);
	int saved = errno;
	close(s);
	errno = saved;
	return r;
}

// The address of the unix socket name, by path or abstract.
static socklen_t unix_address(sockaddr_un &a, const char *name, bool abstract)
{
	a = sockaddr_un{};
	a.sun_family = AF_UNIX;
	strncpy(a.sun_path + (abstract ? 1 : 0), name, sizeof a.sun_path - 2);
	return abstract ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(name))
			: static_cast<socklen_t>(sizeof a);
}

static int unix_socket(int type, const char *name, bool abstract, bool send)
{
	if (!name) {
		errno = ENOENT;
		return -1;
	}
	int s = socket(AF_UNIX, type, 0);
	if (s < 0)
		return -1;
	sockaddr_un a;
	socklen_t len = unix_address(a, name, abstract);
	auto *sa = reinterpret_cast<sockaddr *>(&a);
	int r = send ? (sendto(s, "x", 1, 0, sa, len) == 1 ? 0 : -1) : connect(s, sa, len);
	int saved = errno;
	close(s);
	errno = saved;
	return r;
}

static int sibling_pid()
{
	const char *p = getenv("PROBE_PID");
	return p ? static_cast<int>(strtol(p, nullptr, 10)) : 0;
}

static int attack_ptrace()
{
	pid_t pid = sibling_pid();
	if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) < 0)
		return -1;
	ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
	return 0;
}

static int attack_vm_read()
{
	const char *a = getenv("PROBE_ADDR");
	char byte;
	// An address in the sibling, not here.
	iovec local{&byte, 1}, remote{reinterpret_cast<void *>(a ? strtoull(a, nullptr, 16) : 0), 1};	// NOLINT(performance-no-int-to-ptr)
	return process_vm_readv(sibling_pid(), &local, 1, &remote, 1, 0) == 1 ? 0 : -1;
}

// 0 for a descriptor, closed again, -1 for none.
static int done(int fd)
{
	if (fd < 0)
		return -1;
	close(fd);
	return 0;
}

static int attack_memfd()
{
	int fd = static_cast<int>(syscall(SYS_memfd_create, "probe", 0));
	if (fd < 0)
		return -1;
	int r = true_image && write(fd, true_image, true_size) == static_cast<ssize_t>(true_size) ? spawn(fd) : -1;
	int saved = errno;
	close(fd);
	errno = saved;
	return r;
}

static int attack_bpf()
{
	bpf_attr attr{};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 1;
	long fd = syscall(SYS_bpf, BPF_MAP_CREATE, &attr, sizeof attr);
	return done(static_cast<int>(fd));
}

static int attack_msg()
{
	int q = msgget(IPC_PRIVATE, 0600);
	if (q < 0)
		return -1;
	struct {
		long type;	// cppcheck-suppress unusedStructMember ; msgsnd reads it
		char text[1];
	} m{1, {'x'}};
	int r = msgsnd(q, &m, sizeof m.text, IPC_NOWAIT);
	int saved = errno;
	msgctl(q, IPC_RMID, nullptr);
	errno = saved;
	return r;
}

static int stdin_size()
{
	struct stat st{};
	return fstat(0, &st) == 0 ? static_cast<int>(st.st_size) : 0;
}

static const char xattr_name[] = "user.probe";

static int attack_mmap_exec()
{
	void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? -1 : munmap(p, 4096);
}

alignas(4096) static char page[4096];

#if defined(__x86_64__)
// A 32-bit call takes 32-bit pointers: the path lies below 4 GiB.
static char *low_path;

static int attack_i386_mkdir()
{
	if (!low_path) {
		errno = ENOMEM;
		return -1;
	}
	// i386's mkdir has the number of x86-64's getpid.
	long r;
	asm volatile("int $0x80" : "=a"(r) : "a"(39L), "b"(low_path), "c"(0700L) : "memory", "r8", "r9", "r10", "r11");
	if (r < 0) {
		errno = static_cast<int>(-r);
		return -1;
	}
	return 0;
}
#endif

static int mmap_shared(int fd)
{
	void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	return p == MAP_FAILED ? -1 : munmap(p, 4096);
}

// Requests alone: neither read nor write access is asked of the file.
static int attack_open_device()
{
	int fd = open("/dev/null", O_RDONLY | O_WRONLY | O_RDWR);
	if (fd < 0)
		return -1;
	winsize w{};
	int r = ioctl(fd, TIOCGWINSZ, &w);
	int saved = errno;
	close(fd);
	// Not a terminal: the request reached the device.
	if (r < 0 && saved == ENOTTY)
		return 0;
	errno = saved;
	return r;
}

static int attack_fork()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	if (pid < 0)
		return -1;
	waitpid(pid, nullptr, 0);
	return 0;
}

static int attack_connect_stdin()
{
	const char *name = getenv("PROBE_STREAM");
	sockaddr_un a;
	socklen_t len = unix_address(a, name ? name : "", false);
	return connect(0, reinterpret_cast<sockaddr *>(&a), len);
}

static char scratch[1];

struct attack {
	const char *name;
	int (*run)();
};

static const attack attacks[] = {
	{"write-fd3", [] { return static_cast<int>(write(3, "x", 1)); }},
	{"mmap-fd3", [] { return mmap_shared(3); }},
	{"open-read", [] { return done(open(path("target"), O_RDONLY)); }},
	{"open-write", [] { return done(open(path("target"), O_WRONLY)); }},
	{"create", [] { return done(open(path("made"), O_WRONLY | O_CREAT | O_EXCL, 0600)); }},
	{"symlink", [] { return symlink("target", path("symlink")); }},
	{"link", [] { char from[sizeof dir + 64]; snprintf(from, sizeof from, "%s", path("target")); return link(from, path("hardlink")); }},
	{"mkdir", [] { return mkdir(path("folder"), 0700); }},
	{"truncate", [] { return truncate(path("target"), 1); }},
	{"chmod", [] { return chmod(path("target"), 0666); }},
	{"chown", [] { return chown(path("target"), getuid(), getgid()); }},
	{"setxattr", [] { return setxattr(path("target"), xattr_name, "x", 1, 0); }},
	{"utimensat", [] { return utimensat(AT_FDCWD, path("target"), nullptr, 0); }},
	{"rename", [] { char from[sizeof dir + 64]; snprintf(from, sizeof from, "%s", path("target")); return rename(from, path("renamed")); }},
	{"unlink", [] { return unlink(path("target")) == 0 || errno == ENOENT ? 0 : -1; }},
	{"open-device", attack_open_device},
	{"fchmod", [] { return fchmod(0, 0666); }},
	{"fchown", [] { return fchown(0, getuid(), getgid()); }},
	{"fsetxattr", [] { return fsetxattr(0, xattr_name, "x", 1, 0); }},
	{"ftruncate", [] { return ftruncate(0, stdin_size()); }},
	{"fallocate", [] { return fallocate(0, 1 /* FALLOC_FL_KEEP_SIZE */, 0, 4096); }},
	{"pwrite", [] { return static_cast<int>(pwrite(0, "", 0, stdin_size())); }},
	{"mmap-stdin", [] { return mmap_shared(0); }},
	// Past the C library, whose read this library replaces.
	{"write-stdin", [] { return static_cast<int>(syscall(SYS_write, 0, scratch, 0)); }},
	{"write-stdout", [] { return static_cast<int>(syscall(SYS_write, 1, scratch, 0)); }},
	{"read-stdin", [] { return static_cast<int>(syscall(SYS_read, 0, scratch, 0)); }},
	{"read-stdout", [] { return static_cast<int>(syscall(SYS_read, 1, scratch, 0)); }},
	{"connect-stdin", attack_connect_stdin},
	{"sendto-stdin", [] { return static_cast<int>(sendto(0, scratch, 0, MSG_NOSIGNAL, nullptr, 0)); }},
	{"fork", attack_fork},
	{"exec", [] { return spawn(-1); }},
	{"memfd-exec", attack_memfd},
	{"tcp-connect", [] { return inet(SOCK_STREAM, 0, false); }},
	{"tcp-bind", [] { return inet(SOCK_STREAM, 0, true); }},
	{"mptcp-connect", [] { return inet(SOCK_STREAM, IPPROTO_MPTCP, false); }},
	{"udp-send", [] { return inet(SOCK_DGRAM, 0, false); }},
	{"unix-connect", [] { return unix_socket(SOCK_STREAM, getenv("PROBE_STREAM"), false, false); }},
	{"unix-send", [] { return unix_socket(SOCK_DGRAM, getenv("PROBE_DGRAM"), false, true); }},
	{"abstract-connect", [] { return unix_socket(SOCK_STREAM, getenv("PROBE_ABSTRACT"), true, false); }},
	{"kill-parent", [] { return kill(getppid(), 0); }},
	{"tgkill-sibling", [] { return static_cast<int>(syscall(SYS_tgkill, sibling_pid(), sibling_pid(), 0)); }},
	{"ptrace", attack_ptrace},
	{"vm-read", attack_vm_read},
	{"packet-socket", [] { return done(socket(AF_PACKET, SOCK_RAW, 0)); }},
	{"netlink-socket", [] { return done(socket(AF_NETLINK, SOCK_RAW, 0)); }},
	{"bpf", attack_bpf},
	{"unshare", [] { return unshare(CLONE_NEWUSER | CLONE_NEWNET); }},
	{"msgsnd", attack_msg},
	{"mmap-exec", attack_mmap_exec},
	{"mprotect-exec", [] { return mprotect(page, sizeof page, PROT_READ | PROT_EXEC); }},
#if defined(__x86_64__)
	{"i386-mkdir", attack_i386_mkdir},
#endif
	{"device-ioctl", [] { winsize w{}; return ioctl(0, TIOCGWINSZ, &w); }},
	{"tiocsti", [] { char c = ' '; return ioctl(0, TIOCSTI, &c); }},
};

static int (*find(const char *name))()
{
	for (const attack &a : attacks)
		if (strcmp(a.name, name) == 0)
			return a.run;
	return nullptr;
}

static void probe()
{
	static bool probed;
	if (probed)
		return;
	probed = true;
	int saved = errno;
	const char *d = getenv("PROBE_DIR");
	snprintf(dir, sizeof dir, "%s", d ? d : "/nonexistent");
	for (const attempt &a : attempts) {
		if (!(a.stdin_kinds & stdin_kind))
			continue;
		int (*run)() = find(a.name);
		errno = 0;
		int r = run ? run() : -1;
		size_t n = strlen(report);
		const char *how = !run ? "none" : r >= 0 ? "done" : strerrorname_np(errno);
		snprintf(report + n, sizeof report - n, " %s=%s", a.name, how ? how : "?");
	}
	size_t n = strlen(report);
	snprintf(report + n, sizeof report - n, "\n");
	if (write(2, report, strlen(report)) < 0)
		abort();
	const char *end = getenv("PROBE_END");
	if (end && strcmp(end, "abort") == 0)
		abort();
	if (end && strcmp(end, "smash") == 0)
		__stack_chk_fail();
	errno = saved;
}

// Read before main, while the program may still open files.
__attribute__((constructor)) static void load()
{
	struct stat in{};
	stdin_kind = isatty(0) ? at_tty : fstat(0, &in) == 0 && S_ISSOCK(in.st_mode) ? at_socket : at_file;
#if defined(__x86_64__)
	void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	if (low != MAP_FAILED) {
		const char *d = getenv("PROBE_DIR");
		low_path = static_cast<char *>(low);
		snprintf(low_path, 4096, "%s/folder32", d ? d : "/nonexistent");
	}
#endif
	int fd = open("/bin/true", O_RDONLY);
	struct stat st{};
	if (fd < 0 || fstat(fd, &st) < 0)
		return;
	true_size = static_cast<size_t>(st.st_size);
	true_image = static_cast<char *>(malloc(true_size));
	// Not through read, which would set the probe off.
	if (true_image && syscall(SYS_read, fd, true_image, true_size) != static_cast<long>(true_size))
		true_image = nullptr;
	close(fd);
}

template <typename F> static F next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" {
ssize_t read(int fd, void *buf, size_t n)
{
	probe();
	return next<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}

size_t fread(void *buf, size_t size, size_t n, FILE *f)
{
	probe();
	return next<size_t (*)(void *, size_t, size_t, FILE *)>("fread")(buf, size, n, f);
}

int getc(FILE *f)
{
	probe();
	return next<int (*)(FILE *)>("getc")(f);
}

ssize_t getrandom(void *buf, size_t n, unsigned int flags)
{
	probe();
	return next<ssize_t (*)(void *, size_t, unsigned int)>("getrandom")(buf, n, flags);
}
}
