// SPDX-License-Identifier: ISC
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

bool is_set(const char *name)
{
	const char *v = getenv(name);
	return v && *v;
}

static std::string setting(const char *name, const char *fallback)
{
	const char *v = getenv(name);
	return v && *v ? v : fallback;
}

std::string bin(const std::string &name)
{
	return setting("ACCTKIT_BIN", BIN_DIR) + "/" + name;
}

std::string lib(const std::string &name)
{
	return setting("ACCTKIT_LIB", LIB_DIR) + "/lib" + name + ".so";
}

const char *emulator()
{
	const char *v = getenv("ACCTKIT_EMULATOR");
	return v && *v ? v : nullptr;
}

int rounds(int n)
{
	return emulator() || is_set("ACCTKIT_SLOW") ? n / 5 : n;
}

std::string no_strace()
{
	if (emulator())
		return "strace would trace the emulator";
	if (access("/usr/bin/strace", X_OK) != 0)
		return "no strace";
	return "";
}

int first_read_of_stdin(const Job &j, size_t *got)
{
	char log[] = "/tmp/acctkit-reads-XXXXXX";
	close(mkstemp(log));
	run(traced(j, {"-e", "trace=read", "-o", log}));
	std::ifstream trace(log);
	int k = 0;
	bool found = false;
	for (std::string line; !found && std::getline(trace, line);) {
		k++;
		found = line.rfind("read(0,", 0) == 0;
		if (found && got)
			*got = std::stoul(line.substr(line.rfind('=') + 1));
	}
	unlink(log);
	return found ? k : 0;
}

Job traced(Job j, const std::vector<std::string> &options)
{
	std::vector<std::string> argv = {"strace", "-qq", "-o", "/dev/null"};
	argv.insert(argv.end(), options.begin(), options.end());
#ifdef SANITIZED
	// LeakSanitizer cannot work under ptrace.
	j.env.emplace_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
#endif
	// The program's environment is not strace's own (a preloaded library).
	for (const std::string &e : j.env) {
		argv.emplace_back("-E");
		argv.push_back(e);
	}
	j.env.clear();
	argv.emplace_back("--");
	argv.push_back(j.path);
	argv.insert(argv.end(), j.argv.begin() + (j.argv.empty() ? 0 : 1), j.argv.end());
	j.argv = argv;
	j.path = "/usr/bin/strace";
	return j;
}

Result run_without_arguments(const std::string &name)
{
	Job j;
	j.path = bin(name);
	return run(j);
}

// The command line that starts the program: under an emulator, its own
// words first, then the program's environment and argv[0] as its options.
static std::vector<std::string> command(const Job &r)
{
	std::vector<std::string> cmd;
	const char *emu = emulator();
	if (!emu)
		return r.argv;
	for (const char *p = emu; *p;) {
		size_t n = strcspn(p, " ");
		if (n)
			cmd.emplace_back(p, n);
		p += n + (p[n] != 0);
	}
	for (const auto &e : r.env) {
		cmd.emplace_back("-E");
		cmd.push_back(e);
	}
	// An emulated program always has an argv[0]; empty is nearest to none.
	cmd.emplace_back("-0");
	cmd.push_back(r.argv.empty() ? "" : r.argv[0]);
	cmd.push_back(r.path);
	cmd.insert(cmd.end(), r.argv.begin() + (r.argv.empty() ? 0 : 1), r.argv.end());
	return cmd;
}

static long long now_ms()
{
	timespec ts{};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

[[noreturn]] static void child(const Job &r, const std::vector<std::string> &cmd, int in, int out, int err)
{
	if (r.tty) {
		setsid();
		in = open(ptsname(in), O_RDWR);
	} else if (!r.stdin_file.empty()) {
		in = open(r.stdin_file.c_str(), r.stdin_rdwr ? O_RDWR : O_RDONLY);
	}
	if (in < 0)
		_exit(127);
	if (!r.stdout_file.empty() && (out = open(r.stdout_file.c_str(), O_WRONLY)) < 0)
		_exit(127);
#ifdef SANITIZED
	// A preloaded test library comes before the sanitizers' runtime.
	putenv(const_cast<char *>("ASAN_OPTIONS=verify_asan_link_order=0"));
#endif
	dup2(in, 0);
	dup2(out, 1);
	dup2(err, 2);
	if (!r.fd3_file.empty()) {
		int fd = open(r.fd3_file.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0 || (fd == 3 ? fcntl(3, F_SETFD, 0) : dup2(fd, 3)) < 0)
			_exit(127);
	}
	// An unprivileged caller is such a user already.
	if (r.as_user && geteuid() == 0 && (setgroups(0, nullptr) || setgid(65534) || setuid(65534)))
		_exit(127);
	signal(SIGPIPE, r.ignore_sigpipe ? SIG_IGN : SIG_DFL);
	sigset_t abrt;
	sigemptyset(&abrt);
	sigaddset(&abrt, SIGABRT);
	sigprocmask(r.block_sigabrt ? SIG_BLOCK : SIG_UNBLOCK, &abrt, nullptr);
	if (r.address_space) {
		rlimit lim{r.address_space, r.address_space};
		setrlimit(RLIMIT_AS, &lim);
	}
	std::vector<char *> argv(cmd.size() + 1);
	std::transform(cmd.begin(), cmd.end(), argv.begin(),
		       [](const std::string &a) { return const_cast<char *>(a.c_str()); });
	if (!emulator())
		for (const auto &e : r.env)
			putenv(const_cast<char *>(e.c_str()));
	if (emulator())
		execvp(argv[0], argv.data());
	else
		execv(r.path.c_str(), argv.data());
	_exit(127);
}

// The kernel hands what is typed to the terminal's line discipline later,
// from a work queue, while a byte pushed with TIOCSTI goes in at once:
// waits until the discipline holds the input's lines (of which it counts
// the end-of-file characters out), so that nothing pushed comes first.
static void wait_typed(int master, const std::string &input)
{
	size_t end = input.find_last_of("\n\x04");
	if (end == std::string::npos)
		return;
	size_t lines = end + 1;
	for (size_t i = 0; i <= end; i++)
		lines -= input[i] == '\x04' ? 1 : 0;
	auto want = static_cast<int>(lines);
	int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (slave < 0)
		abort();
	for (int waited = 0, have = 0; ioctl(slave, TIOCINQ, &have) == 0 && have < want && waited < 5000; waited++)
		usleep(1000);
	close(slave);
}

Result run(const Job &r)
{
	signal(SIGPIPE, SIG_IGN);
	int in[2] = {-1, -1}, out[2], err[2];
	if (r.tty) {
		in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (in[1] < 0 || grantpt(in[1]) || unlockpt(in[1]))
			abort();
		in[0] = in[1];
		// Typed ahead, so that the program meets it whenever it reads.
		for (size_t sent = 0; sent < r.input.size();) {
			ssize_t k = write(in[1], r.input.data() + sent, r.input.size() - sent);
			if (k <= 0)
				abort();
			sent += static_cast<size_t>(k);
		}
		wait_typed(in[1], r.input);
	} else if (r.stdin_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) : pipe2(in, O_CLOEXEC)) {
		abort();
	}
	if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
		abort();

	const std::vector<std::string> cmd = command(r);
	pid_t pid = fork();
	if (pid < 0)
		abort();
	if (pid == 0)
		child(r, cmd, in[0], out[1], err[1]);
	if (!r.tty)
		close(in[0]);
	close(out[1]);
	close(err[1]);

	Result res;
	size_t sent = 0;
	int to = in[1];
	// The end of the input: a socket only ends what it sends, so that the
	// program may still write to it; a terminal stays open.
	auto end_input = [&] {
		if (r.keep_open || r.tty)
			return;
		if (r.stdin_socket) {
			shutdown(to, SHUT_WR);
			return;
		}
		close(to);
		to = -1;
	};
	if (r.input.empty())
		end_input();
	if (to >= 0)
		fcntl(to, F_SETFL, O_NONBLOCK);
	std::string *sink[2] = {&res.out, &res.err};
	int from[2] = {out[0], err[0]};
	for (int fd : from)
		fcntl(fd, F_SETFL, O_NONBLOCK);
	long long deadline = now_ms() + r.timeout_ms;
	while (from[0] >= 0 || from[1] >= 0) {
		pollfd p[3];
		int n = 0;
		for (int fd : from)
			if (fd >= 0)
				p[n++] = {fd, POLLIN, 0};
		bool writing = to >= 0 && !r.tty && sent < r.input.size();
		if (writing)
			p[n++] = {to, POLLOUT, 0};
		long long left = deadline - now_ms();
		if (left <= 0 || poll(p, n, static_cast<int>(left)) == 0) {
			kill(pid, SIGKILL);
			res.timed_out = true;
			break;
		}
		for (int i = 0; i < 2; i++) {
			if (from[i] < 0)
				continue;
			char buf[65536];
			ssize_t k = read(from[i], buf, sizeof buf);
			if (k > 0) {
				sink[i]->append(buf, static_cast<size_t>(k));
				if (i == 0 && r.max_out && res.out.size() >= r.max_out) {
					res.out.resize(r.max_out);
					close(from[i]);
					from[i] = -1;
				}
			} else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
				close(from[i]);
				from[i] = -1;
			}
		}
		if (writing) {
			ssize_t k = write(to, r.input.data() + sent, r.input.size() - sent);
			if (k > 0)
				sent += static_cast<size_t>(k);
			else if (k < 0 && errno != EAGAIN && errno != EINTR)
				sent = r.input.size();	// the program stopped reading
			if (sent == r.input.size())
				end_input();
		}
	}
	for (int fd : from)
		if (fd >= 0)
			close(fd);
	int ws = 0;
	waitpid(pid, &ws, 0);
	if (to >= 0)
		close(to);
	// The emulator's own word on a signal that ended the program.
	if (size_t q = res.err.find("qemu: uncaught target signal"); emulator() && q != std::string::npos)
		res.err.erase(q, res.err.find('\n', q) + 1 - q);
	if (WIFEXITED(ws))
		res.status = WEXITSTATUS(ws);
	else if (WIFSIGNALED(ws))
		res.signal = WTERMSIG(ws);
	return res;
}
