// SPDX-License-Identifier: ISC
// Runs a built program as a black box: chosen argv, bytes on stdin, limits.
// ACCTKIT_BIN names another folder of programs to test (installed ones, or a
// cross build), ACCTKIT_EMULATOR a command that runs them (qemu-user), and
// ACCTKIT_LIB the folder of the preloaded test libraries built alike.
#pragma once

#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

struct Result {
	std::string out;
	std::string err;
	int status = -1;	// exit status, or -1 when a signal ended the run
	int signal = 0;
	bool timed_out = false;
};

struct Job {
	std::string path;		// program to execute
	std::vector<std::string> argv;	// argv[0] included; may be empty
	std::string input;		// written to stdin, which is then closed
	bool keep_open = false;		// leave stdin open until the program ends
	bool tty = false;		// stdin is a pseudo-terminal; input is typed to it
	std::string stdin_file;		// open this instead of a pipe
	bool stdin_rdwr = false;	// open stdin_file for reading and writing
	std::string fd3_file;		// inherited on descriptor 3, opened for appending
	bool as_user = false;		// run as nobody (65534), without groups, when root
	std::vector<std::string> env;	// NAME=VALUE added for the program alone
	std::string stdout_file;	// send stdout here instead of collecting it
	size_t max_out = 0;		// stop reading stdout after this many bytes, 0 for all
	bool ignore_sigpipe = false;
	rlim_t address_space = 0;	// RLIMIT_AS in bytes, 0 for none
	int timeout_ms = 60000;
};

Result run(const Job &r);

// The program NAME under test, and the preloaded test library NAME.
std::string bin(const std::string &name);
std::string lib(const std::string &name);

// The emulator that runs the programs, or empty when they run natively.
const char *emulator();

// How many of n randomized runs to make: an emulated start costs some 40 ms,
// so under an emulator a fifth of them.
int rounds(int n);

// Why a program cannot be seen to give up its rights here, or empty.
std::string no_landlock();

// The targets of the preloaded probe, which at the program's first read or
// draw of random bytes makes every attempt that a restricted program must
// not get away with: a folder with a file to attack, listening unix
// sockets, a sibling process and an inherited descriptor 3.
class Probe {
	std::string dir_;
	int stream_ = -1, dgram_ = -1, abstract_ = -1;
	int sibling_ = -1;
	bool user_;

public:
	explicit Probe(bool as_user);
	~Probe();
	Probe(const Probe &) = delete;
	Probe &operator=(const Probe &) = delete;
	// A job with the probe preloaded and `input` on stdin: a file opened
	// for reading and writing, or a terminal it is typed to.
	Job job(const std::string &input, bool tty) const;
	// The program at path, or for nobody a copy that nobody can reach.
	std::string reachable(const std::string &path) const;
	// Takes the probe's report, " NAME=HOW" an attempt, out of res.err;
	// false when the probe did not run.
	static bool take_report(Result &res, std::string &report);
	// Takes the probe's report out of res.err and returns the attempts
	// that were not refused, empty when all were; of a program with
	// Landlock alone, only those that Landlock covers are judged.
	static std::string not_refused(Result &res, bool landlock_only = false);
};

// The builds of the program NAME that the probe meets: the program itself,
// and unless other programs are tested, the program with one layer of its
// sandbox alone, so that neither hides a hole in the other.
struct Sandboxed {
	std::string what, path;
	bool landlock_only;
};
std::vector<Sandboxed> sandboxed(const std::string &name);

// Meets each of those builds with the probe in every way of probe_cases,
// `input` on stdin: `start` runs the job, `as_ever` checks that the result
// is the program's own once the probe's report is taken out of stderr.
void expect_sandboxed(const std::string &name, const std::string &input,
		      const std::function<Result(const Job &)> &start,
		      const std::function<void(const Result &)> &as_ever);

// After the probe's attempts, ends the program as abort() and the stack
// protector do: it must die of SIGABRT, with the C library's message.
void expect_dies_of_abort(const std::string &input, const std::function<Result(const Job &)> &start);

// The ways each program meets the probe: as the caller (root, as a rule)
// and as nobody, with stdin a file and a terminal.
struct ProbeCase {
	const char *what;
	bool user, tty;
};
extern const ProbeCase probe_cases[4];

// Runs the program NAME with an empty argument vector.
Result run_without_arguments(const std::string &name);
