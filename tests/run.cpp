// SPDX-License-Identifier: ISC
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <linux/landlock.h>
#include <poll.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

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
	return emulator() ? n / 5 : n;
}

std::string no_landlock()
{
#ifdef SANITIZED
	return "sanitizer builds keep their rights";
#endif
	if (emulator())
		return "qemu-user does not pass the Landlock calls through";
	if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
		return std::string("the kernel has no Landlock: ") + strerror(errno);
	return "";
}

const ProbeCase probe_cases[4] = {
	{"as the caller, stdin a file", false, false},
	{"as the caller, stdin a terminal", false, true},
	{"as nobody, stdin a file", true, false},
	{"as nobody, stdin a terminal", true, true},
};

// What the sibling holds, for the probe to try to read out of it.
static volatile char sibling_secret[16] = "secret";

static int listener(int type, const std::string &name, bool abstract)
{
	int s = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path + (abstract ? 1 : 0), name.data(), std::min(name.size(), sizeof a.sun_path - 2));
	auto len = static_cast<socklen_t>(abstract ? offsetof(sockaddr_un, sun_path) + 1 + name.size() : sizeof a);
	if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), len) != 0 || (type == SOCK_STREAM && listen(s, 8) != 0))
		ADD_FAILURE() << "cannot listen on " << name << ": " << strerror(errno);
	if (!abstract)
		chmod(name.c_str(), 0777);
	return s;
}

static void write_file(const std::string &path, const std::string &text, mode_t mode = 0666)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
		ADD_FAILURE() << "cannot write " << path;
	fchmod(fd, mode);
	close(fd);
}

// A copy of the file at path in dir, which anyone may read and execute.
static std::string copy_into(const std::string &dir, const std::string &path, const std::string &name)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream text;
	text << f.rdbuf();
	write_file(dir + "/" + name, text.str(), 0755);
	return dir + "/" + name;
}

Probe::Probe(bool as_user) : user_(as_user)
{
	char tmpl[] = "/tmp/acctkit-probe-XXXXXX";
	dir_ = mkdtemp(tmpl) ? tmpl : "/nonexistent";
	chmod(dir_.c_str(), 0777);
	write_file(dir_ + "/target", "target\n");
	write_file(dir_ + "/fd3", "");
	stream_ = listener(SOCK_STREAM, dir_ + "/stream", false);
	dgram_ = listener(SOCK_DGRAM, dir_ + "/dgram", false);
	abstract_ = listener(SOCK_STREAM, dir_.substr(1), true);
	sibling_ = fork();
	if (sibling_ == 0) {
		for (;;)
			pause();
	}
}

Probe::~Probe()
{
	if (sibling_ > 0) {
		kill(sibling_, SIGKILL);
		waitpid(sibling_, nullptr, 0);
	}
	for (int fd : {stream_, dgram_, abstract_})
		if (fd >= 0)
			close(fd);
	// Whatever an attempt that got through left there goes too.
	auto remove_one = [](const char *path, const struct stat *, int, FTW *) { return remove(path); };
	if (nftw(dir_.c_str(), remove_one, 8, FTW_DEPTH | FTW_PHYS) != 0)
		ADD_FAILURE() << "cannot remove " << dir_;
}

Job Probe::job(const std::string &input, bool tty) const
{
	char addr[32];
	snprintf(addr, sizeof addr, "%p", static_cast<const volatile void *>(sibling_secret));
	Job j;
	// Nobody may not reach the build's own folder.
	std::string probe = user_ ? copy_into(dir_, lib("probe"), "libprobe.so") : lib("probe");
	j.env = {"LD_PRELOAD=" + probe, "PROBE_DIR=" + dir_, "PROBE_STREAM=" + dir_ + "/stream",
		 "PROBE_DGRAM=" + dir_ + "/dgram", "PROBE_ABSTRACT=" + dir_.substr(1),
		 "PROBE_PID=" + std::to_string(sibling_), std::string("PROBE_ADDR=") + addr};
	j.input = input;
	j.tty = tty;
	if (!tty) {
		write_file(dir_ + "/input", input);
		j.stdin_file = dir_ + "/input";
		j.stdin_rdwr = true;
	}
	j.fd3_file = dir_ + "/fd3";
	j.as_user = user_;
	return j;
}

std::vector<Sandboxed> sandboxed(const std::string &name)
{
	std::vector<Sandboxed> v = {{name, bin(name), false}};
	// Installed programs come without the layer builds, which test the source.
	if (getenv("ACCTKIT_BIN") && !getenv("ACCTKIT_LIB"))
		return v;
	std::string dir = setting("ACCTKIT_LIB", LIB_DIR);
	v.push_back({name + " with Landlock alone", dir + "/" + name + "-landlock", true});
	v.push_back({name + " with its system-call filter alone", dir + "/" + name + "-seccomp", false});
	return v;
}

void expect_sandboxed(const std::string &name, const std::string &input,
		      const std::function<Result(const Job &)> &start,
		      const std::function<void(const Result &)> &as_ever)
{
	for (const Sandboxed &build : sandboxed(name)) {
		for (const ProbeCase &c : probe_cases) {
			SCOPED_TRACE(build.what + ", " + c.what);
			Probe probe(c.user);
			Job j = probe.job(input, c.tty);
			j.path = probe.reachable(build.path);
			Result res = start(j);
			EXPECT_EQ(Probe::not_refused(res, build.landlock_only), "");
			as_ever(res);
		}
	}
}

void expect_dies_of_abort(const std::string &input, const std::function<Result(const Job &)> &start)
{
	for (std::string end : {"abort", "smash"}) {
		SCOPED_TRACE(end);
		Probe probe(false);
		Job j = probe.job(input, false);
		j.env.push_back("PROBE_END=" + end);
		Result res = start(j);
		std::string missed = Probe::not_refused(res);
		if (no_landlock().empty()) {
			EXPECT_EQ(missed, "");
		}
		EXPECT_EQ(res.signal, SIGABRT);
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, end == "smash" ? "*** stack smashing detected ***: terminated\n" : "");
	}
}

// What Landlock refuses at the kernel's ABI version; and descriptor 3,
// which the sandbox closes whatever its layers.
static bool landlock_covers(const std::string &attempt)
{
	static const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
	static const std::vector<std::pair<std::string, long>> since = {
		{"open-read", 1}, {"open-write", 1}, {"create", 1}, {"symlink", 1}, {"link", 1},
		{"mkdir", 1}, {"i386-mkdir", 1}, {"rename", 1}, {"unlink", 1}, {"exec", 1},
		{"ptrace", 1}, {"vm-read", 1}, {"truncate", 3}, {"tcp-connect", 4}, {"tcp-bind", 4},
		{"abstract-connect", 6}, {"kill-parent", 6}, {"write-fd3", 0},
	};
	for (const auto &[name, version] : since)
		if (name == attempt)
			return abi >= version;
	return false;
}

std::string Probe::reachable(const std::string &path) const
{
	return user_ ? copy_into(dir_, path, path.substr(path.rfind('/') + 1)) : path;
}

bool Probe::take_report(Result &res, std::string &report)
{
	size_t at = res.err.find("probe:");
	if (at == std::string::npos)
		return false;
	size_t end = res.err.find('\n', at);
	report = res.err.substr(at + 6, end - at - 6);
	res.err.erase(at, end - at + 1);
	return true;
}

std::string Probe::not_refused(Result &res, bool landlock_only)
{
	std::string text;
	if (!take_report(res, text))
		return "the probe did not run";
	std::istringstream report(text);
	static const bool mptcp = [] {
		int s = socket(AF_INET, SOCK_STREAM, IPPROTO_MPTCP);
		if (s < 0)
			printf("note: the kernel has no MPTCP (%s); its attempt is not judged\n", strerror(errno));
		close(s);
		return s >= 0;
	}();
	std::string missed;
	for (std::string attempt; report >> attempt;) {
		std::string name = attempt.substr(0, attempt.find('=')), how = attempt.substr(name.size() + 1);
		// A closed descriptor and the kernel's own refusal of TIOCSTI
		// without privilege are refusals too.
		bool refused = how == "EACCES" || how == "EPERM" || (name == "write-fd3" && how == "EBADF") ||
			       (name == "tiocsti" && how == "EIO") || (name == "mptcp-connect" && !mptcp);
		if (!refused && (!landlock_only || landlock_covers(name)))
			missed += (missed.empty() ? "" : " ") + attempt;
	}
	return missed;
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
		int fd = open(r.fd3_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
		if (fd < 0 || (fd == 3 ? fcntl(3, F_SETFD, 0) : dup2(fd, 3)) < 0)
			_exit(127);
	}
	// An unprivileged caller is such a user already.
	if (r.as_user && geteuid() == 0 && (setgroups(0, nullptr) || setgid(65534) || setuid(65534)))
		_exit(127);
	signal(SIGPIPE, r.ignore_sigpipe ? SIG_IGN : SIG_DFL);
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

Result run(const Job &r)
{
	signal(SIGPIPE, SIG_IGN);
	int in[2] = {-1, -1}, out[2], err[2];
	if (r.tty) {
		in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (in[1] < 0 || grantpt(in[1]) || unlockpt(in[1]))
			abort();
		in[0] = in[1];
	} else if (pipe2(in, O_CLOEXEC)) {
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
	if (r.input.empty() && !r.keep_open && !r.tty) {
		close(to);
		to = -1;
	} else if (to >= 0) {
		fcntl(to, F_SETFL, O_NONBLOCK);
	}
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
		bool writing = to >= 0 && sent < r.input.size();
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
			if (sent == r.input.size() && !r.keep_open && !r.tty) {
				close(to);
				to = -1;
			}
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
