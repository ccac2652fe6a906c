// SPDX-License-Identifier: ISC
// Runs a built program as a black box: chosen argv, bytes on stdin, limits.
// The preloaded probe's harness is in sandbox_test.cpp.
// ACCTKIT_BIN names another folder of programs to test (installed ones, or a
// cross build), ACCTKIT_EMULATOR a command that runs them (qemu-user),
// ACCTKIT_LIB the folder of the preloaded test libraries built alike, and
// ACCTKIT_SLOW, when set, says the machine itself is emulated.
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
				// before the program starts
	bool stdin_socket = false;	// stdin is a unix stream socket the input comes on
	std::string stdin_file;		// open this instead of a pipe
	bool stdin_rdwr = false;	// open stdin_file for reading and writing
	std::string fd3_file;		// inherited on descriptor 3, opened for reading and writing
	bool as_user = false;		// run as nobody (65534), without groups, when root
	std::vector<std::string> env;	// NAME=VALUE added for the program alone
	std::string stdout_file;	// send stdout here instead of collecting it
	size_t max_out = 0;		// stop reading stdout after this many bytes, 0 for all
	bool ignore_sigpipe = false;
	bool block_sigabrt = false;	// the program starts with SIGABRT blocked
	rlim_t address_space = 0;	// RLIMIT_AS in bytes, 0 for none
	int timeout_ms = 60000;
};

Result run(const Job &r);

// The program NAME under test, and the preloaded test library NAME.
std::string bin(const std::string &name);
std::string lib(const std::string &name);

// Whether the environment variable NAME is set and not empty (make check
// passes ACCTKIT_BIN empty).
bool is_set(const char *name);

// The emulator that runs the programs, or empty when they run natively.
const char *emulator();

// How many of n randomized runs to make: an emulated start costs some 40 ms,
// so under an emulator, or on an emulated machine (ACCTKIT_SLOW set), a
// fifth of them.
int rounds(int n);

// The job run under strace with its options (fault injection, as a rule);
// empty when strace is not there or the program runs under an emulator.
std::string no_strace();
Job traced(Job j, const std::vector<std::string> &options);
// Which read of the job's run is its first read of stdin, the loader's
// reads of libraries counted, and in got what it returned; 0 when there
// is none.
int first_read_of_stdin(const Job &j, size_t *got = nullptr);

// Runs the program NAME with an empty argument vector.
Result run_without_arguments(const std::string &name);
