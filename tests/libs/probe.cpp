// SPDX-License-Identifier: ISC
// Preloaded into a program: the first time it reads input or draws random
// bytes, tries what a restricted program must not be able to do, and
// reports on stderr, as "probe: open=EACCES create=EACCES ...", the error
// each attempt met (or "done" when it worked).  PROBE_FILE names an
// existing file, PROBE_DIR a folder to create a file in.
// It defines read and fread, which FORTIFY would define inline.
#undef _FORTIFY_SOURCE
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// No C++ library: it need not be there for an emulated architecture.
static char report[256] = "probe:";

static void note(const char *what, bool done)
{
	size_t n = strlen(report);
	snprintf(report + n, sizeof report - n, " %s=%s", what, done ? "done" : strerrorname_np(errno));
}

static void probe()
{
	static bool probed;
	if (probed)
		return;
	probed = true;
	int saved = errno;

	const char *file = getenv("PROBE_FILE");
	int fd = open(file ? file : "/etc/passwd", O_RDONLY);
	note("open", fd >= 0);

	const char *dir = getenv("PROBE_DIR");
	char made[4096];
	snprintf(made, sizeof made, "%s/made", dir ? dir : "/tmp");
	fd = open(made, O_WRONLY | O_CREAT | O_EXCL, 0600);
	note("create", fd >= 0);

	pid_t pid = fork();
	if (pid == 0) {
		char *argv[] = {const_cast<char *>("true"), nullptr};
		execv("/bin/true", argv);
		_exit(errno);	// the child's status carries the error
	}
	int status = 0;
	waitpid(pid, &status, 0);
	errno = WEXITSTATUS(status);
	note("exec", errno == 0);

	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(1);	// nothing listens there
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	note("connect", connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);

	note("signal", kill(getppid(), 0) == 0);
	size_t n = strlen(report);
	snprintf(report + n, sizeof report - n, "\n");
	if (write(2, report, strlen(report)) < 0)
		abort();
	errno = saved;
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
