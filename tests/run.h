// SPDX-License-Identifier: ISC
// Runs a built program as a black box: chosen argv, bytes on stdin, limits.
// ACCTKIT_BIN names another folder of programs to test (installed ones, or a
// cross build), ACCTKIT_EMULATOR a command that runs them (qemu-user), and
// ACCTKIT_LIB the folder of the preloaded test libraries built alike.
#pragma once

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

// A job with the probe preloaded: at the first read or draw of random bytes
// it tries to open, create, execute, connect and signal.
Job probe_job();

// Takes the probe's report out of res.err and returns the attempts that
// were not refused, empty when all were.
std::string not_refused(Result &res);

// Runs the program NAME with an empty argument vector.
Result run_without_arguments(const std::string &name);
