// Runs a built program as a black box: chosen argv, bytes on stdin, limits.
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
	std::string stdout_file;	// send stdout here instead of collecting it
	size_t max_out = 0;		// stop reading stdout after this many bytes, 0 for all
	bool ignore_sigpipe = false;
	rlim_t address_space = 0;	// RLIMIT_AS in bytes, 0 for none
	int timeout_ms = 60000;
};

Result run(const Job &r);

// The built program NAME.
std::string bin(const std::string &name);
