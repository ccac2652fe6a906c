// SPDX-License-Identifier: ISC
// The sandbox of all three programs, met by the preloaded probe
// (libs/probe.cpp), which makes from inside a program every attempt of
// libs/attempts.h that a restricted program must not get away with.
#include "run.h"
#include "libs/attempts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

namespace {

long kernel_landlock_abi()
{
	static const long abi = [] {
		long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
		printf("note: the kernel's Landlock ABI is %ld\n", v);
		return v;
	}();
	return abi;
}

// Why a program cannot be seen to give up its rights here, or empty.
std::string no_landlock()
{
#ifdef SANITIZED
	return "sanitizer builds keep their rights";
#endif
	if (emulator())
		return "qemu-user does not pass the Landlock calls through";
	if (kernel_landlock_abi() < 1)
		return std::string("the kernel has no Landlock: ") + strerror(errno);
	return "";
}

// Why older kernels cannot be played with strace here, or empty.
std::string no_injection()
{
	std::string why = no_landlock();
	return why.empty() ? no_strace() : why;
}

// How each program runs in these cases, and what it must answer as ever.
struct Program {
	const char *name;
	unsigned bit;		// in_patlint and so on
	std::vector<std::string> args;
	std::string input;
	int status;
	std::string out;	// exact, or for chardice its lines' shape
};

const Program programs[] = {
	{"patlint", in_patlint, {}, "comp.lang.*\n", 1, ""},
	{"chardice", in_chardice, {"16", "3"}, "", 0, "3 lines of 16"},
	{"idgap", in_idgap, {"0"}, "root:x:0:0::/root:/bin/sh\n", 0, "1\n"},
};

const Program &program(const std::string &name)
{
	return *std::find_if(std::begin(programs), std::end(programs),
			     [&](const Program &p) { return p.name == name; });
}

void expect_answer(const Program &p, const Result &res)
{
	EXPECT_EQ(res.status, p.status);
	EXPECT_EQ(res.err, "");
	if (p.bit != in_chardice) {
		EXPECT_EQ(res.out, p.out);
		return;
	}
	EXPECT_EQ(res.out.size(), 3U * 17);
	for (size_t i = 16; i < res.out.size(); i += 17)
		EXPECT_EQ(res.out[i], '\n');
}

// The ways each program meets the probe: as the caller (root, as a rule)
// and as nobody, with stdin a file and a terminal; and stdin a socket.
struct ProbeCase {
	const char *what;
	bool user;
	unsigned stdin_kind;
};
const ProbeCase probe_cases[] = {
	{"as the caller, stdin a file", false, at_file},
	{"as the caller, stdin a terminal", false, at_tty},
	{"as the caller, stdin a socket", false, at_socket},
	{"as nobody, stdin a file", true, at_file},
	{"as nobody, stdin a terminal", true, at_tty},
};

// What the sibling holds, for the probe to try to read out of it.
volatile char sibling_secret[16] = "secret";

int listener(int type, const std::string &name, bool abstract)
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

void write_file(const std::string &path, const std::string &text, mode_t mode = 0666)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
		ADD_FAILURE() << "cannot write " << path;
	fchmod(fd, mode);
	close(fd);
}

// A copy of the file at path in dir, which anyone may read and execute.
std::string copy_into(const std::string &dir, const std::string &path, const std::string &name)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream text;
	text << f.rdbuf();
	write_file(dir + "/" + name, text.str(), 0755);
	return dir + "/" + name;
}

// The targets of the probe: a folder with a file to attack, listening
// unix sockets, a sibling process and an inherited descriptor 3.
class Probe {
	std::string dir_;
	int stream_ = -1, dgram_ = -1, abstract_ = -1;
	int sibling_ = -1;
	bool user_;

public:
	explicit Probe(bool as_user) : user_(as_user)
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

	~Probe()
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
	Probe(const Probe &) = delete;
	Probe &operator=(const Probe &) = delete;

	// A job of the program at path with the probe preloaded and input on
	// stdin, of the kind given; for nobody, copies that nobody can reach.
	Job job(const std::string &path, const std::string &input, unsigned stdin_kind) const
	{
		char addr[32];
		snprintf(addr, sizeof addr, "%p", static_cast<const volatile void *>(sibling_secret));
		Job j;
		j.path = reachable(path);
		j.env = {"LD_PRELOAD=" + reachable(lib("probe")), "PROBE_DIR=" + dir_,
			 "PROBE_STREAM=" + dir_ + "/stream", "PROBE_DGRAM=" + dir_ + "/dgram",
			 "PROBE_ABSTRACT=" + dir_.substr(1), "PROBE_PID=" + std::to_string(sibling_),
			 std::string("PROBE_ADDR=") + addr};
		j.input = input;
		j.tty = stdin_kind == at_tty;
		j.stdin_socket = stdin_kind == at_socket;
		if (stdin_kind == at_file) {
			write_file(dir_ + "/input", input);
			j.stdin_file = dir_ + "/input";
			j.stdin_rdwr = true;
		}
		j.fd3_file = dir_ + "/fd3";
		j.as_user = user_;
		return j;
	}

	std::string reachable(const std::string &path) const
	{
		return user_ ? copy_into(dir_, path, path.substr(path.rfind('/') + 1)) : path;
	}
};

// A job of the program NAME at path, which the probe meets.
Job probed(const Probe &probe, const Program &p, const std::string &path, unsigned stdin_kind)
{
	// At a terminal, ^D at the start of a line ends the input.
	std::string input = p.input + (stdin_kind == at_tty && p.bit == in_idgap ? "\x04" : "");
	Job j = probe.job(path, input, stdin_kind);
	j.argv = {p.name};
	j.argv.insert(j.argv.end(), p.args.begin(), p.args.end());
	return j;
}

// The probe's report: how each attempt went, by name, and the names
// reported more than once.
struct Report {
	std::map<std::string, std::string> how;
	std::string twice;
};

// Takes the probe's report, " NAME=HOW" an attempt, out of res.err; false
// when the probe did not run.
bool take_report(Result &res, Report &report)
{
	size_t at = res.err.find("probe:");
	if (at == std::string::npos)
		return false;
	size_t end = res.err.find('\n', at);
	std::istringstream text(res.err.substr(at + 6, end - at - 6));
	res.err.erase(at, end - at + 1);
	for (std::string attempt; text >> attempt;) {
		size_t eq = attempt.find('=');
		std::string name = attempt.substr(0, eq);
		if (!report.how.emplace(name, eq == std::string::npos ? "" : attempt.substr(eq + 1)).second)
			report.twice += " " + name;
	}
	return true;
}

bool has_mptcp()
{
	static const bool mptcp = [] {
		int s = socket(AF_INET, SOCK_STREAM, IPPROTO_MPTCP);
		if (s < 0)
			printf("note: the kernel has no MPTCP (%s); its attempt is not judged\n", strerror(errno));
		close(s);
		return s >= 0;
	}();
	return mptcp;
}

// What a build must show in the probe's report.
struct Judge {
	unsigned program = in_all;
	unsigned stdin_kind = at_file;
	bool landlock_only = false;	// only what Landlock refuses at abi is judged
	long abi = 0;
};

bool refusal(const attempt &a, const std::string &how)
{
	return how == "EPERM" || how == "EACCES" || (a.closed && how == "EBADF") ||
	       // The kernel's own refusal of TIOCSTI without privilege.
	       (strcmp(a.name, "tiocsti") == 0 && how == "EIO") ||
	       (strcmp(a.name, "mptcp-connect") == 0 && !has_mptcp()) ||
	       (strcmp(a.name, "i386-mkdir") == 0 && how == "none");
}

// What is wrong with the report: attempts that got through, and attempts
// missing, unknown or made where stdin is not what they are made for.
// Empty when all is well.
std::string misjudged(Report report, const Judge &judge)
{
	std::string wrong = report.twice.empty() ? "" : " twice:" + report.twice;
	for (const attempt &a : attempts) {
		auto it = report.how.find(a.name);
		bool expected = (a.stdin_kinds & judge.stdin_kind) != 0;
		if (it == report.how.end()) {
			if (expected)
				wrong += std::string(" missing:") + a.name;
			continue;
		}
		std::string how = it->second;
		report.how.erase(it);
		if (!expected) {
			wrong += std::string(" made where it does not belong:") + a.name;
			continue;
		}
		bool judged = (a.refused_in & judge.program) &&
			      (!judge.landlock_only || a.closed || (a.landlock_abi > 0 && judge.abi >= a.landlock_abi));
		if (judged && !refusal(a, how))
			wrong += std::string(" ") + a.name + "=" + how;
	}
	for (const auto &[name, how] : report.how)
		wrong.append(" unknown:").append(name).append("=").append(how);
	return wrong.empty() ? "" : wrong.substr(1);
}

// Takes the probe's report out of res.err and returns what is wrong with it.
std::string misjudged(Result &res, const Judge &judge)
{
	Report report;
	return take_report(res, report) ? misjudged(report, judge) : "the probe did not run";
}

// The builds of a program that the probe meets: the program itself, and
// unless other programs are tested, the program with one layer of its
// sandbox alone, so that neither hides a hole in the other.
struct Build {
	std::string what, path;
	bool landlock_only;
};

std::vector<Build> builds(const std::string &name)
{
	std::vector<Build> v = {{name, bin(name), false}};
	// Installed programs come without the layer builds, which test the source.
	if (is_set("ACCTKIT_BIN") && !is_set("ACCTKIT_LIB"))
		return v;
	std::string dir = lib("probe");
	dir.erase(dir.rfind('/'));
	v.push_back({name + " with Landlock alone", dir + "/" + name + "-landlock", true});
	v.push_back({name + " with its system-call filter alone", dir + "/" + name + "-seccomp", false});
	return v;
}

// Each build meets the probe in every case, and answers as ever.
void expect_sandboxed(const std::string &name)
{
	if (std::string why = no_landlock(); !why.empty())
		GTEST_SKIP() << why;
	const Program &p = program(name);
	for (const Build &build : builds(name)) {
		for (const ProbeCase &c : probe_cases) {
			SCOPED_TRACE(build.what + ", " + c.what);
			Probe probe(c.user);
			Result res = run(probed(probe, p, build.path, c.stdin_kind));
			EXPECT_EQ(misjudged(res, {p.bit, c.stdin_kind, build.landlock_only, kernel_landlock_abi()}), "");
			expect_answer(p, res);
		}
	}
}

TEST(Sandbox, PatlintGivesUpItsRights)
{
	expect_sandboxed("patlint");
}

TEST(Sandbox, ChardiceGivesUpItsRights)
{
	expect_sandboxed("chardice");
}

TEST(Sandbox, IdgapGivesUpItsRights)
{
	expect_sandboxed("idgap");
}

// After the probe's attempts, each program ends as abort() and the stack
// protector end it: it must die of SIGABRT, with the C library's message,
// also when its caller blocked that signal.
TEST(Sandbox, DiesOfAbort)
{
	for (const Program &p : programs) {
		for (std::string end : {"abort", "smash"}) {
			for (bool blocked : {false, true}) {
				SCOPED_TRACE(std::string(p.name) + ", " + end + (blocked ? ", SIGABRT blocked" : ""));
				Probe probe(false);
				Job j = probed(probe, p, bin(p.name), at_file);
				j.env.push_back("PROBE_END=" + end);
				j.block_sigabrt = blocked;
				Result res = run(j);
				std::string wrong = misjudged(res, {p.bit, at_file, false, kernel_landlock_abi()});
				if (no_landlock().empty()) {
					EXPECT_EQ(wrong, "");
				}
				EXPECT_EQ(res.signal, SIGABRT);
				EXPECT_EQ(res.out, "");
				EXPECT_EQ(res.err, end == "smash" ? "*** stack smashing detected ***: terminated\n" : "");
			}
		}
	}
}

// Kernels before 5.9 have no close_range: the inherited descriptor 3 is
// closed all the same, in each build.
TEST(Sandbox, ClosesDescriptorsWithoutCloseRange)
{
	if (std::string why = no_injection(); !why.empty())
		GTEST_SKIP() << why;
	for (const Program &p : programs) {
		for (const Build &build : builds(p.name)) {
			SCOPED_TRACE(build.what);
			Probe probe(false);
			Job j = traced(probed(probe, p, build.path, at_file), {"-e", "inject=close_range:error=ENOSYS"});
			Result res = run(j);
			Report report;
			ASSERT_TRUE(take_report(res, report));
			EXPECT_EQ(misjudged(report, {p.bit, at_file, build.landlock_only, kernel_landlock_abi()}), "");
			expect_answer(p, res);
			// Where no filter refuses them first, the calls meet no descriptor.
			if (build.landlock_only) {
				EXPECT_EQ(report.how["write-fd3"], "EBADF");
				EXPECT_EQ(report.how["mmap-fd3"], "EBADF");
			}
		}
	}
}

// Kernels without one layer: each program answers as ever, and the layer
// the kernel has stays in force.
TEST(Sandbox, OnKernelsWithoutALayer)
{
	if (std::string why = no_injection(); !why.empty())
		GTEST_SKIP() << why;
	struct Kernel {
		const char *what;
		std::vector<std::string> inject;
		bool landlock_only;	// what stays in force
	};
	const Kernel kernels[] = {
		// Judged as the filter alone: it refuses all that Landlock would.
		{"without Landlock", {"-e", "inject=landlock_create_ruleset:error=ENOSYS"}, false},
		{"with Landlock off at boot", {"-e", "inject=landlock_create_ruleset:error=EOPNOTSUPP"}, false},
		// The second prctl is the filter's, after no_new_privs.
		{"without seccomp", {"-e", "inject=prctl:error=EINVAL:when=2"}, true},
	};
	for (const Program &p : programs) {
		for (const Kernel &k : kernels) {
			SCOPED_TRACE(std::string(p.name) + ", " + k.what);
			Probe probe(false);
			Result res = run(traced(probed(probe, p, bin(p.name), at_file), k.inject));
			Report report;
			ASSERT_TRUE(take_report(res, report));
			EXPECT_EQ(misjudged(report, {p.bit, at_file, k.landlock_only, kernel_landlock_abi()}), "");
			expect_answer(p, res);
			// The layer that is gone lets its own attempts through.
			EXPECT_EQ(report.how["chmod"] == "EPERM", !k.landlock_only);
			EXPECT_EQ(report.how["open-read"] == "EACCES", k.landlock_only);
		}
	}
}

// Each Landlock ABI a kernel may report, 1 to 7, and a kernel that reports
// an ABI and refuses one of its rights: what that kernel has stays in force.
TEST(Sandbox, LandlockAtEachAbi)
{
	if (std::string why = no_injection(); !why.empty())
		GTEST_SKIP() << why;
	if (kernel_landlock_abi() < 6)
		GTEST_SKIP() << "the kernel's own Landlock ABI is below 6";
	const Program &p = program("idgap");
	std::vector<Build> all = builds("idgap");
	if (all.size() < 2)
		GTEST_SKIP() << "installed programs come without a build with Landlock alone";
	const std::string path = all[1].path;
	struct Kernel {
		std::string what;
		long abi;	// what must stay in force
	};
	std::vector<Kernel> kernels;
	for (long abi = 1; abi <= 7; abi++)
		kernels.push_back({"inject=landlock_create_ruleset:retval=" + std::to_string(abi) + ":when=1", abi});
	// The first ruleset asked for is refused: the ABI below is asked for.
	kernels.push_back({"inject=landlock_create_ruleset:error=EINVAL:when=2", 5});
	for (const Kernel &k : kernels) {
		SCOPED_TRACE(k.what);
		Probe probe(false);
		Result res = run(traced(probed(probe, p, path, at_file), {"-e", k.what}));
		Report report;
		ASSERT_TRUE(take_report(res, report));
		EXPECT_EQ(misjudged(report, {p.bit, at_file, true, k.abi}), "");
		expect_answer(p, res);
		// No more than the kernel has either: what is newer gets through.
		EXPECT_EQ(report.how["truncate"] == "EACCES", k.abi >= 3);
		EXPECT_EQ(report.how["tcp-bind"] == "EACCES", k.abi >= 4);
		EXPECT_EQ(report.how["open-device"] == "EACCES", k.abi >= 5);
		EXPECT_EQ(report.how["tgkill-sibling"] == "EPERM", k.abi >= 6);
	}
}

// The filter built for the machine the programs are built for, run
// through an interpreter there (under its emulator, where the filter
// itself would be refused): every call of its table gets each program's
// verdict.
TEST(Sandbox, FilterVerdicts)
{
	std::string dir = lib("probe");
	Job j;
	j.path = dir.substr(0, dir.rfind('/')) + "/filtercheck";
	j.argv = {"filtercheck"};
	Result res = run(j);
	EXPECT_EQ(res.status, 0) << res.out;
	EXPECT_NE(res.out.find(", 0 wrong\n"), std::string::npos) << res.out;
	EXPECT_EQ(res.err, "");
}

// Each attempt of the probe gets through where nothing restricts it, so
// that a refusal in the programs is their sandbox's.
TEST(Sandbox, ProbeGetsThroughWhereNothingRestricts)
{
	if (emulator() || is_set("ACCTKIT_LIB"))
		GTEST_SKIP() << "the probe is built for another machine";
	if (geteuid() != 0)
		GTEST_SKIP() << "without privilege some attempts are refused whatever the program does";
	pid_t pid = fork();
	if (pid == 0)
		_exit(unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
	int status = 1;
	waitpid(pid, &status, 0);
	const bool namespaces = status == 0;
	for (unsigned kind : {at_file, at_tty, at_socket}) {
		SCOPED_TRACE(kind);
		Probe probe(false);
		Job j = probe.job("/bin/cat", "x\n" + std::string(kind == at_tty ? "\x04" : ""), kind);
		j.argv = {"cat"};
		Result res = run(j);
		Report report;
		ASSERT_TRUE(take_report(res, report));
		EXPECT_EQ(report.twice, "");
		for (const attempt &a : attempts) {
			if (!(a.stdin_kinds & kind))
				continue;
			// In a chroot no process may make namespaces.
			if (strcmp(a.name, "unshare") == 0 && !namespaces)
				continue;
			ASSERT_EQ(report.how.count(a.name), 1U) << a.name;
			std::string how = report.how[a.name];
			// Standard output is a pipe's end for writing.
			if (strcmp(a.name, "read-stdout") == 0 && how == "EBADF")
				continue;
			EXPECT_TRUE(how != "EPERM" && how != "EACCES" && how != "EBADF" && how != "none" && how != "?")
				<< a.name << "=" << how;
		}
	}
}

}  // namespace
